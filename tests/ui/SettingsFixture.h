/*
 * A fixture that drives the real TPortwendSettings over a running ControllerFixture. Every message
 * box goes through an answerer, which records the request in Boxes and returns Answer. OnNextModal
 * lets a test act on a modal dialog from inside that dialog's exec. Child and Click find controls
 * by object name. AddLiveProfile and LiveNames work directly on the controller's profile list.
 */
#pragma once
// The real settings dialog over a real controller, message boxes answered by the test.
#include "PWPortForward.h"
#include "QtWidgetsApp.h"
#include "TBMessageBox.h"
#include "TPortwendSettings.h"
#include "TestController.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <vector>

// Runs act on the next modal dialog, from inside its own event loop (as a user would answer it).
inline void OnNextModal(std::function<void(QDialog &)> act) {
    // The timer is parented to the application, so it outlives this call. It polls every 5 ms. A
    // modal exec runs its own event loop, which still delivers timers, so act runs while the
    // dialog is open. Call this before whatever opens the dialog, because that call only returns
    // once the dialog has closed.
    auto *poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            // The timer is stopped and queued for deletion before act runs, so a dialog that act
            // leaves open, or a new one it opens, does not trigger it again.
            poll->stop();
            poll->deleteLater();
            act(*dialog);
        }
    });
    poll->start(5);
}

template <class T> T &Child(const QObject &parent, const char *name) {
    T *child = parent.findChild<T *>(QLatin1String(name));
    // Fails with the missing object's name rather than dereferencing a null pointer.
    if (!child)
        throw std::runtime_error(std::string("no child ") + name);
    return *child;
}

inline void Click(const QObject &parent, const char *button) {
    Child<QPushButton>(parent, button).click();
}

class SettingsFixture : public ControllerFixture {
protected:
    std::vector<TBMessageRequest> Boxes;
    TBMessageButton Answer = TBMessageButton::Yes;

    void SetUp() override {
        EnsureQtWidgetsApp();
        TBMessageBox::SetAnswerer([this](const TBMessageRequest &request) {
            Boxes.push_back(request);
            // Boxes with only an OK button are answered Ok; every other box gets Answer, which is
            // Yes unless a test changes it.
            return request.Buttons == TBMessageButtons::Ok ? TBMessageButton::Ok : Answer;
        });
    }
    void TearDown() override {
        // Clears the answerer, so no later box calls back into this fixture once it is destroyed.
        TBMessageBox::SetAnswerer({});
        ControllerFixture::TearDown();
    }

    void AddLiveProfile(const QString &name, const QString &ip = QStringLiteral("10.0.0.0")) {
        auto profile = std::make_unique<PWPortForwardItem>();
        profile->Name = name;
        // For example, "Office" gives the server "office.example.org".
        profile->Server = name.toLower() + QStringLiteral(".example.org");
        profile->IP = ip;
        profile->Mask = QStringLiteral("255.0.0.0");
        Controller->PortForward()->Add(std::move(profile));
    }

    QStringList LiveNames() const {
        QStringList names;
        for (int i = 0; i < Controller->PortForward()->Count(); ++i)
            names << Controller->PortForward()->Item(i)->Name;
        return names;
    }
};
