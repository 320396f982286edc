#pragma once

#include <functional>

// Work for the main thread. With a running Qt application the work is queued on its event
// loop (work from one thread runs in the order it was dispatched); without one (command-line
// tools, tests) it waits in a queue that runPending() drains.
namespace TKMainQueue {

void dispatch(std::function<void()> work);

// Whether the calling thread is the main thread (the application's thread, else the thread
// that first used this queue).
bool isMainThread();

// Runs queued work now when called on the main thread; otherwise dispatches and waits.
void dispatchSync(const std::function<void()>& work);

// Runs work queued while no application existed; returns how many ran.
int runPending();

} // namespace TKMainQueue
