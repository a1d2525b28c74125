#pragma once
#include <QCoreApplication>

// The QCoreApplication that event loops, timers and network access need; created once per test program.
inline QCoreApplication &EnsureQtApp() {
    static int argc = 1;
    static char name[] = "portwend-tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv); // lives until the program ends
    return *QCoreApplication::instance();
}
