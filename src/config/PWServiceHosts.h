#pragma once
#include "TBRegistryStore.h"

#include <QString>

// Host names of the product's web services. Each is the build's default unless the program key holds
// a non-empty string value of the same name ("EchoServiceHost", ...), which only administrators and
// tests set; the settings dialog does not show them. A host may carry a port ("127.0.0.1:8080").
// Read afresh at every call, on the main thread.
class PWServiceHosts {
public:
    // The product's plain address echo service ("/simpleip.php?v=").
    static QString EchoService(TBRegistryStore &store = TBRegistryStore::Global());
    // The outside echo service answering XML ("/xml/").
    static QString XmlEchoService(TBRegistryStore &store = TBRegistryStore::Global());
    // The version service ("/versionfinder.php?p=").
    static QString VersionService(TBRegistryStore &store = TBRegistryStore::Global());
    // The product's web site.
    static QString ProductSite(TBRegistryStore &store = TBRegistryStore::Global());

private:
    static QString Read(TBRegistryStore &store, const QString &valueName, const char *builtIn);
};
