#pragma once

// The part of a renderer that its Metal thread, its queued closures and its command-buffer
// completions share. None of them holds the renderer itself, so the renderer may go (and stop the
// thread) while they are still queued.

#include "TKRenderer.h"

#include "ImageFilters/Context.h"

#include <condition_variable>

struct TKRenderer::Core {
    // False once the renderer is shut down or destroyed: closures and completions then skip the
    // renderer's work.
    std::atomic<bool> alive{true};
    std::shared_ptr<TKRendererStatistics> statistics;

    // Frames in flight.
    std::mutex slotMutex;
    std::condition_variable slotCondition;
    int framesInFlight = 0;

    // The Metal thread's queue of frames.
    std::mutex jobMutex;
    std::condition_variable jobCondition;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    // Set by the thread as its last step (under jobMutex); shutDown() waits for it.
    bool loopEnded = false;
    std::condition_variable loopEndedCondition;
    std::atomic<bool> threadRegistered{false};
    std::thread::id threadId; // set by the thread before threadRegistered
    QString threadName;
    // Microseconds the Metal halves of frames took so far (steady clock).
    std::atomic<uint64_t> metalRenderingMicroseconds{0};
    // The image-filter context of the Metal thread, made by the first frame with a device (again
    // for another device); every frame's arguments carry it under TKRenderCIContextKey.
    std::shared_ptr<imf::Context> filterContext;

    // Waits up to the timeout for a free slot; false when none became free.
    bool acquireFrameSlot(std::chrono::milliseconds timeout);
    void releaseFrameSlot();

    // The Metal half of a frame.
    static void metalRendering(const std::shared_ptr<Core>& core, const TKFrameArguments& arguments);
    // Body of the Metal thread.
    static void metalRenderingRunLoop(const std::shared_ptr<Core>& core);
};

// One frame's hold on a slot: given back once, when the frame completes or is dropped.
class TKRendererFrameSlot {
public:
    explicit TKRendererFrameSlot(std::shared_ptr<TKRenderer::Core> core) : m_core(std::move(core)) {}
    ~TKRendererFrameSlot() { release(); }
    TKRendererFrameSlot(const TKRendererFrameSlot&) = delete;
    TKRendererFrameSlot& operator=(const TKRendererFrameSlot&) = delete;
    void release()
    {
        if (!m_released.exchange(true))
            m_core->releaseFrameSlot();
    }

private:
    std::shared_ptr<TKRenderer::Core> m_core;
    std::atomic<bool> m_released{false};
};
