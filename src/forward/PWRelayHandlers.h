#pragma once
#include "PWRelayListener.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// The relay's reports: the delivery counter with the tray animation, and the log lines of a
// delivery. The counter and the icon change that goes with it are one step under one lock, so an
// animation switched on for one delivery is never switched off by a stale decision for another.
// Any thread; log lines are written outside the lock.
class PWRelayHandlers {
public:
    explicit PWRelayHandlers(PWRelayServices services);

    // The translated text of a message key; the empty text when there is none. Any thread.
    std::string Translate(const char *key) const;
    // The text of a message key for an SMTP reply (see PWRelayServices::English).
    std::string ReplyText(const char *key) const;
    void AddLog(const std::string &line) const;
    void ReportDelivery(const PWDeliveryReport &report) const;

    // A peer that is not this machine: "Un-allowed connection from" and its address.
    void LogUnallowed(const std::string &peer) const;
    // A local peer of another user: "Refused a connection from user" with its name and uid, or that its
    // user could not be told (uid nothing). The name is looked up away from the relay thread.
    void LogOtherUser(std::optional<uint32_t> uid) const;
    // A destination that is this relay's own listening port: the refusal and the destination.
    void LogRelayLoop(const std::string &destination) const;
    // An accepted delivery: the counter rises, the icon animates, the start line is logged.
    void AcceptDelivery();
    // The end of a connection; refused ones (rejectedMark != 0) were never counted.
    void HandleDisconnect(int rejectedMark);
    // An error while forwarding: its line, and the counter falls (a second time, with the end).
    void HandleRelayError(const std::string &message);
    // An unexpected failure of a connection's work: its line only.
    void HandleWorkerError(const std::string &message) const;

    int ActiveConnections() const;
    const std::string &BindHelper() const { return Services.BindHelper; }

private:
    void CountDownLocked();

    PWRelayServices Services;
    mutable std::mutex CounterLock;
    int Active = 0;
};
