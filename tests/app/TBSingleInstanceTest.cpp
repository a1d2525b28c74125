#include "TBSingleInstance.h"

#include "QtApp.h"
#include "TBWaitLoop.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

TEST(TBSingleInstance, SecondInstanceHandsItsCommandLineToTheFirst) {
    EnsureQtApp();
    QTemporaryDir folder;
    TBSingleInstance first(QStringLiteral("/store/a.reg"), folder.path());
    TBSingleInstance second(QStringLiteral("/store/a.reg"), folder.path());
    TBSingleInstance other(QStringLiteral("/store/b.reg"), folder.path());
    ASSERT_TRUE(first.TryBecomePrimary());
    EXPECT_FALSE(second.TryBecomePrimary());
    EXPECT_TRUE(other.TryBecomePrimary()) << "another settings file runs its own instance";

    QStringList received;
    QObject::connect(&first, &TBSingleInstance::InstanceRun, [&](const QStringList &arguments) { received = arguments; });
    auto handedOver = std::async(std::launch::async, [&] { return second.HandOver({"-U", "--store", "x y"}); });
    TBWaitForSignal(&first, &TBSingleInstance::InstanceRun, 5000);
    EXPECT_TRUE(handedOver.get());
    EXPECT_EQ(received, (QStringList{"-U", "--store", "x y"}));
}

TEST(TBSingleInstance, LeftoversOfACrashDoNotBlockTheNextStart) {
    EnsureQtApp();
    QTemporaryDir folder;
    QString socketPath;
    {
        TBSingleInstance crashed(QStringLiteral("/store/c.reg"), folder.path());
        ASSERT_TRUE(crashed.TryBecomePrimary());
        socketPath = crashed.ServerName();
    }
    // A dead owner's lock file: the recorded process id no longer exists.
    QFile lock(socketPath.chopped(QStringLiteral(".socket").size()) + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write("999999\nportwend\n\n");
    lock.close();
    QFile stale(socketPath);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    TBSingleInstance next(QStringLiteral("/store/c.reg"), folder.path());
    EXPECT_TRUE(next.TryBecomePrimary());
    TBSingleInstance duplicate(QStringLiteral("/store/c.reg"), folder.path());
    auto handedOver = std::async(std::launch::async, [&] { return duplicate.HandOver({}); });
    TBWaitForSignal(&next, &TBSingleInstance::InstanceRun, 5000);
    EXPECT_TRUE(handedOver.get()) << "the new primary listens despite the stale socket file";
}
