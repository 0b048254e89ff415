// The program as it ships, ended by the probe the moment its main window is first exposed.

#include "app/application.h"
#include "startup_probe.h"

int main(int argc, char** argv) {
    return app::run(argc, argv, [](QWidget& window) { bench::exitWhenExposed(window); });
}
