/*
 * Every Read, Write and Remove only queues a Question holding the work and the reply; Entries stay
 * untouched until the test calls AnswerNext, which handles questions oldest first. Waiting tells
 * how many are queued, and AnswerNext must be called only while it is nonzero. The work of a
 * question always runs, so Entries change even when the reply is then dropped.
 */
#pragma once
// A keyring that answers only when the test says so, as a desktop keyring waiting for the user would.
#include "PWKeyring.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <vector>

class FakeKeyring final : public PWKeyring {
public:
    std::map<QString, QString> Entries;

    void Read(const QString &key, QObject *context, Reply reply) override {
        // The key is captured by value because the work runs later, after the caller's string may
        // be gone.
        Ask(context, std::move(reply), [this, key](QString &password) {
            const auto found = Entries.find(key);
            if (found == Entries.end())
                return Answer::NotFound;
            password = found->second;
            return Answer::Done;
        });
    }
    void Write(const QString &key, const QString &password, QObject *context, Reply reply) override {
        Ask(context, std::move(reply), [this, key, password](QString &) {
            Entries[key] = password;
            return Answer::Done;
        });
    }
    void Remove(const QString &key, QObject *context, Reply reply) override {
        Ask(context, std::move(reply), [this, key](QString &) {
            Entries.erase(key);
            return Answer::Done;
        });
    }

    size_t Waiting() const { return Pending.size(); }
    // Answers the oldest question; its asker may have gone meanwhile.
    void AnswerNext() {
        Question question = std::move(Pending.front());
        Pending.erase(Pending.begin());
        QString password;
        const Answer answer = question.Work(password);
        // Guarded separates "no context given" (reply always delivered) from "context given and
        // since destroyed" (QPointer now null, reply skipped while the work has already run).
        if (question.Guarded && !question.Context)
            return;
        question.Answerer(answer, password);
    }

private:
    struct Question {
        QPointer<QObject> Context;
        bool Guarded;
        PWKeyring::Reply Answerer;
        std::function<Answer(QString &)> Work;
    };
    std::vector<Question> Pending;

    void Ask(QObject *context, Reply reply, std::function<Answer(QString &)> work) {
        Pending.push_back({context, context != nullptr, std::move(reply), std::move(work)});
    }
};
