#include "TKCompileQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// A few threads, started on first use, that block while there is nothing to compile. Never
// destroyed: compiles may still run while the process ends.
class CompileQueueThreads {
public:
    CompileQueueThreads() : m_threads(std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, 4)) {}

    int threads() const { return m_threads; }

    void enqueue(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_lock);
            m_work.push_back(std::move(work));
            // Leaves a core to the interface and the frames.
            if (m_started < m_threads && m_idle == 0) {
                ++m_started;
                std::thread([this] { run(); }).detach();
            }
        }
        m_workArrived.notify_one();
    }

    bool waitUntilIdle(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_lock);
        return m_allDone.wait_for(lock, timeout, [this] { return m_work.empty() && m_running == 0; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_lock);
        while (true) {
            ++m_idle;
            m_workArrived.wait(lock, [this] { return !m_work.empty(); });
            --m_idle;
            std::function<void()> work = std::move(m_work.front());
            m_work.pop_front();
            ++m_running;
            lock.unlock();
            work();
            work = nullptr; // what it held goes before the queue counts it done
            lock.lock();
            --m_running;
            if (m_work.empty() && m_running == 0)
                m_allDone.notify_all();
        }
    }

    const int m_threads;
    std::mutex m_lock;
    std::condition_variable m_workArrived;
    std::condition_variable m_allDone;
    std::deque<std::function<void()>> m_work;
    int m_started = 0;
    int m_idle = 0;
    int m_running = 0;
};

CompileQueueThreads& compileQueueThreads()
{
    static CompileQueueThreads* threads = new CompileQueueThreads();
    return *threads;
}

} // namespace

namespace TKCompileQueue {

void enqueue(std::function<void()> work)
{
    compileQueueThreads().enqueue(std::move(work));
}

int threadCount()
{
    return compileQueueThreads().threads();
}

bool waitUntilIdle(std::chrono::milliseconds timeout)
{
    return compileQueueThreads().waitUntilIdle(timeout);
}

} // namespace TKCompileQueue
