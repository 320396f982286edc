#include "TKMainQueue.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct PendingQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    std::thread::id mainThread = std::this_thread::get_id();
};

PendingQueue& pending()
{
    static PendingQueue queue;
    return queue;
}

} // namespace

namespace TKMainQueue {

void dispatch(std::function<void()> work)
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
        return;
    }
    auto& q = pending();
    std::lock_guard lock(q.mutex);
    q.work.push_back(std::move(work));
}

bool isMainThread()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == pending().mainThread;
}

void dispatchSync(const std::function<void()>& work)
{
    if (isMainThread()) {
        work();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    dispatch([&] {
        work();
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

int runPending()
{
    auto& q = pending();
    int ran = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(q.mutex);
            if (q.work.empty())
                break;
            next = std::move(q.work.front());
            q.work.pop_front();
        }
        next();
        ++ran;
    }
    return ran;
}

} // namespace TKMainQueue
