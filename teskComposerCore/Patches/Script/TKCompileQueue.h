// Compiles of user code (image kernels, shaders) away from the threads that ask for them: a
// reading document or an editor never waits on a compiler, and a frame never compiles.
#pragma once

#include <chrono>
#include <functional>

namespace TKCompileQueue {

// Runs the work on the compile threads (a few of their own, which block while there is nothing
// to compile), in the order queued.
void enqueue(std::function<void()> work);

// How many compiles run at once at most.
int threadCount();

// Waits until every work queued so far has run: tools, tests and benchmarks that read a
// composition and then need its compiles. False when the timeout passed first.
bool waitUntilIdle(std::chrono::milliseconds timeout);

} // namespace TKCompileQueue
