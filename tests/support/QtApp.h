#pragma once
#include <QCoreApplication>

// Tests that need an event loop call this first; one application object serves the whole program.
inline QCoreApplication &EnsureQtApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}
