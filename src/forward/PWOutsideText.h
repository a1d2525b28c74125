#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Text that came from outside (a server's reply, a system's error wording) on its way into an SMTP
// reply of ours or a log line: nothing of it may break the line, and none of it may grow without bound.
namespace PWOutsideText {

// The longest SMTP reply line, line end included.
inline constexpr std::size_t SmtpLineLimit = 512;
// What of a server's words a log line carries.
inline constexpr std::size_t LogLimit = 512;

// Printable ASCII only (anything else becomes '?'), at most limit bytes.
std::string ForReply(std::string_view text, std::size_t limit);
// Printable ASCII as it is, every other byte as \xNN, at most limit bytes of the original.
std::string ForLog(std::string_view text, std::size_t limit = LogLimit);
// "421 <status> <text>" CR LF, the text cut so that the whole line stays within one SMTP line.
std::string Reply421(std::string_view status, std::string_view text);

} // namespace PWOutsideText
