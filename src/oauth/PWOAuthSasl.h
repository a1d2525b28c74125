#pragma once
#include <QByteArray>
#include <QString>

// The initial responses with which the program signs in to a mail server with an access token, base64
// encoded as they go after "AUTH XOAUTH2 " or "AUTH OAUTHBEARER ". They hold the token: never log them.

// Google's and Microsoft's XOAUTH2: "user=USER^Aauth=Bearer TOKEN^A^A".
QByteArray XOAuth2InitialResponse(const QString &user, const QString &accessToken);
// RFC 7628 OAUTHBEARER: "n,a=USER,^Ahost=HOST^Aport=PORT^Aauth=Bearer TOKEN^A^A" (',' and '=' in the
// user escaped as RFC 5801 says). host empty or port 0: left out.
QByteArray OAuthBearerInitialResponse(const QString &user, const QString &accessToken, const QString &host = {},
                                      int port = 0);
