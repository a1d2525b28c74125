#pragma once
#include <QString>

// The DNS domain in a resolver configuration file (resolv.conf):
//
//   # comment            ; comment
//   domain corp.example.com
//   search corp.example.com example.com
//   nameserver 10.0.0.53
//
// The last "domain" or "search" line wins (as the resolver reads it); of a search list the first
// entry is the domain. Empty when the file is missing, unreadable or names none. A "search ." line
// (no search list) names none.
class PWResolvConf {
public:
    static QString Domain(const QString &path);
    static QString DomainInText(const QString &text);
};
