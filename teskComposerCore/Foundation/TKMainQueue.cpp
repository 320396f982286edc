#include "TKMainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <atomic>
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

// The application's thread, recorded when the application is made: threads Qt did not start
// can tell whether they are it without Qt adopting them (QThread::currentThread() would).
std::atomic<std::thread::id> applicationThread;

// Work dispatched from other threads while the application runs. It is handed over through this
// queue, under its own mutex, and a wake-up event that carries nothing makes the main thread run
// it: the work's captures then pass between threads by a lock that race detectors see, not by
// Qt's posted-event list, whose locking they do not.
struct HandOverQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool wakeUpPosted = false;
    QObject* receiver = nullptr;
};

HandOverQueue& handOver()
{
    static HandOverQueue queue;
    return queue;
}

// Work dispatched on the main thread itself: it rides an event of its own, so it keeps its place
// among the main thread's other queued events. The event is posted under the hand-over mutex too:
// every post of ours to the main thread's event list is then ordered by a lock race detectors see.
class QueuedWorkEvent : public QEvent {
public:
    explicit QueuedWorkEvent(std::function<void()> work)
        : QEvent(QEvent::User)
        , work(std::move(work))
    {
    }
    std::function<void()> work;
};

void runHandedOverWork()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(handOver().mutex);
        batch.swap(handOver().work);
        handOver().wakeUpPosted = false;
    }
    for (std::function<void()>& work : batch)
        work();
}

// Lives on the main thread, a child of the application; every event it gets is a wake-up.
class HandOverReceiver : public QObject {
public:
    using QObject::QObject;
    ~HandOverReceiver() override
    {
        std::lock_guard lock(handOver().mutex);
        handOver().receiver = nullptr;
    }

    bool event(QEvent* event) override
    {
        if (auto* queued = dynamic_cast<QueuedWorkEvent*>(event)) {
            const std::function<void()> work = std::move(queued->work);
            work();
            return true;
        }
        runHandedOverWork();
        return QObject::event(event);
    }
};

// Made when the application is made, on its thread.
void makeHandOverReceiver()
{
    applicationThread.store(std::this_thread::get_id());
    auto* receiver = new HandOverReceiver(QCoreApplication::instance());
    std::lock_guard lock(handOver().mutex);
    handOver().receiver = receiver;
}

// False when there is no receiver; the work is then left with the caller.
bool handOverToMainThread(std::function<void()>& work)
{
    std::lock_guard lock(handOver().mutex);
    if (!handOver().receiver)
        return false;
    handOver().work.push_back(std::move(work));
    if (!handOver().wakeUpPosted) {
        handOver().wakeUpPosted = true;
        // Made under the lock, so that the main thread's taking of the lock orders it before
        // the event is deleted there.
        QCoreApplication::postEvent(handOver().receiver, new QEvent(QEvent::User));
    }
    return true;
}

// False when there is no receiver; the work is then left with the caller.
bool queueOnMainThread(std::function<void()>& work)
{
    std::lock_guard lock(handOver().mutex);
    if (!handOver().receiver)
        return false;
    QCoreApplication::postEvent(handOver().receiver, new QueuedWorkEvent(std::move(work)));
    return true;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(makeHandOverReceiver)

namespace TKMainQueue {

void dispatch(std::function<void()> work)
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (isMainThread() ? queueOnMainThread(work) : handOverToMainThread(work))
            return;
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
        return;
    }
    auto& q = pending();
    std::lock_guard lock(q.mutex);
    q.work.push_back(std::move(work));
}

bool isMainThread()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        const std::thread::id recorded = applicationThread.load();
        if (recorded != std::thread::id())
            return std::this_thread::get_id() == recorded;
        return QThread::currentThread() == app->thread();
    }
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
