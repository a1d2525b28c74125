#pragma once
#include <QObject>
#include <QStringList>

#include <memory>

class QAction;
class QActionGroup;
class QMenu;

// The tray icon's pop-up menu. Its actions are children of the controller and carry the component
// names (pmForceCheck, ...), so translating the controller's object tree translates the menu.
// The Select submenu mirrors the profile list: "Auto" (tag -1), then one entry per profile (tag =
// list index); at most one entry is checked, and that is the user's choice. Main thread only.
class TPortwendTrayMenu : public QObject {
    Q_OBJECT
public:
    explicit TPortwendTrayMenu(QObject *actionOwner);
    ~TPortwendTrayMenu() override;

    QMenu *Menu() const { return PopupMenu.get(); }

    // Refills the Select submenu, keeping the checked position; a position past the new end of the
    // list leaves nothing checked (automatic choice). Positions listed in unusable are shown disabled.
    void BuildSelectMenu(const QString &autoCaption, const QStringList &profileNames, const QList<int> &unusable = {});
    // The tag of the first checked Select entry, or -1.
    int SelectedMenuTag() const;
    QStringList SelectCaptions() const;
    // Checks exactly the entry with this tag, as a click on it does.
    void CheckSelectTag(int tag);
    // The automatic entry names the profile the automatic choice picked: "Auto (Office)"; just
    // "Auto" when it picked none or a profile is chosen by hand.
    void ShowAutoChoice(const QString &profileName);

    QAction *pmForceCheck, *pmSelect, *pmSettings, *pmStatus, *pmHelpSub, *pmAbout, *pmHelp, *pmClose;

signals:
    // A Select entry was clicked (it is now the only checked one).
    void MenuForwardsClick();

private:
    QAction *AddAction(QObject *owner, const char *name, const char *caption);

    std::unique_ptr<QMenu> PopupMenu;
    std::unique_ptr<QMenu> SelectMenu;
    QActionGroup *SelectGroup; // owned by SelectMenu: one exclusive choice, shown as radio items
    QString AutoCaption;
    std::unique_ptr<QMenu> HelpMenu;
};
