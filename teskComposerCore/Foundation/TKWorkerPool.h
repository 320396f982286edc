#pragma once

#include <functional>

class QThreadPool;

// Background work of the core: Qt's shared pool, or the core's own where there is none (no
// application yet, or one that has already closed).
QThreadPool& TKWorkerPool();

// Runs the work on TKWorkerPool().
void TKRunInBackground(std::function<void()> work);

// Long drawings (map images) run on a pool of their own, of at most two threads, so that they
// never take the threads that decodes and reads on TKWorkerPool() wait for.
QThreadPool& TKDrawingPool();
