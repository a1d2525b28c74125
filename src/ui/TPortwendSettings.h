#pragma once
#include <QDialog>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class PWKeyring;
class PWPortForward;
class QAction;
class QFileDialog;
class QListWidgetItem;
class QMenu;
class TPortwendAdd;
class TPortwendMain;
namespace Ui {
class TPortwendSettings;
}

// The settings dialog: the program's settings, the network profiles, the addresses to ignore and the
// language. Everything is edited in the controls and in a working copy of the profile list; only OK
// takes the edits into the live objects, puts them into effect and saves them, so Cancel changes
// nothing. The one exception is the language, which switches the moment it is chosen.
//
// OK refuses a number outside its range (a stored one included) and says which. A save the store
// refuses is logged and shown with its reason; the edits stay in effect until the program closes.
// While a trace-route test runs, or OK waits for the keyring, the dialog cannot be closed. The profile
// editor and the message boxes inside are modal to this dialog only, so the tray menu stays usable;
// the dialog itself is not modal. UI thread only.
class TPortwendSettings : public QDialog {
    Q_OBJECT
public:
    // controller: the live objects the dialog edits; null for the bare form (the translator's template).
    explicit TPortwendSettings(TPortwendMain *controller = nullptr, QWidget *parent = nullptr);
    ~TPortwendSettings() override;

    const PWPortForward &WorkingProfiles() const { return *FWorkingProfiles; }
    // Where the profile editor's OAuth sign-in keeps tokens and client secrets; none: not signed in here.
    void SetKeyring(std::shared_ptr<PWKeyring> keyring) { Keyring = std::move(keyring); }

    void accept() override;
    void reject() override;

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateMenus();
    void SizeLists();
    void FitToContents();
    void ConnectControls();
    void Fill();
    void FillIgnoredIPs();
    void FillLanguageCombo(const QString &currentLanguage);
    void RetranslateComposedTexts();

    void RefreshProfileList();
    void UpdateListButtons();
    void ListBoxContextMenu(const QPoint &position);
    void AddClick();
    void EditClick();
    void DeleteClick();
    void MoveClick(int step);
    // Runs the profile editor modally; true when it was closed with an accepted Save.
    bool RunEditor(TPortwendAdd &editor);
    void OfferSignIn(TPortwendAdd &editor) const;

    void ApplyDetectionRule();
    void ApplyLogFileRule();
    void OfferDefaultLogFile(bool on);
    void BrowseClick();
    void LanguageComboChange(int index);
    void TracerouteTestClick();
    void SetTraceRunning(bool running);

    // The first number outside its range, as the message box says it (its control gets the focus).
    QString RangeRefusal();
    // Why the log file name cannot be written (the field gets the focus); empty when it can.
    QString LogFileRefusal();
    void CopyBack();
    QString KeepSessionStart();
    void SetSaving(bool saving);
    bool Waiting() const { return TraceRunning || Saving; }
    void ShowMessage(const QString &text, const QString &caption, bool warning);

    std::unique_ptr<Ui::TPortwendSettings> Form;
    TPortwendMain *Controller;
    std::shared_ptr<PWKeyring> Keyring;
    // Renames of OAuth profiles whose keyring entries the editor moved at its Save (from, to); Cancel
    // moves them back, since the profiles keep their old names.
    std::vector<std::pair<QString, QString>> KeyringMoves;
    std::unique_ptr<PWPortForward> FWorkingProfiles;
    QStringList LanguageNames;
    QMenu *ForwardingPopupMenu;
    QAction *AddFPMenu, *EditFPMenu, *DeleteFPMenu, *MoveUpFPMenu, *MoveDownFPMenu;
    QMenu *POP3PopupMenu;
    QFileDialog *SaveDialog;
    bool TraceRunning = false;
    bool Saving = false;
};
