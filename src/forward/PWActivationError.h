#pragma once
#include <QString>

#include <stdexcept>

// Raised by PWPortForward::Activate when the relay cannot serve the activated profile (the listener
// does not start, a port is out of range). what() is the user-facing reason, UTF-8; the status update
// logs it.
class PWActivationError : public std::runtime_error {
public:
    explicit PWActivationError(const QString &reason) : std::runtime_error(reason.toStdString()) {}
    QString Reason() const { return QString::fromUtf8(what()); }
};
