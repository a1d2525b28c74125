// A profile's tokens in the keyring.
#include "PWOAuthTokenStore.h"

#include "FakeKeyring.h"
#include "MessageCatalogue.h"
#include "TBTranslateApp.h"

#include <gtest/gtest.h>

#include <optional>

TEST(PWOAuthTokenStore, KeepsEachProfilesTokensApartFromTheProxyPassword) {
    auto keyring = std::make_shared<FakeKeyring>();
    // The bare store path is the proxy password's key; the tokens must go under a key of their
    // own.
    keyring->Entries[QStringLiteral("/home/u/portwend.reg")] = QStringLiteral("proxy password");
    PWOAuthTokenStore store(keyring, QStringLiteral("/home/u/portwend.reg"));
    // The tokens hold '+' and '/' and a UTC time, so the round trip shows each field comes back
    // unchanged.
    OAuthTokens tokens{QStringLiteral("access+1"), QStringLiteral("refresh/1"),
                       QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC), QStringLiteral("mail")};

    std::optional<PWKeyring::Answer> written;
    store.Keep(QStringLiteral("Office"), tokens, nullptr, [&](PWKeyring::Answer answer) { written = answer; });
    // Keep's callback runs only once the fake answers the queued write.
    keyring->AnswerNext();
    EXPECT_EQ(written, PWKeyring::Answer::Done);
    // Two entries: the proxy password and the Office tokens.
    EXPECT_EQ(keyring->Entries.size(), 2u);
    EXPECT_EQ(keyring->Entries[QStringLiteral("/home/u/portwend.reg")], QStringLiteral("proxy password"));

    // take issues one read, answers it and returns the result. value() throws if Take queued
    // nothing for AnswerNext to answer.
    const auto take = [&](const QString &profile) {
        std::optional<std::pair<PWKeyring::Answer, OAuthTokens>> read;
        store.Take(profile, nullptr, [&](PWKeyring::Answer answer, const OAuthTokens &got) { read = {answer, got}; });
        keyring->AnswerNext();
        return read.value();
    };
    const auto [answer, read] = take(QStringLiteral("Office"));
    EXPECT_EQ(answer, PWKeyring::Answer::Done);
    EXPECT_EQ(read.AccessToken, tokens.AccessToken);
    EXPECT_EQ(read.RefreshToken, tokens.RefreshToken);
    EXPECT_EQ(read.ExpiresAt, tokens.ExpiresAt);
    EXPECT_EQ(read.Scope, tokens.Scope);
    EXPECT_EQ(take(QStringLiteral("Home")).first, PWKeyring::Answer::NotFound);

    // An entry that is not ours reads as none: the user signs in again.
    keyring->Entries[store.KeyOf(QStringLiteral("Home"))] = QStringLiteral("not json");
    // An entry that does not decode is reported as NotFound, not as Done with empty tokens.
    EXPECT_EQ(take(QStringLiteral("Home")).first, PWKeyring::Answer::NotFound);

    // Forget with no callback still queues a removal, which AnswerNext then carries out.
    store.Forget(QStringLiteral("Office"), nullptr, {});
    keyring->AnswerNext();
    EXPECT_EQ(take(QStringLiteral("Office")).first, PWKeyring::Answer::NotFound);
}

TEST(PWOAuthTokenStore, ARenamedProfileTakesItsTokensAndSecretAlong) {
    auto keyring = std::make_shared<FakeKeyring>();
    PWOAuthTokenStore store(keyring, QStringLiteral("/home/u/portwend.reg"));
    // Answers every queued request, so several store calls can be issued before any is answered.
    const auto answerAll = [&] {
        while (keyring->Waiting())
            keyring->AnswerNext();
    };
    store.KeepSecret(QStringLiteral("Office"), QStringLiteral("s3cret"), nullptr, {});
    store.Keep(QStringLiteral("Office"), OAuthTokens{QStringLiteral("a"), QStringLiteral("r"), {}, {}}, nullptr, {});
    // Leftovers of an earlier profile of the new name: the rename must not hand them on.
    keyring->Entries[store.SecretKeyOf(QStringLiteral("Work"))] = QStringLiteral("old secret");
    answerAll();

    std::optional<PWKeyring::Answer> moved;
    // Move takes both entries across: the Office keys vanish, and Work's secret becomes Office's
    // "s3cret" in place of the leftover "old secret".
    store.Move(QStringLiteral("Office"), QStringLiteral("Work"), nullptr,
               [&](PWKeyring::Answer answer) { moved = answer; });
    answerAll();
    EXPECT_EQ(moved, PWKeyring::Answer::Done);
    EXPECT_EQ(keyring->Entries.count(store.KeyOf(QStringLiteral("Office"))), 0u);
    EXPECT_EQ(keyring->Entries.count(store.SecretKeyOf(QStringLiteral("Office"))), 0u);
    std::optional<QString> secret;
    store.TakeSecret(QStringLiteral("Work"), nullptr, [&](PWKeyring::Answer, const QString &got) { secret = got; });
    answerAll();
    EXPECT_EQ(secret, QStringLiteral("s3cret"));
    OAuthTokens tokens;
    // Work's tokens entry is Office's, still decodable, with refresh token "r".
    ASSERT_TRUE(PWOAuthTokenStore::Decode(keyring->Entries[store.KeyOf(QStringLiteral("Work"))], tokens));
    EXPECT_EQ(tokens.RefreshToken, QStringLiteral("r"));

    // Moving a profile that has nothing clears the new name's entries.
    store.Move(QStringLiteral("Home"), QStringLiteral("Work"), nullptr, {});
    // Home has nothing, so Work's tokens and secret are removed and the keyring ends empty.
    answerAll();
    EXPECT_TRUE(keyring->Entries.empty());

    store.KeepSecret(QStringLiteral("Home"), QStringLiteral("s"), nullptr, {});
    // Both calls are queued before either is answered, and the keyring still ends empty.
    store.ForgetSecret(QStringLiteral("Home"), nullptr, {});
    answerAll();
    EXPECT_TRUE(keyring->Entries.empty());
}

// The catch-all profile is named in the current language; a language switch must not sign it out.
TEST(PWOAuthTokenStore, KeepsTheCatchAllProfilesEntryAcrossALanguageSwitch) {
    TBTranslateApp english({QStringLiteral(PORTWEND_BINARY_DIR "/Translations")});
    TBTranslateApp german({QStringLiteral(PORTWEND_BINARY_DIR "/Translations")});
    // Both languages load from the built translation files; when either is missing the test is
    // skipped.
    if (!english.LoadLanguage(QStringLiteral("English"), false) ||
        !german.LoadLanguage(QStringLiteral("German"), false))
        GTEST_SKIP() << "the language files are not built (target translations)";
    RegisterDefaultTexts(english);
    RegisterDefaultTexts(german);
    // The global translator is saved here and put back at the end, so later tests see what they
    // had before.
    TBTranslateApp *const before = TranslateApp;
    PWOAuthTokenStore store(std::make_shared<FakeKeyring>(), QStringLiteral("/home/u/portwend.reg"));

    TranslateApp = &english;
    const QString englishName = Translate(QStringLiteral("Default"));
    const QString key = store.KeyOf(englishName);
    const QString secretKey = store.SecretKeyOf(englishName);
    const QString office = store.KeyOf(QStringLiteral("Office"));
    TranslateApp = &german;
    const QString germanName = Translate(QStringLiteral("Default"));
    EXPECT_NE(germanName, englishName);
    // The catch-all's key does not depend on its translated name: German "Default" maps to the key
    // English "Default" had, while "Office" keeps the same key in both languages.
    EXPECT_EQ(store.KeyOf(germanName), key);
    EXPECT_EQ(store.SecretKeyOf(germanName), secretKey);
    EXPECT_EQ(store.KeyOf(QStringLiteral("Office")), office);
    // Under German, the English word is an ordinary profile name, and its key differs from the
    // catch-all's.
    EXPECT_NE(store.KeyOf(englishName), key) << "in German, a list profile called \"Default\" is not the catch-all";
    TranslateApp = before;
}
