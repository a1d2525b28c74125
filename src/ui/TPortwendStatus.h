#pragma once
#include "PWNetworkFacts.h"

#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class PWEventLog;
class PWIPNumbers;
class PWLogGridModel;
class PWPortForward;
class PWSettings;
class PWStatusUpdate;
class PWWorkgroupBackend;
class QLineEdit;
class QThread;
namespace Ui {
class PortwendStatus;
}

// What the status window reads. It only reads: the one thing it changes, a forced check, it asks for
// through ForceCheckRequested. Every pointer may be null (that part then shows nothing new).
struct PWStatusSources {
    const PWIPNumbers *IPNumbers = nullptr;
    const PWPortForward *PortForward = nullptr; // selected server, relay listener and why it does not listen
    const PWEventLog *Log = nullptr;
    const PWSettings *Settings = nullptr;               // the configured listening port and log file
    const PWStatusUpdate *StatusUpdate = nullptr;       // a check running now
    PWWorkgroupBackend *Workgroups = nullptr;           // null: the program's backend
    std::function<bool(const QString &path)> ShellOpen; // opens the log file on the desktop
};

// The status window: the detected addresses, the selected server and whether it can be reached, the
// workgroup, whether the relay listens, and the event log, refreshed once a second while it is open.
//
// A refresh never waits: the workgroup is read on a worker thread and filled in when it answers, and
// no second query starts while one runs, so a slow answer neither freezes the desktop nor piles up
// work. UI thread only.
class TPortwendStatus : public QDialog {
    Q_OBJECT
public:
    static constexpr int UpdateIntervalMs = 1000;

    explicit TPortwendStatus(PWStatusSources sources, QWidget *parent = nullptr);
    ~TPortwendStatus() override;

    // Refreshes every field (the 1 s timer's work).
    void UpdateTimerTimer();
    bool WorkgroupQueryRunning() const { return bool(WorkgroupQuery); }
    PWLogGridModel &LogModel() const { return *LogGrid; }
    QTimer &UpdateTimer() { return FUpdateTimer; }

signals:
    // The Force Check button: the same forced check as the tray menu's.
    void ForceCheckRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void ShowText(QLineEdit *field, const QString &text);
    static QString NetworkText(const PWNetworkFacts &facts);
    void StartWorkgroupQuery();
    void WorkgroupQueryDone();
    void UpdateListening();
    void UpdateLogFile();
    void UpdateLog();
    void NameTheGrid();
    void ForceCheckClick();
    void OpenLogFileClick();
    QString LogFilePath() const;

    std::unique_ptr<Ui::PortwendStatus> Form;
    PWStatusSources Sources;
    PWLogGridModel *LogGrid;
    QTimer FUpdateTimer;
    // The worker writes Answer while it runs; the window reads it once the worker has finished.
    struct WorkgroupAnswer {
        bool Succeeded = false;
        QString Name;
    };
    std::unique_ptr<QThread> WorkgroupQuery;
    WorkgroupAnswer Answer;
};
