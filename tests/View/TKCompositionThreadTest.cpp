#include "TKViewTestSupport.h"

#include "TKCompositionThread.h"

#include <pthread.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>

using namespace tkview;

namespace {

// A gate a task on the thread waits at until the test opens it.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_condition.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_open = false;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(TKCompositionThreadTest, RunsTasksInOrderOnItsOwnThreadWithALargeStack)
{
    TKCompositionThread thread(QStringLiteral("teskComposer:test:compositionRenderingThread"));
    EXPECT_FALSE(thread.isRunning());
    EXPECT_FALSE(thread.post([] {})) << "a thread that has not started takes no task";
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.start()) << "starting a running thread is harmless";

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> ids;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(thread.post([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            ids.push_back(std::this_thread::get_id());
        }));
    size_t stackSize = 0;
    ASSERT_TRUE(thread.postAndWait([&] {
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stackSize);
        pthread_attr_destroy(&attributes);
        EXPECT_TRUE(thread.isCurrentThread());
    }));
    EXPECT_GE(stackSize, TKCompositionThread::kStackSize);
    EXPECT_FALSE(thread.isCurrentThread());

    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    ASSERT_TRUE(thread.threadId());
    for (const std::thread::id& id : ids)
        EXPECT_EQ(id, *thread.threadId());
    EXPECT_NE(*thread.threadId(), std::this_thread::get_id());
}

// Ticks fall on absolute deadlines: by any moment, no more ticks than whole intervals since the
// start, however long each tick takes; a slow tick skips deadlines instead of causing a burst.
TEST(TKCompositionThreadTest, TimerTicksOnAbsoluteDeadlinesWithoutBursts)
{
    struct Case {
        const char* name;
        double interval;
        std::chrono::milliseconds tickDuration;
    };
    const Case cases[] = {
        {"quick ticks", 0.005, 0ms},
        {"ticks of most of an interval", 0.010, 7ms},
        {"ticks overrunning two intervals", 0.005, 12ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKCompositionThread thread(QStringLiteral("timer"));
        ASSERT_TRUE(thread.start());
        std::atomic<int> ticks{0};
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(thread.startTimer(c.interval, [&] {
            ticks.fetch_add(1);
            std::this_thread::sleep_for(c.tickDuration);
        }));
        EXPECT_TRUE(eventually([&] { return ticks.load() >= 12; })) << "the timer keeps firing";
        const int counted = ticks.load();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LE(counted, int(std::floor(elapsed / c.interval)));
        EXPECT_TRUE(thread.timerIsRunning());
        ASSERT_TRUE(thread.stopTimer());
        ASSERT_TRUE(thread.postAndWait([] {}));
        EXPECT_FALSE(thread.timerIsRunning());
        const int afterStop = ticks.load();
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(ticks.load(), afterStop) << "no tick after the stop was processed";
    }
}

// A stop posted right after a start, even before the thread has made the timer, is processed
// after it: no tick ever fires.
TEST(TKCompositionThreadTest, StartAndStopArePostedInOrder)
{
    TKCompositionThread thread(QStringLiteral("order"));
    ASSERT_TRUE(thread.start());
    Gate gate;
    ASSERT_TRUE(thread.post([&] { gate.wait(); }));
    std::atomic<int> ticks{0};
    ASSERT_TRUE(thread.startTimer(0.0001, [&] { ticks.fetch_add(1); }));
    ASSERT_TRUE(thread.stopTimer());
    gate.open();
    ASSERT_TRUE(thread.postAndWait([] {}));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks.load(), 0);
    EXPECT_FALSE(thread.timerIsRunning());

    // A restart replaces the timer; a bad interval is raised to the minimum and still ticks.
    ASSERT_TRUE(thread.startTimer(std::numeric_limits<double>::quiet_NaN(), [&] { ticks.fetch_add(1); }));
    EXPECT_TRUE(eventually([&] { return ticks.load() >= 3; }));
}

// Pending tasks run before a due tick.
TEST(TKCompositionThreadTest, TasksRunBeforeADueTick)
{
    TKCompositionThread thread(QStringLiteral("priority"));
    ASSERT_TRUE(thread.start());
    std::mutex mutex;
    std::vector<char> log;
    ASSERT_TRUE(thread.startTimer(0.001, [&] {
        std::lock_guard lock(mutex);
        log.push_back('t');
    }));
    Gate gate;
    ASSERT_TRUE(thread.post([&] { gate.wait(); }));
    std::this_thread::sleep_for(20ms); // several deadlines pass while the thread is blocked
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(thread.post([&] {
            std::lock_guard lock(mutex);
            log.push_back('a');
        }));
    {
        std::lock_guard lock(mutex);
        log.clear();
    }
    ASSERT_TRUE(thread.stopTimer());
    gate.open();
    ASSERT_TRUE(thread.postAndWait([] {}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::string(log.begin(), log.end()), "aaa");
}

// Stopping joins the thread, drops the queued tasks (releasing what they hold) and is final.
TEST(TKCompositionThreadTest, StopEndsTheThreadAndDropsQueuedTasks)
{
    const int before = threadCount();
    auto thread = std::make_unique<TKCompositionThread>(QStringLiteral("stop"));
    ASSERT_TRUE(thread->start());
    EXPECT_EQ(threadCount(), before + 1);

    Gate gate;
    ASSERT_TRUE(thread->post([&] { gate.wait(); }));
    auto held = std::make_shared<int>(1);
    std::atomic<bool> ran{false};
    ASSERT_TRUE(thread->post([held, &ran] { ran.store(true); }));
    // The gate opens only once the stop has begun, so the queued task can never run.
    std::thread opener([&] {
        eventually([&] { return thread->isStopped(); });
        gate.open();
    });
    std::atomic<bool> waitResult{true};
    std::thread waiter([&] { waitResult.store(thread->postAndWait([] {})); });
    thread->stop();
    opener.join();
    waiter.join();
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(held.use_count(), 1) << "the dropped task released what it held";
    EXPECT_FALSE(waitResult.load()) << "a wait for a dropped task returns false";
    EXPECT_FALSE(thread->isRunning());
    EXPECT_TRUE(thread->isStopped());
    // A joined thread can stay listed a moment longer while the kernel reaps it.
    EXPECT_TRUE(eventually([&] { return threadCount() == before; }));

    EXPECT_FALSE(thread->start()) << "a stopped thread does not start again";
    EXPECT_FALSE(thread->post([] {}));
    EXPECT_FALSE(thread->startTimer(0.01, [] {}));
    thread->stop();
    thread.reset();
    EXPECT_TRUE(eventually([&] { return threadCount() == before; }));
}

// A task may stop its own thread: the loop ends after it without a self-join, also when the
// thread's object is destroyed while that task still runs.
TEST(TKCompositionThreadTest, StopFromATaskOnTheThread)
{
    const int before = threadCount();
    {
        TKCompositionThread thread(QStringLiteral("self"));
        ASSERT_TRUE(thread.start());
        std::atomic<bool> after{false};
        ASSERT_TRUE(thread.post([&] { thread.stop(); }));
        thread.post([&] { after.store(true); });
        EXPECT_TRUE(eventually([&] { return !thread.isRunning(); }));
        EXPECT_TRUE(eventually([&] { return threadCount() == before; }));
        EXPECT_FALSE(after.load());
    }

    auto thread = std::make_unique<TKCompositionThread>(QStringLiteral("self-destroyed"));
    ASSERT_TRUE(thread->start());
    // The task owns what it uses after the object is gone.
    auto gate = std::make_shared<Gate>();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    TKCompositionThread* self = thread.get();
    ASSERT_TRUE(thread->post([self, gate, stopped] {
        self->stop();
        stopped->store(true);
        gate->wait();
    }));
    ASSERT_TRUE(eventually([&] { return stopped->load(); }));
    thread.reset();
    gate->open();
    EXPECT_TRUE(eventually([&] { return gate.use_count() == 1 && threadCount() == before; }));
}

// Stopping asks the task in progress to end early and waits for it a bounded time: one that looks
// at the request ends at once; one that does not is left after the wait, holding only its own
// state, and its thread still ends once the task does.
TEST(TKCompositionThreadTest, StopWaitsABoundedTimeForTheTaskInProgress)
{
    const int before = threadCount();
    {
        TKCompositionThread thread(QStringLiteral("asked"));
        ASSERT_TRUE(thread.start());
        std::atomic<bool> running{false};
        std::atomic<bool> sawRequest{false};
        ASSERT_TRUE(thread.post([&] {
            running.store(true);
            while (!TKCompositionThread::stopRequested())
                std::this_thread::yield();
            sawRequest.store(TKCompositionThread::stopRequestFlag() && TKCompositionThread::stopRequestFlag()->load());
        }));
        ASSERT_TRUE(eventually([&] { return running.load(); }));
        // Only the thread's own tasks see its request.
        EXPECT_FALSE(TKCompositionThread::stopRequested());
        EXPECT_EQ(TKCompositionThread::stopRequestFlag(), nullptr);
        EXPECT_TRUE(thread.stop(60s));
        EXPECT_TRUE(sawRequest.load());
        EXPECT_FALSE(thread.isRunning());
    }

    const int left = TKCompositionThread::leftThreads();
    auto gate = std::make_shared<Gate>();
    auto thread = std::make_unique<TKCompositionThread>(QStringLiteral("busy"));
    ASSERT_TRUE(thread->start());
    auto waiting = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(thread->post([gate, waiting] {
        waiting->store(true);
        gate->wait();
    }));
    ASSERT_TRUE(eventually([&] { return waiting->load(); }));
    EXPECT_FALSE(thread->stop(50ms));
    EXPECT_EQ(TKCompositionThread::leftThreads(), left + 1);
    EXPECT_TRUE(thread->isRunning());
    EXPECT_FALSE(thread->stop()) << "stopped again, it is still left";
    thread.reset();
    gate->open();
    EXPECT_TRUE(eventually([&] { return gate.use_count() == 1 && threadCount() == before; }));
}
