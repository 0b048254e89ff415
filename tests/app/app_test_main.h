#pragma once

// The main() of a test program that builds a window: the application object is the program's own,
// set up as the program sets it up. Include it in exactly one file of such a program.

#include "app/application.h"

#include <QtTest>

#define KORVEX_APP_TEST_MAIN(TestClass)                                                                      \
    int main(int argc, char** argv) {                                                                        \
        app::Application application(argc, argv);                                                            \
        TestClass test;                                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
