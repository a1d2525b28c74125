// fuzz-deps: pw_forward
// The mail client's lines before its mail, and the server's EHLO reply on its way to the client, on
// arbitrary bytes: every line is either answered by us in one CR LF line of ASCII or passed on as it
// came; the client's view of an EHLO reply names AUTH once and STARTTLS never; the mechanism choice
// reads any reply.
#include "PWClientAuthFront.h"
#include "PWUpstreamSignIn.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {
bool IsOurReply(const std::string &text) {
    if (text.size() < 6 || text.compare(text.size() - 2, 2, "\r\n") != 0)
        return false;
    for (std::size_t at = 0; at + 2 < text.size(); ++at)
        if (text[at] < 0x20 || text[at] > 0x7E)
            return false;
    return true;
}

void CheckEhloReply(const std::string &reply) {
    const std::string seen = PWClientAuthFront::ClientEhloReply("250-" + reply);
    std::istringstream lines(seen);
    int auth = 0;
    bool first = true;
    for (std::string line; std::getline(lines, line); first = false) {
        if (first)
            continue;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string keyword = line.substr(4, line.find_first_of(" =", 4) - 4);
        for (char &c : keyword)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        auth += keyword == "AUTH" ? 1 : 0;
        if (keyword == "STARTTLS")
            std::abort();
    }
    if (auth != 1)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    PWUpstreamSignIn::Choose(text);
    CheckEhloReply(text);
    PWClientAuthFront front;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        const std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end + 1 - begin);
        begin += line.size();
        const PWClientAuthFront::Action action = front.Line(line);
        if (action.Kind == PWClientAuthFront::Step::ToClient ? !IsOurReply(action.Text) : action.Text != line)
            std::abort();
        if (action.Kind == PWClientAuthFront::Step::PassOn)
            break;
        if (action.Kind == PWClientAuthFront::Step::ToServer)
            front.ServerReply(line);
    }
    return 0;
}
