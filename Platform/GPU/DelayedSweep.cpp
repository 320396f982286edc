#include "GPU/DelayedSweep.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include <pthread.h>

namespace gpu {

namespace {

// The sweeps alive. Caches that live as long as the process (the default device's) would sweep
// on while the process exits and the driver's statics go: every sweep stops at exit first.
struct LiveSweeps {
    std::mutex mutex;
    std::unordered_set<DelayedSweep*> sweeps;
    bool exiting = false;
};

LiveSweeps& liveSweeps()
{
    static LiveSweeps* live = [] {
        auto* made = new LiveSweeps;
        std::atexit([] {
            std::lock_guard lock(liveSweeps().mutex);
            liveSweeps().exiting = true;
            for (DelayedSweep* sweep : liveSweeps().sweeps)
                sweep->stop();
        });
        return made;
    }();
    return *live;
}

} // namespace

DelayedSweep::DelayedSweep(Sweep sweep) : m_sweep(std::move(sweep))
{
    LiveSweeps& live = liveSweeps();
    std::lock_guard lock(live.mutex);
    if (live.exiting)
        m_stopping = true;
    live.sweeps.insert(this);
}

DelayedSweep::~DelayedSweep()
{
    {
        LiveSweeps& live = liveSweeps();
        std::lock_guard lock(live.mutex);
        live.sweeps.erase(this);
    }
    stop();
}

void DelayedSweep::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DelayedSweep::requestIn(double seconds)
{
    const Clock::time_point due =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || (m_due && *m_due <= due))
            return;
        m_due = due;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

void DelayedSweep::run()
{
    pthread_setname_np(pthread_self(), kThreadName);
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_due) {
            m_wake.wait(lock);
            continue;
        }
        if (Clock::now() < *m_due) {
            m_wake.wait_until(lock, *m_due);
            continue;
        }
        m_due.reset();
        lock.unlock();
        const std::optional<double> next = m_sweep();
        lock.lock();
        if (next) {
            // Never sooner than a few frames: an entry right at its limit waits for the next round.
            const double seconds = std::max(*next, 0.05);
            const Clock::time_point due =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            if (!m_due || due < *m_due)
                m_due = due;
        }
    }
}

} // namespace gpu
