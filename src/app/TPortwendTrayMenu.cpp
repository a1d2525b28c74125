/*
 * Builds the tray icon's pop-up menu from eight actions parented to the owner object, with Select
 * and Help submenus hung below two of them. The Select submenu is refilled by BuildSelectMenu; the
 * data tag of its checked entry is the user's choice, which SelectedMenuTag reads and
 * CheckSelectTag sets. A click on a Select entry checks it and emits MenuForwardsClick.
 * ShowAutoChoice then rewrites only the caption of the first entry.
 */
#include "TPortwendTrayMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

// SelectGroup is created with SelectMenu as its parent, which works because SelectMenu is
// declared, and so constructed, before it.
TPortwendTrayMenu::TPortwendTrayMenu(QObject *actionOwner)
    : QObject(actionOwner), PopupMenu(std::make_unique<QMenu>()), SelectMenu(std::make_unique<QMenu>()),
      SelectGroup(new QActionGroup(SelectMenu.get())), HelpMenu(std::make_unique<QMenu>()) {
    // Exclusive means that checking one entry in the group unchecks whichever entry was checked
    // before.
    SelectGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    PopupMenu->setObjectName(QStringLiteral("ElPopupMenu"));
    // The design captions; the translation of the controller replaces them.
    pmForceCheck = AddAction(actionOwner, "pmForceCheck", "Force Check");
    pmSelect = AddAction(actionOwner, "pmSelect", "Select");
    pmSettings = AddAction(actionOwner, "pmSettings", "Settings...");
    pmStatus = AddAction(actionOwner, "pmStatus", "Status...");
    pmHelpSub = AddAction(actionOwner, "pmHelpSub", "Help");
    pmAbout = AddAction(actionOwner, "pmAbout", "About...");
    pmHelp = AddAction(actionOwner, "pmHelp", "Help...");
    pmClose = AddAction(actionOwner, "pmClose", "Close");
    pmSelect->setMenu(SelectMenu.get());
    pmHelpSub->setMenu(HelpMenu.get());
    HelpMenu->addActions({pmAbout, pmHelp});
    PopupMenu->addActions({pmForceCheck, pmSelect, pmSettings, pmStatus, pmHelpSub, pmClose});
}

TPortwendTrayMenu::~TPortwendTrayMenu() = default;

QAction *TPortwendTrayMenu::AddAction(QObject *owner, const char *name, const char *caption) {
    auto *action = new QAction(QString::fromLatin1(caption), owner);
    action->setObjectName(QLatin1String(name));
    return action;
}

void TPortwendTrayMenu::BuildSelectMenu(const QString &autoCaption, const QStringList &profileNames,
                                        const QList<int> &unusable) {
    // The tag is read before the old entries go, so the same tag is checked again in the new list;
    // with tags -1, 0, 1 now, an earlier 2 finds no match and nothing is checked.
    const int previous = SelectedMenuTag();
    for (QAction *entry : SelectMenu->actions()) {
        // Deleting an entry also takes it out of SelectMenu's action list.
        SelectGroup->removeAction(entry);
        delete entry;
    }
    AutoCaption = autoCaption;
    const auto addEntry = [this, previous](const QString &caption, int tag) {
        QAction *entry = SelectMenu->addAction(caption);
        entry->setData(tag);
        entry->setCheckable(true);
        SelectGroup->addAction(entry);
        entry->setChecked(tag == previous);
        // The tag is captured by value, so each entry keeps its own number after the loop moves
        // on.
        connect(entry, &QAction::triggered, this, [this, tag] {
            CheckSelectTag(tag);
            emit MenuForwardsClick();
        });
    };
    // Auto always sits at position 0, so profile i is at position i+1; this is why the unusable
    // loop below adds one, and value() yields null for a position past the end.
    addEntry(autoCaption, -1);
    for (int i = 0; i < profileNames.size(); ++i)
        addEntry(profileNames[i], i);
    for (int position : unusable)
        if (QAction *entry = SelectMenu->actions().value(position + 1))
            entry->setEnabled(false);
}

// When no entry is checked the result is -1, the Auto tag, so nothing checked reads as the
// automatic choice.
int TPortwendTrayMenu::SelectedMenuTag() const {
    for (const QAction *entry : SelectMenu->actions())
        if (entry->isChecked())
            return entry->data().toInt();
    return -1;
}

QStringList TPortwendTrayMenu::SelectCaptions() const {
    QStringList captions;
    for (const QAction *entry : SelectMenu->actions())
        captions << entry->text();
    return captions;
}

void TPortwendTrayMenu::CheckSelectTag(int tag) {
    for (QAction *entry : SelectMenu->actions())
        entry->setChecked(entry->data().toInt() == tag);
}

void TPortwendTrayMenu::ShowAutoChoice(const QString &profileName) {
    const QList<QAction *> entries = SelectMenu->actions();
    if (entries.isEmpty())
        return;
    const bool automatic = SelectedMenuTag() == -1;
    // With AutoCaption "Auto", nothing chosen by hand and profile "Home", the caption becomes
    // "Auto (Home)"; once a profile is chosen by hand it goes back to "Auto".
    entries.first()->setText(automatic && !profileName.isEmpty()
                                 ? AutoCaption + QStringLiteral(" (") + profileName + QLatin1Char(')')
                                 : AutoCaption);
}
