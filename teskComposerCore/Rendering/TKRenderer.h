#pragma once

#include "TKCompositionRenderer.h"
#include "TKEvent.h"
#include "TKRenderContext.h"
#include "TKRendererStatistics.h"
#include "TKRepeatedFailure.h"
#include "TKValue.h"

#include "GPU/RenderPipelineDescriptor.h"
#include "GPU/Types.h"

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class TKComposition;
class TKPatch;

// Renders one composition: evaluates its patch graph once per frame on the calling thread (the
// view's composition thread) and performs the GPU work the patches queued on a Metal thread of its
// own.
//
// A frame: render() takes the frame's TKRenderContext from the arguments, makes the command buffer,
// queues the renderer's own render closures (open the pass, set the base pipeline and projection,
// draw an image filter's output image, end the pass) around the evaluation of the root patch, and
// hands the arguments to the Metal thread, which runs the queued closures, presents and commits.
// The command buffer's completion calls the caller's completion handler with whether the GPU work
// succeeded.
//
// Threads: render() on one calling thread at a time; pushEvent() and the published-port
// operations on any thread (the view's main thread). The Metal thread is started by the first
// frame, blocks while no frame is queued, and is stopped and joined by shutDown() or the
// destructor. At most kMaximumFramesInFlight frames are between their hand-over and their
// completion: a further frame waits for one to complete, at most kFrameSlotTimeout, and is
// refused (completion false) when none does. A caller that must not wait (the view's frame step)
// asks hasFreeFrameSlot() first and skips its frame when there is none.
class TKRenderer : public TKCompositionRenderer {
public:
    using CompletionHandler = std::function<void(bool successful)>;

    static constexpr int kMaximumFramesInFlight = 3;
    static constexpr std::chrono::milliseconds kFrameSlotTimeout{1000};

    // The statistics clock defaults to TKClock.
    explicit TKRenderer(std::shared_ptr<TKComposition> composition, TKRendererStatistics::Clock statisticsClock = {});
    static std::shared_ptr<TKRenderer> make(std::shared_ptr<TKComposition> composition,
                                            TKRendererStatistics::Clock statisticsClock = {});
    // Shuts down (see shutDown()).
    ~TKRenderer() override;
    TKRenderer(const TKRenderer&) = delete;
    TKRenderer& operator=(const TKRenderer&) = delete;

    const std::shared_ptr<TKComposition>& composition() const { return m_composition; }

    // ---- Frames
    // One frame at time (seconds). The arguments must hold the frame's TKRenderContext with a
    // device. Returns the root patch's render result, false when the frame is refused. The
    // completion handler is called exactly once: with false before render() returns when the
    // frame is refused, otherwise on the GPU completion thread with whether the command buffer
    // completed without error (false when the renderer was shut down before the frame was
    // performed or completed).
    bool render(double time, const TKFrameArguments& arguments, CompletionHandler completionHandler);
    // The Metal half of a frame handed over by render(): runs the context's queued work, presents
    // the drawable and commits. Does nothing unless the arguments hold a context with a command
    // buffer.
    void metalRendering(const TKFrameArguments& arguments);
    double renderingTime(double time, const TKFrameArguments& arguments) const;
    // How long shutDown() waits for the Metal thread's step in progress.
    static constexpr std::chrono::milliseconds kStopWait{2000};
    // Stops the Metal thread and joins it once it ended, waiting at most `wait` for the step in
    // progress (a driver may compile a pipeline for minutes): a thread still busy then is left to
    // end on its own, holding only the shared core (leftThreads() counts it). Called on the Metal
    // thread itself or on the GPU completion thread it only lets the thread go. Frames handed over
    // and not yet performed are dropped; later frames are refused. Idempotent.
    void shutDown(std::chrono::milliseconds wait = kStopWait);
    // Metal threads that shutDown() left busy, in this process.
    static int leftThreads();

    // The base shader functions found in the core's shader library, in the order of the names;
    // names the library lacks are skipped. Fails when the device gives no library.
    static gpu::Result<std::vector<gpu::FunctionPtr>> loadShaders(const std::vector<std::string>& names,
                                                                  const gpu::DevicePtr& device);

    // ---- Input events
    // Queues a copy of the event for the next frames (one per frame, oldest first) with its
    // location normalised to the view given (without one, to the event's viewSize, 320 x 240 when
    // it has none). Mouse, key and scroll-wheel events are queued; other kinds are dropped. A move
    // or drag replaces a move or drag pushed just before it.
    void pushEvent(const TKEvent& event, const std::optional<TKEventView>& view = std::nullopt);

    // ---- State
    // True until the end of the first frame that got a command queue.
    bool isFirstCycle() const { return m_isFirstCycle.load(); }
    QSizeF lastRenderDestinationDimensions() const;
    gpu::RenderPipelineStatePtr renderPipelineState() const;
    // The Metal thread once it has started running.
    std::optional<std::thread::id> metalRenderingThread() const;
    // "teskComposer:TKRenderer(<address>):metalRenderingThread" (the system shows a shortened form).
    QString metalRenderingThreadName() const;
    // Frames handed over (or being prepared) and not yet completed.
    int framesInFlight() const;
    // Microseconds of steady-clock time the Metal halves of all frames took (their closures, the
    // encoding, present and commit). Any thread.
    uint64_t metalRenderingMicroseconds() const;
    // Fewer than kMaximumFramesInFlight frames are in flight: render() takes a slot at once.
    bool hasFreeFrameSlot() const { return framesInFlight() < kMaximumFramesInFlight; }

    double compositionStartTime = 0;
    double compositionStopTime = 0;
    double metalRenderingStartTime = 0;
    double metalRenderingStopTime = 0;

    // ---- Frame statistics (switches written on the main thread, values published there)
    const std::shared_ptr<TKRendererStatistics>& statistics() const { return m_statistics; }
    std::optional<float> fps() const { return m_statistics->fps(); }
    std::optional<float> spf() const { return m_statistics->spf(); }
    float spf_RealTime() const { return m_statistics->spf_RealTime(); }
    float renderingTime_RealTime() const { return m_statistics->renderingTime_RealTime(); }
    float executionTime_RealTime() const { return m_statistics->executionTime_RealTime(); }
    bool renderingTime_calculationActive() const { return m_statistics->renderingTime_calculationActive.load(); }
    void setRenderingTime_calculationActive(bool on) { m_statistics->renderingTime_calculationActive.store(on); }
    bool executionTime_calculationActive() const { return m_statistics->executionTime_calculationActive.load(); }
    void setExecutionTime_calculationActive(bool on) { m_statistics->executionTime_calculationActive.store(on); }
    bool spf_calculationActive() const { return m_statistics->spf_calculationActive.load(); }
    void setSpf_calculationActive(bool on) { m_statistics->spf_calculationActive.store(on); }
    bool fps_calculationActive() const { return m_statistics->fps_calculationActive(); }
    void setFps_calculationActive(bool on) { m_statistics->setFps_calculationActive(on); }

    // ---- Published ports of the composition (empty answers without a composition)
    TKDictionaryPtr attributes() const override;
    QStringList inputKeys() const override;
    QStringList outputKeys() const override;
    bool setValueForInputKey(const TKValue& value, const QString& key) override;
    TKValue valueForInputKey(const QString& key) const override;
    TKValue valueForOutputKey(const QString& key) const override;
    // None for every key and type.
    TKValue valueForOutputKeyOfType(const QString& key, const std::optional<QString>& type) const override;
    // Every input key with its value (keys without a value left out).
    TKDictionaryPtr propertyListFromInputValues() const override;
    // Sets every entry in the dictionary's order, ignoring the results.
    void setInputValuesWithPropertyList(const TKDictionaryPtr& propertyList) override;
    TKDictionaryPtr userInfo() const override;
    // None for every type.
    TKValue createSnapshotImage(const std::optional<QString>& type) const;

    struct Core;

private:
    std::optional<TKEvent> popEvent();
    void startMetalThread();
    void handOver(const TKFrameArguments& arguments);

    const std::shared_ptr<TKComposition> m_composition;
    const std::shared_ptr<TKRendererStatistics> m_statistics;
    // Shared with the Metal thread, the queued closures and the completion handlers.
    const std::shared_ptr<Core> m_core;

    // Frame state, written by the calling thread. The three fields under the lock are also read
    // on other threads (getters, shutDown).
    std::atomic<bool> m_isFirstCycle{true};
    mutable std::mutex m_stateMutex;
    QSizeF m_lastRenderDestinationDimensions{0, 0};
    gpu::RenderPipelineStatePtr m_renderPipelineState;
    gpu::CommandQueuePtr m_commandQueue;
    // The base descriptor handed to the frames, with the device it was made for.
    TKPipelineDescriptorPtr m_pipelineStateDescriptor;
    gpu::DevicePtr m_pipelineDevice;
    // Failures that would otherwise be printed every frame.
    TKRepeatedFailure m_queueFailure;
    TKRepeatedFailure m_pipelineFailure;

    std::mutex m_threadMutex;
    std::thread m_metalThread;
    bool m_metalThreadStarted = false;

    // Input events, oldest first.
    std::mutex m_eventsMutex;
    std::deque<TKEvent> m_events;
    bool m_lastEventWasMouseMovedOrDragged = false;
};

using TKRendererPtr = std::shared_ptr<TKRenderer>;
