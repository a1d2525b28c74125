/*
 * Turns outside text into printable ASCII, cut to a limit, before it goes into an SMTP reply or
 * the log.
 */
#include "PWOutsideText.h"

#include <cstdio>

namespace PWOutsideText {
namespace {
bool IsPrintable(char c) {
    return c >= 0x20 && c < 0x7F;
}
} // namespace

std::string ForReply(std::string_view text, std::size_t limit) {
    std::string out(text.substr(0, limit));
    for (char &c : out)
        if (!IsPrintable(c))
            c = '?';
    return out;
}

std::string ForLog(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char c : text.substr(0, limit)) {
        // Backslash is escaped too, so a "\x" sequence in the log always stands for one escaped
        // byte.
        if (IsPrintable(c) && c != '\\') {
            out += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        out += escaped;
    }
    return out;
}

std::string Reply421(std::string_view status, std::string_view text) {
    std::string line = "421 " + std::string(status) + " ";
    // Two characters are kept for CRLF; when the prefix already fills the line, room is 0 and the
    // text is dropped.
    const std::size_t room = SmtpLineLimit - 2 > line.size() ? SmtpLineLimit - 2 - line.size() : 0;
    return line + ForReply(text, room) + "\r\n";
}

} // namespace PWOutsideText
