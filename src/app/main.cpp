#include "api/platform/device_facts.h"
#include "api/session.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "core/busy.h"
#include "core/clock.h"
#include "store/database.h"

#include <QApplication>

#ifdef KORVEX_STARTUP_PROBE
#include "startup_probe.h"
#endif

int main(int argc, char** argv) {
    // The mode is read from the command line as typed, before Qt takes its own options out of it.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvex-vat"));

    core::setBusyIndicator([](bool busy) {
        if (busy)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });

    core::SystemClock clock;
    store::Database database;
    api::Session session{database, clock, false, {}};
    auto facts = api::platform::makeDeviceFacts();

    app::MainWindow window(session, arguments, *facts);
    window.show();
#ifdef KORVEX_STARTUP_PROBE
    bench::exitWhenExposed(window);
#endif
    return application.exec();
}
