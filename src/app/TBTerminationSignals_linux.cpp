/*
 * Turns the three stop signals into TerminationRequested through a socket pair. The handler only
 * writes one byte to one end, and a QSocketNotifier on the other end wakes the main thread's event
 * loop, which drains the bytes and emits. The pair is file-scope so that the handler can reach it.
 */
#include "TBTerminationSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Ctrl+C, a service manager's stop, and the terminal going away.
const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};
int SignalPipe[2] = {-1, -1};

// Only write is called here, since little else may run inside a signal handler; when the
// nonblocking socket is full, the byte is dropped, but unread bytes are still waiting.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(SignalPipe[1], &byte, 1);
}
} // namespace

TBTerminationSignals::TBTerminationSignals(QObject *parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, SignalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Reads until the nonblocking socket is empty, so signals that arrive before the loop runs
        // give a single emit.
        while (::read(SignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        emit TerminationRequested();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : StopSignals)
        sigaction(signal, &action, nullptr);
}

TBTerminationSignals::~TBTerminationSignals() {
    for (const int signal : StopSignals)
        std::signal(signal, SIG_DFL);
    ::close(SignalPipe[0]);
    ::close(SignalPipe[1]);
    SignalPipe[0] = SignalPipe[1] = -1;
}
