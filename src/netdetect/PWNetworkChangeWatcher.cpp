#include "PWNetworkChangeWatcher.h"

#include "PWNetworkFactsSource.h"

#include <QSocketNotifier>

PWNetworkChangeWatcher::PWNetworkChangeWatcher(QObject *parent) : QObject(parent) {
    SettleTimer.setSingleShot(true);
    connect(&SettleTimer, &QTimer::timeout, this, &PWNetworkChangeWatcher::NetworkChanged);
    if (!OpenSocket())
        return;
    Notifier = new QSocketNotifier(qintptr(Socket), QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, &PWNetworkChangeWatcher::SocketReadable);
}

PWNetworkChangeWatcher::~PWNetworkChangeWatcher() {
    delete Notifier;
    CloseSocket();
}

void PWNetworkChangeWatcher::WatchFacts(PWNetworkFactsSource *facts) {
    if (facts)
        connect(facts, &PWNetworkFactsSource::Changed, this, &PWNetworkChangeWatcher::NoteChange);
}

void PWNetworkChangeWatcher::SocketReadable() {
    if (DrainSocket())
        NoteChange();
}

// Each change restarts the quiet time, unless that would push the report past the longest delay
// counted from the burst's first change: a network that keeps changing is still reported.
void PWNetworkChangeWatcher::NoteChange() {
    if (!SettleTimer.isActive()) {
        BurstAge.start();
        SettleTimer.start(NetworkChangeSettleMs);
        return;
    }
    if (BurstAge.elapsed() + NetworkChangeSettleMs <= NetworkChangeLongestDelayMs)
        SettleTimer.start(NetworkChangeSettleMs);
}
