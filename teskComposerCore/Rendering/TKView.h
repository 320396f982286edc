#pragma once

#include "TKColor.h"
#include "TKCompositionRenderer.h"
#include "TKCompositionThread.h"
#include "TKRenderContext.h"
#include "TKRepeatedFailure.h"
#include "TKViewDelegateProtocol.h"
#include "TKViewSurface.h"

#include "GPU/RenderPassDescriptor.h"
#include "GPU/Types.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TKComposition;
class TKRenderer;

// Playback state of a view.
enum class ViewRenderingState {
    stopped,
    rendering,
    paused,
};

// The window that plays one composition.
//
// A TKView holds the composition and the TKRenderer made for it, and runs a composition thread of
// its own whose repeating frame timer (every renderingInterval, 1/60 s by default) steps one frame
// per tick: the frame's render pass is fitted to the next drawable, a TKRenderContext is built and
// the renderer evaluates the graph on that thread and draws on its Metal thread. The delegate
// chooses the render modes and hears of every frame.
//
// Surfaces: where the frames go and how they are shown is the view's TKViewSurface (a swapchain on
// window systems with Vulkan surfaces, read-back frames painted through a backing store
// elsewhere). The application hosts the view in widgets with QWidget::createWindowContainer (see
// TKViewContainer of the application).
//
// A step that finds the renderer with all its frames in flight is skipped: neither the composition
// thread nor the main thread (renderOneStep()) waits for the GPU.
//
// A lost GPU device stops playback and is reported to the delegate once; the next start makes a
// new device, new drawables and a new renderer for the composition.
//
// Threads: every operation is called on the main thread unless its comment says otherwise. The
// frame step runs on the composition thread (or on the caller of renderOneStep()); frame
// completions arrive on the GPU completion thread; the frame-rate overlay and the sample arrays
// change on the main thread only. Frame steps never run concurrently.
//
// Lifetime: shutDown() ends the composition thread and the renderer's Metal thread; afterwards
// the view no longer starts rendering (startRendering() returns false). The destructor shuts
// down, waits for the frames in flight and releases the surface's drawables.
class TKView : public QWindow, public TKCompositionRenderer {
    Q_OBJECT

public:
    // The text of the frame-rate overlay before its first update.
    static const QString kInitialFpsDisplayText;
    // Samples kept in each of the three statistics arrays; older samples are dropped.
    static constexpr size_t kStatisticsSampleCapacity = 3600;
    // x of the overlay's left edge, in points; its bottom edge lies on the view's.
    static constexpr int kFpsDisplayX = 15;

    explicit TKView(QWindow* parent = nullptr);
    ~TKView() override;

    // True when frames go to a Vulkan swapchain; false for the raster window.
    bool usesVulkanSurface() const { return m_surface.usesVulkanSurface(); }

    // ---- Teardown
    // Stops the frame timer, ends the composition thread and shuts the renderer down (its Metal
    // thread ends; frames not yet performed complete unsuccessfully). A rendering view becomes
    // paused. Later starts and resumes do nothing. The composition and the renderer stay. Waits
    // for a frame in progress TKCompositionThread::kStopWait at most (the frame is asked to end
    // early): a thread busy past that is left to end on its own, and the view must then outlive
    // it (deleteOnceStopped()).
    void shutDown();
    // Whether the composition thread is not running (ended, or never started).
    bool compositionThreadEnded() const { return !m_thread.isRunning(); }
    // Deletes the view at once when its composition thread ended, else hides it, takes it from
    // its parent and deletes it once the thread ended. Main thread.
    static void deleteOnceStopped(TKView* view);
    // True until shutDown().
    bool keepCompositionRenderingThreadRunning() const { return m_keepRunning.load(); }

    // ---- Loading
    // None: false. Otherwise reads the file with the native reader (a file that cannot be read
    // gives an empty composition) and loads it.
    bool loadCompositionFromFile(const std::optional<QString>& path);
    // The composition already loaded (by identity, none included): false, nothing changes.
    // Otherwise unloads, makes a renderer for the composition and, with autostartsRendering,
    // starts rendering; true.
    bool loadComposition(const std::shared_ptr<TKComposition>& composition);
    std::shared_ptr<TKComposition> loadedComposition() const;
    // Stops rendering and drops the composition and the renderer.
    void unloadComposition();
    void erase() {}

    // ---- Playback
    ViewRenderingState renderingState() const { return m_renderingState.load(); }
    // From stopped: starts the frame timer; true. False in any other state and after shutDown().
    // After a lost device it first makes a new device, drawables and renderer.
    bool startRendering();
    // From rendering: stops the timer (the frame time keeps running).
    void pauseRendering();
    // From paused: starts the timer again (nothing after shutDown()).
    void resumeRendering();
    // From rendering or paused: stops the timer.
    void stopRendering();
    // From paused: steps one frame at once on the calling thread.
    void renderOneStep();
    bool isRendering() const { return renderingState() == ViewRenderingState::rendering; }
    bool isPausedRendering() const { return renderingState() == ViewRenderingState::paused; }

    // Has the frame timer started on the composition thread (posted in order with stops);
    // false after shutDown(). These use the composition thread's timer, not QObject's timers.
    bool startTimer();
    // The same; named for the timer's thread.
    bool startCompositionTimer();
    // Has the frame timer stopped (posted in order with starts).
    void stopTimer();
    // One frame step (any thread; steps are serialised). Skipped while the renderer has all its
    // frames in flight.
    void performOneStep();
    // The GPU device was lost and no start has recovered from it yet. Any thread.
    bool deviceLost() const;

    // Seconds between frames, read when the timer starts; invalid or tiny values are raised to
    // TKCompositionThread::kMinimumInterval when the timer starts.
    double renderingInterval() const { return m_renderingInterval.load(); }
    void setRenderingInterval(double interval) { m_renderingInterval.store(interval); }
    bool autostartsRendering() const { return m_autostartsRendering; }
    void setAutostartsRendering(bool autostarts) { m_autostartsRendering = autostarts; }

    // ---- Delegate (held weakly; see TKViewDelegateProtocol). Any thread.
    std::shared_ptr<TKViewDelegateProtocol> tkViewDelegate() const;
    void setTkViewDelegate(const std::shared_ptr<TKViewDelegateProtocol>& delegate);

    // ---- Rendering state (snapshots; any thread)
    std::shared_ptr<TKRenderer> compositionRenderer() const;
    // The render pass each frame copies and fits to its drawable; made when the view is first
    // exposed.
    std::optional<gpu::RenderPassDescriptor> currentRenderPassDescriptor() const;
    void setCurrentRenderPassDescriptor(const std::optional<gpu::RenderPassDescriptor>& descriptor);
    gpu::DevicePtr device() const;
    void setDevice(const gpu::DevicePtr& device);
    std::optional<gpu::ClearColor> clearColor() const;
    void setClearColor(const std::optional<gpu::ClearColor>& color);
    std::optional<gpu::PixelFormat> colorPixelFormat() const;
    void setColorPixelFormat(const std::optional<gpu::PixelFormat>& format);
    std::optional<gpu::PixelFormat> depthStencilPixelFormat() const;
    void setDepthStencilPixelFormat(const std::optional<gpu::PixelFormat>& format);
    // The steady-clock moment of the first frame step; frame times count from it.
    std::optional<std::chrono::steady_clock::time_point> renderStartDate() const;
    void setRenderStartDate(const std::optional<std::chrono::steady_clock::time_point>& date);

    // Stored only (the drawables are always render targets).
    bool framebufferOnly() const { return m_framebufferOnly; }
    void setFramebufferOnly(bool framebufferOnly) { m_framebufferOnly = framebufferOnly; }
    bool isFirstCycle() const { return m_isFirstCycle; }
    void setIsFirstCycle(bool firstCycle) { m_isFirstCycle = firstCycle; }
    TKColor eraseColor() const { return m_eraseColor; }
    void setEraseColor(const TKColor& color) { m_eraseColor = color; }
    uint64_t eventForwardingMask() const { return m_eventForwardingMask; }
    void setEventForwardingMask(uint64_t mask) { m_eventForwardingMask = mask; }
    double maxRenderingFrameRate() const { return m_maxRenderingFrameRate; }
    void setMaxRenderingFrameRate(double rate) { m_maxRenderingFrameRate = rate; }

    // ---- Drawable
    // The screen's device pixel ratio; 2.0 without a screen.
    qreal contentScaleFactor() const;
    // Sets the drawables' size to the view's size times contentScaleFactor().
    void resizeDrawable();
    // The size last given to the drawables, in pixels (0 x 0 before the first).
    gpu::Size drawableSize() const { return m_surface.drawableSize(); }
    // Raster window: the last frame read back and shown (null before the first). Any thread.
    QImage lastFrameImage() const { return m_surface.lastFrameImage(); }

    // ---- Statistics samples, oldest first, one per overlay update (main thread)
    std::vector<float> spfArray() const { return {m_spfArray.begin(), m_spfArray.end()}; }
    void setSpfArray(const std::vector<float>& samples) { assignSamples(m_spfArray, samples); }
    std::vector<float> renderingTimesArray() const { return {m_renderingTimesArray.begin(), m_renderingTimesArray.end()}; }
    void setRenderingTimesArray(const std::vector<float>& samples) { assignSamples(m_renderingTimesArray, samples); }
    std::vector<float> executionTimesArray() const { return {m_executionTimesArray.begin(), m_executionTimesArray.end()}; }
    void setExecutionTimesArray(const std::vector<float>& samples) { assignSamples(m_executionTimesArray, samples); }

    // ---- Frame-rate overlay (main thread)
    QString fpsDisplayText() const { return m_fpsDisplayText; }
    bool fpsDisplayed() const { return m_fpsDisplayed; }
    // Where the overlay lies in the view, in points.
    QRect fpsDisplayFrame() const;

    // ---- Composition thread
    // The composition thread once it has started.
    std::optional<std::thread::id> compositionRenderingThread() const { return m_thread.threadId(); }
    // "teskComposer:TKView(0x...):compositionRenderingThread" (the system shows a shortened form).
    QString compositionRenderingThreadName() const { return m_thread.name(); }
    bool compositionRenderingThreadIsRunning() const { return m_thread.isRunning(); }

    // ---- Window
    // Called when the view's own top-level window closes. The window and display-link events
    // are traced as debug messages of the logging category "tk.view", off by default.
    void windowWillClose();
    // A display-driven redraw request loop; the view draws nothing of its own on it, so it renders
    // no frame. Nothing starts it.
    void startDisplayLink();
    void stopDisplayLink();
    bool displayLinkIsRunning() const { return m_displayLink; }

    // ---- Published ports (forwarded to the renderer; empty answers without one)
    TKDictionaryPtr attributes() const override;
    QStringList inputKeys() const override;
    QStringList outputKeys() const override;
    bool setValueForInputKey(const TKValue& value, const QString& key) override;
    TKValue valueForInputKey(const QString& key) const override;
    TKValue valueForOutputKey(const QString& key) const override;
    // None for every key and type.
    TKValue valueForOutputKeyOfType(const QString& key, const std::optional<QString>& type) const override;
    // None: the view does not collect its input values.
    TKDictionaryPtr propertyListFromInputValues() const override;
    // Does nothing.
    void setInputValuesWithPropertyList(const TKDictionaryPtr& propertyList) override;
    // None.
    TKDictionaryPtr userInfo() const override;

    // ---- Other operations
    // None: the view takes no snapshots.
    std::optional<QImage> snapshotImage() const { return std::nullopt; }
    TKValue createSnapshotImage(const std::optional<QString>& type) const;
    // Asks for a redraw and returns true; renders nothing.
    bool render(double time, int64_t iteration, const TKFrameArguments& arguments);
    double renderingTime(double time, const TKFrameArguments& arguments) const;

public Q_SLOTS:
    // User-interface actions. start and play: start when stopped, resume when paused. stop:
    // pauses (the play time keeps running). step: one frame while paused.
    void start();
    void play();
    void stop();
    void step();

protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

public:
    // Shared with frame completions and drawable handlers, which may outlive the view.
    struct Link;

private:
    static void assignSamples(std::deque<float>& ring, const std::vector<float>& samples);
    static void appendSample(std::deque<float>& ring, float sample);

    // Frame step pieces.
    void renderFrame(double time, gpu::TriangleFillMode fillMode, bool antialiased);
    void overlayTask();
    void overlayUpdate();
    void showOverlay();

    // Surface and device.
    void movedIntoWindow();
    void makeDrawableProvider();
    void releaseDrawableProvider();
    std::shared_ptr<TKRenderer> makeRenderer(const std::shared_ptr<TKComposition>& composition) const;
    // Stops playback and tells the delegate (main thread, once per loss: see Link).
    void deviceWasLost(const QString& reason);
    // A new device, drawables and renderer after a loss.
    void recoverFromDeviceLoss();
    void forwardEvent(QEvent* event);
    void watchTopLevelWindow();

    const std::shared_ptr<Link> m_link;
    TKViewSurface m_surface;
    TKCompositionThread m_thread;
    std::atomic<bool> m_keepRunning{true};
    // Whether shutDown() left the composition thread busy in a frame.
    std::atomic<bool> m_threadWasLeft{false};
    std::atomic<ViewRenderingState> m_renderingState{ViewRenderingState::stopped};
    std::atomic<double> m_renderingInterval{1.0 / 60.0};
    bool m_autostartsRendering = true;

    // Serialises frame steps (timer ticks and renderOneStep()). Shared with the step in progress,
    // which may end after the view when its thread was left busy.
    const std::shared_ptr<std::mutex> m_stepMutex = std::make_shared<std::mutex>();

    // Guards the state below, which the stepping thread reads as snapshots.
    mutable std::mutex m_stateMutex;
    std::shared_ptr<TKComposition> m_composition;
    std::shared_ptr<TKRenderer> m_renderer;
    std::optional<gpu::RenderPassDescriptor> m_renderPassDescriptor;
    gpu::DevicePtr m_device;
    std::optional<gpu::ClearColor> m_clearColor;
    std::optional<gpu::PixelFormat> m_colorPixelFormat;
    std::optional<gpu::PixelFormat> m_depthStencilPixelFormat;
    std::optional<std::chrono::steady_clock::time_point> m_renderStartDate;

    bool m_movedIntoWindow = false;

    // The depth and multisample textures of the frames, made again only when the drawables' size,
    // the sample count or the device changes (frame steps only). Frames in flight share them: they
    // run one after another on the GPU's queue.
    struct Attachments {
        gpu::DevicePtr device;
        uint32_t width = 0;
        uint32_t height = 0;
        gpu::PixelFormat colorFormat = gpu::PixelFormat::Invalid;
        bool antialiased = false;
        gpu::TexturePtr depth;
        gpu::TexturePtr multisampledColor;
    };
    Attachments m_attachments;
    TKRepeatedFailure m_attachmentFailure;

    bool m_framebufferOnly = true;
    bool m_isFirstCycle = false;
    TKColor m_eraseColor{0, 0, 0, 1};
    uint64_t m_eventForwardingMask = 0;
    double m_maxRenderingFrameRate = 30.0;
    bool m_displayLink = false;

    // Overlay (main thread).
    QString m_fpsDisplayText;
    bool m_fpsDisplayed = false;
    std::deque<float> m_spfArray;
    std::deque<float> m_renderingTimesArray;
    std::deque<float> m_executionTimesArray;

    // The top-level window whose closing the view observes.
    QPointer<QWindow> m_watchedWindow;
};
