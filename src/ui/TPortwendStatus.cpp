#include "TPortwendStatus.h"

#include "PWEventLog.h"
#include "PWIPNumbers.h"
#include "PWLogGridModel.h"
#include "PWPortForward.h"
#include "PWSettings.h"
#include "PWStatusUpdate.h"
#include "PWWorkgroupBackend.h"
#include "TBTranslateApp.h"
#include "ui_TPortwendStatus.h"

#include "TBMnemonics.h"

#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QThread>

namespace {
QString T(const char *key) {
    return Translate(QLatin1String(key));
}
} // namespace

TPortwendStatus::TPortwendStatus(PWStatusSources sources, QWidget *parent)
    : QDialog(parent), Form(std::make_unique<Ui::PortwendStatus>()), Sources(std::move(sources)) {
    Form->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    LogGrid = new PWLogGridModel(Sources.Log, this);
    Form->Logg->setModel(LogGrid);
    Form->Logg->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Form->Logg->verticalHeader()->setDefaultSectionSize(Form->Logg->fontMetrics().height() + 4);
    for (QLineEdit *field :
         {Form->LocalIP, Form->ExternalIP, Form->Network, Form->SelectedServer, Form->ServerCheck, Form->Workgroup})
        field->setText(T("Updating"));
    Form->ListenError->hide();
    connect(Form->ForceCheck, &QPushButton::clicked, this, &TPortwendStatus::ForceCheckClick);
    connect(Form->OpenLogFile, &QPushButton::clicked, this, &TPortwendStatus::OpenLogFileClick);
    connect(Form->CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    FUpdateTimer.setObjectName(QStringLiteral("UpdateTimer"));
    FUpdateTimer.setInterval(UpdateIntervalMs);
    connect(&FUpdateTimer, &QTimer::timeout, this, &TPortwendStatus::UpdateTimerTimer);
    if (TranslateApp)
        TranslateApp->TranslateForm(this);
    NameTheGrid();
    UpdateTimerTimer(); // the fields are filled before the window is first shown
    FUpdateTimer.start();
}

TPortwendStatus::~TPortwendStatus() {
    if (WorkgroupQuery)
        WorkgroupQuery->wait(); // it writes into this window's Answer
}

void TPortwendStatus::UpdateTimerTimer() {
    if (!Sources.IPNumbers || !Sources.PortForward)
        return;
    ShowText(Form->LocalIP, Sources.IPNumbers->InternalIP);
    ShowText(Form->ExternalIP, Sources.IPNumbers->ExternalIP);
    ShowText(Form->Network, NetworkText(Sources.IPNumbers->Facts));
    ShowText(Form->SelectedServer, Sources.PortForward->SelectedServerText());
    ShowText(Form->ServerCheck, Sources.StatusUpdate ? Sources.StatusUpdate->ServerCheckText() : QString());
    ShowText(Form->LastDelivery, Sources.StatusUpdate ? Sources.StatusUpdate->LastDeliveryText() : QString());
    ShowText(Form->SignIn, Sources.StatusUpdate ? Sources.StatusUpdate->SignInText() : QString());
    StartWorkgroupQuery();
    UpdateListening();
    UpdateLogFile();
    UpdateLog();
    Form->ForceCheck->setEnabled(!Sources.StatusUpdate || !Sources.StatusUpdate->UpdateBusy);
}

// What the network is known by, as far as it tells: "Wi-Fi: Office, Gateway: 02:42:ac:11:00:07"; empty
// (shown as n/a) when it tells nothing.
QString TPortwendStatus::NetworkText(const PWNetworkFacts &facts) {
    QStringList parts;
    const std::pair<const char *, const QString *> rows[] = {
        {"WiFiName", &facts.WiFi}, {"GatewayAddress", &facts.Gateway}, {"NetworkDomain", &facts.DNSDomain}};
    for (const auto &[key, value] : rows)
        if (!value->isEmpty())
            parts << T(key) + QStringLiteral(": ") + *value;
    return parts.join(QStringLiteral(", "));
}

// Written only when the text changes, so a selection the user made survives the refresh.
void TPortwendStatus::ShowText(QLineEdit *field, const QString &text) {
    const QString shown = text.isEmpty() ? T("na") : text;
    if (field->text() != shown)
        field->setText(shown);
}

void TPortwendStatus::StartWorkgroupQuery() {
    if (WorkgroupQuery)
        return; // the last one has not answered yet
    PWWorkgroupBackend *backend = Sources.Workgroups ? Sources.Workgroups : &PWWorkgroupBackend::Global();
    WorkgroupAnswer *answer = &Answer;
    WorkgroupQuery.reset(QThread::create([backend, answer] {
        QString name;
        answer->Succeeded = backend->QueryWorkgroup(name);
        answer->Name = answer->Succeeded ? name : QString();
    }));
    connect(WorkgroupQuery.get(), &QThread::finished, this, &TPortwendStatus::WorkgroupQueryDone);
    WorkgroupQuery->start();
}

void TPortwendStatus::WorkgroupQueryDone() {
    WorkgroupQuery->wait(); // finished is sent just before the thread really ends
    WorkgroupQuery.reset();
    // An empty name is what the computer's settings hold, and is shown as such.
    const QString shown = Answer.Succeeded ? Answer.Name : T("na");
    if (Form->Workgroup->text() != shown)
        Form->Workgroup->setText(shown);
}

void TPortwendStatus::UpdateListening() {
    const PWRelayListener *listener = Sources.PortForward->Listener();
    const bool listening = listener && listener->IsRunning();
    int port = listening ? listener->BoundPort() : (Sources.Settings ? Sources.Settings->Port : 0);
    const QString text =
        (listening ? T("RelayListening") : T("RelayNotListening")) + QLatin1Char(' ') + QString::number(port);
    if (Form->Listening->text() != text)
        Form->Listening->setText(text);
    const QString reason = listening ? QString() : Sources.PortForward->ListenError();
    if (Form->ListenError->text() != reason)
        Form->ListenError->setText(reason);
    Form->ListenError->setVisible(!reason.isEmpty());
}

QString TPortwendStatus::LogFilePath() const {
    if (!Sources.Log || !Sources.Settings || !Sources.Settings->WriteLogFile)
        return QString(); // with no name the log writes its default file
    return Sources.Log->ResolvedFileName();
}

void TPortwendStatus::UpdateLogFile() {
    const QString path = LogFilePath();
    Form->OpenLogFile->setVisible(!path.isEmpty());
    Form->OpenLogFile->setEnabled(!path.isEmpty() && QFileInfo::exists(path));
    Form->OpenLogFile->setToolTip(path);
}

// New lines show at the bottom; the grid follows them while it is scrolled to the end, and leaves
// alone a user who scrolled up to read.
void TPortwendStatus::UpdateLog() {
    QScrollBar *bar = Form->Logg->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    if (LogGrid->Refresh() && atEnd)
        Form->Logg->scrollToBottom();
}

// A table view takes no name from a buddy label: screen readers get the label's text from here.
void TPortwendStatus::NameTheGrid() {
    Form->Logg->setAccessibleName(TBMnemonics::Plain(Form->LogLabel->text()));
}

void TPortwendStatus::ForceCheckClick() {
    emit ForceCheckRequested();
}

void TPortwendStatus::OpenLogFileClick() {
    const QString path = LogFilePath();
    if (!path.isEmpty() && Sources.ShellOpen)
        Sources.ShellOpen(path);
}

void TPortwendStatus::changeEvent(QEvent *event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The texts derived from message keys ("n/a", the relay's state) follow the new language.
        for (QLineEdit *field :
             {Form->LocalIP, Form->ExternalIP, Form->Network, Form->SelectedServer, Form->ServerCheck, Form->Workgroup})
            field->clear();
        Form->Listening->clear();
        TBMnemonics::Assign(this);
        NameTheGrid();
        UpdateTimerTimer();
    }
}
