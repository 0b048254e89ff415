#include "app/application.h"

#include "api/platform/device_facts.h"
#include "app/context.h"
#include "app/dialogs/message_box.h"
#include "app/main_window.h"
#include "app/secret_place.h"
#include "app/startup.h"
#include "core/busy.h"
#include "core/clock.h"
#include "store/database.h"
#include "store/desktop_secret_store.h"
#include "store/folder_lock.h"
#include "store/preferences.h"

#include <QGuiApplication>
#include <QScreen>

#include <clocale>
#include <cstdio>
#include <memory>

namespace app {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("korvex-vat"));
    // The installed desktop entry carries this name; through it a desktop shows the program's icon.
    setDesktopFileName(QStringLiteral("korvex-vat"));
    // The application object has set the C library to the user's locale; under a decimal comma its
    // number conversions (strtod, printf) would then misread and miswrite the numbers the workbook
    // reader and the other libraries exchange as text. Numbers keep the C notation there; what the
    // user sees follows QLocale, which reads the user's settings on its own.
    std::setlocale(LC_NUMERIC, "C");
    core::setBusyIndicator([](bool busy) {
        if (busy)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
}

Application::~Application() {
    core::setBusyIndicator({});
}

api::platform::ScreenFacts primaryScreenFacts() {
    api::platform::ScreenFacts facts;
    if (QGuiApplication::instance() == nullptr)
        return facts;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        facts.width = screen->size().width();
        facts.height = screen->size().height();
        facts.colourDepth = screen->depth();
    }
    return facts;
}

int run(int argc, char** argv, const std::function<void(QWidget&)>& afterShow) {
    // First of all, before any secret is read into memory.
    turnOffCoreDumps();

    // The mode is read from the command line as typed, before Qt takes its own options out of it.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    Application application(argc, argv);

    // A second program on the same data folder is turned away before it touches the database.
    store::FolderLock folderLock(store::dataFolder());
    if (!folderLock.tryLock()) {
        const QString refusal = folderLock.refusal();
        std::fprintf(stderr, "%s\n", qPrintable(refusal));
        MessageBox::show(nullptr, refusal);
        return 1;
    }

    // Secrets go to the desktop's secret store; without one, the user chooses (once per data folder).
    std::unique_ptr<store::DesktopSecretStore> secrets;
    {
        store::Preferences preferences;
        const SecretPlace place = chooseSecretPlace(
            store::DesktopSecretStore::unavailableReason(), preferences, [](const QString& question) {
                return MessageBox::choose(nullptr, question, {KeepInDataFileCaption, QuitCaption}) == 0;
            });
        if (place == SecretPlace::Stop)
            return 0;
        if (place == SecretPlace::DesktopStore)
            secrets = std::make_unique<store::DesktopSecretStore>();
    }

    core::SystemClock clock;
    store::Database database;
    database.setSecretStore(secrets.get());
    Context context(database, clock);
    auto facts = api::platform::makeDeviceFacts(primaryScreenFacts());

    MainWindow window(context, arguments, *facts);
    window.show();
    if (afterShow)
        afterShow(window);
    return application.exec();
}

} // namespace app
