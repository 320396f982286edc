#include "TKWorkerPool.h"

#include <QRunnable>
#include <QThreadPool>

#include <deque>
#include <mutex>

namespace {

// Work handed to the pool through a queue of its own, under a standard mutex: the pool takes one
// task from it per start. What a task holds then passes between threads under a lock that
// ThreadSanitizer sees (QtCore, not built with it, hands tasks over under a futex it cannot see).
struct BackgroundQueue {
    std::mutex lock; // guards tasks
    std::deque<std::function<void()>> tasks;
};

BackgroundQueue& backgroundQueue()
{
    static BackgroundQueue* queue = new BackgroundQueue();
    return *queue;
}

class NextBackgroundTask final : public QRunnable {
public:
    NextBackgroundTask() { setAutoDelete(false); }
    void run() override
    {
        BackgroundQueue& queue = backgroundQueue();
        std::function<void()> work;
        {
            std::lock_guard guard(queue.lock);
            if (queue.tasks.empty())
                return;
            work = std::move(queue.tasks.front());
            queue.tasks.pop_front();
        }
        work();
    }
};

} // namespace

QThreadPool& TKWorkerPool()
{
    static QThreadPool* own = new QThreadPool();
    return *own;
}

void TKRunInBackground(std::function<void()> work)
{
    // One runnable for every start, never deleted: nothing of it is made on one thread and freed on
    // another.
    static NextBackgroundTask* const next = new NextBackgroundTask();
    {
        BackgroundQueue& queue = backgroundQueue();
        std::lock_guard guard(queue.lock);
        queue.tasks.push_back(std::move(work));
    }
    TKWorkerPool().start(next);
}

QThreadPool& TKDrawingPool()
{
    static QThreadPool* pool = [] {
        auto* drawing = new QThreadPool();
        drawing->setMaxThreadCount(2);
        return drawing;
    }();
    return *pool;
}
