/*
 * Checks that TPortwendTrayMenu makes the tray menu's actions as children of the controller
 * object, in a fixed order. It also checks the Select submenu: an automatic first entry, then one
 * per name, all in one exclusive group. SelectedMenuTag is -1 for automatic, and otherwise the
 * zero-based position among the names. Rebuilding keeps the choice by position unless it falls
 * past the new end. ShowAutoChoice adds the automatic pick to the first caption only while
 * automatic is the choice.
 */
#include "TPortwendTrayMenu.h"

#include "QtApp.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <gtest/gtest.h>

namespace {
// Actions are compared by object name, since captions can change with translation.
QStringList Names(const QList<QAction *> &actions) {
    QStringList names;
    for (const QAction *action : actions)
        names << action->objectName();
    return names;
}
} // namespace

TEST(TPortwendTrayMenu, ItemsInOrderOwnedByTheController) {
    EnsureQtApp();
    QObject controller;
    TPortwendTrayMenu menu(&controller);
    EXPECT_EQ(Names(menu.Menu()->actions()),
              (QStringList{"pmForceCheck", "pmSelect", "pmSettings", "pmStatus", "pmHelpSub", "pmClose"}));
    EXPECT_EQ(Names(menu.pmHelpSub->menu()->actions()), (QStringList{"pmAbout", "pmHelp"}));
    EXPECT_EQ(controller.findChild<QAction *>(QStringLiteral("pmAbout")), menu.pmAbout)
        << "translation finds the items by name under the controller";
}

TEST(TPortwendTrayMenu, SelectSubmenuKeepsTheChoiceByPosition) {
    EnsureQtApp();
    QObject controller;
    TPortwendTrayMenu menu(&controller);
    int clicks = 0;
    QObject::connect(&menu, &TPortwendTrayMenu::MenuForwardsClick, [&] { ++clicks; });

    menu.BuildSelectMenu(QStringLiteral("Auto"), {"Office", "Home", "Hotel"});
    EXPECT_EQ(menu.SelectCaptions(), (QStringList{"Auto", "Office", "Home", "Hotel"}));
    EXPECT_EQ(menu.SelectedMenuTag(), -1) << "a fresh start chooses automatically";

    // Entry 3 is "Hotel", the third name, so the tag is its position minus one: 2.
    menu.pmSelect->menu()->actions()[3]->trigger();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(menu.SelectedMenuTag(), 2);
    EXPECT_EQ(menu.pmSelect->menu()->actions()[0]->isChecked(), false);

    menu.BuildSelectMenu(QStringLiteral("Auto"), {"Office", "Home", "Hotel", "Cafe"});
    EXPECT_EQ(menu.SelectedMenuTag(), 2) << "kept by position after a rebuild";
    // Only two names remain, so tag 2 is past the end: the choice falls back to automatic and no
    // entry is checked, not even the automatic one.
    menu.BuildSelectMenu(QStringLiteral("Auto"), {"Office", "Home"});
    EXPECT_EQ(menu.SelectedMenuTag(), -1) << "past the new end: automatic";
    EXPECT_FALSE(menu.pmSelect->menu()->actions()[0]->isChecked()) << "nothing checked at all";

    // Picking a name and then the automatic entry returns to -1 and checks the automatic entry.
    menu.pmSelect->menu()->actions()[1]->trigger();
    menu.pmSelect->menu()->actions()[0]->trigger();
    EXPECT_EQ(menu.SelectedMenuTag(), -1);
    EXPECT_TRUE(menu.pmSelect->menu()->actions()[0]->isChecked());
}

TEST(TPortwendTrayMenu, SelectIsOneExclusiveChoiceWhoseAutoEntryNamesItsPick) {
    EnsureQtApp();
    QObject controller;
    TPortwendTrayMenu menu(&controller);
    menu.BuildSelectMenu(QStringLiteral("Auto"), {"Office", "Home"});
    const QList<QAction *> entries = menu.pmSelect->menu()->actions();
    const QActionGroup *group = entries[0]->actionGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive) << "drawn as radio items";
    for (const QAction *entry : entries)
        EXPECT_EQ(entry->actionGroup(), group);

    menu.ShowAutoChoice(QStringLiteral("Home"));
    EXPECT_EQ(menu.SelectCaptions(), (QStringList{"Auto (Home)", "Office", "Home"}));
    // Picking "Office" by hand makes the automatic entry's caption drop the name it showed.
    entries[1]->trigger();
    menu.ShowAutoChoice(QStringLiteral("Office"));
    EXPECT_EQ(menu.SelectCaptions()[0], QStringLiteral("Auto")) << "a pick by hand: Auto names nothing";
    entries[0]->trigger();
    menu.ShowAutoChoice(QString());
    EXPECT_EQ(menu.SelectCaptions()[0], QStringLiteral("Auto")) << "nothing picked";
}
