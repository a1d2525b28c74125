// Reading a server's replies before TLS starts.
#include "PWSmtpReply.h"

#include <gtest/gtest.h>

// A complete reply ends at the first line whose code is followed by a space or nothing: 15 + 14 +
// 10 bytes give 39 for the EHLO case, and the trailing "250 next" is left unread; a bare line feed
// ends a line too, and a continuation line past MaxLength is malformed.
TEST(PWSmtpReply, FindsTheEndOfTheFirstReply) {
    const struct {
        std::string Text;
        PWSmtpReply::Scan Result;
        std::size_t Length;
    } cases[] = {
        {"220 mail.test ESMTP\r\n", PWSmtpReply::Scan::Complete, 21},
        {"250-mail.test\r\n250-STARTTLS\r\n250 SIZE\r\n250 next", PWSmtpReply::Scan::Complete, 39},
        {"250-mail.test\r\n250-STARTTLS\r\n", PWSmtpReply::Scan::Incomplete, 0},
        {"220 mail.test", PWSmtpReply::Scan::Incomplete, 0},
        {"220\n", PWSmtpReply::Scan::Complete, 4},
        {"HTTP/1.1 400 Bad Request\r\n", PWSmtpReply::Scan::Malformed, 0},
        {"22x ok\r\n", PWSmtpReply::Scan::Malformed, 0},
        {"250-" + std::string(PWSmtpReply::MaxLength, 'x'), PWSmtpReply::Scan::Malformed, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Text.substr(0, 40));
        std::size_t length = 0;
        EXPECT_EQ(PWSmtpReply::First(c.Text, length), c.Result);
        EXPECT_EQ(length, c.Length);
    }
}

TEST(PWSmtpReply, CodeAndExtensions) {
    const std::string ehlo = "250-mail.test STARTTLS\r\n250-8BITMIME\r\n250-starttls\r\n250 AUTH PLAIN\r\n";
    EXPECT_EQ(PWSmtpReply::Code(ehlo), 250);
    EXPECT_EQ(PWSmtpReply::Code("ok"), 0);
    // The greeting line does not count (see below), so this match comes from "250-starttls", which
    // shows that extension names are compared without regard to case.
    EXPECT_TRUE(PWSmtpReply::Offers(ehlo, "STARTTLS"));
    EXPECT_TRUE(PWSmtpReply::Offers(ehlo, "AUTH"));
    // The greeting line names the server, not an extension.
    EXPECT_FALSE(PWSmtpReply::Offers("250-STARTTLS.example\r\n250 SIZE\r\n", "STARTTLS"));
    // The keyword must be a whole word; a longer name that starts with it does not match.
    EXPECT_FALSE(PWSmtpReply::Offers("250-mail.test\r\n250 STARTTLSX\r\n", "STARTTLS"));
    // Only the first line, without its line end.
    EXPECT_EQ(PWSmtpReply::FirstLine("554 go away\r\n554 really\r\n"), "554 go away");
}
