#pragma once
#include "QtApp.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

// Tests of widgets, icons and the tray call this first. The suite must be declared WIDGETS
// (portwend_test_suite), so that EnsureQtApp() makes the one application object a QApplication
// whichever test of the program asks first.
inline QApplication &EnsureQtWidgetsApp() {
    auto *app = qobject_cast<QApplication *>(&EnsureQtApp());
    if (!app) {
        std::fprintf(stderr, "EnsureQtWidgetsApp: this test suite is not declared WIDGETS\n");
        std::abort();
    }
    return *app;
}
