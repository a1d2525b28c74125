#pragma once
// Network namespaces made by a test: real interfaces, addresses and routes without touching the
// machine's own network. Needs root (CI runs as root); tests call NetnsUnavailableReason() and skip
// with it otherwise. Names carry the process id, so tests running side by side do not collide.
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

inline bool RunTestCommand(const QString &program, const QStringList &arguments, QString *output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(20000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class TestNetns {
public:
    explicit TestNetns(const QString &role)
        : Name(QStringLiteral("pwt%1-%2").arg(::getpid()).arg(role)),
          Created(RunTestCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), Name})) {
        Ip(QStringLiteral("link set lo up"));
    }
    ~TestNetns() {
        if (Created)
            RunTestCommand(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), Name});
    }
    TestNetns(const TestNetns &) = delete;
    TestNetns &operator=(const TestNetns &) = delete;

    bool Ok() const { return Created; }
    // `ip -n <name> <arguments>`, the arguments split at spaces.
    bool Ip(const QString &arguments) const {
        return RunTestCommand(QStringLiteral("ip"), QStringList{QStringLiteral("-n"), Name} +
                                                        arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    }
    // Writes a sysctl of this namespace, key as a path under /proc/sys ("net/ipv4/ip_forward").
    bool Sysctl(const QString &key, const QString &value) const {
        return RunTestCommand(QStringLiteral("ip"),
                              {QStringLiteral("netns"), QStringLiteral("exec"), Name, QStringLiteral("sh"),
                               QStringLiteral("-c"), QStringLiteral("echo '%1' > /proc/sys/%2").arg(value, key)});
    }
    QString Path() const { return QStringLiteral("/var/run/netns/") + Name; }

    const QString Name;

private:
    const bool Created;
};

// Links two namespaces (or one with itself) by a veth pair.
inline bool TestVeth(const TestNetns &a, const QString &aName, const TestNetns &b, const QString &bName) {
    return RunTestCommand(QStringLiteral("ip"),
                          {QStringLiteral("link"), QStringLiteral("add"), aName, QStringLiteral("netns"), a.Name,
                           QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                           QStringLiteral("name"), bName, QStringLiteral("netns"), b.Name});
}

// Empty when namespaces can be made here; otherwise why not.
inline QString NetnsUnavailableReason() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root to create network namespaces (CI runs as root)");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        return QStringLiteral("the ip tool (iproute2) is missing");
    TestNetns probe(QStringLiteral("probe"));
    return probe.Ok() ? QString() : QStringLiteral("ip netns add failed: no network namespaces here");
}

// Moves the calling thread into a namespace until destruction. Sockets opened and threads started
// meanwhile belong to that namespace for good.
class TestNetnsEnter {
public:
    explicit TestNetnsEnter(const TestNetns &target) : Original(::open("/proc/thread-self/ns/net", O_RDONLY)) {
        const int into = ::open(target.Path().toLocal8Bit().constData(), O_RDONLY);
        Entered = Original >= 0 && into >= 0 && ::setns(into, CLONE_NEWNET) == 0;
        if (into >= 0)
            ::close(into);
    }
    ~TestNetnsEnter() {
        if (Entered)
            ::setns(Original, CLONE_NEWNET);
        if (Original >= 0)
            ::close(Original);
    }
    TestNetnsEnter(const TestNetnsEnter &) = delete;
    TestNetnsEnter &operator=(const TestNetnsEnter &) = delete;

    bool Ok() const { return Entered; }

private:
    const int Original;
    bool Entered = false;
};
