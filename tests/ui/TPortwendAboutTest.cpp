/*
 * Tests TPortwendAbout with its animation timer stopped and stepped by hand through Timer1Timer.
 * The credits move up one pixel per tick and start again from below after they have left at the
 * top, and a missing picture does not stop them. Further tests check the version label, that
 * Escape and Return close the box, and that a language switch retranslates the title, the version
 * and the credits.
 */
#include "TPortwendAbout.h"

#include "EnglishTextsAndLog.h"
#include "MessageCatalogue.h"
#include "QtWidgetsApp.h"
#include "TBTranslateApp.h"
#include "TestEventLoop.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {
class TPortwendAboutTest : public testing::Test {
protected:
    void SetUp() override { EnsureQtWidgetsApp(); }

    // Shown, with the animation stepped by the test.
    static void Show(TPortwendAbout &about) {
        about.show(); // starts Timer1 at once; stopped before any event can deliver a tick
        about.Timer1().stop();
        // Waiting for exposure processes events, which is why the timer has to be stopped first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    }

    EnglishTextsAndLog Texts;
};
} // namespace

TEST_F(TPortwendAboutTest, CreditsScrollUpAndStartAgainFromBelow) {
    TPortwendAbout about;
    Show(about);
    ASSERT_FALSE(about.CirclePicture().isNull());
    EXPECT_EQ(about.CirclePicture().format(), QImage::Format_ARGB32);
    EXPECT_EQ(about.ScrollOffset(), 0);
    EXPECT_GT(about.CreditsHeight(), 300);
    EXPECT_EQ(about.CreditsImage().deviceIndependentSize().width(), 300) << "three quarters of the box";

    // For example, credits 500 px tall give a cycle of 824 ticks: the offset counts 1 to 824, and
    // tick 825 wraps it to 0.
    const int cycle = 324 + about.CreditsHeight(); // until they have left at the top
    for (int tick = 1; tick <= cycle; ++tick) {
        about.Timer1Timer();
        ASSERT_EQ(about.ScrollOffset(), tick);
    }
    about.Timer1Timer();
    EXPECT_EQ(about.ScrollOffset(), 0);

    // This tick moves the offset off 0, so the 0 after the next Show is a reset and not a leftover
    // value.
    about.Timer1Timer();
    about.hide();
    EXPECT_TRUE(about.CreditsImage().isNull()) << "released while hidden";
    Show(about);
    EXPECT_EQ(about.ScrollOffset(), 0) << "every showing starts from below";
}

TEST_F(TPortwendAboutTest, MissingPictureLeavesTheCreditsRunning) {
    // A resource name that does not exist, so the box runs without its picture.
    TPortwendAbout about(nullptr, QStringLiteral("NoSuchPicture"));
    Show(about);
    EXPECT_TRUE(about.CirclePicture().isNull());
    for (int tick = 0; tick < 50; ++tick)
        about.Timer1Timer();
    EXPECT_EQ(about.ScrollOffset(), 50);
    // Drawing still works without the picture.
    const QImage shot = about.grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST_F(TPortwendAboutTest, VersionCreditsAndKeys) {
    TPortwendAbout about;
    about.SetVersionText(QStringLiteral("1.0.0.0 Beta"));
    EXPECT_EQ(about.findChild<QLabel *>(QStringLiteral("_Version"))->text(), QStringLiteral("Version: 1.0.0.0 Beta"));
    const QString credits = about.CreditsText();
    for (const char *text : {"Portwend", "Translators", "Thanks To", "The Portwend team"})
        EXPECT_TRUE(credits.contains(QLatin1String(text))) << text;
    // Each key hides the box, so it is shown again at the start of every round.
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        Show(about);
        QTest::keyClick(&about, key);
        EXPECT_FALSE(about.isVisible()) << key;
    }
}

TEST_F(TPortwendAboutTest, FollowsALanguageSwitch) {
    TBTranslateApp german({QStringLiteral(PORTWEND_BINARY_DIR "/Translations")});
    if (!german.LoadLanguage(QStringLiteral("German"), false))
        GTEST_SKIP() << "the German language file is not built (target translations)";
    RegisterDefaultTexts(german);
    TPortwendAbout about;
    about.SetVersionText(QStringLiteral("1.0.0.0"));
    Show(about);
    // TranslateApp points at german for the form translation and the LanguageChange event, and the
    // credits are read while it is current. It is pointed back before the checks, because german
    // is a local that is destroyed when the test ends.
    TranslateApp = &german;
    german.TranslateForm(&about);
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&about, &languageChange);
    const QString credits = about.CreditsText();
    TranslateApp = &Texts.Catalogue;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("Über Portwend"));
    // In German the version label reads the same as in English.
    EXPECT_EQ(about.findChild<QLabel *>(QStringLiteral("_Version"))->text(), QStringLiteral("Version: 1.0.0.0"));
    EXPECT_TRUE(credits.contains(QStringLiteral("Übersetzer")));
    EXPECT_TRUE(credits.contains(QStringLiteral("German (Deutsch)\nDas Portwend-Team"))) << "translators' credits";
}
