#pragma once

#include "api/platform/device_facts.h"

#include <QApplication>

namespace app {

/// The program's application object, set up in one place: attributes Qt reads while the object is
/// made (the browser engine of the sign-in window, loaded later from a module, shares the program's
/// graphics context and so needs Qt::AA_ShareOpenGLContexts before then), the program's name, and
/// the busy cursor. main() and every test program that builds a window use it, so no test runs
/// under a set-up other than the program's.
class Application final : public QApplication {
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    ~Application() override;
};

/// The primary screen's size and colour depth for the device facts; zero when there is no screen.
api::platform::ScreenFacts primaryScreenFacts();

} // namespace app
