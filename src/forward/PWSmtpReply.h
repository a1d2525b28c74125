#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Reading SMTP replies from a server, as far as the relay needs it before TLS starts. A reply is
// one or more lines, each a three-digit code, then "-" on every line but the last and " " (or the
// line end) on the last, then text; lines end in CR LF (a bare LF is taken too):
//   250-mail.example.net greets [192.0.2.7]
//   250-STARTTLS
//   250 AUTH PLAIN LOGIN
namespace PWSmtpReply {

enum class Scan { Incomplete, Complete, Malformed };

// A reply longer than this is no answer a relay waits for.
inline constexpr std::size_t MaxLength = 64 * 1024;
// Nor is a line longer than this (an SMTP reply line has at most 512 bytes; twice that is tolerated).
inline constexpr std::size_t MaxLineLength = 1024;

// Whether text starts with a whole reply; its length (through the last line end) goes to length.
Scan First(std::string_view text, std::size_t &length);
// The reply's three-digit code (0 when it has none).
int Code(std::string_view reply);
// Whether an EHLO reply names keyword as one of its extensions (case-insensitive).
bool Offers(std::string_view ehloReply, std::string_view keyword);
// The reply's first line without its line end, for messages; at most MaxLineLength bytes of it.
std::string FirstLine(std::string_view reply);

} // namespace PWSmtpReply
