#pragma once

#include "TKSanitizers.h"

#include <QString>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The thread on which a view evaluates its composition: a blocking task queue and one repeating
// frame timer.
//
// Tasks run one at a time in the order posted. Timer starts and stops are tasks too, so a stop
// posted after a start always finds the timer it stops. The timer fires on absolute deadlines
// (start + n x interval on the steady clock), so the rate holds however long each tick takes; a
// tick that overruns whole intervals skips the missed deadlines instead of firing a burst. Pending
// tasks run before a due tick. An idle thread blocks; it never spins.
//
// The thread has a large stack: a frame pulls values through chains of patches, each link a few
// stack frames deep.
class TKCompositionThread {
public:
    using Task = std::function<void()>;

#if defined(TK_ADDRESS_SANITIZER) || defined(TK_THREAD_SANITIZER)
    static constexpr size_t kStackSize = size_t(64) << 20;
#else
    static constexpr size_t kStackSize = size_t(16) << 20;
#endif
    // Shortest timer interval; shorter or invalid intervals are raised to it.
    static constexpr double kMinimumInterval = 0.0001;

    // name: the thread's full name (the system shows a shortened form).
    explicit TKCompositionThread(QString name);
    // Stops and joins the thread (see stop()).
    ~TKCompositionThread();
    TKCompositionThread(const TKCompositionThread&) = delete;
    TKCompositionThread& operator=(const TKCompositionThread&) = delete;

    // Starts the thread; false when it could not be made or was stopped before (a stopped
    // thread does not start again). True when it is already running.
    bool start();
    // How long stop() waits for the task or tick in progress.
    static constexpr std::chrono::milliseconds kStopWait{2000};
    // Ends the loop after the task or tick in progress and waits for the thread to end, at most
    // wait; tasks still queued are dropped unrun. The task in progress is asked to end early
    // (stopRequested()). A thread still busy after the wait is left to end on its own, holding
    // only its own state: true when it ended, false when it was left. Called on the thread itself
    // (from a task), it only ends the loop and lets the thread go. Idempotent.
    bool stop(std::chrono::milliseconds wait = kStopWait);
    // Whether the thread runs: until its loop ended, also after stop() left it.
    bool isRunning() const { return m_state->running.load(); }
    // Whether stop() was called.
    bool isStopped() const { return m_stopped.load(); }
    // Whether stop() was asked of the composition thread the caller runs on (false on any other
    // thread): work that can run long in a frame looks at it to end early.
    static bool stopRequested();
    // The same as a flag that can be read elsewhere meanwhile; none on other threads. It lives as
    // long as the thread.
    static const std::atomic<bool>* stopRequestFlag();
    // Threads that stop() left busy, in this process.
    static int leftThreads();

    // Queues a task; false (task dropped) when the thread is not running.
    bool post(Task task);
    // Runs the task on the thread and waits for it; false when the thread is not running or was
    // stopped before the task ran. Runs the task at once when called on the thread itself.
    bool postAndWait(const Task& task);

    // Queues the start of the repeating timer: the first tick one interval (seconds) after the
    // start is processed. A running timer is replaced. False when the thread is not running.
    bool startTimer(double interval, Task tick);
    // Queues the stop of the timer. False when the thread is not running.
    bool stopTimer();
    // Whether the timer is running, as of the last processed start or stop.
    bool timerIsRunning() const { return m_state->timerRunning.load(); }

    bool isCurrentThread() const;
    std::optional<std::thread::id> threadId() const;
    const QString& name() const { return m_name; }

private:
    using Clock = std::chrono::steady_clock;

    // What the thread's loop uses. Shared with the thread, so that a thread stopped from one of its
    // own tasks (and detached) may outlive this object.
    struct State {
        std::mutex mutex;
        std::condition_variable condition;
        std::deque<Task> tasks;
        bool stopping = false;
        // Whether the loop ended (changed under mutex, told through endedCondition).
        bool ended = false;
        std::condition_variable endedCondition;
        std::atomic<bool> stopRequested{false};

        // Timer (changed on the thread, under mutex).
        bool hasTimer = false;
        Task tick;
        Clock::time_point timerStart;
        Clock::duration interval{};
        uint64_t tickNumber = 0;
        Clock::time_point deadline;

        std::atomic<bool> running{false};
        std::atomic<bool> timerRunning{false};
        std::atomic<bool> hasThreadId{false};
        std::thread::id threadId;
    };

    static void* threadMain(void* state);
    static void run(State& state);

    const QString m_name;
    const std::shared_ptr<State> m_state;

    std::mutex m_threadMutex; // start / stop
    std::atomic<bool> m_stopped{false};
    pthread_t m_thread{};
    bool m_joinable = false;
};
