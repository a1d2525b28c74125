#pragma once
#include <QObject>

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the main thread, so a terminal, its closing or a
// service manager stops the program through its normal shutdown. One instance per process.
class TBTerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TBTerminationSignals(QObject *parent = nullptr);
    ~TBTerminationSignals() override;

signals:
    void TerminationRequested();
};
