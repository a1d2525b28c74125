#pragma once
// A scripted ICMP prober: who answers at which TTL, whether the destination resolves. Shared state,
// so the test can read what the trace asked after the prober is gone.
#include "PWIcmpProber.h"

#include <QHostAddress>
#include <QMap>

#include <memory>
#include <mutex>
#include <vector>

struct FakeIcmpScript {
    QString Destination = QStringLiteral("10.77.3.2"); // the resolved destination
    bool Resolvable = true;
    QMap<int, QString> Answers; // TTL -> answering node; a missing TTL stays silent
    bool Refuse = false;        // no prober can be made

    struct Ping {
        QString Destination;
        int Ttl;
        int Size;
        int TimeoutMs;
    };
    mutable std::mutex Lock;
    std::vector<Ping> Pings;
    int Probers = 0;
};

class FakeIcmpProber final : public PWIcmpProber {
public:
    explicit FakeIcmpProber(std::shared_ptr<FakeIcmpScript> script) : Script(std::move(script)) {}

    PWPingResult Ping(const QString &destination, int ttl, int size, int timeoutMs) override {
        std::lock_guard guard(Script->Lock);
        Script->Pings.push_back({destination, ttl, size, timeoutMs});
        if (!Script->Resolvable)
            return {};
        Resolved = true; // as the system's prober: resolved at the first ping, answered or not
        if (!Script->Answers.contains(ttl))
            return {};
        return {true, QHostAddress(Script->Answers.value(ttl)).toIPv4Address()};
    }
    QString DestinationAddress() const override { return Resolved ? Script->Destination : QString(); }

    static PWIcmpProberFactory Factory(std::shared_ptr<FakeIcmpScript> script) {
        return [script](QString *reason) -> std::unique_ptr<PWIcmpProber> {
            std::lock_guard guard(script->Lock);
            ++script->Probers;
            if (script->Refuse) {
                *reason = QStringLiteral("refused by the test");
                return nullptr;
            }
            return std::make_unique<FakeIcmpProber>(script);
        };
    }

private:
    std::shared_ptr<FakeIcmpScript> Script;
    bool Resolved = false;
};
