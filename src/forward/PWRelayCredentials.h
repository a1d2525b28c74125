#pragma once
#include <functional>
#include <string>

// Where the relay gets the access token with which this program signs in to the server of a profile set
// to OAuth 2.0. Implemented off the relay thread by whatever keeps the tokens fresh; the relay only asks.
class PWRelayCredentials {
public:
    enum class Answer {
        Token,        // Grant is set: sign in with it now
        SignInNeeded, // no usable grant (never signed in, signed out, or the provider ended it)
        Unreachable,  // no fresh token could be had now (the provider did not answer); the grant is kept
    };
    struct Grant {
        std::string User;        // the account's address, the user name given to the server
        std::string AccessToken; // a secret: never logged, never shown
    };
    using Done = std::function<void(Answer answer, const Grant &grant)>;

    virtual ~PWRelayCredentials() = default;

    // Asked on the relay thread, once per connection of such a profile, and never blocks. A token that is
    // good for a while yet is answered at once, inside the call; otherwise done runs later, on another
    // thread, exactly once and within RefreshWaitSeconds. done may run after the asking connection is gone.
    virtual void Ask(const std::string &profile, Done done) = 0;
    // The server refused the token it was given: the next Ask gets a new one rather than the same again.
    virtual void Refused(const std::string &profile) = 0;

    static constexpr int RefreshWaitSeconds = 20;
};
