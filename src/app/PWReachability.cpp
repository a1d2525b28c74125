/*
 * Runs one server check at a time on its own QThread and keeps the answer for the target last
 * asked for. Check records the wanted target and either starts a worker or cancels one busy with
 * another target. WorkerDone, reached through the thread's finished signal, restarts with the
 * newest target when the run was cancelled or stale; otherwise it stores the answer and emits
 * Checked. DeliveryEnded feeds mail outcomes back in. Text, FailureText and BlockedReason turn the
 * stored answer into translated status words.
 */
#include "PWReachability.h"

#include "PWOutsideText.h"
#include "TBTranslateApp.h"

#include <exception>

namespace {
using Outcome = PWServerCheckResult::Outcome;
// What of a server's or system's words the check's text carries.
const std::size_t DetailLimit = 200;
// How often a failed delivery may have its server checked again.
const qint64 RecheckAfterFailureMs = 60 * 1000;

QString T(const char *key) {
    return Translate(QLatin1String(key));
}
} // namespace

PWReachability::PWReachability(std::chrono::milliseconds limit, QObject *parent) : QObject(parent), Limit(limit) {}

// A QThread destroyed while still running is fatal in Qt, so the check is cancelled first and the
// thread joined.
PWReachability::~PWReachability() {
    if (!Worker)
        return;
    RunningCheck->Cancel();
    Worker->wait();
}

void PWReachability::Check(const PWServerTarget &target) {
    Wanted = target;
    // Any earlier answer is dropped even when the same target is asked for again, so Text shows
    // only the checking state until a fresh answer comes.
    Answer.reset();
    if (Worker) {
        if (!(Running == Wanted))
            RunningCheck->Cancel(); // its end starts the check of the newest target
        return;
    }
    if (!Wanted.Host.empty())
        StartWorker();
}

void PWReachability::DeliveryEnded(const PWServerTarget &target, bool reached) {
    // Only the wanted target counts, and never while a check runs, since that check's answer will
    // replace Answer anyway.
    if (!(target == Wanted) || Worker)
        return;
    if (reached) {
        if (!Failed())
            return;
        Answer = PWServerCheckResult{Outcome::Reachable, "", {}};
        emit Checked();
        return;
    }
    // LastStart is invalid before the first check; a failure within 60000 ms of the last start is
    // ignored.
    if (!LastStart.isValid() || LastStart.elapsed() >= RecheckAfterFailureMs)
        Check(target);
}

void PWReachability::StartWorker() {
    try {
        RunningCheck = std::make_shared<PWServerCheck>(Wanted, Limit);
    } catch (const std::exception &) {
        return; // no descriptor for the cancel signal: there is no check to show this time
    }
    Running = Wanted;
    LastStart.start();
    auto answer = std::make_shared<PWServerCheckResult>();
    // The lambda holds its own shared copies of the check and the answer slot, so both stay alive
    // after WorkerDone resets RunningCheck.
    Worker.reset(QThread::create([check = RunningCheck, answer] {
        try {
            *answer = check->Run();
        } catch (const std::exception &failure) {
            // Out of memory or descriptors: this computer could not reach the server either.
            *answer = {PWServerCheckResult::Outcome::PortUnreachable, "", failure.what()};
        }
    }));
    // finished is emitted on the worker thread and this is the receiver context, so the call is
    // queued and WorkerDone runs on this object's thread.
    connect(Worker.get(), &QThread::finished, this, [this, answer] { WorkerDone(*answer); });
    Worker->start();
}

void PWReachability::WorkerDone(const PWServerCheckResult &answer) {
    Worker->wait(); // finished is sent just before the thread really ends
    Worker.reset();
    RunningCheck.reset();
    if (answer.Result == Outcome::Cancelled || !(Running == Wanted)) {
        if (!Wanted.Host.empty())
            StartWorker();
        return;
    }
    Answer = answer;
    emit Checked();
}

QString PWReachability::Text() const {
    if (Wanted.Host.empty())
        return QString();
    if (!Answer)
        return Checking() ? T("ServerChecking") : QString();
    if (Answer->Result == Outcome::Reachable)
        return Wanted.Security == PWUpstreamSecurity::Relay ? T("ServerReachable") : T("ServerReachableSecure");
    return FailureText();
}

QString PWReachability::FailureText() const {
    if (Answer->PortBlocked())
        return T("ServerPortBlocked").arg(Wanted.Port) + QStringLiteral(" (") + BlockedReason() + QLatin1Char(')');
    if (Answer->Result == Outcome::NameNotFound)
        return T("ServerNameNotFound");
    QString text = T("SecureLinkFailed") + QStringLiteral(": ") + T(Answer->Key);
    if (!Answer->Detail.empty())
        text += QStringLiteral(": ") + QString::fromStdString(PWOutsideText::ForLog(Answer->Detail, DetailLimit));
    return text;
}

QString PWReachability::BlockedReason() const {
    switch (Answer->Result) {
    case Outcome::PortRefused:
        return T("ServerPortRefused");
    case Outcome::PortSilent:
        // The limit is shown in whole seconds, for example 15000 ms shows as 15.
        return T("ServerPortSilent").arg(std::chrono::duration_cast<std::chrono::seconds>(Limit).count());
    default:
        return T("ServerPortUnreachable");
    }
}
