// Work dispatched to the main thread from threads Qt did not start, while the application runs.
// Run under ThreadSanitizer too: the work's captures must pass between threads visibly.

#include "TKViewTestSupport.h"

#include "TKMainQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(TKMainQueueThreadingTest, WorkFromOtherThreadsRunsOnTheMainThreadInOrder)
{
    tkview::ensureApplication();
    constexpr int kThreads = 4;
    constexpr int kItems = 500;
    // Written by the work on the main thread only.
    std::map<int, std::vector<int>> received;
    int offMainThread = 0;
    std::vector<int> seenAsMain(kThreads, 1);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            seenAsMain[t] = TKMainQueue::isMainThread();
            for (int i = 0; i < kItems; ++i) {
                // A capture made on this thread and read on the main thread.
                auto payload = std::make_shared<std::vector<int>>(3, i);
                TKMainQueue::dispatch([&, t, payload] {
                    if (!TKMainQueue::isMainThread())
                        ++offMainThread;
                    received[t].push_back(payload->at(2));
                });
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(tkview::processUntil([&] {
        size_t total = 0;
        for (const auto& [t, items] : received)
            total += items.size();
        return total == kThreads * kItems;
    }));

    EXPECT_EQ(offMainThread, 0);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_FALSE(seenAsMain[t]) << t;
        std::vector<int> expected(kItems);
        for (int i = 0; i < kItems; ++i)
            expected[i] = i;
        EXPECT_EQ(received[t], expected) << t;
    }
    EXPECT_TRUE(TKMainQueue::isMainThread());

    // From the main thread itself, and synchronously from another thread.
    bool ranHere = false;
    TKMainQueue::dispatch([&] { ranHere = TKMainQueue::isMainThread(); });
    ASSERT_TRUE(tkview::processUntil([&] { return ranHere; }));
    bool ranSync = false;
    std::thread waiting([&] { TKMainQueue::dispatchSync([&] { ranSync = TKMainQueue::isMainThread(); }); });
    ASSERT_TRUE(tkview::processUntil([&] { return ranSync; }));
    waiting.join();
}

// The main thread and another thread dispatch at the same time: both posts reach the main
// thread's event list in an order the race detector can see.
TEST(TKMainQueueThreadingTest, MainThreadAndAnotherThreadDispatchAtOnce)
{
    tkview::ensureApplication();
    constexpr int kItems = 400;
    int fromMain = 0;
    int fromOther = 0;
    std::atomic<bool> go = false;
    std::thread other([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kItems; ++i)
            TKMainQueue::dispatch([&] { ++fromOther; });
    });
    go = true;
    for (int i = 0; i < kItems; ++i)
        TKMainQueue::dispatch([&] { ++fromMain; });
    other.join();
    ASSERT_TRUE(tkview::processUntil([&] { return fromMain == kItems && fromOther == kItems; }));
}

// Work dispatched on the main thread runs in its place among the main thread's queued calls,
// also while a wake-up for other threads' work is pending.
TEST(TKMainQueueThreadingTest, MainThreadWorkKeepsItsPlaceAmongQueuedCalls)
{
    tkview::ensureApplication();
    std::vector<int> order;
    std::thread([&] { TKMainQueue::dispatch([&] { order.push_back(0); }); }).join();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { order.push_back(1); }, Qt::QueuedConnection);
    TKMainQueue::dispatch([&] { order.push_back(2); });
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { order.push_back(3); }, Qt::QueuedConnection);
    ASSERT_TRUE(tkview::processUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

} // namespace
