// The composition view: loading, playback state, the device, events and published ports. The
// frame step and the frame-rate overlay are in TKViewFrameStep.cpp; the surface in TKViewSurface.cpp.

#include "TKView.h"

#include "TKComposition.h"
#include "TKLog.h"
#include "TKMainQueue.h"
#include "TKRenderer.h"
#include "TKViewPrivate.h"

#include "GPU/Device.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <thread>

using namespace std::chrono_literals;

// The overlay text a view starts with; the constructor copies it into m_fpsDisplayText.
const QString TKView::kInitialFpsDisplayText = QStringLiteral("FPS: ") + QStringLiteral("00.00") +
                                               QStringLiteral(" SPF: ") + QStringLiteral("00.0000");

namespace {

// The view's trace lines (window and display-link events) are debug messages, off by default.
Q_LOGGING_CATEGORY(lcView, "tk.view", QtInfoMsg)

QString viewDescription(const TKView* view)
{
    // The address in hexadecimal tells several views apart; it also goes into the name of each
    // view's composition thread.
    return QStringLiteral("TKView(0x%1)").arg(quintptr(view), 0, 16);
}

} // namespace

// ---- Link

void TKView::Link::post(std::function<void(TKView&)> work)
{
    {
        // Saves queueing work for a view that is already gone. The lock ends with this block,
        // before the dispatch.
        std::lock_guard lock(mutex);
        if (!view)
            return;
    }
    // The view is looked up again when the work runs: it is destroyed on the main thread, and
    // clears the link first.
    TKMainQueue::dispatch([weakLink = weak_from_this(), work = std::move(work)] {
        const std::shared_ptr<Link> link = weakLink.lock();
        if (!link)
            return;
        // The pointer is copied out and the lock released before the work runs, because the work
        // may need the same mutex: deviceWasLost() fetches the delegate through it and would
        // otherwise block itself.
        TKView* target = nullptr;
        {
            std::lock_guard lock(link->mutex);
            target = link->view;
        }
        if (target)
            work(*target);
    });
}

// Gives a strong reference that keeps the delegate alive during the caller's use, or null once its
// owner has released it.
std::shared_ptr<TKViewDelegateProtocol> TKView::Link::delegate() const
{
    std::lock_guard lock(mutex);
    return weakDelegate.lock();
}

void TKView::Link::noteDeviceLoss(const QString& reason)
{
    // Only the first report gets through; several failing frames thus stop playback and tell the
    // delegate once. The flag stays set until recoverFromDeviceLoss() clears it.
    if (deviceLost.exchange(true))
        return;
    post([reason](TKView& view) { view.deviceWasLost(reason); });
}

// ---- Creation and teardown

TKView::TKView(QWindow* parent)
    : QWindow(parent),
      m_link(std::make_shared<Link>()),
      m_surface(*this),
      m_thread(QStringLiteral("teskComposer:") + viewDescription(this) + QStringLiteral(":compositionRenderingThread")),
      m_fpsDisplayText(kInitialFpsDisplayText)
{
    m_link->view = this;
    // Another screen can have another pixel ratio, which changes the drawable's pixel size while
    // the window's size in points stays the same.
    connect(this, &QWindow::screenChanged, this, [this](QScreen*) { resizeDrawable(); });
}

// The order matters: the link is cleared first so that queued work finds no view, then the thread
// is stopped because its timer calls back through a plain this, then the drawables go, and the
// renderer last.
TKView::~TKView()
{
    {
        std::lock_guard lock(m_link->mutex);
        m_link->view = nullptr;
        m_link->weakDelegate.reset();
    }
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    shutDown();
    releaseDrawableProvider();
    // The renderer is moved out under the lock but destroyed after it, so that its teardown does
    // not run with m_stateMutex held.
    std::shared_ptr<TKRenderer> renderer;
    {
        std::lock_guard lock(m_stateMutex);
        renderer = std::move(m_renderer);
    }
    renderer.reset();
}

// Ends playback for good: once m_keepRunning is false, startCompositionTimer() refuses to start.
// On the path through deleteOnceStopped() it runs a second time, from the destructor.
void TKView::shutDown()
{
    m_keepRunning.store(false);
    // A thread that did not stop in time is remembered as left, even if it ends later, because
    // releaseDrawableProvider() must then not wait for the frames it left behind.
    if (!m_thread.stop(TKCompositionThread::kStopWait) && m_thread.isRunning())
        m_threadWasLeft.store(true);
    ViewRenderingState rendering = ViewRenderingState::rendering;
    // Only a rendering view becomes paused; one that is stopped stays stopped.
    m_renderingState.compare_exchange_strong(rendering, ViewRenderingState::paused);
    if (std::shared_ptr<TKRenderer> renderer = compositionRenderer())
        renderer->shutDown();
}

// Deletes the view at once when its thread has ended, and otherwise hides it and polls every 100
// ms. The thread's timer callback uses the view, so deleting it earlier would leave that callback
// with a dangling pointer. The polling needs a running event loop.
void TKView::deleteOnceStopped(TKView* view)
{
    if (!view)
        return;
    view->shutDown();
    if (view->compositionThreadEnded()) {
        delete view;
        return;
    }
    // Out of its parent, which would delete it with itself, until its thread ended.
    view->hide();
    view->setParent(nullptr);
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, view] {
        if (!view->compositionThreadEnded())
            return;
        delete view;
        // The timer is inside its own timeout signal here, so it is left to the event loop to
        // delete.
        poll->deleteLater();
    });
    poll->start(100);
}

// ---- Loading

bool TKView::loadCompositionFromFile(const std::optional<QString>& path)
{
    if (!path)
        return false;
    return loadComposition(TKComposition::makeWithFile(*path));
}

// Returns false only for the composition that is already loaded, which includes null while nothing
// is loaded. A true result says that the composition was exchanged, not that playback started.
bool TKView::loadComposition(const std::shared_ptr<TKComposition>& composition)
{
    if (composition == loadedComposition())
        return false;
    // Unloading also brings the playback state to stopped, without which startRendering() below
    // would refuse.
    unloadComposition();
    std::shared_ptr<TKRenderer> renderer = makeRenderer(composition);
    {
        std::lock_guard lock(m_stateMutex);
        m_composition = composition;
        m_renderer = std::move(renderer);
    }
    if (m_autostartsRendering)
        startRendering();
    return true;
}

std::shared_ptr<TKComposition> TKView::loadedComposition() const
{
    std::lock_guard lock(m_stateMutex);
    return m_composition;
}

// Both members are moved into locals declared outside the lock's block, so the last references
// drop only after unlocking, the renderer before the composition. Afterwards loadedComposition()
// and compositionRenderer() give null.
void TKView::unloadComposition()
{
    stopRendering();
    std::shared_ptr<TKComposition> composition;
    std::shared_ptr<TKRenderer> renderer;
    {
        std::lock_guard lock(m_stateMutex);
        composition = std::move(m_composition);
        renderer = std::move(m_renderer);
    }
    // A frame step in progress keeps its own reference until it ends.
}

// ---- Playback

std::shared_ptr<TKRenderer> TKView::makeRenderer(const std::shared_ptr<TKComposition>& composition) const
{
    // Leaves m_stateMutex alone, since recoverFromDeviceLoss() calls this function with that lock
    // held.
    std::shared_ptr<TKRenderer> renderer = TKRenderer::make(composition);
    // A renderer made while the overlay is shown measures from its first frame.
    if (renderer && m_fpsDisplayed) {
        renderer->setFps_calculationActive(true);
        renderer->setSpf_calculationActive(true);
        renderer->setRenderingTime_calculationActive(true);
        renderer->setExecutionTime_calculationActive(true);
    }
    return renderer;
}

// Works only from the stopped state. When the timer cannot start, as after shutDown(), the state
// stays stopped and the call returns false.
bool TKView::startRendering()
{
    if (renderingState() != ViewRenderingState::stopped)
        return false;
    // A lost device is replaced here, at the next start, and not when the loss is reported. A view
    // that is shutting down skips this, as its timer would be refused anyway.
    if (deviceLost() && m_keepRunning.load())
        recoverFromDeviceLoss();
    if (!startTimer())
        return false;
    m_renderingState.store(ViewRenderingState::rendering);
    return true;
}

// Has an effect only while rendering, so pausing a stopped view does not make it resumable.
void TKView::pauseRendering()
{
    if (renderingState() != ViewRenderingState::rendering)
        return;
    stopTimer();
    m_renderingState.store(ViewRenderingState::paused);
}

void TKView::resumeRendering()
{
    if (renderingState() != ViewRenderingState::paused)
        return;
    if (!startTimer())
        return;
    m_renderingState.store(ViewRenderingState::rendering);
}

// Valid from rendering and from paused. Leaving paused matters too: startRendering() accepts only
// a stopped view.
void TKView::stopRendering()
{
    const ViewRenderingState state = renderingState();
    if (state != ViewRenderingState::rendering && state != ViewRenderingState::paused)
        return;
    stopTimer();
    m_renderingState.store(ViewRenderingState::stopped);
}

// Runs one frame step on the caller's thread, and only while paused, when the timer is not
// producing frames of its own.
void TKView::renderOneStep()
{
    if (renderingState() != ViewRenderingState::paused)
        return;
    performOneStep();
}

// Brings the view to rendering from either resting state. After a successful startRendering() the
// second check no longer applies, and after a failed one the state is still stopped, so
// resumeRendering() is not tried.
void TKView::start()
{
    if (renderingState() == ViewRenderingState::stopped)
        startRendering();
    if (renderingState() == ViewRenderingState::paused)
        resumeRendering();
}

void TKView::play()
{
    start();
}

// Pauses instead of stopping, so that step() still works afterwards and start() resumes.
void TKView::stop()
{
    pauseRendering();
}

void TKView::step()
{
    renderOneStep();
}

bool TKView::startTimer()
{
    return startCompositionTimer();
}

bool TKView::startCompositionTimer()
{
    // The thread has to run before it can be given a timer; the flag is tested first so that a
    // view being shut down does not start its thread again.
    if (!m_keepRunning.load() || !m_thread.start())
        return false;
    return m_thread.startTimer(renderingInterval(), [this] { performOneStep(); });
}

void TKView::stopTimer()
{
    m_thread.stopTimer();
}

// ---- Delegate and state

std::shared_ptr<TKViewDelegateProtocol> TKView::tkViewDelegate() const
{
    return m_link->delegate();
}

// Only a weak reference is kept, so the caller must keep the delegate alive. It lives in the link,
// under the link's mutex, not with the state under m_stateMutex.
void TKView::setTkViewDelegate(const std::shared_ptr<TKViewDelegateProtocol>& delegate)
{
    std::lock_guard lock(m_link->mutex);
    m_link->weakDelegate = delegate;
}

// Returns a shared reference, so a caller can finish with this renderer even if an unload or a
// device recovery takes it out of the view meanwhile.
std::shared_ptr<TKRenderer> TKView::compositionRenderer() const
{
    std::lock_guard lock(m_stateMutex);
    return m_renderer;
}

// Hands out a copy made under m_stateMutex; changing it affects the view only when it is set back
// with setCurrentRenderPassDescriptor().
std::optional<gpu::RenderPassDescriptor> TKView::currentRenderPassDescriptor() const
{
    std::lock_guard lock(m_stateMutex);
    return m_renderPassDescriptor;
}

void TKView::setCurrentRenderPassDescriptor(const std::optional<gpu::RenderPassDescriptor>& descriptor)
{
    std::lock_guard lock(m_stateMutex);
    m_renderPassDescriptor = descriptor;
}

gpu::DevicePtr TKView::device() const
{
    std::lock_guard lock(m_stateMutex);
    return m_device;
}

void TKView::setDevice(const gpu::DevicePtr& device)
{
    std::lock_guard lock(m_stateMutex);
    m_device = device;
}

std::optional<gpu::ClearColor> TKView::clearColor() const
{
    std::lock_guard lock(m_stateMutex);
    return m_clearColor;
}

// Changes m_clearColor alone; the render pass keeps the colour that was copied into it until its
// descriptor is set anew.
void TKView::setClearColor(const std::optional<gpu::ClearColor>& color)
{
    std::lock_guard lock(m_stateMutex);
    m_clearColor = color;
}

std::optional<gpu::PixelFormat> TKView::colorPixelFormat() const
{
    std::lock_guard lock(m_stateMutex);
    return m_colorPixelFormat;
}

void TKView::setColorPixelFormat(const std::optional<gpu::PixelFormat>& format)
{
    std::lock_guard lock(m_stateMutex);
    m_colorPixelFormat = format;
}

std::optional<gpu::PixelFormat> TKView::depthStencilPixelFormat() const
{
    std::lock_guard lock(m_stateMutex);
    return m_depthStencilPixelFormat;
}

void TKView::setDepthStencilPixelFormat(const std::optional<gpu::PixelFormat>& format)
{
    std::lock_guard lock(m_stateMutex);
    m_depthStencilPixelFormat = format;
}

std::optional<std::chrono::steady_clock::time_point> TKView::renderStartDate() const
{
    std::lock_guard lock(m_stateMutex);
    return m_renderStartDate;
}

void TKView::setRenderStartDate(const std::optional<std::chrono::steady_clock::time_point>& date)
{
    std::lock_guard lock(m_stateMutex);
    m_renderStartDate = date;
}

// Keeps the newest samples: with five more than the capacity, skip is 5 and the first five are
// left out. The comparison comes before the subtraction because an unsigned difference would wrap
// for a shorter list.
void TKView::assignSamples(std::deque<float>& ring, const std::vector<float>& samples)
{
    const size_t skip = samples.size() > kStatisticsSampleCapacity ? samples.size() - kStatisticsSampleCapacity : 0;
    ring.assign(samples.begin() + std::ptrdiff_t(skip), samples.end());
}

void TKView::appendSample(std::deque<float>& ring, float sample)
{
    // The oldest samples make room after the new one is in, so the newest is kept and the ring
    // ends within its capacity.
    ring.push_back(sample);
    while (ring.size() > kStatisticsSampleCapacity)
        ring.pop_front();
}

// ---- Surface

qreal TKView::contentScaleFactor() const
{
    // A window without a screen has its drawable sized for a scale of 2.
    return screen() ? devicePixelRatio() : 2.0;
}

void TKView::resizeDrawable()
{
    const qreal scale = contentScaleFactor();
    const auto pixels = [scale](int points) {
        // Fractions of a pixel are dropped: 333 points at a scale of 1.5 are 499.5, thus 499
        // pixels. Negative sizes become 0, since converting a negative double to an unsigned
        // integer is undefined.
        const double value = std::trunc(double(points) * scale);
        return value > 0 ? uint32_t(value) : 0u;
    };
    m_surface.setDrawableSize({pixels(width()), pixels(height()), 1});
}

// The view's first exposure: it now has a window, so it takes the device, the pixel formats and a
// render pass, and starts watching its window.
void TKView::movedIntoWindow()
{
    if (m_movedIntoWindow)
        return;
    // Set even when no device is found, so later exposures do not try again; device() is then null
    // while the formats and the render pass are still filled in.
    m_movedIntoWindow = true;
    const gpu::DevicePtr device = gpu::Device::systemDefault();
    if (!device)
        TKLogError(QStringLiteral("TKView: no GPU device: %1").arg(QString::fromStdString(gpu::Device::lastError())));
    std::lock_guard lock(m_stateMutex);
    m_colorPixelFormat = gpu::PixelFormat::BGRA8Unorm;
    m_depthStencilPixelFormat = gpu::PixelFormat::Depth32Float;
    m_device = device;
    m_clearColor = gpu::ClearColorMake(0, 0, 0, 1);
    gpu::RenderPassDescriptor pass;
    gpu::RenderPassColorAttachmentDescriptor& color = pass.colorAttachments[0];
    color.loadAction = gpu::LoadAction::Clear;
    // The colour attachment is multisampled and is resolved when the pass ends. No texture is
    // attached here; the pass carries only its load, store and clear settings.
    color.storeAction = gpu::StoreAction::MultisampleResolve;
    color.clearColor = *m_clearColor;
    m_renderPassDescriptor = pass;
}

void TKView::makeDrawableProvider()
{
    // Gives the surface its current size before the provider is made.
    resizeDrawable();
    // Each presented frame of the raster window is read back and painted on the main thread; a
    // frame presented while one is waiting to be shown replaces it.
    std::weak_ptr<Link> weakLink = m_link;
    // The callback holds the link weakly, so it neither keeps the link alive nor touches a view
    // that is gone. The exchange queues one task at a time, however many frames are presented
    // before it runs.
    m_surface.makeDrawableProvider(device(), [weakLink] {
        const std::shared_ptr<Link> link = weakLink.lock();
        if (!link || link->frameToShowPending.exchange(true))
            return;
        link->post([](TKView& view) {
            // Cleared before the frame is shown: a frame presented during the painting then queues
            // another task. Clearing it afterwards could leave that frame unshown.
            view.m_link->frameToShowPending.store(false);
            view.m_surface.showLatestFrame();
        });
    });
}

// Drops the drawables once no frame uses them: a swapchain must go before its window's surface.
// A frame of a thread that shutDown() left busy keeps what it holds, the drawable's provider
// included: nothing waits for it, nor for the frames it left counted in flight.
void TKView::releaseDrawableProvider()
{
    // True when the thread was told to stop but has not ended, or once failed to stop in time.
    // Both waits below are then skipped, and the surface is told so by the last call.
    const bool leftBusy = m_thread.isStopped() && (!compositionThreadEnded() || m_threadWasLeft.load());
    // A step in progress may hold a drawable; the next one finds none. Steps never wait for the
    // GPU, so this waits for one evaluation, and for one that does not end as long as a stop
    // waits.
    bool stepEnded = false;
    for (const auto giveUp = std::chrono::steady_clock::now() + TKCompositionThread::kStopWait;
         !leftBusy && std::chrono::steady_clock::now() < giveUp; std::this_thread::sleep_for(1ms)) {
        // The lock can be had only between steps, so getting it shows that none is running. It is
        // polled with try_lock because a plain lock would have no time limit.
        if (m_stepMutex->try_lock()) {
            m_stepMutex->unlock();
            stepEnded = true;
            break;
        }
    }
    if (!stepEnded)
        TKLogError(QStringLiteral("TKView: a frame still runs when the window's surface goes"));
    // Submitted frames can still use the drawables after their step has ended, so the GPU gets up
    // to 3 s to finish them.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    if (std::shared_ptr<TKRenderer> renderer = compositionRenderer(); renderer && !leftBusy)
        while (renderer->framesInFlight() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    m_surface.releaseDrawableProvider(!leftBusy);
}

// ---- Lost device

bool TKView::deviceLost() const
{
    return m_link->deviceLost.load();
}

// Runs on the main thread, posted by noteDeviceLoss(). Playback is stopped before the delegate
// hears of it, so a delegate that calls startRendering() at once finds the view stopped and gets
// the recovery.
void TKView::deviceWasLost(const QString& reason)
{
    TKLogError(QStringLiteral("TKView: the GPU device was lost (%1); playback stops").arg(reason));
    stopRendering();
    if (const std::shared_ptr<TKViewDelegateProtocol> delegate = tkViewDelegate())
        delegate->didLoseDevice(reason);
}

void TKView::recoverFromDeviceLoss()
{
    // The old renderer's frames complete (unsuccessfully) before its drawables and device go.
    stopTimer();
    releaseDrawableProvider();
    {
        // The attachments belong to the lost device. The step lock keeps a frame step from using
        // them while they are cleared.
        std::lock_guard stepLock(*m_stepMutex);
        m_attachments = Attachments{};
    }
    const gpu::DevicePtr device = gpu::Device::systemDefault();
    // On this early return the lost flag stays set and the old renderer stays in place, so the
    // next startRendering() tries the recovery again.
    if (!device || device->isLost()) {
        TKLogError(QStringLiteral("TKView: no GPU device: %1").arg(QString::fromStdString(gpu::Device::lastError())));
        return;
    }
    std::shared_ptr<TKRenderer> old;
    {
        std::lock_guard lock(m_stateMutex);
        m_device = device;
        if (m_renderer) {
            // The new renderer plays the same composition on the new device. The old one is only
            // moved aside here and is destroyed after the lock is released.
            old = std::move(m_renderer);
            m_renderer = makeRenderer(m_composition);
        }
    }
    old.reset();
    // Cleared after the old renderer is gone: a loss it reports during its teardown is still
    // ignored as a repeat.
    m_link->deviceLost.store(false);
    // A hidden view needs no provider yet; its next expose event makes one.
    if (isExposed())
        makeDrawableProvider();
}

// ---- Window events

bool TKView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::UpdateRequest:
        // Each update asks for the next, which keeps the display link going until m_displayLink is
        // cleared.
        if (m_displayLink)
            requestUpdate();
        m_surface.paint();
        break;
    case QEvent::PlatformSurface:
        if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
            // The drawables must be released now, while the native surface still exists; the event
            // reaches QWindow only after this switch.
            releaseDrawableProvider();
            qCDebug(lcView, "Function: removeFromSuperview(), line: 163");
        }
        break;
    case QEvent::Close:
        // Covers a view that is its own top-level window. For another window the close arrives in
        // eventFilter().
        if (m_watchedWindow == this)
            windowWillClose();
        break;
    case QEvent::Show:
    case QEvent::ParentChange:
        // A new parent can put the view under another top-level window, whose close then has to be
        // watched.
        watchTopLevelWindow();
        break;
    default:
        break;
    }
    return QWindow::event(event);
}

void TKView::exposeEvent(QExposeEvent*)
{
    // Qt also sends this event when the window becomes hidden; there is nothing to draw on then.
    if (!isExposed())
        return;
    // Comes first because it takes the device that makeDrawableProvider() passes to the surface.
    movedIntoWindow();
    watchTopLevelWindow();
    makeDrawableProvider();
    m_surface.paint();
}

void TKView::resizeEvent(QResizeEvent*)
{
    resizeDrawable();
    showOverlay();
}

// One close observer: on the view's own top-level window, moved when the view changes windows.
void TKView::watchTopLevelWindow()
{
    QWindow* top = this;
    // Climbs to the outermost window; a view without a parent ends up with itself.
    while (QWindow* parent = top->parent())
        top = parent;
    if (top == m_watchedWindow)
        return;
    if (m_watchedWindow && m_watchedWindow != this)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    // The view puts no filter on itself, as its own close event already arrives in event().
    if (top != this)
        top->installEventFilter(this);
}

bool TKView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && watched == m_watchedWindow && watched != this)
        windowWillClose();
    return QWindow::eventFilter(watched, event);
}

// Ends only the repaint loop; the composition timer and the playback state are left as they are.
void TKView::windowWillClose()
{
    qCDebug(lcView, "Function: windowWillClose(), line: 226");
    stopDisplayLink();
}

void TKView::startDisplayLink()
{
    qCDebug(lcView, "Function: startDisplayLink(), line: 234");
    // A second start would add nothing but another request, since the running loop already renews
    // itself in event().
    if (m_displayLink)
        return;
    m_displayLink = true;
    requestUpdate();
}

// An update already requested still paints once, but asks for no further one.
void TKView::stopDisplayLink()
{
    qCDebug(lcView, "Function: stopDisplayLink(), line: 266");
    m_displayLink = false;
}

// ---- Input events: queued for the renderer's next frames, never passed on.

void TKView::forwardEvent(QEvent* event)
{
    // Accepted even without a renderer, because Qt would pass an ignored event on to the parent
    // window.
    event->accept();
    const std::shared_ptr<TKRenderer> renderer = compositionRenderer();
    if (!renderer)
        return;
    const QSizeF viewSize(size());
    // Key events carry no position, so the cursor's place in view coordinates is worked out here
    // and goes along with each event. An event without a counterpart gives nullopt and is dropped.
    const std::optional<TKEvent> converted = TKEvent::fromQtEvent(*event, viewSize, QPointF(mapFromGlobal(QCursor::pos())));
    if (converted)
        renderer->pushEvent(*converted, TKEventView{QPointF(0, 0), viewSize});
}

void TKView::keyPressEvent(QKeyEvent* event)
{
    forwardEvent(event);
}

void TKView::keyReleaseEvent(QKeyEvent* event)
{
    forwardEvent(event);
}

void TKView::mousePressEvent(QMouseEvent* event)
{
    forwardEvent(event);
}

void TKView::mouseReleaseEvent(QMouseEvent* event)
{
    forwardEvent(event);
}

void TKView::mouseDoubleClickEvent(QMouseEvent* event)
{
    forwardEvent(event);
}

void TKView::mouseMoveEvent(QMouseEvent* event)
{
    forwardEvent(event);
}

void TKView::wheelEvent(QWheelEvent* event)
{
    forwardEvent(event);
}

// ---- Published ports

TKDictionaryPtr TKView::attributes() const
{
    // The local reference keeps the renderer alive through the call. With nothing loaded the
    // caller gets an empty dictionary, not null, and the key lists below are empty in the same
    // way.
    const std::shared_ptr<TKRenderer> renderer = compositionRenderer();
    return renderer ? renderer->attributes() : TKDictionary::make();
}

QStringList TKView::inputKeys() const
{
    const std::shared_ptr<TKRenderer> renderer = compositionRenderer();
    return renderer ? renderer->inputKeys() : QStringList();
}

QStringList TKView::outputKeys() const
{
    const std::shared_ptr<TKRenderer> renderer = compositionRenderer();
    return renderer ? renderer->outputKeys() : QStringList();
}

bool TKView::setValueForInputKey(const TKValue& value, const QString& key)
{
    const std::shared_ptr<TKRenderer> renderer = compositionRenderer();
    // False also when nothing is loaded; the value is then not kept for a composition loaded
    // later.
    return renderer && renderer->setValueForInputKey(value, key);
}

TKValue TKView::valueForInputKey(const QString& key) const
{
    const std::shared_ptr<TKRenderer> renderer = compositionRenderer();
    return renderer ? renderer->valueForInputKey(key) : TKValue();
}

TKValue TKView::valueForOutputKey(const QString& key) const
{
    const std::shared_ptr<TKRenderer> renderer = compositionRenderer();
    return renderer ? renderer->valueForOutputKey(key) : TKValue();
}

TKValue TKView::valueForOutputKeyOfType(const QString&, const std::optional<QString>&) const
{
    return {};
}

TKDictionaryPtr TKView::propertyListFromInputValues() const
{
    return nullptr;
}

void TKView::setInputValuesWithPropertyList(const TKDictionaryPtr&) {}

TKDictionaryPtr TKView::userInfo() const
{
    return nullptr;
}

TKValue TKView::createSnapshotImage(const std::optional<QString>&) const
{
    return {};
}

bool TKView::render(double, int64_t, const TKFrameArguments&)
{
    // Only queues an update request, so the painting happens later, in event(); true means that
    // the request was made.
    requestUpdate();
    return true;
}

double TKView::renderingTime(double, const TKFrameArguments&) const
{
    return 0.0;
}
