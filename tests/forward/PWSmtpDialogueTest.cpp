// Reading how a delivery ended from the conversation the relay carries.
#include "PWSmtpDialogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
using Outcome = PWSmtpDialogue::Outcome;

// One chunk sent by one side, handed to the dialogue whole.
struct Said {
    bool FromClient;
    std::string Text;
};

// Feeds the conversation in order and records each reported outcome as its name plus the reply, if
// any; when unseenAfterData is nonzero, any chunk starting with "354" is followed by a report of
// that many client bytes the dialogue never saw.
std::vector<std::string> Follow(const std::vector<Said> &conversation, std::size_t unseenAfterData = 0) {
    std::vector<std::string> told;
    // Indexed by the outcome's integer value, so this order must follow the enumerators' values.
    const char *names[] = {"delivered", "refused", "cut", "encrypted"};
    PWSmtpDialogue dialogue([&](Outcome outcome, const std::string &reply) {
        told.push_back(std::string(names[int(outcome)]) + (reply.empty() ? "" : " " + reply));
    });
    for (const Said &said : conversation) {
        if (said.FromClient)
            dialogue.FromClient(said.Text.data(), said.Text.size());
        else
            dialogue.FromServer(said.Text.data(), said.Text.size());
        // rfind with position 0 only matches at the start, so this is a starts-with check.
        if (unseenAfterData && said.Text.rfind("354", 0) == 0)
            dialogue.ClientUnseen(unseenAfterData);
    }
    // Outcomes that only the end of the connection can decide, such as a cut message, are reported
    // here.
    dialogue.Ended();
    return told;
}

// Shared openings; the EHLO reply is multiline, so the dialogue must wait for the line with a
// space after the code.
const Said Greeting{false, "220 mail.test ESMTP\r\n"};
const Said Ehlo{true, "EHLO [127.0.0.1]\r\n"};
const Said EhloReply{false, "250-mail.test\r\n250-PIPELINING\r\n250 SIZE 1000\r\n"};
} // namespace

// In the first case the message body holds "MAIL FROM" and "RCPT TO" text that must not count as
// commands; in the pipelined case one 550 among the replies still ends in delivery because another
// recipient was accepted; the client lines after 334 replies are answers, not commands; the 12
// BDAT octets are "DATA\r\n" plus "QUIT\r\n", six bytes each, and are data; a conversation without
// mail, or one that is not SMTP, reports nothing.
TEST(PWSmtpDialogue, TellsHowEachDeliveryEnded) {
    const struct {
        const char *Name;
        std::vector<Said> Conversation;
        std::vector<std::string> Told;
    } cases[] = {
        {"delivered, the message read line by line",
         {Greeting,
          Ehlo,
          EhloReply,
          {true, "MAIL FROM:<a@x>\r\n"},
          {false, "250 OK\r\n"},
          {true, "RCPT TO:<b@y>\r\n"},
          {false, "250 OK\r\n"},
          {true, "DATA\r\n"},
          {false, "354 go on\r\n"},
          {true, "Subject: MAIL FROM:<z>\r\n\r\n"},
          {true, "RCPT TO: hidden\r\n.\r\n"},
          {false, "250 2.0.0 Ok: queued as X\r\n"},
          {true, "QUIT\r\n"},
          {false, "221 Bye\r\n"}},
         {"delivered 250 2.0.0 Ok: queued as X"}},
        {"pipelined commands, one recipient refused, the other delivered",
         {Greeting,
          Ehlo,
          EhloReply,
          {true, "MAIL FROM:<a@x>\r\nRCPT TO:<no@y>\r\nRCPT TO:<b@y>\r\nDATA\r\n"},
          {false, "250 OK\r\n550 5.1.1 no such user\r\n250 OK\r\n354 go on\r\n"},
          {true, "text\r\n.\r\n"},
          {false, "250 queued\r\n"}},
         {"delivered 250 queued"}},
        {"the only recipient refused",
         {Greeting,
          Ehlo,
          EhloReply,
          {true, "MAIL FROM:<a@x>\r\n"},
          {false, "250 OK\r\n"},
          {true, "RCPT TO:<no@y>\r\n"},
          {false, "550 5.1.1 no such user\r\n"},
          {true, "QUIT\r\n"},
          {false, "221 Bye\r\n"}},
         {"refused 550 5.1.1 no such user"}},
        {"the message refused at its end",
         {Greeting,
          {true, "MAIL FROM:<a@x>\r\n"},
          {false, "250 OK\r\n"},
          {true, "DATA\r\n"},
          {false, "354 go on\r\n"},
          {true, ".\r\n"},
          {false, "554 5.7.1 spam\r\n"}},
         {"refused 554 5.7.1 spam"}},
        {"a refusing greeting", {{false, "554 5.7.1 not here\r\n"}}, {"refused 554 5.7.1 not here"}},
        {"cut in the middle of the message",
         {Greeting,
          {true, "MAIL FROM:<a@x>\r\n"},
          {false, "250 OK\r\n"},
          {true, "DATA\r\n"},
          {false, "354 go on\r\n"},
          {true, "half a mess"}},
         {"cut"}},
        {"the client's own STARTTLS",
         {Greeting, Ehlo, EhloReply, {true, "STARTTLS\r\n"}, {false, "220 go ahead\r\n"}, {false, "\x16\x03\x03"}},
         {"encrypted 220 go ahead"}},
        {"AUTH's answers are no commands",
         {Greeting,
          {true, "AUTH LOGIN\r\n"},
          {false, "334 VXNlcm5hbWU6\r\n"},
          {true, "TUFJTCBGUk9N\r\n"},
          {false, "334 UGFzc3dvcmQ6\r\n"},
          {true, "c2VjcmV0\r\n"},
          {false, "235 ok\r\n"},
          {true, "MAIL FROM:<a@x>\r\n"},
          {false, "451 4.3.0 try later\r\n"},
          {true, "QUIT\r\n"},
          {false, "221 Bye\r\n"}},
         {"refused 451 4.3.0 try later"}},
        {"chunks of BDAT",
         {Greeting,
          {true, "MAIL FROM:<a@x>\r\n"},
          {false, "250 OK\r\n"},
          {true, "BDAT 12\r\nDATA\r\nQUIT\r\n"},
          {false, "250 12 octets\r\n"},
          {true, "BDAT 0 LAST\r\n"},
          {false, "250 queued\r\n"}},
         {"delivered 250 queued"}},
        {"no mail sent", {Greeting, Ehlo, EhloReply, {true, "QUIT\r\n"}, {false, "221 Bye\r\n"}}, {}},
        {"not SMTP", {{false, "HTTP/1.1 200 OK\r\n"}, {true, "MAIL FROM:<a@x>\r\n"}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Follow(c.Conversation), c.Told);
    }
}

// The megabyte (1048576 bytes) reported unseen after the 354 stands for the message body, so the
// next server reply is the message's end and is read as delivered.
TEST(PWSmtpDialogue, MessageSplicedPastUnreadStillEndsRight) {
    const std::vector<Said> conversation{Greeting,           {true, "MAIL FROM:<a@x>\r\n"}, {false, "250 OK\r\n"},
                                         {true, "DATA\r\n"}, {false, "354 go on\r\n"},      {false, "250 queued\r\n"}};
    EXPECT_EQ(Follow(conversation, 1 << 20), std::vector<std::string>{"delivered 250 queued"});
}

// A reply line of 1048580 bytes is reported once, and no longer than 512 bytes.
TEST(PWSmtpDialogue, EndlessLinesKeepOnlyOneSmtpLine) {
    std::vector<std::string> told;
    PWSmtpDialogue dialogue([&](Outcome, const std::string &reply) { told.push_back(reply); });
    const std::string huge = "554 " + std::string(1 << 20, 'x');
    dialogue.FromServer(huge.data(), huge.size());
    dialogue.FromServer("\r\n", 2);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_LE(told[0].size(), 512u);
}

// A prefix keeps the dialogue reading while it could still begin an SMTP reply: "2", "25" or
// "250\r" may yet become one, while a letter where a digit belongs, or "x" after the code, shows
// at once that the server speaks something else.
TEST(PWSmtpDialogue, KnowsEarlyWhenTheServerSpeaksNoSmtp) {
    struct Row {
        const char *Start;
        bool StillRead;
    };
    const std::vector<Row> rows = {
        {"2", true},     {"25", true}, {"250", true}, {"250-mail.te", true}, {"220 mail.test", true},
        {"250\r", true}, {"x", false}, {"2x", false}, {"250x", false},       {"HTTP/1.1 200", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Start);
        // No row holds a line feed, so no line is complete.
        PWSmtpDialogue dialogue(nullptr);
        dialogue.FromServer(row.Start, std::strlen(row.Start));
        EXPECT_EQ(dialogue.ReadsServer(), row.StillRead);
    }
}
