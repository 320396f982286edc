// Holds the decodes of the worker pool (TKBackgroundDecode) at their start, for tests that look
// at what happens while a decode runs.
#pragma once

#include "TKBackgroundDecode.h"
#include "TKWorkerPool.h"

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tktest {

// Holds every decode at its start until opened (at the latest when it goes), and notes the
// threads they ran on; a decode on the thread that made the gate is noted, not held, so that a
// test that finds one there fails instead of waiting for itself. A decode still leaving the gate
// keeps its state alive.
class DecodeGate {
public:
    DecodeGate()
    {
        TKBackgroundDecode::setBeforeDecodeForTesting([state = m_state] {
            std::unique_lock lock(state->mutex);
            state->threads.push_back(std::this_thread::get_id());
            state->changed.notify_all();
            if (std::this_thread::get_id() != state->maker)
                state->changed.wait(lock, [&] { return state->open; });
        });
    }
    ~DecodeGate()
    {
        open();
        TKBackgroundDecode::setBeforeDecodeForTesting({});
    }
    void open()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }
    // Waits until `count` decodes have reached the gate.
    bool reached(size_t count)
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_state->threads.size() >= count; });
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->threads;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        std::vector<std::thread::id> threads;
        const std::thread::id maker = std::this_thread::get_id();
    };
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The worker pool runs one task at a time for the scope (and ends its tasks before the scope
// does): QtCore, not built with ThreadSanitizer, keeps its pool's lists under a lock that
// sanitizer cannot see, so two pool threads taking and returning work at once show as a race.
class OneWorkerAtATime {
public:
    OneWorkerAtATime() { TKWorkerPool().setMaxThreadCount(1); }
    ~OneWorkerAtATime()
    {
        TKWorkerPool().waitForDone(120000);
        TKWorkerPool().setMaxThreadCount(m_threads);
    }
    OneWorkerAtATime(const OneWorkerAtATime&) = delete;
    OneWorkerAtATime& operator=(const OneWorkerAtATime&) = delete;

private:
    const int m_threads = TKWorkerPool().maxThreadCount();
};

} // namespace tktest
