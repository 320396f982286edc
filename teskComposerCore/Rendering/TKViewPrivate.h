#pragma once

// Pieces of TKView shared by its source files.

#include "TKView.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// What frame completions and drawable handlers reach the view through; they may run after the
// view is gone, which clears view and the delegate first.
struct TKView::Link : std::enable_shared_from_this<TKView::Link> {
    mutable std::mutex mutex;
    TKView* view = nullptr;
    std::weak_ptr<TKViewDelegateProtocol> weakDelegate;
    // A presented frame waits to be read back and shown (raster window).
    std::atomic<bool> frameToShowPending{false};
    // The device was found lost (any thread); the start that recovers clears it.
    std::atomic<bool> deviceLost{false};

    // Queues work for the view on the main thread; nothing when the view is gone (also when it
    // goes before the work runs). From other threads the work goes through TKMainQueue, whose
    // hand-over race detectors can follow, not through Qt's posted-event list.
    void post(std::function<void(TKView&)> work);
    std::shared_ptr<TKViewDelegateProtocol> delegate() const;
    // The first note of a loss stops the view's playback and tells its delegate, on the main thread.
    void noteDeviceLoss(const QString& reason);
};
