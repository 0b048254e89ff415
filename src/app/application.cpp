#include "app/application.h"

#include "core/busy.h"

namespace app {

namespace {

/// What must be set before the application object exists; returns argc for the base's constructor.
int& beforeApplication(int& argc) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return argc;
}

} // namespace

Application::Application(int& argc, char** argv)
    : QApplication(beforeApplication(argc), argv) {
    setApplicationName(QStringLiteral("korvex-vat"));
    // The installed desktop entry carries this name; through it a desktop shows the program's icon.
    setDesktopFileName(QStringLiteral("korvex-vat"));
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

} // namespace app
