/*
 * Splits a server's byte stream into SMTP replies and reads them. First finds where the first
 * whole reply ends, checking each line's code and separator and bounding line and reply length.
 * Code, Offers and FirstLine then read a reply that has already been cut out. None of them keeps
 * state, and Offers expects the whole EHLO reply, greeting line included.
 */
#include "PWSmtpReply.h"

#include <algorithm>
#include <cctype>

namespace PWSmtpReply {
namespace {
// True when the first three bytes are ASCII digits; shorter text is never a code.
bool IsCode(std::string_view line) {
    return line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view TrimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}
} // namespace

Scan First(std::string_view text, std::size_t &length) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            return text.size() - begin > MaxLineLength || text.size() > MaxLength ? Scan::Malformed : Scan::Incomplete;
        // end - begin still counts a CR before the LF, so 1024 bytes of text followed by CR LF
        // already fail.
        if (end - begin > MaxLineLength)
            return Scan::Malformed;
        const std::string_view line = TrimLineEnd(text.substr(begin, end - begin));
        if (!IsCode(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            return Scan::Malformed;
        begin = end + 1;
        // A three-byte line or a space after the code ends the reply. For example, "250-A" CR LF
        // "250 B" CR LF goes on past its first line and sets length to 14.
        if (line.size() == 3 || line[3] == ' ') {
            length = begin;
            return Scan::Complete;
        }
    }
    return text.size() > MaxLength ? Scan::Malformed : Scan::Incomplete;
}

int Code(std::string_view reply) {
    if (!IsCode(reply))
        return 0;
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

bool Offers(std::string_view ehloReply, std::string_view keyword) {
    std::size_t begin = 0;
    bool first = true;
    while (begin < ehloReply.size()) {
        std::size_t end = ehloReply.find('\n', begin);
        if (end == std::string_view::npos)
            end = ehloReply.size();
        std::string_view line = TrimLineEnd(ehloReply.substr(begin, end - begin));
        begin = end + 1;
        // The first line greets; the extensions follow, one per line, keyword first.
        if (first || line.size() <= 4) {
            first = false;
            continue;
        }
        // Drops the code and separator, so "250-AUTH PLAIN" leaves "AUTH PLAIN" and the keyword
        // compared is "AUTH"; without a space, the whole rest is the keyword.
        line.remove_prefix(4);
        const std::size_t space = line.find(' ');
        if (SameText(line.substr(0, space), keyword))
            return true;
    }
    return false;
}

std::string FirstLine(std::string_view reply) {
    const std::size_t end = reply.find('\n');
    // Without a line end, find gives npos and the whole reply is taken.
    return std::string(TrimLineEnd(reply.substr(0, end)).substr(0, MaxLineLength));
}

} // namespace PWSmtpReply
