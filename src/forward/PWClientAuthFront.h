#pragma once
#include <string>
#include <string_view>

// The mail client's side of a connection whose server this program signed in to itself (OAuth). The
// client may be set up with no authentication or with any user name and password; until its first
// command of mail, its lines are taken one at a time:
//   EHLO, HELO, NOOP, RSET    go on to the server; in the reply to EHLO the AUTH line becomes
//                             "AUTH PLAIN LOGIN" and STARTTLS is left out (the server is signed in
//                             to, and the link to it is TLS already)
//   AUTH PLAIN [response]     answered here with 235; the credentials are dropped, never sent on
//   AUTH LOGIN [user]         334 for the user name and the password, then 235
//   anything else             ends this: it and all after it go on to the server unchanged
// Replies are ours in plain ASCII. Relay thread only.
class PWClientAuthFront {
public:
    enum class Step {
        ToServer, // send Text to the server; its reply goes through ServerReply to the client
        ToClient, // answer the client with Text
        PassOn,   // this line and all after it go to the server as they are
    };
    struct Action {
        Step Kind;
        std::string Text;
    };

    // line: one line of the client, its line end included.
    Action Line(const std::string &line);
    // The server's reply to the line that went ToServer, as the client gets it.
    std::string ServerReply(const std::string &reply);

    // The EHLO reply as the client sees it: AUTH offered as PLAIN LOGIN (added when the server names no
    // AUTH), STARTTLS left out, every other line as it was.
    static std::string ClientEhloReply(const std::string &reply);

    static constexpr const char *Authenticated = "235 2.7.0 Authentication successful\r\n";

private:
    enum class Awaiting { Command, PlainResponse, LoginUser, LoginPassword };
    Action Auth(std::string_view arguments);
    Action Answered(std::string_view response);

    Awaiting Next = Awaiting::Command;
    bool SignedIn = false;
    bool EhloSent = false;
};
