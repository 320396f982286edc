#pragma once

#include <functional>

class QThreadPool;

// Background work of the core: Qt's shared pool, or the core's own where there is none (no
// application yet, or one that has already closed).
QThreadPool& TKWorkerPool();

// Runs the work on TKWorkerPool().
void TKRunInBackground(std::function<void()> work);
