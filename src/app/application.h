#pragma once

#include "api/platform/device_facts.h"

#include <QApplication>

namespace app {

/// The program's application object, set up in one place: the program's name, the number notation of
/// the C library, and the busy cursor. No graphics context is made here: the sign-in window's browser
/// engine gets the shared one it needs when its module is first loaded (signin_window.cpp). main() and every
/// test program that builds a window use it, so no test runs under a set-up other than the program's.
class Application final : public QApplication {
    Q_OBJECT

public:
    Application(int& argc, char** argv);
    ~Application() override;
};

/// The primary screen's size and colour depth for the device facts; zero when there is no screen.
api::platform::ScreenFacts primaryScreenFacts();

} // namespace app
