#include "TKCompileQueue.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {

// Never destroyed: compiles may still run while the process ends.
QThreadPool& compileQueuePool()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool();
        // Leaves a core to the interface and the frames.
        made->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 4));
        return made;
    }();
    return *pool;
}

} // namespace

namespace TKCompileQueue {

void enqueue(std::function<void()> work)
{
    compileQueuePool().start(std::move(work));
}

int threadCount()
{
    return compileQueuePool().maxThreadCount();
}

bool waitUntilIdle(std::chrono::milliseconds timeout)
{
    return compileQueuePool().waitForDone(int(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT32_MAX)));
}

} // namespace TKCompileQueue
