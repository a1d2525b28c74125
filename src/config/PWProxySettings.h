#pragma once
#include "TBFieldTable.h"

#include <QString>

// The HTTP proxy that every web request goes through. Plain value type: copying copies all fields.
// ProxyPassword is a secret: never log it, print it or show it outside its own password field.
class PWProxySettings {
public:
    PWProxySettings();

    bool UseProxy;
    QString Proxy;
    qint32 ProxyPort;
    QString ProxyUsername;
    QString ProxyPassword;

    // Reads the five values from the registry's current key; absent or unreadable ones keep their value.
    bool Load(const TBRegistry &registry);
    // Writes the five values in order; false at the first refused write (the rest are not written).
    bool Save(TBRegistry &registry) const;
    // UseProxy off, texts empty, port 0: what the web requests see when no proxy applies.
    void Clear();

    static std::span<const TBFieldRow<PWProxySettings>> Fields();

    friend bool operator==(const PWProxySettings &, const PWProxySettings &) = default;
};

// The proxy that the web request helper reads. Main thread only.
extern PWProxySettings GlobalProxySettings;
