#include "app/application.h"

#include "core/busy.h"

#include <QGuiApplication>
#include <QScreen>

#include <clocale>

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

} // namespace app
