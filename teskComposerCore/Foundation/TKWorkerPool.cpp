#include "TKWorkerPool.h"

#include <QThreadPool>

QThreadPool& TKWorkerPool()
{
    static QThreadPool* own = new QThreadPool();
    return *own;
}

void TKRunInBackground(std::function<void()> work)
{
    TKWorkerPool().start(std::move(work));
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
