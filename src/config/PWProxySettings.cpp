/*
 * Defines the global proxy settings and the five-row field table of value names and defaults that
 * the constructor, Load and Save all walk.
 */
#include "PWProxySettings.h"

#include <array>

PWProxySettings GlobalProxySettings;

namespace {
using Row = TBFieldRow<PWProxySettings>;
const std::array<Row, 5> ProxyRows{{
    {"UseProxy", &PWProxySettings::UseProxy, false},
    {"Proxy", &PWProxySettings::Proxy, ""},
    {"ProxyPort", &PWProxySettings::ProxyPort, qint32(8080)},
    {"ProxyUsername", &PWProxySettings::ProxyUsername, ""},
    {"ProxyPassword", &PWProxySettings::ProxyPassword, ""},
}};
} // namespace

std::span<const TBFieldRow<PWProxySettings>> PWProxySettings::Fields() {
    return ProxyRows;
}

PWProxySettings::PWProxySettings() {
    ApplyFieldDefaults(*this, Fields());
}

bool PWProxySettings::Load(const TBRegistry &registry) {
    LoadFields(*this, registry, Fields());
    // Always true: reading never fails as a whole.
    return true;
}

bool PWProxySettings::Save(TBRegistry &registry) const {
    return SaveFields(*this, registry, Fields());
}

void PWProxySettings::Clear() {
    UseProxy = false;
    Proxy.clear();
    // Port 0, unlike the table default of 8080, so a cleared object does not equal a freshly built
    // one.
    ProxyPort = 0;
    ProxyUsername.clear();
    ProxyPassword.clear();
}
