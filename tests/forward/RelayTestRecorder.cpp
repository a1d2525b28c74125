/*
 * Keeps the relay services of the tests in memory and starts relays that use them.
 * Recorder::Services hands the engine closures that append log lines and icon events under one
 * mutex; the test side reads copies of them or waits on a condition variable for enough log lines.
 * Translate first consumes a failure set with FailNextTranslate, then gives "" for forgotten keys,
 * then looks up the fixed English table. RunningRelay starts an engine on port 0 and stops it when
 * destroyed, and Exchange pushes one request through a port while the calling thread reads the
 * reply.
 */
#include "RelayTestKit.h"

#include <stdexcept>
#include <thread>

namespace RelayTestKit {

Recorder::Recorder() = default;

// The table is a function-local static, built once on first call with thread-safe initialisation,
// so engine threads may call this concurrently; a key it lacks gives "", the same answer a
// forgotten key gets.
std::string Recorder::English(const std::string &key) {
    static const std::map<std::string, std::string> texts = {
        {"UnallowedConnection", "Un-allowed connection from"},
        {"RefusedOtherUser", "Refused a connection from user"},
        {"RefusedUnknownUser", "Refused a local connection whose user the system could not tell"},
        {"NoDestinationServer", "Portwend: No destination server selected, please configure."},
        {"StartMailDeliv", "Starting mail delivery"},
        {"EndingMailDeliv", "Ending mail delivery"},
        {"MailDeliveryError", "Mail delivery error"},
        {"RelayLoopRefused", "Refused: the server is Portwend's own listening port on this machine"},
        {"SecureLinkFailed", "No secure connection to the server"},
        {"SecureCertificateRejected", "its certificate was not accepted"},
        {"SecureNoStartTls", "the server does not offer STARTTLS"},
        {"SecureServerRefused", "the server refused"},
        {"SecureHandshakeFailed", "the TLS handshake failed"},
        {"SecureServerSilent", "the server did not answer in time"},
        {"SecureServerClosed", "the server closed the connection"},
        {"SecureNotSmtp", "the server's answer is not SMTP"},
        {"SecureNoTrustStore", "the system's certificates could not be loaded"},
        {"SecureExpectsTls", "the server expects TLS from the first byte: choose TLS for this profile"},
        {"SecureSpeaksPlain", "the server speaks plain SMTP on this port: choose STARTTLS"},
        {"ServerNotReached", "The mail could not be handed to the server"},
        {"ServerPortRefused", "connection refused"},
        {"ServerPortUnreachable", "no route to the server"},
        {"ServerNameNotFound", "the server's name was not found"},
        {"MailDelivered", "Mail delivered"},
        {"MailRefused", "Mail refused by the server"},
        {"MailCut", "Mail delivery cut off before the message was complete"},
        {"TryingNextRoute", "Trying the next matching profile"},
        {"ListenPortInUse",
         "Port %1 is used by another program (a local mail server?). Stop it, or choose another port in Settings."},
        {"MailEncryptedByClient", "Mail delivery encrypted by the mail client: its outcome is not visible here"},
        {"OAuthNoSignIn", "No sign-in to the mail server"},
        {"OAuthNeedsTls", "%1 signs in with OAuth only over STARTTLS or TLS: choose one of them for the profile"},
        {"OAuthSignInNeeded", "sign-in needed for %1"},
        {"OAuthRenewFailed", "sign-in for %1 could not be renewed now, try again later"},
        {"OAuthNotOffered", "the server offers no OAuth sign-in (XOAUTH2 or OAUTHBEARER): check the profile's server"},
        {"OAuthTokenRefused", "the server refused the token, and a new one too: sign-in needed for %1"},
        {"OAuthSignedIn", "Signed in to %2 for %1 with %3"},
        {"ListenPortPrivileged",
         "Only privileged programs may listen on ports below 1024. Either choose a higher port in the "
         "setting \"Listen to port\" and point the mail client at it, or allow the program to bind such "
         "ports with:"},
    };
    const auto found = texts.find(key);
    return found == texts.end() ? std::string() : found->second;
}

// Every closure captures this, so the Recorder must outlive any engine that holds these services.
PWRelayServices Recorder::Services() {
    PWRelayServices services;
    // This notify is what wakes WaitForLines to recheck its count; the icon closures below do not
    // notify, so nothing can wait on icon events.
    services.AddLog = [this](const std::string &line) {
        std::lock_guard<std::mutex> lock(Lock);
        LogLines.push_back(line);
        Changed.notify_all();
    };
    services.Translate = [this](const char *key) {
        std::lock_guard<std::mutex> lock(Lock);
        const auto failure = Failures.find(key);
        if (failure != Failures.end()) {
            // The message is copied before erase because erase invalidates failure; erasing before
            // the throw makes the failure fire once, so the next call for the key translates
            // normally.
            const std::string message = failure->second;
            Failures.erase(failure);
            throw std::runtime_error(message);
        }
        // A forgotten key wins over the English table; a key forgotten twice behaves as once.
        for (const std::string &forgotten : Forgotten)
            if (forgotten == key)
                return std::string();
        return English(key);
    };
    services.CycleIcons = [this](bool on) {
        std::lock_guard<std::mutex> lock(Lock);
        Icons.push_back(on ? "cycle on" : "cycle off");
    };
    services.SetIconIndex = [this](int index) {
        std::lock_guard<std::mutex> lock(Lock);
        Icons.push_back("icon " + std::to_string(index));
    };
    return services;
}

// Returns a copy taken under the lock, so the caller can iterate while engine threads keep
// appending.
std::vector<std::string> Recorder::Lines() const {
    std::lock_guard<std::mutex> lock(Lock);
    return LogLines;
}

std::vector<std::string> Recorder::IconEvents() const {
    std::lock_guard<std::mutex> lock(Lock);
    return Icons;
}

bool Recorder::WaitForLines(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(Lock);
    // The predicate is checked before any wait, so a count already reached, or zero, returns true
    // at once; false means the timeout passed with fewer lines, such as count 3 with two lines
    // logged.
    return Changed.wait_for(lock, timeout, [&] { return LogLines.size() >= count; });
}

std::size_t Recorder::CountLines(const std::string &line) const {
    std::lock_guard<std::mutex> lock(Lock);
    std::size_t count = 0;
    // Only whole lines equal to line are counted, not lines that merely contain it.
    for (const std::string &logged : LogLines)
        count += logged == line ? 1 : 0;
    return count;
}

void Recorder::FailNextTranslate(const std::string &key, const std::string &message) {
    std::lock_guard<std::mutex> lock(Lock);
    // Keyed by key, so a second call for the same key replaces the pending message instead of
    // queueing a second failure.
    Failures[key] = message;
}

void Recorder::Forget(const std::string &key) {
    std::lock_guard<std::mutex> lock(Lock);
    Forgotten.push_back(key);
}

RunningRelay::RunningRelay(Recorder &recorder, PWRelayOptions options)
    : Engine(recorder.Services(), std::move(options)) {
    // Port 0 leaves the choice to the system; BoundPort then gives the port actually bound, which
    // is the one tests connect to.
    Engine.SetListenPort(0);
    std::string error;
    // A start failure throws, so the test fails at construction instead of talking to a relay that
    // is not there.
    if (!Engine.Start(error))
        throw std::runtime_error("relay did not start: " + error);
    Port = Engine.BoundPort();
}

RunningRelay::~RunningRelay() {
    Engine.Stop();
}

bool Exchange(uint16_t port, const std::string &request, std::string &replyHash, std::chrono::milliseconds timeout) {
    Fd client = Connect("127.0.0.1", port);
    if (!client.Valid())
        return false;
    // Writing on its own thread while this one reads keeps both directions moving: with a large
    // request and reply, sending everything before reading could stall once socket buffers fill.
    // ShutdownWrite hands the relay end-of-stream on the request after the send, whatever SendAll
    // returned.
    std::thread writer([&] {
        SendAll(client.Get(), request, timeout);
        ShutdownWrite(client.Get());
    });
    bool eof = false;
    const std::string reply = ReadAll(client.Get(), eof, timeout);
    // The writer holds client by reference, so it is joined before client goes out of scope.
    writer.join();
    replyHash = Sha256(reply);
    // True rests only on end-of-stream after the reply; replyHash is written in either case.
    return eof;
}

} // namespace RelayTestKit
