/*
 * Reads both directions of one relayed SMTP connection as they pass and pairs each server reply
 * with the oldest client command still waiting for one. FromClient and FromServer split their
 * bytes into lines, keep an unfinished line across calls, and hand finished lines to ClientLine
 * and ServerLine. Answered then moves the transaction state and reports outcomes through Say. Once
 * Blind is set both readers skip further input, and Ended settles whatever delivery is still open.
 */
#include "PWSmtpDialogue.h"

#include "PWOutsideText.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace {
// Commands a pipelining client may send ahead of their replies before this reader stops counting.
const std::size_t MaxWaiting = 512;

bool StartsWith(std::string_view line, std::string_view verb) {
    // Case-insensitive on the line only: verb must be given in upper case.
    return line.size() >= verb.size() && std::equal(verb.begin(), verb.end(), line.begin(), [](char v, char c) {
               return v == std::toupper(static_cast<unsigned char>(c));
           });
}

std::string_view WithoutLineEnd(std::string_view line) {
    // Strips every trailing CR and LF, so a bare LF ending reads the same as CRLF.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

// Appends up to the bound; what lies beyond it is not needed to read a line's meaning.
void Keep(std::string &part, const char *data, std::size_t size) {
    // room is zero once part holds SmtpLineLimit bytes, so an overlong line is kept cut at the
    // limit, its line end included.
    const std::size_t room = PWOutsideText::SmtpLineLimit - std::min(part.size(), PWOutsideText::SmtpLineLimit);
    part.append(data, std::min(room, size));
}
} // namespace

PWSmtpDialogue::PWSmtpDialogue(Report report) : Tell(std::move(report)) {}

void PWSmtpDialogue::FromClient(const char *data, std::size_t size) {
    std::size_t offset = 0;
    while (!Blind && offset < size) {
        // Bytes announced by BDAT are message content, skipped without looking for lines.
        if (ChunkLeft) {
            SkipChunk(offset, size);
            continue;
        }
        const char *end = static_cast<const char *>(std::memchr(data + offset, '\n', size - offset));
        const std::size_t length = end ? std::size_t(end - (data + offset)) + 1 : size - offset;
        // Message lines after a 354 are neither kept nor queued; the end of the message is known
        // from the server's next reply, not from the dot line.
        if (!InData)
            Keep(ClientPart, data + offset, length);
        offset += length;
        if (!end)
            break;
        if (!InData)
            ClientLine(WithoutLineEnd(ClientPart));
        ClientPart.clear();
    }
}

void PWSmtpDialogue::SkipChunk(std::size_t &offset, std::size_t size) {
    // Skips what is left of the chunk or of this buffer, whichever is shorter; line reading
    // resumes after it.
    const std::uint64_t skipped = std::min<std::uint64_t>(ChunkLeft, size - offset);
    ChunkLeft -= skipped;
    offset += std::size_t(skipped);
}

// A line the relay passed on unread may have held commands; their replies are then read without
// knowing what they answer, which only loses detail.
void PWSmtpDialogue::ClientUnseen(std::size_t size) {
    ClientPart.clear();
    // With 1000 chunk bytes left and 600 passed unseen, 400 are still skipped when they arrive
    // here.
    ChunkLeft -= std::min<std::uint64_t>(ChunkLeft, size);
}

PWSmtpDialogue::Verb PWSmtpDialogue::VerbOf(std::string_view line, std::uint64_t &chunk) {
    static const std::pair<std::string_view, Verb> verbs[] = {
        {"MAIL ", Verb::Mail}, {"RCPT ", Verb::Rcpt}, {"DATA", Verb::Data},  {"STARTTLS", Verb::StartTls},
        {"RSET", Verb::Rset},  {"QUIT", Verb::Quit},  {"AUTH ", Verb::Auth},
    };
    if (StartsWith(line, "BDAT ")) {
        std::string_view rest = line.substr(5);
        std::uint64_t size = 0;
        std::size_t digits = 0;
        // At most 19 digits are read, and any 19-digit number fits in 64 bits, so the size cannot
        // overflow; a BDAT with no digits gives a zero chunk.
        for (; digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])) && digits < 19; ++digits)
            size = size * 10 + std::uint64_t(rest[digits] - '0');
        chunk = size;
        rest.remove_prefix(digits);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        return StartsWith(rest, "LAST") ? Verb::BdatLast : Verb::Bdat;
    }
    for (const auto &[text, verb] : verbs)
        if (StartsWith(line, text))
            return verb;
    return Verb::Other;
}

void PWSmtpDialogue::ClientLine(std::string_view line) {
    Verb verb = Verb::Other;
    // A line answering a 334 is queued as Other without parsing, so the next reply still pairs
    // with it; the flag serves one line only.
    if (!std::exchange(Continuation, false))
        verb = VerbOf(line, ChunkLeft);
    // Commands past MaxWaiting are not queued, so later replies pair with older entries or with
    // Unknown.
    if (Waiting.size() < MaxWaiting)
        Waiting.push_back(verb);
}

void PWSmtpDialogue::FromServer(const char *data, std::size_t size) {
    if (size)
        Spoke = true;
    std::size_t offset = 0;
    while (!Blind && offset < size) {
        const char *end = static_cast<const char *>(std::memchr(data + offset, '\n', size - offset));
        const std::size_t length = end ? std::size_t(end - (data + offset)) + 1 : size - offset;
        Keep(ServerPart, data + offset, length);
        offset += length;
        if (!end) {
            // An unfinished line is judged early so a non-SMTP server turns Blind without a line
            // end.
            Blind = !MayBeReply(ServerPart);
            break;
        }
        ServerLine(WithoutLineEnd(ServerPart));
        ServerPart.clear();
    }
}

// The start of a line that cannot become a reply line: the same judgement ServerLine makes once the
// line ends, made early, so a server that speaks no SMTP is known before its first line end, if any.
bool PWSmtpDialogue::MayBeReply(std::string_view start) {
    // "22" may still become a reply, while "SSH-" or "2200" cannot.
    for (std::size_t i = 0; i < std::min<std::size_t>(start.size(), 3); ++i)
        if (start[i] < '0' || start[i] > '9')
            return false;
    return start.size() < 4 || std::string_view(" -\r\n").find(start[3]) != std::string_view::npos;
}

void PWSmtpDialogue::ServerLine(std::string_view line) {
    const bool coded =
        line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
    // A bare three-digit line counts as a final reply line.
    if (!coded || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        Blind = true; // not SMTP: nothing more can be told
        return;
    }
    // The first line of a multi-line reply is the one reported; the code comes from the last line,
    // e.g. "250-mx" then "250 SIZE" reports "250-mx" with 250.
    if (!std::exchange(InReply, true))
        ReplyFirst = std::string(line);
    if (line.size() > 3 && line[3] == '-')
        return;
    InReply = false;
    Answered((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'), ReplyFirst);
}

void PWSmtpDialogue::Answered(int code, const std::string &reply) {
    const bool failed = code >= 400;
    // The first reply is the greeting and answers no command; a refusing greeting is reported, an
    // accepting one is not.
    if (!std::exchange(Greeted, true)) {
        if (failed)
            Say(Outcome::Refused, reply);
        return;
    }
    // The reply after 354 answers the message itself, not a queued command, so Waiting is left
    // alone.
    if (std::exchange(InData, false)) {
        InTransaction = false;
        Refused.clear();
        return Say(failed ? Outcome::Refused : Outcome::Delivered, reply);
    }
    Verb verb = Verb::Unknown;
    if (!Waiting.empty()) {
        verb = Waiting.front();
        Waiting.pop_front();
    }
    switch (verb) {
    case Verb::Mail:
        // A new MAIL first settles the previous transaction, reporting any refusal it kept.
        CloseTransaction();
        InTransaction = !failed;
        if (failed)
            Refusal(reply);
        break;
    case Verb::Rcpt:
        if (failed)
            Refusal(reply);
        break;
    case Verb::Data:
        // A refused DATA reports the first refusal kept, which is this reply only when no RCPT was
        // refused before.
        if (code == 354)
            InData = true;
        else if (failed)
            Refusal(reply), CloseTransaction();
        break;
    case Verb::Bdat:
    case Verb::BdatLast:
        if (failed)
            Refusal(reply), CloseTransaction();
        else if (verb == Verb::BdatLast)
            InTransaction = false, Refused.clear(), Say(Outcome::Delivered, reply);
        break;
    case Verb::Rset:
    case Verb::Quit:
        CloseTransaction();
        break;
    case Verb::StartTls:
    case Verb::Unknown:
        if (code == 220) { // only a greeting or the go-ahead for TLS says 220
            CloseTransaction();
            Say(Outcome::EncryptedByClient, reply);
            Blind = true;
        }
        break;
    case Verb::Auth:
    case Verb::Other:
        break;
    }
    // 334 asks for more AUTH data, so the client's next line is a response, not a command.
    if (code == 334)
        Continuation = true;
}

void PWSmtpDialogue::Refusal(const std::string &reply) {
    // Keeps only the first refusal of a transaction, e.g. the first refused RCPT of several.
    if (Refused.empty())
        Refused = reply;
}

// A transaction that ends without its message: what the server refused of it is what the user needs.
void PWSmtpDialogue::CloseTransaction() {
    // After MAIL 250, RCPT 550 and RSET, the 550 line is reported as Refused.
    InTransaction = false;
    if (!Refused.empty())
        Say(Outcome::Refused, std::exchange(Refused, std::string()));
}

void PWSmtpDialogue::Ended() {
    // A reader gone Blind with nothing open has already reported all it could.
    if (Blind && !InData && !InTransaction)
        return;
    // Data begun, or a transaction without a refusal, ends as Cut; one with a kept refusal reports
    // that refusal instead.
    if (InData || (InTransaction && Refused.empty())) {
        InData = InTransaction = false;
        return Say(Outcome::Cut, std::string());
    }
    CloseTransaction();
}

void PWSmtpDialogue::Say(Outcome outcome, const std::string &reply) {
    // An empty Report drops every outcome.
    if (Tell)
        Tell(outcome, reply);
}
