#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

inline constexpr int NetworkChangeSettleMs = 150;       // quiet time that ends a burst of changes
inline constexpr int NetworkChangeLongestDelayMs = 400; // a change is reported this soon at the latest

class PWNetworkFactsSource;

// Notices changes of the IPv4 addresses and routes, and of the links' state and carrier, as the system
// makes them (netlink on Linux), and reports each burst of them once, shortly after it (a new address
// brings its routes along, a DHCP renewal several changes). A cable pulled or a Wi-Fi link lost changes
// no address at first: only the link's messages tell. The periodic check stays: this only makes a
// change noticed sooner.
// Created on the thread whose event loop serves it (the main thread); watches the network namespace
// that thread is in at construction.
class PWNetworkChangeWatcher : public QObject {
    Q_OBJECT
public:
    explicit PWNetworkChangeWatcher(QObject *parent = nullptr);
    ~PWNetworkChangeWatcher() override;

    // False when the system refused the watch; the periodic check then works alone.
    bool IsWatching() const { return Socket >= 0; }
    // The facts' own change reports (roaming to another access point) count as changes too.
    void WatchFacts(PWNetworkFactsSource *facts);

signals:
    // One per burst of address or route changes, NetworkChangeSettleMs after its last change (at most
    // NetworkChangeLongestDelayMs after its first).
    void NetworkChanged();

private:
    void SocketReadable();
    void NoteChange();

    // Platform part (_linux.cpp).
    bool OpenSocket();
    bool DrainSocket(); // reads everything pending; true when a change was among it
    void CloseSocket();

    int Socket = -1;
    QSocketNotifier *Notifier = nullptr;
    QTimer SettleTimer;
    QElapsedTimer BurstAge;
};
