#include "PWRelayToken.h"

#include <asio/post.hpp>

#include <chrono>
#include <utility>

namespace {
// The credentials answer within their wait; this is for the one that does not.
const std::chrono::seconds AnswerWait{PWRelayCredentials::RefreshWaitSeconds + 5};
} // namespace

PWRelayToken::PWRelayToken(asio::io_context &io, PWRelayCredentials *credentials, Problem problem)
    : Io(io), Credentials(credentials), OnProblem(std::move(problem)), Box(std::make_shared<Mailbox>()), Deadline(io) {
    Box->Io = &io;
}

PWRelayToken::~PWRelayToken() {
    Drop();
}

void PWRelayToken::Ask(const std::string &profile) {
    if (Dropped || (Asked > 0 && profile == Profile))
        return;
    Profile = profile;
    AskNow();
}

void PWRelayToken::Refused() {
    if (Dropped)
        return;
    if (Credentials)
        Credentials->Refused(Profile);
    AskNow();
}

void PWRelayToken::AskNow() {
    Token.reset();
    const unsigned ask = ++Asked;
    Deadline.expires_after(AnswerWait);
    Deadline.async_wait([weak = weak_from_this(), ask](const std::error_code &ec) {
        if (const auto self = weak.lock(); self && !ec)
            self->Take(ask, Answer::Unreachable, {}, false);
    });
    if (!Credentials)
        return Take(ask, Answer::SignInNeeded, {}, true);
    AskingThread = std::this_thread::get_id();
    Asking = true;
    // An answer from another thread reaches the relay thread through the mailbox, as long as the
    // connection is there to hear it.
    Credentials->Ask(
        Profile, [weak = weak_from_this(), box = Box, ask, thread = AskingThread](Answer answer, const Grant &grant) {
            if (std::this_thread::get_id() == thread) {
                if (const auto self = weak.lock(); self && self->Asking)
                    return self->Take(ask, answer, grant, true);
            }
            std::lock_guard<std::mutex> lock(box->Lock);
            if (box->Io)
                asio::post(*box->Io, [weak, ask, answer, grant] {
                    if (const auto self = weak.lock())
                        self->Take(ask, answer, grant, false);
                });
        });
    Asking = false;
}

// inside: given during Ask, where the problem may not run yet (the asker is in the middle of its work).
void PWRelayToken::Take(unsigned ask, Answer answer, const Grant &grant, bool inside) {
    if (Dropped || ask != Asked || Token)
        return;
    Deadline.cancel();
    ++Asked; // later answers to this ask (the deadline's, say) are stale now
    if (answer == Answer::Token) {
        Token = grant;
        if (Waiting)
            std::exchange(Waiting, {})(*Token);
        return;
    }
    if (!inside)
        return OnProblem(answer);
    asio::post(Io, [weak = weak_from_this(), answer] {
        if (const auto self = weak.lock(); self && !self->Dropped)
            self->OnProblem(answer);
    });
}

void PWRelayToken::Await(Ready then) {
    if (Dropped)
        return;
    if (Token)
        return then(*Token);
    Waiting = std::move(then);
}

void PWRelayToken::Drop() {
    Dropped = true;
    Waiting = nullptr;
    Deadline.cancel();
    std::lock_guard<std::mutex> lock(Box->Lock);
    Box->Io = nullptr;
}
