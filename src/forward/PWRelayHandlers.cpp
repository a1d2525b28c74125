/*
 * Forwards the relay's reports to the optional PWRelayServices callbacks, skipping empty ones, and
 * keeps the delivery counter Active under CounterLock: AcceptDelivery raises it, while
 * HandleDisconnect (for counted connections) and HandleRelayError lower it through
 * CountDownLocked, which shows the idle icon once it reaches zero.
 */
#include "PWRelayHandlers.h"

#include "PWPeerOwner.h"

#include <utility>

namespace {
const int IdleIconIndex = 0;
}

PWRelayHandlers::PWRelayHandlers(PWRelayServices services) : Services(std::move(services)) {}

std::string PWRelayHandlers::Translate(const char *key) const {
    return Services.Translate ? Services.Translate(key) : std::string();
}

std::string PWRelayHandlers::ReplyText(const char *key) const {
    std::string text = Services.English ? Services.English(key) : std::string();
    return text.empty() ? Translate(key) : text;
}

void PWRelayHandlers::AddLog(const std::string &line) const {
    if (Services.AddLog)
        Services.AddLog(line);
}

void PWRelayHandlers::ReportDelivery(const PWDeliveryReport &report) const {
    if (Services.DeliveryEnded)
        Services.DeliveryEnded(report);
}

void PWRelayHandlers::LogUnallowed(const std::string &peer) const {
    AddLog(Translate("UnallowedConnection") + " " + peer);
}

void PWRelayHandlers::LogOtherUser(std::optional<uint32_t> uid) const {
    if (!uid)
        return AddLog(Translate("RefusedUnknownUser"));
    const std::string uidText = " (uid " + std::to_string(*uid) + ")";
    // The lambda copies the log function, the translated text and the uid instead of using this,
    // so it can run later on another thread through OffRelay while the user name lookup goes on
    // there.
    auto log = [addLog = Services.AddLog, text = Translate("RefusedOtherUser"), uid = *uid, uidText] {
        const std::string name = PWPeerOwner::UserName(uid);
        if (addLog)
            addLog(text + (name.empty() ? "" : " " + name) + uidText);
    };
    if (Services.OffRelay)
        Services.OffRelay(std::move(log));
    else
        log();
}

void PWRelayHandlers::LogRelayLoop(const std::string &destination) const {
    AddLog(Translate("RelayLoopRefused") + ": " + destination);
}

void PWRelayHandlers::AcceptDelivery() {
    {
        // The animation is switched on in the same locked step as the rise, so a count-down on
        // another thread cannot come between them.
        std::lock_guard<std::mutex> lock(CounterLock);
        ++Active;
        if (Services.CycleIcons)
            Services.CycleIcons(true);
    }
    AddLog(Translate("StartMailDeliv"));
}

void PWRelayHandlers::HandleDisconnect(int rejectedMark) {
    if (rejectedMark != 0)
        return;
    {
        std::lock_guard<std::mutex> lock(CounterLock);
        CountDownLocked();
    }
    AddLog(Translate("EndingMailDeliv"));
}

void PWRelayHandlers::HandleRelayError(const std::string &message) {
    AddLog(Translate("MailDeliveryError") + ": " + message);
    std::lock_guard<std::mutex> lock(CounterLock);
    CountDownLocked();
}

void PWRelayHandlers::HandleWorkerError(const std::string &message) const {
    AddLog(Translate("MailDeliveryError") + ": " + message);
}

int PWRelayHandlers::ActiveConnections() const {
    std::lock_guard<std::mutex> lock(CounterLock);
    return Active;
}

// Stopping the animation and showing the idle icon are queued in that order, under the counter lock.
void PWRelayHandlers::CountDownLocked() {
    // Active can drop below zero, because a relay error and then the end of the same connection
    // both count down: from 1 the error reaches 0 and the disconnect -1. Any result not above zero
    // switches the icons to idle and resets Active to 0.
    if (--Active > 0)
        return;
    if (Services.CycleIcons)
        Services.CycleIcons(false);
    if (Services.SetIconIndex)
        Services.SetIconIndex(IdleIconIndex);
    Active = 0;
}
