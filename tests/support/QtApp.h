#pragma once
#include <QCoreApplication>
#ifdef PORTWEND_TEST_WIDGETS
#include <QApplication>
#endif

// Tests that need an event loop call this first; one application object serves the whole program.
// Suites that test widgets are built with PORTWEND_TEST_WIDGETS and get a QApplication (offscreen).
inline QCoreApplication &EnsureQtApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
#ifdef PORTWEND_TEST_WIDGETS
        new QApplication(argc, argv);
#else
        new QCoreApplication(argc, argv);
#endif
    }
    return *QCoreApplication::instance();
}
