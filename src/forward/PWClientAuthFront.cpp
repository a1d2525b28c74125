#include "PWClientAuthFront.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>
#include <vector>

namespace {
const char AskUser[] = "334 VXNlcm5hbWU6\r\n";     // "Username:"
const char AskPassword[] = "334 UGFzc3dvcmQ6\r\n"; // "Password:"
const char AskPlain[] = "334 \r\n";
const char Cancelled[] = "501 5.7.0 Authentication cancelled\r\n";
const char NoMechanism[] = "501 5.5.4 Syntax: AUTH mechanism [initial-response]\r\n";
const char UnknownMechanism[] = "504 5.5.4 Unrecognized authentication type, use PLAIN or LOGIN\r\n";
const char Again[] = "503 5.5.1 Already authenticated\r\n";
// Replaces everything after a line's first four characters, so the server's own AUTH mechanisms
// are never shown.
const char OurMechanisms[] = "AUTH PLAIN LOGIN";

std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::string_view WithoutLineEnd(std::string_view line) {
    // Strips any run of CR and LF, so "EHLO x\r\n" and "EHLO x\n" are handled alike.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

std::vector<std::string> Words(std::string_view text) {
    // Splitting on whitespace means repeated blanks give no empty words.
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// An EHLO line's keyword, upper case: "250-AUTH=LOGIN PLAIN" gives "AUTH".
std::string Keyword(std::string_view line) {
    // Skips the four-character "250-" or "250 " prefix; "250 STARTTLS" gives "STARTTLS", and a
    // line of four characters or fewer has no keyword.
    const std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view();
    return Upper(text.substr(0, text.find_first_of(" =")));
}
} // namespace

PWClientAuthFront::Action PWClientAuthFront::Line(const std::string &line) {
    const std::string_view text = WithoutLineEnd(line);
    // While a challenge is open, every line is the client's response, whatever its text, and never
    // reaches the server.
    if (Next != Awaiting::Command)
        return Answered(text);
    const std::string verb = Upper(text.substr(0, text.find(' ')));
    if (verb == "EHLO" || verb == "HELO") {
        // A HELO clears the flag, so its reply passes through unchanged.
        EhloSent = verb == "EHLO";
        return {Step::ToServer, line};
    }
    if (verb == "NOOP" || verb == "RSET")
        return {Step::ToServer, line};
    // A bare "AUTH" gives empty arguments, which Auth answers with the syntax reply.
    if (verb == "AUTH")
        return Auth(text.size() > 4 ? text.substr(5) : std::string_view());
    // The caller forwards this line and everything after it; none of them is looked at again.
    return {Step::PassOn, line};
}

PWClientAuthFront::Action PWClientAuthFront::Auth(std::string_view arguments) {
    if (SignedIn)
        return {Step::ToClient, Again};
    const std::vector<std::string> words = Words(arguments);
    // A "*" in place of the mechanism is a syntax error, not a cancel, since no exchange is open
    // yet.
    if (words.empty() || words.size() > 2 || words[0] == "*")
        return {Step::ToClient, NoMechanism};
    const std::string mechanism = Upper(words[0]);
    const bool initial = words.size() == 2;
    if (mechanism == "PLAIN") {
        // With an initial response, PLAIN ends in 235 at once, and its credentials are never
        // looked at.
        if (initial)
            return Answered("");
        Next = Awaiting::PlainResponse;
        return {Step::ToClient, AskPlain};
    }
    if (mechanism == "LOGIN") {
        // For LOGIN, an initial response stands for the user name, so the next prompt asks for the
        // password.
        Next = initial ? Awaiting::LoginPassword : Awaiting::LoginUser;
        return {Step::ToClient, initial ? AskPassword : AskUser};
    }
    return {Step::ToClient, UnknownMechanism};
}

// What the client answers is its own credentials: looked at only for RFC 4954's "*", then forgotten.
PWClientAuthFront::Action PWClientAuthFront::Answered(std::string_view response) {
    if (response == "*") {
        Next = Awaiting::Command;
        return {Step::ToClient, Cancelled};
    }
    if (Next == Awaiting::LoginUser) {
        Next = Awaiting::LoginPassword;
        return {Step::ToClient, AskPassword};
    }
    // Any response but "*" to PLAIN or the LOGIN password succeeds; SignedIn then makes a later
    // AUTH answer 503.
    Next = Awaiting::Command;
    SignedIn = true;
    return {Step::ToClient, Authenticated};
}

std::string PWClientAuthFront::ServerReply(const std::string &reply) {
    // exchange clears EhloSent on every reply, so only the first reply after an EHLO is rewritten,
    // and a non-250 one passes unchanged.
    if (!std::exchange(EhloSent, false) || reply.rfind("250", 0) != 0)
        return reply;
    return ClientEhloReply(reply);
}

std::string PWClientAuthFront::ClientEhloReply(const std::string &reply) {
    std::vector<std::string> lines;
    std::istringstream in(reply);
    bool authSaid = false;
    for (std::string line; std::getline(in, line);) {
        line = std::string(WithoutLineEnd(line));
        // The first line is the greeting and is never dropped or rewritten, whatever its text.
        const std::string keyword = lines.empty() ? std::string() : Keyword(line);
        if (keyword == "STARTTLS" || (keyword == "AUTH" && authSaid))
            continue;
        if (keyword == "AUTH") {
            authSaid = true;
            line = line.substr(0, 4) + OurMechanisms;
        }
        lines.push_back(line);
    }
    if (lines.empty())
        return reply;
    // The added AUTH line goes right after the greeting.
    if (!authSaid)
        lines.insert(lines.begin() + 1, std::string("250-") + OurMechanisms);
    std::string out;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::string &line = lines[index];
        // A short line is padded so that its separator position exists.
        if (line.size() < 4)
            line.resize(4, ' ');
        // Only the last line gets the space that ends a multi-line reply, so dropping a final
        // STARTTLS still leaves a well-formed reply. Example: "250-host", "250-STARTTLS", "250
        // SIZE 100" become "250-host", "250-AUTH PLAIN LOGIN", "250 SIZE 100".
        line[3] = index + 1 == lines.size() ? ' ' : '-';
        out += line + "\r\n";
    }
    return out;
}
