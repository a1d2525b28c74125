#include "TPortwendSettings.h"

#include "ui_TPortwendSettings.h"

#include "PWIPNumbers.h"
#include "PWLogFileName.h"
#include "PWOAuthTokenStore.h"
#include "PWPortForward.h"
#include "PWSettings.h"
#include "TBAutostart.h"
#include "TBMessageBox.h"
#include "TBMnemonics.h"
#include "TBSpinRange.h"
#include "TBTranslateApp.h"
#include "TPortwendAdd.h"
#include "TPortwendMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkProxy>
#include <QPointer>
#include <QRegularExpression>

namespace {
// Moves renamed profiles' keyring entries back, the newest move first, one after another. It needs no
// window: the dialog may be gone before the keyring answers.
void MoveBack(std::shared_ptr<PWOAuthTokenStore> tokens, std::vector<std::pair<QString, QString>> moves) {
    if (moves.empty())
        return;
    const auto [from, to] = moves.back();
    moves.pop_back();
    tokens->Move(to, from, nullptr, [tokens, moves](PWKeyring::Answer) { MoveBack(tokens, moves); });
}

// The list profiles' names, and of those the ones that sign in with OAuth.
QStringList ProfileNames(const PWPortForward &profiles, bool oauthOnly) {
    QStringList names;
    for (int i = 0; i < profiles.Count(); ++i)
        if (!oauthOnly || profiles.Item(i)->UsesOAuth())
            names << profiles.Item(i)->Name;
    return names;
}

// A deleted profile's sign-in and client secret leave the keyring with it. No window needed.
void ForgetDeletedSignIns(const std::shared_ptr<PWKeyring> &keyring, const QString &storeFile,
                          const QStringList &before, const QStringList &after) {
    auto tokens = std::make_shared<PWOAuthTokenStore>(keyring, storeFile);
    for (const QString &name : before) {
        if (after.contains(name))
            continue;
        tokens->Forget(name, nullptr, [tokens](PWKeyring::Answer) {});
        tokens->ForgetSecret(name, nullptr, [tokens](PWKeyring::Answer) {});
    }
}

using Form_ = Ui::TPortwendSettings;

QString T(const char *key) {
    return Translate(QLatin1String(key));
}

// A number setting and the spin box that edits it. Clamped rows take what the spin box makes of the
// value (the hidden page, which the user cannot reach to correct it); the others refuse it at OK.
struct SpinRow {
    qint32 &(*Field)(PWSettings &);
    QSpinBox *Form_::*Spin;
    QLabel *Form_::*Label;
    TBSpinRange Range;
    bool Clamped = false;
    bool (*Applies)(const Form_ &) = nullptr; // refused only while this holds; null: always
};

const SpinRow SpinRows[] = {
    {[](PWSettings &s) -> qint32 & { return s.Port; }, &Form_::Port, &Form_::ListenPortLabel, {1, 65535}},
    {[](PWSettings &s) -> qint32 & { return s.LoggMaxRows; },
     &Form_::LoggMaxRows,
     &Form_::MaxLogfileLengthLabel,
     {0, 32768}},
    {[](PWSettings &s) -> qint32 & { return s.POP3CheckInterval; },
     &Form_::CheckInterval,
     &Form_::CheckIntervalLabel,
     {1, 100},
     true},
    {[](PWSettings &s) -> qint32 & { return s.TraceRouteMaxTTL; },
     &Form_::TracerouteTTL,
     &Form_::TraceRouteTTLLabel,
     {1, 64},
     false,
     [](const Form_ &f) { return f.DetectionTraceroute->isChecked(); }},
    {[](PWSettings &s) -> qint32 & { return s.ProxySettings.ProxyPort; },
     &Form_::ProxyPort,
     &Form_::ProxyPortLabel,
     {1, 65535},
     false,
     [](const Form_ &f) { return f.UseProxy->isChecked(); }},
    {[](PWSettings &s) -> qint32 & { return s.CheckSeconds; },
     &Form_::NetworkDetectionInterval,
     &Form_::NetworkDetectInterval,
     {1, 3600}},
};

struct CheckRow {
    bool &(*Field)(PWSettings &);
    QCheckBox *Form_::*Box;
};

const CheckRow CheckRows[] = {
    {[](PWSettings &s) -> bool & { return s.WriteLogFile; }, &Form_::WriteLogFile},
    {[](PWSettings &s) -> bool & { return s.CheckPOP3; }, &Form_::CheckPOP3},
    {[](PWSettings &s) -> bool & { return s.CheckForUpdates; }, &Form_::CheckForUpdate},
    {[](PWSettings &s) -> bool & { return s.ShowBalloonHint; }, &Form_::ShowBalloonHint},
    {[](PWSettings &s) -> bool & { return s.AllowOtherUsers; }, &Form_::AllowOtherUsers},
};

struct TextRow {
    QString &(*Field)(PWSettings &);
    QLineEdit *Form_::*Edit;
};

const TextRow TextRows[] = {
    {[](PWSettings &s) -> QString & { return s.LogFileName; }, &Form_::LogFileName},
    {[](PWSettings &s) -> QString & { return s.TraceRouteDestination; }, &Form_::TracerouteDestination},
    {[](PWSettings &s) -> QString & { return s.ProxySettings.Proxy; }, &Form_::Proxy},
    {[](PWSettings &s) -> QString & { return s.ProxySettings.ProxyUsername; }, &Form_::ProxyUsername},
    {[](PWSettings &s) -> QString & { return s.ProxySettings.ProxyPassword; }, &Form_::ProxyPassword},
};

constexpr int AddressRole = Qt::UserRole;
constexpr int NotConnectedRole = Qt::UserRole + 1;

QAction *AddMenuAction(QMenu *menu, const char *name, const char *caption) {
    QAction *action = menu->addAction(QString::fromLatin1(caption));
    action->setObjectName(QLatin1String(name));
    return action;
}
// Starting with the session lives in the desktop's autostart folder, not in the store: the entry
// starts this very program file on the settings file in use.
TBAutostart SessionStart(const TPortwendMain &controller) {
    return TBAutostart(QCoreApplication::applicationFilePath(), {QStringLiteral("--store"), controller.StoreFile()});
}
} // namespace

TPortwendSettings::TPortwendSettings(TPortwendMain *controller, QWidget *parent)
    : QDialog(parent), Form(std::make_unique<Ui::TPortwendSettings>()), Controller(controller),
      FWorkingProfiles(std::make_unique<PWPortForward>(nullptr)) {
    Form->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The POP3 page is kept for its texts only: out of the tabs altogether, since a hidden tab is still
    // listed, and can be pressed, on the accessibility bus.
    Form->PageControl->removeTab(Form->PageControl->indexOf(Form->POP3TabSheet));
    Form->POP3TabSheet->setParent(this);
    Form->POP3TabSheet->hide();
    CreateMenus();
    ConnectControls();
    SizeLists();
    if (Controller)
        Fill();
    else
        RetranslateComposedTexts();
    // Only the user's own switching on, not the filling.
    connect(Form->WriteLogFile, &QCheckBox::toggled, this, &TPortwendSettings::OfferDefaultLogFile);
}

// Lists start at a few rows, so the dialog fits a small or strongly scaled screen; they grow with it.
void TPortwendSettings::SizeLists() {
    for (QListWidget *list : {Form->ListBox, Form->IgnoredIPsList, Form->POP3List})
        list->setMinimumHeight(list->fontMetrics().lineSpacing() * 6 + 2 * list->frameWidth());
    for (QLineEdit *path : {Form->LogFileName, Form->TracerouteDestination})
        path->setMinimumWidth(path->fontMetrics().averageCharWidth() * 28);
    FitToContents();
}

// A layout inside a page that is not showing keeps the sizes it measured last (it is laid out again
// only once shown), so new texts or widths there would make the dialog jump wider when that page is
// first opened. Every size is measured anew, for the texts of the moment.
void TPortwendSettings::FitToContents() {
    for (QWidget *child : findChildren<QWidget *>()) {
        child->ensurePolished();
        child->updateGeometry();
    }
    for (QLayout *inner : findChildren<QLayout *>())
        inner->invalidate();
    layout()->activate();
    const QSize now = testAttribute(Qt::WA_Resized) ? size() : QSize(0, 0); // grows, never shrinks
    resize(std::max(now.width(), sizeHint().width()), std::max(now.height(), minimumSizeHint().height()));
}

TPortwendSettings::~TPortwendSettings() = default;

void TPortwendSettings::CreateMenus() {
    ForwardingPopupMenu = new QMenu(this);
    ForwardingPopupMenu->setObjectName(QStringLiteral("ForwardingPopupMenu"));
    AddFPMenu = AddMenuAction(ForwardingPopupMenu, "AddFPMenu", "Add");
    EditFPMenu = AddMenuAction(ForwardingPopupMenu, "EditFPMenu", "Edit");
    DeleteFPMenu = AddMenuAction(ForwardingPopupMenu, "DeleteFPMenu", "Delete");
    MoveUpFPMenu = AddMenuAction(ForwardingPopupMenu, "MoveUpFPMenu", "Move Up");
    MoveDownFPMenu = AddMenuAction(ForwardingPopupMenu, "MoveDownFPMenu", "Move Down");
    // The hidden page's menu: kept for its texts, like the page; it does nothing.
    POP3PopupMenu = new QMenu(this);
    POP3PopupMenu->setObjectName(QStringLiteral("POP3PopupMenu"));
    AddMenuAction(POP3PopupMenu, "POP3AddMenu", "Add");
    AddMenuAction(POP3PopupMenu, "POP3EditMenu", "Edit");
    AddMenuAction(POP3PopupMenu, "POP3DeleteMenu", "Delete");
    SaveDialog = new QFileDialog(this);
    SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
    SaveDialog->setWindowTitle(QStringLiteral("Select file name for log file"));
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);
    SaveDialog->setDefaultSuffix(QStringLiteral("log"));
    SaveDialog->setWindowModality(Qt::WindowModal);
}

void TPortwendSettings::ConnectControls() {
    const auto bind = [this](QPushButton *button, QAction *item, void (TPortwendSettings::*handler)()) {
        connect(button, &QPushButton::clicked, this, handler);
        connect(item, &QAction::triggered, this, handler);
    };
    bind(Form->AddButton, AddFPMenu, &TPortwendSettings::AddClick);
    bind(Form->EditButton, EditFPMenu, &TPortwendSettings::EditClick);
    bind(Form->DeleteButton, DeleteFPMenu, &TPortwendSettings::DeleteClick);
    connect(Form->MoveUpButton, &QPushButton::clicked, this, [this] { MoveClick(-1); });
    connect(MoveUpFPMenu, &QAction::triggered, this, [this] { MoveClick(-1); });
    connect(Form->MoveDownButton, &QPushButton::clicked, this, [this] { MoveClick(1); });
    connect(MoveDownFPMenu, &QAction::triggered, this, [this] { MoveClick(1); });
    connect(Form->ListBox, &QListWidget::currentRowChanged, this, &TPortwendSettings::UpdateListButtons);
    // A screen reader selects an entry without moving the current one; Edit and Delete act on the
    // current entry, so it follows the selection.
    connect(Form->ListBox, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem *> selected = Form->ListBox->selectedItems();
        if (!selected.isEmpty() && selected.first() != Form->ListBox->currentItem())
            Form->ListBox->setCurrentItem(selected.first());
    });
    connect(Form->ListBox, &QListWidget::itemDoubleClicked, this, &TPortwendSettings::EditClick);
    connect(Form->ListBox, &QWidget::customContextMenuRequested, this, &TPortwendSettings::ListBoxContextMenu);
    Form->ListBox->viewport()->installEventFilter(this);
    connect(Form->DetectionNormal, &QRadioButton::toggled, this, &TPortwendSettings::ApplyDetectionRule);
    connect(Form->WriteLogFile, &QCheckBox::toggled, this, &TPortwendSettings::ApplyLogFileRule);
    connect(Form->BrowseButton, &QPushButton::clicked, this, &TPortwendSettings::BrowseClick);
    connect(Form->TracerouteTestButton, &QPushButton::clicked, this, &TPortwendSettings::TracerouteTestClick);
    connect(Form->OkButton, &QPushButton::clicked, this, &TPortwendSettings::accept);
    connect(Form->CancelButton, &QPushButton::clicked, this, &TPortwendSettings::reject);
}

// The controls from the live objects, in the order the settings record holds them.
void TPortwendSettings::Fill() {
    FWorkingProfiles->Assign(*Controller->PortForward());
    PWSettings &settings = Controller->Settings();
    for (const SpinRow &row : SpinRows) {
        QSpinBox &spin = *((*Form).*row.Spin);
        if (row.Clamped)
            spin.setValue(row.Field(settings));
        else
            row.Range.Show(spin, row.Field(settings));
    }
    for (const CheckRow &row : CheckRows)
        ((*Form).*row.Box)->setChecked(row.Field(settings));
    for (const TextRow &row : TextRows)
        ((*Form).*row.Edit)->setText(row.Field(settings));
    (settings.IPUpdateType != 0 ? Form->DetectionTraceroute : Form->DetectionNormal)->setChecked(true);
    Form->UseProxy->setChecked(settings.ProxySettings.UseProxy);
    Form->StartWithSession->setChecked(SessionStart(*Controller).IsEnabled());
    FillIgnoredIPs();
    FillLanguageCombo(settings.Language);
    ApplyDetectionRule();
    ApplyLogFileRule();
    Form->PageControl->setCurrentWidget(Form->ForwardingTabSheet);
    RefreshProfileList();
    RetranslateComposedTexts();
}

// The machine's current addresses, checked when ignored; ignored addresses of interfaces that are down
// now stay in the list (checked, marked as not connected), so OK does not drop them.
void TPortwendSettings::FillIgnoredIPs() {
    PWIPNumbers &ipNumbers = *Controller->IPNumbers();
    QStringList local;
    try {
        ipNumbers.ListLocalAddresses(local, false);
    } catch (...) {
        local.clear(); // the system could not be asked: only the stored entries show
    }
    QListWidget &list = *Form->IgnoredIPsList;
    list.clear();
    const auto add = [&list](const QString &address, bool checked, bool connected = true) {
        auto *item = new QListWidgetItem(address, &list);
        item->setData(AddressRole, address);
        item->setData(NotConnectedRole, !connected);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    };
    for (const QString &address : local)
        add(address, ipNumbers.IgnoreList.contains(address));
    for (const QString &address : ipNumbers.IgnoreList)
        if (!local.contains(address))
            add(address, true, false);
}

void TPortwendSettings::FillLanguageCombo(const QString &currentLanguage) {
    QStringList localNames;
    LanguageNames.clear();
    if (TranslateApp)
        TranslateApp->ListLanguages(LanguageNames, &localNames);
    QStringList entries;
    for (qsizetype i = 0; i < LanguageNames.size(); ++i)
        entries << LanguageNames[i] + QStringLiteral(" (") + localNames.value(i) + QLatin1Char(')');
    const QString english = QStringLiteral("English");
    const qsizetype englishAt = LanguageNames.indexOf(
        QRegularExpression(QRegularExpression::anchoredPattern(english), QRegularExpression::CaseInsensitiveOption));
    if (englishAt >= 0) {
        LanguageNames.move(englishAt, 0);
        entries.move(englishAt, 0);
    } else {
        LanguageNames << english;
        entries << english;
    }
    const QSignalBlocker quiet(Form->LanguageCombo);
    Form->LanguageCombo->clear();
    Form->LanguageCombo->addItems(entries);
    const qsizetype current = LanguageNames.indexOf(
        QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(currentLanguage)),
                           QRegularExpression::CaseInsensitiveOption));
    Form->LanguageCombo->setCurrentIndex(current >= 0 ? int(current) : 0);
    connect(Form->LanguageCombo, &QComboBox::currentIndexChanged, this, &TPortwendSettings::LanguageComboChange,
            Qt::UniqueConnection);
}

// Texts the dialog composes itself, and accessible names of controls that have no label of their own.
void TPortwendSettings::RetranslateComposedTexts() {
    FWorkingProfiles->DefaultProfile.Name = T("Default");
    if (Form->ListBox->count() > 0)
        RefreshProfileList();
    Form->ListBox->setAccessibleName(TBMnemonics::Plain(Form->NetworksGroupBox->title()).trimmed());
    Form->IgnoredIPsList->setAccessibleName(TBMnemonics::Plain(Form->IgnoredIPs->title()).trimmed());
    Form->POP3List->setAccessibleName(Form->POP3TabSheet->windowTitle());
    Form->BrowseButton->setAccessibleDescription(TBMnemonics::Plain(Form->LogfilenameLabel->text()));
    for (QGroupBox *group : findChildren<QGroupBox *>())
        group->setAccessibleName(TBMnemonics::Plain(group->title()).trimmed());
    Form->PageControl->SetTabListName(windowTitle());
    SaveDialog->setNameFilters(
        {T("LogFileFilter") + QStringLiteral(" (*.log)"), T("AllFilesFilter") + QStringLiteral(" (*)")});
    for (int i = 0; i < Form->IgnoredIPsList->count(); ++i) {
        QListWidgetItem *item = Form->IgnoredIPsList->item(i);
        const QString address = item->data(AddressRole).toString();
        item->setText(item->data(NotConnectedRole).toBool()
                          ? address + QStringLiteral(" (") + T("AddressNotConnected") + QLatin1Char(')')
                          : address);
    }
}

void TPortwendSettings::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        RetranslateComposedTexts();
        TBMnemonics::Assign(this);
        FitToContents();
    }
}

// The network list: the default entry, then the working profiles; the selection stays where it was,
// or goes to the new last entry when the list got shorter.
void TPortwendSettings::RefreshProfileList() {
    const int remembered = Form->ListBox->currentRow();
    const QSignalBlocker quiet(Form->ListBox);
    Form->ListBox->clear();
    Form->ListBox->addItem(QStringLiteral("<") + T("Default") + QLatin1Char('>'));
    for (int i = 0; i < FWorkingProfiles->Count(); ++i)
        Form->ListBox->addItem(FWorkingProfiles->Item(i)->ListName());
    const int count = Form->ListBox->count();
    Form->ListBox->setCurrentRow(remembered >= count ? count - 1 : std::max(remembered, 0));
    UpdateListButtons();
}

void TPortwendSettings::UpdateListButtons() {
    const int selected = Form->ListBox->currentItem() ? Form->ListBox->currentRow() : -1;
    const int count = Form->ListBox->count();
    const bool edit = selected >= 0;
    const bool remove = selected >= 1;
    const bool up = selected > 1;
    const bool down = selected >= 1 && selected < count - 1;
    Form->EditButton->setEnabled(edit);
    EditFPMenu->setEnabled(edit);
    Form->DeleteButton->setEnabled(remove);
    DeleteFPMenu->setEnabled(remove);
    Form->MoveUpButton->setEnabled(up);
    MoveUpFPMenu->setEnabled(up);
    Form->MoveDownButton->setEnabled(down);
    MoveDownFPMenu->setEnabled(down);
}

// A press below the last entry selects nothing, as a press on an entry selects it.
bool TPortwendSettings::eventFilter(QObject *watched, QEvent *event) {
    if (watched == Form->ListBox->viewport() && event->type() == QEvent::MouseButtonPress) {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (!Form->ListBox->itemAt(press->position().toPoint())) {
            Form->ListBox->setCurrentRow(-1);
            UpdateListButtons();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TPortwendSettings::ListBoxContextMenu(const QPoint &position) {
    QListWidgetItem *item = Form->ListBox->itemAt(position);
    Form->ListBox->setCurrentItem(item);
    if (!item)
        Form->ListBox->setCurrentRow(-1);
    UpdateListButtons();
    ForwardingPopupMenu->popup(Form->ListBox->viewport()->mapToGlobal(position));
}

// Modal to this dialog only: the tray menu and the other windows stay usable meanwhile.
// The provider is reached as the program's web requests are, through the proxy when one is set.
void TPortwendSettings::OfferSignIn(TPortwendAdd &editor) const {
    const PWProxySettings &proxy = Controller->Settings().ProxySettings;
    QNetworkProxy route(QNetworkProxy::NoProxy);
    if (proxy.UseProxy && !proxy.Proxy.isEmpty() && proxy.ProxyPort > 0 && proxy.ProxyPort <= 65535)
        route = QNetworkProxy(QNetworkProxy::HttpProxy, proxy.Proxy, quint16(proxy.ProxyPort), proxy.ProxyUsername,
                              proxy.ProxyPassword);
    editor.SetSignIn({Keyring, Controller->StoreFile(), route, {}});
}

bool TPortwendSettings::RunEditor(TPortwendAdd &editor) {
    connect(&editor, &TPortwendAdd::KeyringEntriesMoved, this,
            [this](const QString &from, const QString &to) { KeyringMoves.emplace_back(from, to); });
    if (TranslateApp)
        TranslateApp->TranslateForm(&editor);
    editor.setWindowModality(Qt::WindowModal);
    return editor.exec() == QDialog::Accepted;
}

void TPortwendSettings::AddClick() {
    TPortwendAdd editor(Controller->IPNumbers(), this);
    OfferSignIn(editor);
    editor.EditProfile(PWPortForwardItem(), false);
    if (RunEditor(editor))
        FWorkingProfiles->Add(std::make_unique<PWPortForwardItem>(editor.Profile()));
    RefreshProfileList();
}

void TPortwendSettings::EditClick() {
    const int selected = Form->ListBox->currentItem() ? Form->ListBox->currentRow() : -1;
    if (selected < 0)
        return;
    PWPortForwardItem &profile =
        selected == 0 ? FWorkingProfiles->DefaultProfile : *FWorkingProfiles->Item(selected - 1);
    TPortwendAdd editor(Controller->IPNumbers(), this);
    OfferSignIn(editor);
    editor.EditProfile(profile, selected == 0);
    if (RunEditor(editor))
        profile = editor.Profile();
    RefreshProfileList();
}

void TPortwendSettings::DeleteClick() {
    const int selected = Form->ListBox->currentRow();
    if (selected < 1)
        return;
    const TBMessageButton answer =
        TBMessageBox::Show({T("DeleteItemQ"), T("DeleteItemQTitle"), TBMessageButtons::YesNoCancel, TBMessageButton::No,
                            TBMessageIcon::Question, this});
    if (answer != TBMessageButton::Yes)
        return;
    FWorkingProfiles->Delete(selected - 1);
    RefreshProfileList();
}

// The default entry never moves, and no profile moves above it.
void TPortwendSettings::MoveClick(int step) {
    const int selected = Form->ListBox->currentRow();
    if (selected < 1)
        return;
    const bool moved = step < 0 ? FWorkingProfiles->MoveUp(selected - 1) : FWorkingProfiles->MoveDown(selected - 1);
    if (!moved)
        return;
    Form->ListBox->setCurrentRow(selected + step);
    RefreshProfileList();
}

void TPortwendSettings::ApplyDetectionRule() {
    const bool trace = Form->DetectionTraceroute->isChecked();
    for (QWidget *control :
         {static_cast<QWidget *>(Form->TracerouteDestination), static_cast<QWidget *>(Form->TracerouteTTL),
          static_cast<QWidget *>(Form->TracerouteTestButton)})
        control->setEnabled(trace && !TraceRunning);
}

void TPortwendSettings::ApplyLogFileRule() {
    Form->LogFileName->setEnabled(Form->WriteLogFile->isChecked());
    Form->BrowseButton->setEnabled(Form->WriteLogFile->isChecked());
}

// Turning the log file on with no name would write nowhere: the field gets the usual place, in sight.
void TPortwendSettings::OfferDefaultLogFile(bool on) {
    if (on && Form->LogFileName->text().trimmed().isEmpty())
        Form->LogFileName->setText(PWSettings::DefaultLogFileName());
}

void TPortwendSettings::BrowseClick() {
    const QString entered = PWLogFileName::From(Form->LogFileName->text()).Path;
    if (!entered.isEmpty())
        SaveDialog->selectFile(entered);
    else
        SaveDialog->setDirectory(PWSettings::StateFolder());
    if (SaveDialog->exec() == QDialog::Accepted && !SaveDialog->selectedFiles().isEmpty())
        Form->LogFileName->setText(QDir::toNativeSeparators(SaveDialog->selectedFiles().constFirst()));
}

// A language with a file switches at once, the open windows with it. Without one (the built-in
// English) nothing changes now; the choice still becomes the setting at OK.
void TPortwendSettings::LanguageComboChange(int index) {
    if (index < 0 || index >= LanguageNames.size() || !TranslateApp)
        return;
    if (TranslateApp->LoadLanguage(LanguageNames[index], false))
        Controller->TranslateAll();
}

void TPortwendSettings::SetTraceRunning(bool running) {
    TraceRunning = running;
    Form->OkButton->setEnabled(!running);
    Form->CancelButton->setEnabled(!running);
    ApplyDetectionRule();
    if (running)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TPortwendSettings::TracerouteTestClick() {
    const PWDetectionSources &sources = Controller->DetectionSources();
    QString reason;
    if (!sources.Prober || !sources.Prober(&reason)) {
        ShowMessage(T("TracerouteCannotRun") + QStringLiteral(": ") + reason, T("TracerouteTest"), true);
        return;
    }
    SetTraceRunning(true);
    QPointer<TPortwendSettings> alive(this);
    QStringList hops;
    PWIPNumbers tracer(QString(), sources);
    const QString destination = Form->TracerouteDestination->text().trimmed();
    bool unresolved = false;
    tracer.TraceRoute(hops, destination, Form->TracerouteTTL->value(), &unresolved);
    if (!alive)
        return;
    SetTraceRunning(false);
    if (unresolved)
        ShowMessage(T("TracerouteUnresolved") + QStringLiteral(": ") + destination, T("TracerouteTest"), true);
    else
        ShowMessage(hops.isEmpty() ? T("TracerouteNoHops") : hops.join(QLatin1Char('\n')), T("TracerouteTest"), false);
}

void TPortwendSettings::ShowMessage(const QString &text, const QString &caption, bool warning) {
    TBMessageBox::Show({text, caption, TBMessageButtons::Ok, TBMessageButton::Ok,
                        warning ? TBMessageIcon::Warning : TBMessageIcon::None, this});
}

QString TPortwendSettings::RangeRefusal() {
    for (const SpinRow &row : SpinRows) {
        QSpinBox *spin = (*Form).*row.Spin;
        if (row.Clamped || (row.Applies && !row.Applies(*Form)) || row.Range.Holds(spin->value()))
            continue;
        Form->PageControl->setCurrentWidget(Form->PageControl->widget(0));
        for (int page = 0; page < Form->PageControl->count(); ++page)
            if (Form->PageControl->widget(page)->isAncestorOf(spin))
                Form->PageControl->setCurrentIndex(page);
        spin->setFocus();
        return row.Range.Refusal(TBSpinRange::LabelText(*((*Form).*row.Label)), spin->value());
    }
    return QString();
}

// Only a log that is to be written needs a name that can be; a range refusal comes first.
QString TPortwendSettings::LogFileRefusal() {
    if (!Form->WriteLogFile->isChecked())
        return QString();
    const QString refusal = PWLogFileName::From(Form->LogFileName->text()).Refusal;
    if (!refusal.isEmpty()) {
        Form->PageControl->setCurrentWidget(Form->GeneralTabSheet);
        Form->LogFileName->setFocus();
    }
    return refusal;
}

// The controls into the live objects.
void TPortwendSettings::CopyBack() {
    PWSettings &settings = Controller->Settings();
    for (const SpinRow &row : SpinRows)
        row.Field(settings) = ((*Form).*row.Spin)->value();
    for (const CheckRow &row : CheckRows)
        row.Field(settings) = ((*Form).*row.Box)->isChecked();
    for (const TextRow &row : TextRows)
        row.Field(settings) = ((*Form).*row.Edit)->text();
    if (const PWLogFileName logFile = PWLogFileName::From(settings.LogFileName); logFile.Refusal.isEmpty())
        settings.LogFileName = logFile.Path;
    settings.TraceRouteDestination = settings.TraceRouteDestination.trimmed();
    settings.IPUpdateType = Form->DetectionNormal->isChecked() ? 0 : 1;
    settings.ProxySettings.UseProxy = Form->UseProxy->isChecked();
    QStringList ignored;
    for (int i = 0; i < Form->IgnoredIPsList->count(); ++i)
        if (Form->IgnoredIPsList->item(i)->checkState() == Qt::Checked)
            ignored << Form->IgnoredIPsList->item(i)->data(AddressRole).toString();
    Controller->IPNumbers()->IgnoreList = ignored;
    settings.Language = LanguageNames.value(Form->LanguageCombo->currentIndex(), settings.Language);
    Controller->PortForward()->Assign(*FWorkingProfiles);
}

// The edits take effect at once; the dialog closes when they are saved, which may wait for the
// keyring (a new keyring asks the user for its password first). Until then it cannot be closed.
void TPortwendSettings::accept() {
    if (Waiting() || !Controller)
        return;
    QString refusal = RangeRefusal();
    if (refusal.isEmpty())
        refusal = LogFileRefusal();
    if (!refusal.isEmpty()) {
        ShowMessage(refusal, T("Error"), true);
        return;
    }
    const QStringList signingIn = ProfileNames(*Controller->PortForward(), true);
    CopyBack();
    if (Keyring)
        ForgetDeletedSignIns(Keyring, Controller->StoreFile(), signingIn,
                             ProfileNames(*Controller->PortForward(), false));
    KeyringMoves.clear();
    Controller->ApplySettings();
    const QString autostartFailure = KeepSessionStart();
    SetSaving(true);
    Controller->SaveSettings(this, [this, autostartFailure](const QString &failure) {
        SetSaving(false);
        for (const QString &text : {failure, autostartFailure})
            if (!text.isEmpty())
                ShowMessage(text, T("Error"), true);
        QDialog::accept();
    });
}

// Written whenever it is on, so the entry names the settings file of this OK. Empty when it worked.
QString TPortwendSettings::KeepSessionStart() {
    const TBAutostart autostart = SessionStart(*Controller);
    const bool on = Form->StartWithSession->isChecked();
    if ((on || autostart.IsEnabled()) && !autostart.SetEnabled(on))
        return T("SettingsNotSaved") + QStringLiteral(": ") + autostart.EntryFile();
    return QString();
}

void TPortwendSettings::SetSaving(bool saving) {
    Saving = saving;
    Form->PageControl->setEnabled(!saving);
    Form->OkButton->setEnabled(!saving);
    Form->CancelButton->setEnabled(!saving);
    if (saving)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TPortwendSettings::reject() {
    if (Waiting())
        return;
    if (Keyring && !KeyringMoves.empty())
        MoveBack(std::make_shared<PWOAuthTokenStore>(Keyring, Controller->StoreFile()), std::move(KeyringMoves));
    KeyringMoves.clear();
    QDialog::reject();
}

void TPortwendSettings::closeEvent(QCloseEvent *event) {
    if (Waiting())
        event->ignore();
    else
        QDialog::closeEvent(event);
}
