#pragma once
#include "PWWorkgroupBackend.h"

#include <QString>

#include <mutex>

// The workgroup as Samba keeps it: the "workgroup" parameter of [global] in smb.conf (absent means
// Samba's default, WORKGROUP). A Samba that is a domain member or controller ("security" ads or
// domain, or a member or controller "server role") counts as in a domain: the query fails and nothing
// is joined. No smb.conf, or one Samba would refuse: the query fails and nothing is joined.
//
// A join rewrites only that one line (adding it when missing), keeps every other byte, and replaces
// the file atomically with its mode and owner (a symbolic link stays a link: its target is rewritten);
// then, when the reload program exists, runs it as "<program> all reload-config" without a shell.
// Without write access to the file the join fails and the file is left alone.
class PWSambaWorkgroup : public PWWorkgroupBackend {
public:
    explicit PWSambaWorkgroup(QString configFile = DefaultConfigFile(), QString reloadProgram = DefaultReloadProgram());

    bool QueryWorkgroup(QString &name) override;
    bool JoinWorkgroup(const QString &name) override;

    // A name a workgroup can have and this file can hold: 1 to 15 bytes (UTF-8), no control
    // characters, none of \ / : * ? " < > | (refused by the systems that use workgroups) nor %
    // (Samba would substitute it), no blanks at either end (Samba would drop them).
    static bool IsValidWorkgroupName(const QString &name);

    static QString DefaultConfigFile(); // /etc/samba/smb.conf
    // smbcontrol in /usr/bin, /usr/sbin, /bin or /sbin; empty when Samba's tools are not installed.
    static QString DefaultReloadProgram();

private:
    bool RewriteConfig(const QString &name);
    void AskSambaToReload() const;

    const QString ConfigFile;
    const QString ReloadProgram;
    std::mutex JoinLock; // one read-modify-write of the file at a time
};
