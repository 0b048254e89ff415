// The floor of the start-up benchmark: a Qt Widgets program that shows one empty window of the main
// window's size, built with the same flags as the program. With the argument "text" the window holds
// one line of text, so the floor pays for the font system as any window with words does.

#include "startup_probe.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(880, 580);
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("text"))
        new QLabel(QStringLiteral("VAT Returns"), &window);
    window.show();
    bench::exitWhenExposed(window);
    return application.exec();
}
