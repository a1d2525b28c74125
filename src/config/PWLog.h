#pragma once
#include <QString>

#include <functional>

// Routes log lines from every layer to the program's event log, which the controller installs at
// start-up. Lower layers (profiles, workgroups, relay wiring) log through here without knowing the
// controller. Any thread; never throws; lines logged while no handler is installed are dropped.
using PWLogHandler = std::function<void(const QString &text)>;

void SetLogHandler(PWLogHandler handler);
void AddLog(const QString &text) noexcept;
