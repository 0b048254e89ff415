#pragma once

#include "api/platform/device_facts.h"

#include <QApplication>

#include <functional>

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

/// The whole program: the application object, the data folder's lock, the database, the main window,
/// the event loop. afterShow, when given, is called with the main window right after it is shown (the
/// start-up benchmark ends the run there). Returns the exit code.
int run(int argc, char** argv, const std::function<void(QWidget&)>& afterShow = {});

} // namespace app
