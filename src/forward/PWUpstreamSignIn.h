#pragma once
#include <string>
#include <string_view>

// The words with which this program signs in to a mail server with an OAuth access token, once TLS is
// up and the server has answered EHLO (RFC 4954 AUTH with an initial response):
//   C: AUTH OAUTHBEARER <base64>          (RFC 7628; where the server offers it)
//   C: AUTH XOAUTH2 <base64>              (else, where the server offers that)
//   S: 235 ...                            signed in
//   S: 334 <base64 error>   C: <dummy>    the token was refused; the server's final reply follows
// The lines carry the token: never log them.
namespace PWUpstreamSignIn {

enum class Mechanism { None, OAuthBearer, XOAuth2 };

// The mechanism to use by the server's EHLO reply: OAUTHBEARER before XOAUTH2, None when it offers neither.
Mechanism Choose(std::string_view ehloReply);
// Its name as the AUTH command and the log give it.
const char *Name(Mechanism mechanism);
// "AUTH <name> <initial response>" CR LF for user's token. host and port go into OAUTHBEARER's response.
std::string AuthCommand(Mechanism mechanism, const std::string &user, const std::string &accessToken,
                        const std::string &host, int port);
// What answers the server's error challenge (334 after the initial response), so that it sends its
// final refusal: an empty line for XOAUTH2, a lone ^A for OAUTHBEARER (RFC 7628 3.2.3).
std::string ErrorChallengeAnswer(Mechanism mechanism);

} // namespace PWUpstreamSignIn
