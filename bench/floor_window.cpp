// The floor of the start-up benchmark: a Qt Widgets program that shows one empty window of the main
// window's size, built with the same flags as the program.

#include "startup_probe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(880, 580);
    window.show();
    bench::exitWhenExposed(window);
    return application.exec();
}
