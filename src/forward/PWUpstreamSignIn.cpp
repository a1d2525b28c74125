/*
 * Builds the client's side of OAuth sign-in. Choose reads the mechanisms an EHLO reply lists,
 * AuthCommand writes the AUTH line with the initial response from the PWOAuthSasl builders, and
 * ErrorChallengeAnswer gives the reply to a 334 error challenge.
 */
#include "PWUpstreamSignIn.h"

#include "PWOAuthSasl.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

namespace PWUpstreamSignIn {
namespace {
std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// Every mechanism named on the EHLO reply's AUTH lines ("AUTH X Y", or the old "AUTH=X Y"), upper case,
// each between blanks.
std::string OfferedMechanisms(std::string_view ehloReply) {
    std::string offered = " ";
    std::istringstream lines{std::string(ehloReply)};
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        // Skips the greeting line and any line too short to hold a code, a separator and "AUTH "
        // (4 + 5 bytes).
        if (std::exchange(first, false) || line.size() < 9)
            continue;
        const std::string extension = Upper(line.substr(4));
        if (extension.rfind("AUTH ", 0) != 0 && extension.rfind("AUTH=", 0) != 0)
            continue;
        // A CR left by getline counts as a blank for >>, so "250-AUTH PLAIN XOAUTH2" CR turns
        // offered into " PLAIN XOAUTH2 ".
        std::istringstream words(extension.substr(5));
        for (std::string word; words >> word;)
            offered += word + " ";
    }
    return offered;
}
} // namespace

Mechanism Choose(std::string_view ehloReply) {
    const std::string offered = OfferedMechanisms(ehloReply);
    // Searching with blanks on both sides matches whole names only, so a longer name that merely
    // contains XOAUTH2 does not count.
    if (offered.find(" OAUTHBEARER ") != std::string::npos)
        return Mechanism::OAuthBearer;
    if (offered.find(" XOAUTH2 ") != std::string::npos)
        return Mechanism::XOAuth2;
    return Mechanism::None;
}

const char *Name(Mechanism mechanism) {
    switch (mechanism) {
    case Mechanism::OAuthBearer:
        return "OAUTHBEARER";
    case Mechanism::XOAuth2:
        return "XOAUTH2";
    case Mechanism::None:
        break;
    }
    return "";
}

std::string AuthCommand(Mechanism mechanism, const std::string &user, const std::string &accessToken,
                        const std::string &host, int port) {
    const QString qUser = QString::fromStdString(user);
    const QString qToken = QString::fromStdString(accessToken);
    // Only OAUTHBEARER's response takes host and port; every other mechanism gets the XOAUTH2
    // response.
    const QByteArray response = mechanism == Mechanism::OAuthBearer
                                    ? OAuthBearerInitialResponse(qUser, qToken, QString::fromStdString(host), port)
                                    : XOAuth2InitialResponse(qUser, qToken);
    return std::string("AUTH ") + Name(mechanism) + " " + response.toStdString() + "\r\n";
}

std::string ErrorChallengeAnswer(Mechanism mechanism) {
    // "AQ==" is the base64 form of the lone ^A.
    return mechanism == Mechanism::OAuthBearer ? "AQ==\r\n" : "\r\n";
}

} // namespace PWUpstreamSignIn
