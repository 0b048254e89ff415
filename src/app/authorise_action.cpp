#include "app/main_window.h"

namespace app {

void MainWindow::btnauthoriseClick() {}

} // namespace app
