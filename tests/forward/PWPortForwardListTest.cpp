#include "PWPortForward.h"

#include "ForwardTestSupport.h"
#include "PWSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {
std::unique_ptr<PWPortForwardItem> Profile(const QString &name, const QString &server = QStringLiteral("10.0.0.5")) {
    auto profile = std::make_unique<PWPortForwardItem>();
    profile->Name = name;
    profile->Server = server;
    return profile;
}

void Fill(PWPortForward &list, const QStringList &names) {
    for (const QString &name : names)
        list.Add(Profile(name));
}

class PWPortForwardListTest : public testing::Test {
protected:
    EnglishTextsAndLog Texts;
    PWSettings Settings;
};
} // namespace

TEST_F(PWPortForwardListTest, ListOperationsAndTheirRefusals) {
    using Operation = std::function<bool(PWPortForward &)>;
    struct Case {
        const char *Name;
        Operation Run;
        bool Result;
        QStringList After;
    };
    const QStringList start{"Home", "Office", "Hotel"};
    const std::vector<Case> cases{
        {"MoveUp(0)", [](PWPortForward &l) { return l.MoveUp(0); }, false, start},
        {"MoveUp(1)", [](PWPortForward &l) { return l.MoveUp(1); }, true, {"Office", "Home", "Hotel"}},
        {"MoveUp(2)", [](PWPortForward &l) { return l.MoveUp(2); }, true, {"Home", "Hotel", "Office"}},
        {"MoveUp(Count)", [](PWPortForward &l) { return l.MoveUp(3); }, false, start},
        {"MoveUp(-1)", [](PWPortForward &l) { return l.MoveUp(-1); }, false, start},
        {"MoveDown(-1)", [](PWPortForward &l) { return l.MoveDown(-1); }, false, start},
        {"MoveDown(0)", [](PWPortForward &l) { return l.MoveDown(0); }, true, {"Office", "Home", "Hotel"}},
        {"MoveDown(1)", [](PWPortForward &l) { return l.MoveDown(1); }, true, {"Home", "Hotel", "Office"}},
        {"MoveDown(Count-1)", [](PWPortForward &l) { return l.MoveDown(2); }, false, start},
        {"MoveDown(Count)", [](PWPortForward &l) { return l.MoveDown(3); }, false, start},
        {"Delete(0)", [](PWPortForward &l) { return l.Delete(0); }, true, {"Office", "Hotel"}},
        {"Delete(1)", [](PWPortForward &l) { return l.Delete(1); }, true, {"Home", "Hotel"}},
        {"Delete(2)", [](PWPortForward &l) { return l.Delete(2); }, true, {"Home", "Office"}},
        {"Delete(Count)", [](PWPortForward &l) { return l.Delete(3); }, false, start},
        {"Delete(-1)", [](PWPortForward &l) { return l.Delete(-1); }, false, start},
        {"Add",
         [](PWPortForward &l) { return l.Add(Profile(QStringLiteral("Pub"))); },
         true,
         {"Home", "Office", "Hotel", "Pub"}},
        {"Add(null)", [](PWPortForward &l) { return l.Add(nullptr); }, false, start},
        {"Clear", [](PWPortForward &l) { return (l.Clear(), l.Count() == 0); }, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        PWPortForward list(nullptr);
        Fill(list, start);
        EXPECT_EQ(c.Run(list), c.Result);
        EXPECT_EQ(Names(list), c.After);
        EXPECT_EQ(list.DefaultProfile.Name, QStringLiteral("Default"));
    }
}

TEST_F(PWPortForwardListTest, ItemOutsideTheListIsNone) {
    PWPortForward list(nullptr);
    Fill(list, {"Home", "Office"});
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Item(-1), nullptr);
    EXPECT_EQ(list.Item(2), nullptr);
    EXPECT_EQ(list.Item(1)->Name, QStringLiteral("Office"));
}

TEST_F(PWPortForwardListTest, AssignIntoALongerListLeavesExactlyTheCopies) {
    auto listener = std::make_unique<TestRelayListener>();
    TestRelayListener *relay = listener.get();
    PWPortForward live(std::move(listener));
    Fill(live, {"A", "B", "C", "D", "E"});
    live.Activate(&live.DefaultProfile, Settings);
    live.LastServerText = QStringLiteral("announced");
    relay->TakeCalls();

    PWPortForward copy(nullptr);
    copy.Assign(live);
    Fill(copy, {"Home"});
    copy.Delete(0);
    copy.Delete(0);
    copy.Delete(0);
    copy.MoveDown(0);
    copy.DefaultProfile.Server = QStringLiteral("10.9.9.9");
    ASSERT_EQ(Names(copy), (QStringList{"E", "D", "Home"}));

    live.Assign(copy);
    EXPECT_EQ(Names(live), (QStringList{"E", "D", "Home"}));
    for (int index = 0; index < live.Count(); ++index) {
        EXPECT_NE(live.Item(index), copy.Item(index)); // copies, not shared
        EXPECT_EQ(*live.Item(index), *copy.Item(index));
    }
    EXPECT_EQ(live.DefaultProfile, copy.DefaultProfile);
    EXPECT_EQ(live.Selected(), &live.DefaultProfile);
    EXPECT_EQ(live.LastServerText, QStringLiteral("announced"));
    EXPECT_TRUE(relay->TakeCalls().empty());
    live.Assign(live);
    EXPECT_EQ(Names(live), (QStringList{"E", "D", "Home"}));
}

TEST_F(PWPortForwardListTest, SelectionNeverOutlivesItsProfile) {
    struct Case {
        const char *Name;
        int SelectedIndex; // -1: the default profile
        std::function<void(PWPortForward &)> Change;
        const char *SelectedAfter; // nullptr: nothing selected
    };
    const std::vector<Case> cases{
        {"delete the selected", 1, [](PWPortForward &l) { l.Delete(1); }, nullptr},
        {"delete another", 1, [](PWPortForward &l) { l.Delete(0); }, "Office"},
        {"move the selected", 1, [](PWPortForward &l) { l.MoveUp(1); }, "Office"},
        {"clear", 2, [](PWPortForward &l) { l.Clear(); }, nullptr},
        {"assign", 0,
         [](PWPortForward &l) {
             PWPortForward other(nullptr);
             Fill(other, {"Home"});
             l.Assign(other);
         },
         nullptr},
        {"clear keeps the default profile", -1, [](PWPortForward &l) { l.Clear(); }, "Default"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        PWPortForward live(std::make_unique<TestRelayListener>());
        Fill(live, {"Home", "Office", "Hotel"});
        live.DefaultProfile.Server = QStringLiteral("10.0.0.1");
        live.Activate(c.SelectedIndex < 0 ? &live.DefaultProfile : live.Item(c.SelectedIndex), Settings);
        c.Change(live);
        if (c.SelectedAfter) {
            ASSERT_NE(live.Selected(), nullptr);
            EXPECT_EQ(live.Selected()->Name, QString::fromLatin1(c.SelectedAfter));
        } else {
            EXPECT_EQ(live.Selected(), nullptr);
            EXPECT_EQ(live.SelectedServerText(), QString());
        }
    }
}

TEST_F(PWPortForwardListTest, DestroyingTheLiveInstanceStopsItsListener) {
    struct StopWatch : TestRelayListener {
        explicit StopWatch(bool &stopped) : Stopped(stopped) {}
        void Stop() override { Stopped = true; }
        bool &Stopped;
    };
    bool stopped = false;
    {
        PWPortForward live(std::make_unique<StopWatch>(stopped));
        Fill(live, {"Home"});
    }
    EXPECT_TRUE(stopped);
}
