/*
 * Passes the Metal half of each frame to a dedicated thread, queues input events, and forwards
 * port access to the composition's root patch. handOver() appends a job to the queue in the shared
 * Core, and the Core's loop performs the jobs in order. The thread and its jobs hold the Core, not
 * the renderer, so they can outlive it. shutDown() stops the loop and waits a limited time for it
 * to end. Jobs, frame slots, events, renderer state and the thread handle each have their own
 * mutex.
 */
#include "TKRenderer.h"

#include "TKComposition.h"
#include "TKLog.h"
#include "TKPatch.h"
#include "TKRendererCore.h"

#include "GPU/CommandQueue.h"
#include "GPU/Device.h"
#include "GPU/Library.h"

#include <pthread.h>

#include <system_error>

TKRenderer::TKRenderer(std::shared_ptr<TKComposition> composition, TKRendererStatistics::Clock statisticsClock)
    : m_composition(std::move(composition)),
      m_statistics(TKRendererStatistics::make(std::move(statisticsClock))),
      m_core(std::make_shared<Core>())
{
    m_core->statistics = m_statistics;
    // The address tells renderers apart in log messages. The system sees only the short fixed name
    // set when the loop starts.
    m_core->threadName = QStringLiteral("teskComposer:TKRenderer(0x%1):metalRenderingThread")
                             .arg(quintptr(this), 0, 16);
}

std::shared_ptr<TKRenderer> TKRenderer::make(std::shared_ptr<TKComposition> composition,
                                             TKRendererStatistics::Clock statisticsClock)
{
    return std::make_shared<TKRenderer>(std::move(composition), std::move(statisticsClock));
}

namespace {

std::atomic<int> g_leftMetalThreads{0};

} // namespace

TKRenderer::~TKRenderer()
{
    shutDown();
}

int TKRenderer::leftThreads()
{
    return g_leftMetalThreads.load();
}

void TKRenderer::shutDown(std::chrono::milliseconds wait)
{
    m_core->alive.store(false);
    std::thread thread;
    {
        std::lock_guard lock(m_threadMutex);
        // Moving the handle out makes a repeated call harmless: the destructor's call after an
        // explicit shutDown() finds nothing joinable and returns.
        thread = std::move(m_metalThread);
    }
    {
        std::lock_guard lock(m_core->jobMutex);
        // Set under the job mutex because the loop tests it under that mutex; otherwise the loop
        // could miss the change and then sleep through the notification.
        m_core->stopping = true;
    }
    m_core->jobCondition.notify_all();
    if (!thread.joinable())
        return;

    // Joining from the Metal thread itself would wait forever; joining from the GPU completion
    // thread could wait for a frame that waits for that thread. The thread then ends on its own: it
    // holds only the shared core.
    gpu::CommandQueuePtr queue;
    {
        std::lock_guard lock(m_stateMutex);
        queue = m_commandQueue;
    }
    const bool onMetalThread = thread.get_id() == std::this_thread::get_id();
    const bool onCompletionThread = queue && queue->device() && queue->device()->isCompletionThread();
    if (onMetalThread || onCompletionThread) {
        thread.detach();
        return;
    }
    bool ended = false;
    {
        std::unique_lock lock(m_core->jobMutex);
        // std::thread has no join with a time limit, so the loop announces its end through
        // loopEnded. The predicate also covers a loop that ended before this wait began; the join
        // that follows is then short.
        ended = m_core->loopEndedCondition.wait_for(lock, wait, [this] { return m_core->loopEnded; });
    }
    if (ended) {
        thread.join();
        return;
    }
    // Busy past the wait (a pipeline the driver still compiles): left to end on its own.
    thread.detach();
    g_leftMetalThreads.fetch_add(1);
    TKLogError(QStringLiteral("TKRenderer: %1 is still busy %2 ms after it was asked to stop; it is left to end on its own")
                   .arg(m_core->threadName)
                   .arg(wait.count()));
}

// ---- Metal thread

void TKRenderer::startMetalThread()
{
    std::lock_guard lock(m_threadMutex);
    if (m_metalThreadStarted)
        return;
    // Set before the attempt, so a failed start is not tried again.
    m_metalThreadStarted = true;
    try {
        m_metalThread = std::thread([core = m_core] { Core::metalRenderingRunLoop(core); });
    } catch (const std::system_error& error) {
        // Without a thread every frame's Metal half runs on the calling thread.
        TKLogError(QStringLiteral("TKRenderer: cannot start the Metal thread: %1").arg(QString::fromUtf8(error.what())));
    }
}

void TKRenderer::Core::metalRenderingRunLoop(const std::shared_ptr<Core>& core)
{
    // The system keeps 15 characters of a thread name.
    pthread_setname_np(pthread_self(), "tkMetalRenderer");
    {
        std::lock_guard lock(core->jobMutex);
        core->threadId = std::this_thread::get_id();
    }
    // Raised only after the id is stored, so whoever sees the flag finds a valid id. From here on
    // handOver() queues frames instead of performing them itself.
    core->threadRegistered.store(true);

    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(core->jobMutex);
            core->jobCondition.wait(lock, [&] { return core->stopping || !core->jobs.empty(); });
            // Tested before the queue, so a stop takes effect after the current job even when more
            // frames are waiting.
            if (core->stopping)
                break;
            job = std::move(core->jobs.front());
            core->jobs.pop_front();
        }
        job();
        // The frame's arguments (and all they hold) go here, before the next wait.
    }

    // Frames not performed are dropped; their completions report failure.
    {
        // The jobs are destroyed after the lock is released, because letting go of a frame's
        // arguments can run other code, which must not find this mutex held. It happens before
        // loopEnded is set, so a shutDown() that joins returns with the dropped frames already
        // gone.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(core->jobMutex);
            dropped.swap(core->jobs);
        }
    }
    std::lock_guard lock(core->jobMutex);
    core->loopEnded = true;
    core->loopEndedCondition.notify_all();
}

void TKRenderer::handOver(const TKFrameArguments& arguments)
{
    // Until the thread runs, the Metal half runs here, so frames stay in order.
    if (!m_core->threadRegistered.load()) {
        Core::metalRendering(m_core, arguments);
        return;
    }
    {
        std::lock_guard lock(m_core->jobMutex);
        // The job keeps the core and the arguments alive until it has run or been dropped.
        m_core->jobs.push_back([core = m_core, arguments] { Core::metalRendering(core, arguments); });
    }
    m_core->jobCondition.notify_one();
}

void TKRenderer::metalRendering(const TKFrameArguments& arguments)
{
    Core::metalRendering(m_core, arguments);
}

// Waits for one of the kMaximumFramesInFlight slots. On a timeout it returns false and counts
// nothing, so only a successful call may be paired with releaseFrameSlot(); an extra release would
// let too many frames through.
bool TKRenderer::Core::acquireFrameSlot(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(slotMutex);
    if (!slotCondition.wait_for(lock, timeout, [&] { return framesInFlight < kMaximumFramesInFlight; }))
        return false;
    ++framesInFlight;
    return true;
}

void TKRenderer::Core::releaseFrameSlot()
{
    {
        std::lock_guard lock(slotMutex);
        --framesInFlight;
    }
    slotCondition.notify_one();
}

int TKRenderer::framesInFlight() const
{
    std::lock_guard lock(m_core->slotMutex);
    return m_core->framesInFlight;
}

uint64_t TKRenderer::metalRenderingMicroseconds() const
{
    return m_core->metalRenderingMicroseconds.load();
}

// None until the loop has registered itself, which includes the case where the thread could not be
// started.
std::optional<std::thread::id> TKRenderer::metalRenderingThread() const
{
    if (!m_core->threadRegistered.load())
        return std::nullopt;
    std::lock_guard lock(m_core->jobMutex);
    return m_core->threadId;
}

QString TKRenderer::metalRenderingThreadName() const
{
    return m_core->threadName;
}

QSizeF TKRenderer::lastRenderDestinationDimensions() const
{
    std::lock_guard lock(m_stateMutex);
    return m_lastRenderDestinationDimensions;
}

gpu::RenderPipelineStatePtr TKRenderer::renderPipelineState() const
{
    std::lock_guard lock(m_stateMutex);
    return m_renderPipelineState;
}

double TKRenderer::renderingTime(double, const TKFrameArguments&) const
{
    return 0.0;
}

// Names the library does not have are skipped without an error, so the result can be shorter than
// the list of names and its positions need not match. Compare the sizes before indexing by name
// order.
gpu::Result<std::vector<gpu::FunctionPtr>> TKRenderer::loadShaders(const std::vector<std::string>& names,
                                                                   const gpu::DevicePtr& device)
{
    if (!device)
        return gpu::Result<std::vector<gpu::FunctionPtr>>::failure("no device");
    auto library = device->newDefaultLibrary();
    if (!library)
        return gpu::Result<std::vector<gpu::FunctionPtr>>::failure(library.error());
    std::vector<gpu::FunctionPtr> functions;
    for (const std::string& name : names)
        if (gpu::FunctionPtr function = library.value()->newFunction(name))
            functions.push_back(std::move(function));
    return functions;
}

// ---- Input events

void TKRenderer::pushEvent(const TKEvent& event, const std::optional<TKEventView>& view)
{
    // Other kinds of event are ignored and do not affect the merging of mouse moves below.
    if (!event.isMouseEvent() && !event.isKeyEvent() && !event.isScrollWheelEvent())
        return;

    QPointF location = event.locationInWindow;
    QSizeF size = event.viewSize.value_or(QSizeF(320, 240));
    if (view) {
        location -= view->originInWindow;
        size = view->boundsSize;
    }

    TKEvent queued = event;
    // Stored as a fraction of the view's size. With a view at (100, 50) sized 640 x 480, a window
    // location of (260, 170) becomes (160, 120) and then (0.25, 0.25). Without a view the location
    // is only divided by the event's own size, or by 320 x 240.
    queued.locationInWindow = QPointF(location.x() / size.width(), location.y() / size.height());
    queued.windowNumber = 0;

    const bool movedOrDragged = event.isMouseMovedOrDragged();
    std::lock_guard lock(m_eventsMutex);
    // A run of moves or drags keeps only its newest event, so the queue does not grow with each
    // motion. Other events break the run: move A, move B, click, move C leaves B, click, C. The
    // empty check matters because popEvent() may already have taken the last move while the flag
    // is still set.
    if (movedOrDragged && m_lastEventWasMouseMovedOrDragged && !m_events.empty())
        m_events.pop_back();
    m_events.push_back(std::move(queued));
    m_lastEventWasMouseMovedOrDragged = movedOrDragged;
}

// Hands out one event per call, oldest first, or none when the queue is empty.
std::optional<TKEvent> TKRenderer::popEvent()
{
    std::lock_guard lock(m_eventsMutex);
    if (m_events.empty())
        return std::nullopt;
    TKEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

// ---- Published ports

TKDictionaryPtr TKRenderer::attributes() const
{
    TKDictionaryPtr attributes = m_composition ? m_composition->attributes() : nullptr;
    // Callers get a dictionary in every case, an empty one when there is no composition or it has
    // no attributes; userInfo() below can return null instead.
    return attributes ? attributes : TKDictionary::make();
}

QStringList TKRenderer::inputKeys() const
{
    return m_composition ? m_composition->inputKeys() : QStringList();
}

QStringList TKRenderer::outputKeys() const
{
    return m_composition ? m_composition->outputKeys() : QStringList();
}

bool TKRenderer::setValueForInputKey(const TKValue& value, const QString& key)
{
    // Without a composition nothing is set and the result is false.
    return m_composition ? m_composition->rootPatch()->setValueForInputKey(value, key) : false;
}

TKValue TKRenderer::valueForInputKey(const QString& key) const
{
    return m_composition ? m_composition->rootPatch()->getValueForInputKey(key) : TKValue();
}

TKValue TKRenderer::valueForOutputKey(const QString& key) const
{
    return m_composition ? m_composition->rootPatch()->getValueForOutputKey(key) : TKValue();
}

TKValue TKRenderer::valueForOutputKeyOfType(const QString&, const std::optional<QString>&) const
{
    return TKValue();
}

TKDictionaryPtr TKRenderer::propertyListFromInputValues() const
{
    TKDictionaryPtr values = TKDictionary::make();
    for (const QString& key : inputKeys()) {
        TKValue value = valueForInputKey(key);
        // Ports without a value are left out, so applying this list later through
        // setInputValuesWithPropertyList() does not touch them.
        if (!value.isNone())
            values->insert(key, std::move(value));
    }
    return values;
}

void TKRenderer::setInputValuesWithPropertyList(const TKDictionaryPtr& propertyList)
{
    if (!propertyList || !m_composition)
        return;
    // The loop walks its own list of entries, not the dictionary itself. Each key is set
    // independently and the result is ignored, so one that is refused does not stop the rest.
    const std::vector<TKDictionary::Entry> entries = propertyList->entries();
    for (const auto& [key, value] : entries)
        setValueForInputKey(value, key);
}

TKDictionaryPtr TKRenderer::userInfo() const
{
    return m_composition ? m_composition->userInfo() : nullptr;
}

TKValue TKRenderer::createSnapshotImage(const std::optional<QString>&) const
{
    return TKValue();
}
