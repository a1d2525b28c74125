/*
 * Reads each service host from a string value under the program key in HKEY_LOCAL_MACHINE, through
 * the given store.
 */
#include "PWServiceHosts.h"

#include "PortwendBuildInfo.h"
#include "TBRegistry.h"

QString PWServiceHosts::Read(TBRegistryStore &store, const QString &valueName, const char *builtIn) {
    TBRegistry registry(KEY_READ, store);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    registry.OpenKeyReadOnly(ProgramKeyPath);
    // The value is trimmed first, so a value holding only blanks also falls back to the build's
    // built-in host.
    const QString host = ReadStringDef(registry, valueName).trimmed();
    return host.isEmpty() ? QString::fromUtf8(builtIn) : host;
}

QString PWServiceHosts::EchoService(TBRegistryStore &store) {
    return Read(store, QStringLiteral("EchoServiceHost"), PortwendBuild::EchoServiceHost);
}

QString PWServiceHosts::XmlEchoService(TBRegistryStore &store) {
    return Read(store, QStringLiteral("XmlEchoServiceHost"), PortwendBuild::XmlEchoServiceHost);
}

QString PWServiceHosts::VersionService(TBRegistryStore &store) {
    return Read(store, QStringLiteral("VersionServiceHost"), PortwendBuild::VersionServiceHost);
}

QString PWServiceHosts::ProductSite(TBRegistryStore &store) {
    return Read(store, QStringLiteral("ProductSiteHost"), PortwendBuild::ProductSiteHost);
}
