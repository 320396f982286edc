#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// The lock a port holds while it converts, stores or reads its value. Held for a few
// instructions almost always and hardly ever contended, so it costs one atomic exchange to take
// and a plain store to release (std::mutex costs two atomic operations and a call each way).
// A waiter spins briefly, then yields, then sleeps in short steps, so that a holder that takes
// long (decoding an image) does not keep a core busy. Not recursive. Satisfies Lockable.
class TKPortValueLock {
public:
    TKPortValueLock() = default;
    TKPortValueLock(const TKPortValueLock&) = delete;
    TKPortValueLock& operator=(const TKPortValueLock&) = delete;

    void lock()
    {
        if (!m_locked.exchange(true, std::memory_order_acquire)) [[likely]]
            return;
        lockContended();
    }

    bool try_lock()
    {
        return !m_locked.load(std::memory_order_relaxed) && !m_locked.exchange(true, std::memory_order_acquire);
    }

    void unlock() { m_locked.store(false, std::memory_order_release); }

private:
    __attribute__((noinline)) void lockContended()
    {
        for (uint32_t round = 0;; ++round) {
            while (m_locked.load(std::memory_order_relaxed)) {
                if (round < 64)
                    pause();
                else if (round < 128)
                    std::this_thread::yield();
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                ++round;
            }
            if (!m_locked.exchange(true, std::memory_order_acquire))
                return;
        }
    }

    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<bool> m_locked{false};
};
