#pragma once
#include "PWRelayCredentials.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// One connection's access token for a profile that signs in with OAuth: asked when the connection is
// accepted, so that it is usually at hand by the time the server has greeted. Answers that come from
// another thread are posted to the relay thread and dropped once the connection is gone; one that
// never comes counts as Unreachable after the credentials' longest wait. Relay thread only, but for
// the answers.
class PWRelayToken : public std::enable_shared_from_this<PWRelayToken> {
public:
    using Answer = PWRelayCredentials::Answer;
    using Grant = PWRelayCredentials::Grant;
    // A sign-in problem (SignInNeeded, Unreachable); runs on the relay thread, never inside Ask.
    using Problem = std::function<void(Answer answer)>;
    using Ready = std::function<void(const Grant &grant)>;

    // credentials null: every Ask is answered SignInNeeded.
    PWRelayToken(asio::io_context &io, PWRelayCredentials *credentials, Problem problem);
    ~PWRelayToken();
    PWRelayToken(const PWRelayToken &) = delete;
    PWRelayToken &operator=(const PWRelayToken &) = delete;

    // Asks for profile's token, unless it was asked for already. Never blocks.
    void Ask(const std::string &profile);
    // then runs once, with the token, when it is there (at once when it is already).
    void Await(Ready then);
    // The server refused the token: the credentials are told, and asked once more.
    void Refused();
    // The connection is over: answers still to come are dropped, nothing more runs.
    void Drop();

private:
    struct Mailbox {
        std::mutex Lock;
        asio::io_context *Io; // null once dropped
    };
    void AskNow();
    void Take(unsigned ask, Answer answer, const Grant &grant, bool inside);

    asio::io_context &Io;
    PWRelayCredentials *Credentials;
    Problem OnProblem;
    std::shared_ptr<Mailbox> Box;
    asio::steady_timer Deadline;
    std::string Profile;
    unsigned Asked = 0; // which ask an answer belongs to: older ones are stale
    std::optional<Grant> Token;
    Ready Waiting;
    std::thread::id AskingThread;
    bool Asking = false; // inside the credentials' Ask: an answer now is given inline
    bool Dropped = false;
};
