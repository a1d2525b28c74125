// The SASL initial responses, against the examples of their definitions.
#include "PWOAuthSasl.h"

#include <gtest/gtest.h>

TEST(PWOAuthSasl, BuildsXOAuth2AndOAuthBearer) {
    // Google's published XOAUTH2 example.
    EXPECT_EQ(
        QByteArray::fromBase64(XOAuth2InitialResponse(QStringLiteral("someuser@example.com"),
                                                      QStringLiteral("ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"))),
        QByteArray("user=someuser@example.com\x01"
                   "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01"));
    // RFC 7628 section 4.1.
    EXPECT_EQ(OAuthBearerInitialResponse(QStringLiteral("user@example.com"),
                                         QStringLiteral("vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg=="),
                                         QStringLiteral("server.example.com"), 143),
              QByteArray("bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVhcmVyIHZGO"
                         "WRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB"));
    // A user name cannot end the field it sits in.
    EXPECT_EQ(QByteArray::fromBase64(OAuthBearerInitialResponse(QStringLiteral("a=b,c"), QStringLiteral("t"))),
              QByteArray("n,a=a=3Db=2Cc,\x01"
                         "auth=Bearer t\x01\x01"));
}
