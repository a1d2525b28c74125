/*
 * Tests the switch layer over PWWorkgroupBackend: SwitchWorkgroup and its log lines, JoinWorkgroup
 * and ReadCurrentWorkgroup, and WorkgroupThread's result fields. They run against a real
 * PWSambaWorkgroup, a throwing backend and a gated one. EnglishTextsAndLog collects log lines;
 * TakeLog returns those logged since its last call, so each case sees only its own. Wanted names
 * are upper-cased. A switch to the current workgroup, to a domain member, or with no smb.conf logs
 * nothing.
 */
#include "PWWorkgroupSwitch.h"

#include "PWSambaWorkgroup.h"
#include "QtApp.h"
#include "WorkgroupTestSupport.h"
#include "WorkgroupThread.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

namespace {
// A backend whose join waits until the main thread lets it go, so a test can see what the event
// loop does meanwhile. The wait is bounded: a loop that never runs fails the join instead of hanging.
class GatedWorkgroups : public PWWorkgroupBackend {
public:
    // The query always succeeds with WORKGROUP. The join blocks on Gate for up to 20 s and
    // succeeds only if the gate was opened. get_future may be called only once per promise, so
    // each instance supports a single join.
    bool QueryWorkgroup(QString &name) override {
        name = QStringLiteral("WORKGROUP");
        return true;
    }
    bool JoinWorkgroup(const QString &) override {
        return Gate.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    }
    std::promise<void> Gate;
};

class ThrowingWorkgroups : public PWWorkgroupBackend {
public:
    bool QueryWorkgroup(QString &name) override {
        name = QStringLiteral("WORKGROUP");
        return true;
    }
    // The test expects SwitchWorkgroup and JoinWorkgroup to treat the exception as a failed join
    // and log it like one.
    bool JoinWorkgroup(const QString &) override { throw std::runtime_error("backend failure"); }
};

class PWWorkgroupSwitchTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureQtApp();
        ConfFile = Folder.path() + QStringLiteral("/smb.conf");
    }

    EnglishTextsAndLog Texts;
    QTemporaryDir Folder;
    QString ConfFile;
};
} // namespace

TEST_F(PWWorkgroupSwitchTest, SwitchJoinsOtherWorkgroupsAndLogsTheOutcome) {
    struct Case {
        const char *Name;
        QByteArray Conf; // empty: no smb.conf
        const char *Wanted;
        QStringList Log;
        const char *WorkgroupAfter; // empty: the query fails
    };
    // An empty name is refused and logged with nothing after the colon, and the workgroup stays
    // HOMENET.
    const std::vector<Case> cases{
        {"other workgroup", Fixture("no-workgroup.conf"), "office", {"Selected Workgroup: OFFICE"}, "OFFICE"},
        {"same workgroup in other case", Fixture("no-workgroup.conf"), "workgroup", {}, "WORKGROUP"},
        {"domain member", Fixture("domain-member.conf"), "office", {}, ""},
        {"no smb.conf", QByteArray(), "office", {}, ""},
        {"empty name is refused", Fixture("workgroup.conf"), "", {"Error, could not join Workgroup: "}, "HOMENET"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(ConfFile);
        if (!c.Conf.isEmpty()) {
            ASSERT_TRUE(WriteBytes(ConfFile, c.Conf));
        }
        PWSambaWorkgroup samba(ConfFile, QString());
        SwitchWorkgroup(QString::fromUtf8(c.Wanted), samba);
        EXPECT_EQ(Texts.TakeLog(), c.Log);
        QString now = QStringLiteral("before");
        // A non-empty expected name means the query must succeed; an empty one means it fails and
        // clears now.
        EXPECT_EQ(ReadCurrentWorkgroup(now, samba), *c.WorkgroupAfter != 0);
        EXPECT_EQ(now, QString::fromUtf8(c.WorkgroupAfter));
    }
}

TEST_F(PWWorkgroupSwitchTest, ReadOnlySmbConfFailsEverySwitchCleanly) {
    ASSERT_TRUE(WriteBytes(ConfFile, Fixture("workgroup.conf")));
    PWSambaWorkgroup samba(ConfFile, QString());
    {
        ReadOnlyFolder readOnly(Folder.path());
        if (!readOnly.Failure.isEmpty())
            GTEST_SKIP() << readOnly.Failure.toStdString();
        // A refused join is tried again, and logged again, at the next switch.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SwitchWorkgroup(QStringLiteral("office"), samba);
            EXPECT_EQ(Texts.TakeLog(), QStringList{QStringLiteral("Error, could not join Workgroup: OFFICE")});
        }
    }
    EXPECT_EQ(ReadBytes(ConfFile), Fixture("workgroup.conf"));
}

TEST_F(PWWorkgroupSwitchTest, FailingBackendIsAFailedJoin) {
    ThrowingWorkgroups failing;
    SwitchWorkgroup(QStringLiteral("office"), failing);
    EXPECT_EQ(Texts.TakeLog(), QStringList{QStringLiteral("Error, could not join Workgroup: OFFICE")});
    EXPECT_FALSE(JoinWorkgroup(QStringLiteral("OFFICE"), failing));
}

TEST_F(PWWorkgroupSwitchTest, EventLoopKeepsRunningWhileAJoinWaits) {
    GatedWorkgroups slow;
    bool nestedQueryAnswered = false;
    // A zero-delay timer runs only when the event loop turns, and only JoinWorkgroup's wait can
    // turn it here. nestedQueryAnswered therefore proves the loop ran during the join. The lambda
    // also opens the gate; without that, the join would wait 20 s and fail.
    QTimer::singleShot(0, [&] {
        // A window's refresh during the wait starts an operation of its own.
        QString name;
        nestedQueryAnswered = ReadCurrentWorkgroup(name, slow) && name == QStringLiteral("WORKGROUP");
        slow.Gate.set_value();
    });
    EXPECT_TRUE(JoinWorkgroup(QStringLiteral("OFFICE"), slow));
    EXPECT_TRUE(nestedQueryAnswered);
}

TEST_F(PWWorkgroupSwitchTest, ThreadReportsItsResultThroughItsFields) {
    ASSERT_TRUE(WriteBytes(ConfFile, Fixture("workgroup.conf")));
    PWSambaWorkgroup samba(ConfFile, QString());
    {
        // true selects query mode with no name; false with a name selects a join.
        WorkgroupThread query(true, QString(), samba);
        EXPECT_TRUE(query.WaitForResult());
        EXPECT_TRUE(query.QueryMode);
        EXPECT_EQ(query.WorkgroupName, QStringLiteral("HOMENET"));
    }
    {
        WorkgroupThread join(false, QStringLiteral("OFFICE"), samba);
        EXPECT_TRUE(join.WaitForResult());
        EXPECT_TRUE(join.Succeeded);
    }
    ASSERT_TRUE(WriteBytes(ConfFile, Fixture("domain-member.conf")));
    WorkgroupThread refused(true, QString(), samba);
    // For a domain member the thread's query fails and WorkgroupName stays empty.
    // ReadCurrentWorkgroup also clears the caller's "stale" value on failure.
    EXPECT_FALSE(refused.WaitForResult());
    EXPECT_EQ(refused.WorkgroupName, QString());
    QString name = QStringLiteral("stale");
    EXPECT_FALSE(ReadCurrentWorkgroup(name, samba));
    EXPECT_EQ(name, QString());
}
