#pragma once

// Holds every thread of the compile queue until released: what a slow compile looks like to the
// threads that queue compiles, for tests that check they never wait for one.

#include "Patches/Script/TKCompileQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tktest {

class CompileQueueHold {
public:
    CompileQueueHold()
    {
        for (int i = 0; i < TKCompileQueue::threadCount(); ++i)
            TKCompileQueue::enqueue([this] {
                std::unique_lock lock(m_mutex);
                m_released.wait(lock, [this] { return m_open; });
            });
    }
    ~CompileQueueHold() { release(); }
    CompileQueueHold(const CompileQueueHold&) = delete;
    CompileQueueHold& operator=(const CompileQueueHold&) = delete;

    // Lets the compiles run, and waits for those queued so far.
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_released.notify_all();
        EXPECT_TRUE(TKCompileQueue::waitUntilIdle(std::chrono::minutes(2)));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
};

} // namespace tktest
