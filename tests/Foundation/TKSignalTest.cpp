/*
 * Checks how callbacks, queued work and ids behave across lifetimes and threads. Connection
 * handles decide how long a subscriber is called, and a property reports changes through such a
 * signal. Without an application, main-queue work waits until it is run by hand.
 */
#include "TKMainQueue.h"
#include "TKSignal.h"
#include "TKUUID.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(TKSignal, CallsSubscribersInOrderUntilDisconnected)
{
    TKSignal<int> signal;
    std::vector<int> log;
    auto first = signal.connect([&](int v) { log.push_back(v); });
    {
        // This handle's destructor ends the subscription, so only emit(1) reaches both
        // subscribers, logging 1 and 10.
        auto second = signal.connect([&](int v) { log.push_back(v * 10); });
        signal.emit(1);
    }
    signal.emit(2);
    first.disconnect();
    signal.emit(3);
    EXPECT_EQ(log, (std::vector<int>{1, 10, 2}));
    EXPECT_FALSE(signal.hasSubscribers());
}

TEST(TKSignal, ConnectionOutlivingSignalIsHarmless)
{
    TKSignalConnection connection;
    {
        TKSignal<> signal;
        connection = signal.connect([] {});
    }
    connection.disconnect();
    EXPECT_FALSE(connection.isConnected());
}

// How many calls get through depends on timing, so only the upper limit of 8 * 2000 = 16000 is
// checked.
TEST(TKSignal, EmitAndDisconnectFromManyThreads)
{
    TKSignal<int> signal;
    std::atomic<int> total{0};
    std::vector<TKSignalConnection> connections;
    for (int i = 0; i < 8; ++i)
        connections.push_back(signal.connect([&](int v) { total += v; }));
    std::thread emitter([&] {
        for (int i = 0; i < 2000; ++i)
            signal.emit(1);
    });
    for (auto& c : connections)
        c.disconnect();
    emitter.join();
    signal.emit(1);
    EXPECT_LE(total.load(), 8 * 2000);
}

TEST(TKProperty, PublishesOnlyChanges)
{
    TKProperty<int> property(1);
    std::vector<int> seen;
    auto c = property.changed.connect([&](int v) { seen.push_back(v); });
    // Setting the value it already holds returns false and emits nothing.
    EXPECT_FALSE(property.set(1));
    EXPECT_TRUE(property.set(2));
    EXPECT_EQ(property.get(), 2);
    EXPECT_EQ(seen, (std::vector<int>{2}));
}

TEST(TKMainQueue, WorkWithoutApplicationWaitsForRunPending)
{
    int ran = 0;
    TKMainQueue::dispatch([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    // Runs the waiting work on the calling thread and returns how many entries ran.
    EXPECT_EQ(TKMainQueue::runPending(), 1);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(TKMainQueue::isMainThread());
}

TEST(TKUUID, UpperCaseVersion4AndUnique)
{
    // The 4 is the version digit, and [89AB] holds the variant bits.
    const QRegularExpression form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        const QString id = TKNewUUIDString();
        ASSERT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000);
    QString fromOtherThread;
    // A per-thread generator that started from a fixed state would repeat an id here.
    std::thread([&] { fromOtherThread = TKNewUUIDString(); }).join();
    EXPECT_FALSE(seen.contains(fromOtherThread));
}

} // namespace
