#pragma once
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// Tests of widgets, icons and the tray call this first; one QApplication serves the whole program.
// A program that mixes such tests with QCoreApplication ones registers QtWidgetsAppEnvironment, so
// the QApplication exists before any test asks for an application object.
inline QApplication &EnsureQtWidgetsApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) {
        std::fprintf(stderr, "EnsureQtWidgetsApp: a QCoreApplication was created first\n");
        std::abort();
    }
    return *app;
}

class QtWidgetsAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { EnsureQtWidgetsApp(); }
};
