#pragma once

#include <functional>

class QThreadPool;

// Background work of the core: a pool of its own, never destroyed, so that the application's end
// never waits for a task in it (Qt's shared pool is waited for by the application's end, without
// bound); those that end the process bound their wait themselves.
QThreadPool& TKWorkerPool();

// Runs the work on TKWorkerPool().
void TKRunInBackground(std::function<void()> work);

// Long drawings (map images) run on a pool of their own, of at most two threads, so that they
// never take the threads that decodes and reads on TKWorkerPool() wait for.
QThreadPool& TKDrawingPool();
