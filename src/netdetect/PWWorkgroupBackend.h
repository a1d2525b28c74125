#pragma once
#include <QString>

#include <memory>

// Where the computer's workgroup is read and changed. The program has one implementation (Samba's
// smb.conf, PWSambaWorkgroup); tests install their own. Both operations run on workgroup worker
// threads, possibly several at once, and never throw.
class PWWorkgroupBackend {
public:
    virtual ~PWWorkgroupBackend() = default;

    // The workgroup the computer is in. False, with name untouched, when it is in a domain or the
    // answer cannot be had.
    virtual bool QueryWorkgroup(QString &name) = 0;
    // Makes the computer a member of the workgroup name. True when that took effect.
    virtual bool JoinWorkgroup(const QString &name) = 0;

    // The backend the workgroup operations use unless given another; Samba's system smb.conf until
    // SetGlobal installs a different one. Main thread.
    static PWWorkgroupBackend &Global();
    static void SetGlobal(std::shared_ptr<PWWorkgroupBackend> backend);
};
