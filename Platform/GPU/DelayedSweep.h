// Sweeps of a cache that come by themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace gpu {

// Runs the sweep of a cache on a thread of its own once entries may have aged out, so that a
// cache nobody uses any more (no frames: a stopped composition, a closed document) still gives
// its memory back after a while. The sweep answers in how many seconds the next one is due, or
// none when nothing is left to age. The thread starts with the first request, waits without
// spinning, and is stopped and joined by the destructor or at the process's exit. Thread-safe.
class DelayedSweep {
public:
    using Sweep = std::function<std::optional<double>()>;
    // The name of the sweeps' threads.
    static constexpr char kThreadName[] = "tkDelayedSweep";

    explicit DelayedSweep(Sweep sweep);
    ~DelayedSweep();
    DelayedSweep(const DelayedSweep&) = delete;
    DelayedSweep& operator=(const DelayedSweep&) = delete;

    // Asks for a sweep in so many seconds; a sweep due earlier stays as it is.
    void requestIn(double seconds);
    // Stops the thread, waiting for a sweep under way; no sweep runs after. Also done for every
    // sweep when the process exits.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    void run();

    Sweep m_sweep;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Clock::time_point> m_due;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace gpu
