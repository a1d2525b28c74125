/*
 * Builds the base64 initial responses for the XOAUTH2 and OAUTHBEARER mechanisms from a user name
 * and an access token. OAUTHBEARER also escapes the user as a saslname and adds host and port only
 * when they are given.
 */
#include "PWOAuthSasl.h"

namespace {
QByteArray Encoded(const QByteArray &message) {
    return message.toBase64();
}

// RFC 5801's saslname: '=' and ',' would end the field.
QByteArray SaslName(const QString &user) {
    QByteArray name = user.toUtf8();
    // '=' has to be escaped before ',', because the other order would turn a "=2C" just written
    // into "=3D2C".
    name.replace('=', "=3D");
    name.replace(',', "=2C");
    return name;
}
} // namespace

QByteArray XOAuth2InitialResponse(const QString &user, const QString &accessToken) {
    return Encoded("user=" + user.toUtf8() +
                   "\x01"
                   "auth=Bearer " +
                   accessToken.toUtf8() + "\x01\x01");
}

QByteArray OAuthBearerInitialResponse(const QString &user, const QString &accessToken, const QString &host, int port) {
    QByteArray message = "n,a=" + SaslName(user) + ",\x01";
    if (!host.isEmpty())
        message += "host=" + host.toUtf8() + "\x01";
    if (port > 0)
        message += "port=" + QByteArray::number(port) + "\x01";
    message += "auth=Bearer " + accessToken.toUtf8() + "\x01\x01";
    return Encoded(message);
}
