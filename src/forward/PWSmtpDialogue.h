#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

// Follows the SMTP conversation of one relayed connection from what the relay already carries, and
// tells how each delivery ended. It reads, it never changes or holds a byte. The client's commands
// are read where the relay sees them (lines of conversation; bulk it splices past is reported as
// unseen and skipped), the server's replies all of them. Memory stays bounded whatever either side
// sends: a line is kept up to one SMTP line, and at most a few hundred commands wait for replies.
//
//   client: MAIL, RCPT..., DATA          server: 250, 250..., 354
//   client: <message> "."                server: 250 2.0.0 Ok: queued   -> Delivered
//   a 4xx/5xx to MAIL, RCPT or DATA, or to the end of the message        -> Refused
//   the connection ends with a message begun and not answered            -> Cut
//   220 to the client's own STARTTLS: the rest cannot be read            -> EncryptedByClient
// Used on the relay thread only.
class PWSmtpDialogue {
public:
    enum class Outcome { Delivered, Refused, Cut, EncryptedByClient };
    // reply: the server's reply that decided it (its first line, without the line end); empty for a cut.
    using Report = std::function<void(Outcome outcome, const std::string &reply)>;

    explicit PWSmtpDialogue(Report report);

    void FromClient(const char *data, std::size_t size);
    // size bytes of the client went on without being read here.
    void ClientUnseen(std::size_t size);
    void FromServer(const char *data, std::size_t size);
    // The connection is over: a delivery still open is reported as cut, or as refused when the server
    // had refused part of it.
    void Ended();

    // Whether any byte came from the server.
    bool ServerSpoke() const { return Spoke; }
    // Whether the server's further bytes can still tell anything; once not (the server speaks no SMTP,
    // or the client's own TLS began), they need not pass here.
    bool ReadsServer() const { return !Blind; }

private:
    enum class Verb : std::uint8_t { Unknown, Mail, Rcpt, Data, Bdat, BdatLast, StartTls, Rset, Quit, Auth, Other };

    void ClientLine(std::string_view line);
    void SkipChunk(std::size_t &offset, std::size_t size);
    void ServerLine(std::string_view line);
    void Answered(int code, const std::string &reply);
    void Refusal(const std::string &reply);
    void CloseTransaction();
    void Say(Outcome outcome, const std::string &reply);
    static Verb VerbOf(std::string_view line, std::uint64_t &chunk);
    static bool MayBeReply(std::string_view start);

    Report Tell;
    std::deque<Verb> Waiting;    // commands sent, not yet answered
    std::string ClientPart;      // a client line not yet ended (bounded)
    std::string ServerPart;      // a server line not yet ended (bounded)
    std::string ReplyFirst;      // the first line of the reply being read
    std::string Refused;         // the refusal of the open transaction, if any
    std::uint64_t ChunkLeft = 0; // BDAT bytes of the client still to come
    bool Spoke = false;
    bool Greeted = false;
    bool InReply = false;       // a multi-line reply is being read
    bool InData = false;        // between 354 and the reply to the end of the message
    bool InTransaction = false; // MAIL accepted, no end yet
    bool Continuation = false;  // the client's next line answers a 334, it is no command
    bool Blind = false;         // nothing more can be read: TLS, or not SMTP
};
