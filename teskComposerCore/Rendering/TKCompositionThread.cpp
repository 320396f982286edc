/*
 * Runs posted tasks and a repeating tick on one pthread, whose loop and owner share a
 * reference-counted State. post() fills the queue under the state's mutex and wakes the loop, and
 * the timer calls go through post() as well, so the timer fields change only on the thread itself.
 * stop() closes the queue, then waits a limited time for the loop to report its end before it
 * joins or detaches. Tasks, ticks and the destructors of what they captured run with the state's
 * mutex released, so they may post again.
 */
#include "TKCompositionThread.h"

#include "TKLog.h"

#include <cmath>
#include <cstring>

namespace {

// The stop request of the composition thread this thread is, if any.
// (Read each frame by patches: the library is linked, never loaded later, so its thread-local
// data can sit beside the program's.)
[[gnu::tls_model("initial-exec")]] thread_local const std::atomic<bool>* t_compositionStopRequest = nullptr;
std::atomic<int> g_leftCompositionThreads{0};

// Ticks the timer fires after its start by the time now, counting the first at one interval.
uint64_t ticksElapsed(std::chrono::steady_clock::duration sinceStart, double intervalSeconds)
{
    const double elapsed = std::chrono::duration<double>(sinceStart).count();
    return elapsed <= 0 ? 0 : uint64_t(std::floor(elapsed / intervalSeconds));
}

} // namespace

TKCompositionThread::TKCompositionThread(QString name) : m_name(std::move(name)), m_state(std::make_shared<State>())
{
}

TKCompositionThread::~TKCompositionThread()
{
    stop();
}

bool TKCompositionThread::start()
{
    std::lock_guard threadLock(m_threadMutex);
    if (m_stopped.load())
        return false;
    if (m_state->running.load())
        return true;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackSize);
    // Set before the thread exists: post() accepts tasks as soon as start() returns, and the
    // loop's own false at its end can't be overwritten by a late true.
    m_state->running.store(true);
    // Carries a counted reference through the void pointer. threadMain() moves it out and deletes
    // the holder; when creation fails, that falls to this method.
    auto* held = new std::shared_ptr<State>(m_state);
    const int error = pthread_create(&m_thread, &attributes, &TKCompositionThread::threadMain, held);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete held;
        m_state->running.store(false);
        TKLogError(QStringLiteral("TKCompositionThread: could not start %1: %2").arg(m_name, QString::fromUtf8(std::strerror(error))));
        return false;
    }
    m_joinable = true;
    return true;
}

bool TKCompositionThread::stop(std::chrono::milliseconds wait)
{
    std::lock_guard threadLock(m_threadMutex);
    // Lives outside the locked block so that the tasks are destroyed after the mutex is released.
    // Their captures may run code that takes it, such as a post().
    std::deque<Task> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->stopRequested.store(true);
        dropped.swap(m_state->tasks);
    }
    // Set once the loop is sure to end: no queued task runs after isStopped() is true.
    m_stopped.store(true);
    m_state->condition.notify_all();
    dropped.clear();
    // Either never started, or an earlier stop() already joined or detached it, so no handle is
    // left to wait on.
    if (!m_joinable)
        return !m_state->running.load();
    m_joinable = false;
    if (isCurrentThread()) {
        // Stopped from one of its own tasks: the loop ends when the task returns, holding its
        // own reference to the state.
        pthread_detach(m_thread);
        return false;
    }
    bool ended = false;
    {
        std::unique_lock lock(m_state->mutex);
        // Waits for the flag and not in pthread_join(), which has no time limit. The predicate
        // also covers a loop that ended before the wait began.
        ended = m_state->endedCondition.wait_for(lock, wait, [this] { return m_state->ended; });
    }
    if (!ended) {
        // Busy past the wait (a frame that does not end): left to end on its own.
        pthread_detach(m_thread);
        g_leftCompositionThreads.fetch_add(1);
        TKLogError(QStringLiteral("TKCompositionThread: %1 is still busy %2 ms after it was asked to stop; it is left to end on its own")
                       .arg(m_name)
                       .arg(wait.count()));
        return false;
    }
    pthread_join(m_thread, nullptr);
    return true;
}

bool TKCompositionThread::stopRequested()
{
    // Relaxed order is enough, as the flag is only a hint to finish early and publishes no other
    // data.
    return t_compositionStopRequest && t_compositionStopRequest->load(std::memory_order_relaxed);
}

const std::atomic<bool>* TKCompositionThread::stopRequestFlag()
{
    return t_compositionStopRequest;
}

int TKCompositionThread::leftThreads()
{
    return g_leftCompositionThreads.load();
}

bool TKCompositionThread::post(Task task)
{
    if (!task)
        return false;
    {
        std::lock_guard lock(m_state->mutex);
        // Checked under the mutex that stop() holds while it sets stopping and empties the queue,
        // so no task can slip in behind that sweep.
        if (m_state->stopping || !m_state->running.load())
            return false;
        m_state->tasks.push_back(std::move(task));
    }
    m_state->condition.notify_all();
    return true;
}

bool TKCompositionThread::postAndWait(const Task& task)
{
    // Queueing here would block forever: the loop can't reach the new task until the current one
    // returns.
    if (isCurrentThread()) {
        if (task)
            task();
        return true;
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable condition;
        bool finished = false;
        bool ran = false;
    };
    // Signals the waiter when the posted task has run or was dropped unrun.
    struct Finish {
        std::shared_ptr<Wait> wait;
        ~Finish()
        {
            std::lock_guard lock(wait->mutex);
            wait->finished = true;
            wait->condition.notify_all();
        }
    };
    auto wait = std::make_shared<Wait>();
    // Shared because std::function needs a copyable closure. The destructor runs when the last
    // copy goes, which happens whether the task ran, was refused by post() or was swept away by
    // stop().
    std::shared_ptr<Finish> finish(new Finish{wait});
    const bool posted = post([task, wait, finish]() mutable {
        if (task)
            task();
        {
            std::lock_guard lock(wait->mutex);
            wait->ran = true;
        }
        finish.reset();
    });
    // This reference must go before the wait. Otherwise a task dropped unrun would leave Finish
    // alive and the caller waiting for good.
    finish.reset();
    if (!posted)
        return false;
    std::unique_lock lock(wait->mutex);
    wait->condition.wait(lock, [&] { return wait->finished; });
    return wait->ran;
}

bool TKCompositionThread::startTimer(double interval, Task tick)
{
    // The finite check also catches NaN, which the comparison alone would let through.
    if (!std::isfinite(interval) || interval < kMinimumInterval)
        interval = kMinimumInterval;
    // A plain pointer is enough: the task runs only inside run(), while threadMain() holds the
    // state.
    State* state = m_state.get();
    return post([state, interval, tick = std::move(tick)]() mutable {
        // Declared before the lock, so it is destroyed after the unlock and the replaced tick's
        // captures go without the mutex held.
        Task old;
        std::lock_guard lock(state->mutex);
        state->hasTimer = true;
        old = std::exchange(state->tick, std::move(tick));
        state->interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
        state->timerStart = Clock::now();
        state->tickNumber = 1;
        state->deadline = state->timerStart + state->interval;
        state->timerRunning.store(true);
    });
}

bool TKCompositionThread::stopTimer()
{
    State* state = m_state.get();
    return post([state] {
        Task old;
        std::lock_guard lock(state->mutex);
        state->hasTimer = false;
        old = std::move(state->tick);
        state->tick = nullptr;
        state->timerRunning.store(false);
    });
}

bool TKCompositionThread::isCurrentThread() const
{
    // The id is written before the release store of hasThreadId, so the acquire load must come
    // first for the id to be readable without a race.
    return m_state->hasThreadId.load(std::memory_order_acquire) && m_state->threadId == std::this_thread::get_id();
}

std::optional<std::thread::id> TKCompositionThread::threadId() const
{
    if (!m_state->hasThreadId.load(std::memory_order_acquire))
        return std::nullopt;
    return m_state->threadId;
}

void* TKCompositionThread::threadMain(void* held)
{
    const std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(held));
    delete static_cast<std::shared_ptr<State>*>(held);
    run(*state);
    return nullptr;
}

void TKCompositionThread::run(State& state)
{
    // The system keeps 15 characters of a thread name.
    pthread_setname_np(pthread_self(), "tkComposition");
    state.threadId = std::this_thread::get_id();
    state.hasThreadId.store(true, std::memory_order_release);
    t_compositionStopRequest = &state.stopRequested;

    std::unique_lock lock(state.mutex);
    for (;;) {
        if (state.stopping)
            break;
        if (!state.tasks.empty()) {
            Task task = std::move(state.tasks.front());
            state.tasks.pop_front();
            lock.unlock();
            task();
            // Emptied before locking again, so the captures are destroyed without the mutex.
            task = nullptr;
            lock.lock();
            continue;
        }
        if (!state.hasTimer) {
            state.condition.wait(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (now < state.deadline) {
            state.condition.wait_until(lock, state.deadline);
            continue;
        }
        // Due: the next deadline is the first one after now, so an overrun skips ticks instead of
        // firing them in a burst.
        const double intervalSeconds = std::chrono::duration<double>(state.interval).count();
        // With a 0.5 s interval and tick 1 handled late at 1.7 s, three intervals have elapsed, so
        // the number becomes max(2, 4) = 4 and the next deadline 2.0 s; those at 1.0 and 1.5 s are
        // skipped. The first operand makes the number advance even if rounding puts the elapsed
        // count one short.
        state.tickNumber = std::max(state.tickNumber + 1, ticksElapsed(now - state.timerStart, intervalSeconds) + 1);
        state.deadline = state.timerStart + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(double(state.tickNumber) * intervalSeconds));
        // Copied, as the stored tick is needed again for the next deadline.
        Task tick = state.tick;
        lock.unlock();
        if (tick)
            tick();
        tick = nullptr;
        lock.lock();
    }
    state.hasTimer = false;
    state.timerRunning.store(false);
    Task tick = std::move(state.tick);
    state.tick = nullptr;
    std::deque<Task> dropped;
    dropped.swap(state.tasks);
    lock.unlock();
    tick = nullptr;
    dropped.clear();
    t_compositionStopRequest = nullptr;
    // Cleared before ended is set, so a stop() that returns true leaves isRunning() false.
    state.running.store(false);
    {
        std::lock_guard endLock(state.mutex);
        // Changed under the mutex so that stop() can't miss the notification between testing the
        // flag and going to sleep.
        state.ended = true;
    }
    state.endedCondition.notify_all();
}
