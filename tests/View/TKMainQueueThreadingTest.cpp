// Work dispatched to the main thread from threads Qt did not start, while the application runs.
// Run under ThreadSanitizer too: the work's captures must pass between threads visibly.

#include "TKViewTestSupport.h"

#include "TKMainQueue.h"

#include <QThread>

#include <gtest/gtest.h>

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

} // namespace
