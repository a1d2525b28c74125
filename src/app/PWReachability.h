#pragma once
#include "PWServerCheck.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <memory>
#include <optional>

// Whether the active profile's server can be reached from the network the computer is on now,
// found out in the background (see PWServerCheck) so that neither mail nor the desktop waits for it.
// One check runs at a time; asking for another server while one runs cancels it and checks the
// newest; asking again for the server being checked lets the running check answer. Main thread only.
class PWReachability : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds DefaultLimit{15};

    explicit PWReachability(std::chrono::milliseconds limit = DefaultLimit, QObject *parent = nullptr);
    // Cancels a running check and waits for its thread, which ends at once when cancelled.
    ~PWReachability() override;

    // Checks target (an empty host: nothing to check, and nothing is shown).
    void Check(const PWServerTarget &target);
    // A delivery through target ended: one whose server spoke clears a failed answer for it (Checked
    // is sent); one that could not reach the server has it checked again, at most once a minute.
    void DeliveryEnded(const PWServerTarget &target, bool reached);
    bool Checking() const { return bool(Worker); }
    const PWServerTarget &Target() const { return Wanted; }
    // The answer for Target(), once it came.
    const std::optional<PWServerCheckResult> &Result() const { return Answer; }
    // The state in the user's language: "checking...", "reachable", "port 587 blocked on this
    // network? (connection refused)"; empty without a server.
    QString Text() const;
    // The last check found the server unreachable or refused a secure connection.
    bool Failed() const { return Answer && Answer->Result != PWServerCheckResult::Outcome::Reachable; }

signals:
    // Result() holds a new answer for Target().
    void Checked();

private:
    void StartWorker();
    void WorkerDone(const PWServerCheckResult &answer);
    QString FailureText() const;
    QString BlockedReason() const;

    std::chrono::milliseconds Limit;
    PWServerTarget Wanted;
    PWServerTarget Running; // the target of the check on Worker
    std::optional<PWServerCheckResult> Answer;
    std::shared_ptr<PWServerCheck> RunningCheck;
    std::unique_ptr<QThread> Worker;
    QElapsedTimer LastStart; // when the last check began
};
