#pragma once

#include <functional>

class QWidget;

namespace app {

/// The whole program: the application object, the data folder's lock, the database, the main window,
/// the event loop. afterShow, when given, is called with the main window right after it is shown (the
/// start-up benchmark ends the run there). Returns the exit code.
int run(int argc, char** argv, const std::function<void(QWidget&)>& afterShow = {});

} // namespace app
