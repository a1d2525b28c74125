#include "PWVersionCheck.h"

#include "MessageCatalogue.h"
#include "PWLog.h"
#include "TBMessageBox.h"
#include "TBTranslateApp.h"

#include <gtest/gtest.h>

namespace {
const PWVersionCheck::Version Own{1, 2, 0, 17};

struct VersionCheckTest : ::testing::Test {
    // Starts with no languages; SetUp loads English and registers the default texts so the
    // expected captions and texts below are the English ones.
    TBTranslateApp Catalogue{QStringList()};
    QStringList Logged;
    QList<TBMessageRequest> Boxes;
    QStringList Opened;
    QStringList Requests;

    void SetUp() override {
        Catalogue.LoadLanguage(QStringLiteral("English"), true);
        RegisterDefaultTexts(Catalogue);
        // Set before any check runs, since the expected texts come through this catalogue.
        TranslateApp = &Catalogue;
        SetLogHandler([this](const QString &text) { Logged << text; });
    }
    void TearDown() override {
        TranslateApp = nullptr;
        SetLogHandler({});
        TBMessageBox::SetAnswerer({});
    }

    // answer is what the fake fetch returns, reply is the button pressed on a question box, and
    // browserStarts is what the fake opener returns.
    void Run(const QString &answer, TBMessageButton reply, bool browserStarts, bool enabled = true) {
        TBMessageBox::SetAnswerer([this, reply](const TBMessageRequest &request) {
            Boxes << request;
            // Ok-only boxes (the error report) are answered Ok; any other box, such as the
            // Yes/No/Cancel offer, gets reply.
            return request.Buttons == TBMessageButtons::Ok ? TBMessageButton::Ok : reply;
        });
        // The callbacks capture locals by reference, which is valid because check lives only
        // inside Run.
        PWVersionCheck check(
            Own,
            [&](const QString &url) {
                Requests << url;
                return answer;
            },
            [&](const QString &target) {
                Opened << target;
                return browserStarts;
            });
        // The second URL is the page that a Yes answer is expected to open.
        check.CheckForNewVersion(enabled, QStringLiteral("http://v.test/versionfinder.php?p=portwend"),
                                 QStringLiteral("http://www.test/html/products/portwend.php"));
    }
};
} // namespace

TEST(PWVersionCheckCompare, IsNewerVersion) {
    // Empty callbacks, since only the comparison is exercised here.
    const PWVersionCheck check(Own, {}, {});
    struct Case {
        const char *Answer;
        bool Newer;
    };
    // Surrounding and inner spaces are accepted (" 1. 3" is 1.3). Markup, empty text, five parts,
    // an overflowing part and a negative part are all not newer, and the leading zero of 017 still
    // reads as 17, equal to own.
    const std::vector<Case> cases{
        {"1.2.0.17", false},
        {"1.3", true},
        {"1.2.0.9", false},
        {"2", true},
        {"1.2.0.18", true},
        {"1.2.1", true},
        {"0.9.9.99", false},
        {" 1. 3", true},
        {"1.3 ", true},
        {"garbage", false},
        {"<html>1.3</html>", false},
        {"", false},
        {"1.2.0.17.5", false},
        {"99999999999999999999", false},
        {"-1.5", false},
        {"1.2.0.017", false},
    };
    for (const Case &c : cases) {
        // Names the failing answer in the test output.
        SCOPED_TRACE(c.Answer);
        EXPECT_EQ(check.IsNewerVersion(QString::fromLatin1(c.Answer)), c.Newer);
    }
}

TEST_F(VersionCheckTest, NewerVersionIsLoggedAndOffered) {
    // The CR LF and spaces around the version are trimmed before it is compared, logged and shown.
    Run(QStringLiteral("\r\n  1.2.0.18 \n\n"), TBMessageButton::Yes, true);
    EXPECT_EQ(Logged, QStringList{"A new version of Portwend is available: v1.2.0.18"});
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0].Caption, QStringLiteral("New Version"));
    EXPECT_TRUE(Boxes[0].Text.startsWith(
        QStringLiteral("A new version of Portwend is available (v1.2.0.18),\nshould I direct you")));
    EXPECT_EQ(Boxes[0].Buttons, TBMessageButtons::YesNoCancel);
    EXPECT_EQ(Boxes[0].DefaultButton, TBMessageButton::Yes);
    EXPECT_EQ(Opened, QStringList{"http://www.test/html/products/portwend.php"});
}

TEST_F(VersionCheckTest, BrowserThatCannotStartIsReported) {
    // The opener reports failure, so a second, Ok-only error box follows the offer.
    Run(QStringLiteral("2.0"), TBMessageButton::Yes, false);
    ASSERT_EQ(Boxes.size(), 2);
    EXPECT_EQ(Boxes[1].Caption, QStringLiteral("Error"));
    EXPECT_TRUE(Boxes[1].Text.startsWith(QStringLiteral("Could not start/find the web-browser, navigate to ")));
    EXPECT_EQ(Boxes[1].Buttons, TBMessageButtons::Ok);
}

TEST_F(VersionCheckTest, NothingHappensOtherwise) {
    struct Case {
        const char *Name;
        QString Answer;
        TBMessageButton Reply;
        bool Enabled;
        int RequestsMade;
        int LinesLogged;
    };
    // Disabled makes no request at all; an empty answer and an equal version log nothing; No and
    // Cancel log the availability line but open nothing.
    const std::vector<Case> cases{
        {"disabled", QStringLiteral("9.9"), TBMessageButton::Yes, false, 0, 0},
        {"failed request", QString(), TBMessageButton::Yes, true, 1, 0},
        {"same version", QStringLiteral("1.2.0.17"), TBMessageButton::Yes, true, 1, 0},
        {"declined", QStringLiteral("1.3"), TBMessageButton::No, true, 1, 1},
        {"cancelled", QStringLiteral("1.3"), TBMessageButton::Cancel, true, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The fixture is shared by every case of the loop, so the checked lists are emptied before
        // each run.
        Logged.clear();
        Requests.clear();
        Opened.clear();
        Run(c.Answer, c.Reply, true, c.Enabled);
        EXPECT_EQ(Requests.size(), c.RequestsMade);
        EXPECT_EQ(Logged.size(), c.LinesLogged);
        EXPECT_TRUE(Opened.isEmpty());
    }
}
