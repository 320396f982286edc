#include "TKViewTestSupport.h"

#include "TKLog.h"

#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>

#include <cmath>
#include <thread>

using namespace tkview;

namespace {

const std::array<int, 4> kRed{255, 0, 0, 255};

} // namespace

// ---- Playback state machine

TEST_F(TKViewTest, StateMachineTransitionsAndActions)
{
    TKView view;
    EXPECT_EQ(view.renderingState(), ViewRenderingState::stopped);
    view.pauseRendering();
    view.resumeRendering();
    view.stopRendering();
    view.renderOneStep();
    EXPECT_EQ(view.renderingState(), ViewRenderingState::stopped);

    EXPECT_TRUE(view.startRendering());
    EXPECT_TRUE(view.isRendering());
    EXPECT_FALSE(view.startRendering()) << "only a stopped view starts";
    view.start();
    EXPECT_EQ(view.renderingState(), ViewRenderingState::rendering);

    view.stop();
    EXPECT_EQ(view.renderingState(), ViewRenderingState::paused) << "the stop action pauses";
    EXPECT_TRUE(view.isPausedRendering());
    EXPECT_FALSE(view.startRendering());
    view.play();
    EXPECT_EQ(view.renderingState(), ViewRenderingState::rendering) << "play resumes a paused view";
    view.pauseRendering();
    view.start();
    EXPECT_EQ(view.renderingState(), ViewRenderingState::rendering) << "start resumes a paused view";

    view.stopRendering();
    EXPECT_EQ(view.renderingState(), ViewRenderingState::stopped);
    view.start();
    EXPECT_EQ(view.renderingState(), ViewRenderingState::rendering) << "start starts a stopped view";
    view.stopRendering();
}

// A view steps frames before it has a window: each tick tells the delegate and ends at the
// missing render pass, with no completion.
TEST_F(TKViewTest, StepsBeforeItHasAWindowEndQuietly)
{
    TKView view;
    auto delegate = std::make_shared<RecordingDelegate>();
    view.setTkViewDelegate(delegate);
    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(1, 0, 0, 1))})));
    EXPECT_TRUE(view.isRendering());
    EXPECT_TRUE(processUntil([&] { return delegate->willCount() >= 5; }));
    view.stopRendering();
    EXPECT_EQ(delegate->didCount(), 0u);
    EXPECT_FALSE(view.currentRenderPassDescriptor());
    const auto times = delegate->willTimes();
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), 0.0) << "the first step's time is 0";
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GT(times[i], times[i - 1]);
}

// The view plays a Clear composition: frames complete successfully at the timer's rate (never
// more ticks than whole intervals), each completion with its own frame's time, and the window
// shows the clear colour.
TEST_F(TKViewTest, PlaysAClearCompositionAtTheTimersRate)
{
    TKView view;
    ASSERT_FALSE(view.usesVulkanSurface()) << "the offscreen platform has no Vulkan surfaces";
    ASSERT_TRUE(showAndExpose(view));
    EXPECT_EQ(view.colorPixelFormat(), gpu::PixelFormat::BGRA8Unorm);
    EXPECT_EQ(view.depthStencilPixelFormat(), gpu::PixelFormat::Depth32Float);
    EXPECT_TRUE(view.device());

    auto delegate = std::make_shared<RecordingDelegate>();
    auto recorder = TKPatchViewRecorder::make();
    view.setTkViewDelegate(delegate);
    view.setRenderingInterval(0.02);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(1, 0, 0, 1)), recorder})));
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= 15; })) << delegate->willCount() << " " << delegate->didCount() << " " << delegate->successCount();
    view.pauseRendering();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A step with no free frame slot or drawable is skipped: it tells the delegate but renders
    // nothing and completes nothing. Every rendered frame completes.
    ASSERT_TRUE(waitForRenderedFrames(view, *delegate, *recorder));

    const size_t steps = delegate->willCount();
    EXPECT_LE(steps, size_t(std::floor(elapsed / 0.02)) + 1) << "no more ticks than intervals";
    EXPECT_EQ(delegate->successCount(), delegate->didCount()) << "every frame succeeded";
    // Each completion reports the time of its own frame, a time the delegate was told of.
    const auto willTimes = delegate->willTimes();
    const auto completions = delegate->completions();
    const auto frames = recorder->frames();
    ASSERT_EQ(completions.size(), frames.size());
    ASSERT_LE(frames.size(), steps);
    for (size_t i = 0; i < completions.size(); ++i) {
        EXPECT_EQ(completions[i].time, frames[i].time);
        EXPECT_NE(std::find(willTimes.begin(), willTimes.end(), completions[i].time), willTimes.end());
    }
    EXPECT_EQ(willTimes.front(), 0.0);
    EXPECT_TRUE(frames.front().hasContext);
    EXPECT_EQ(frames.front().label, QStringLiteral("Standard Context"));
    EXPECT_EQ(frames.front().fillMode, gpu::TriangleFillMode::Fill);
    EXPECT_FALSE(frames.front().antiAliasedMode);
    EXPECT_TRUE(frames.front().drawsIntoTarget);
    EXPECT_EQ(frames.front().depthFormat, gpu::PixelFormat::Depth32Float);

    ASSERT_TRUE(processUntil([&] { return !view.lastFrameImage().isNull(); }));
    const QImage frame = view.lastFrameImage();
    EXPECT_EQ(frame.size(), QSize(64, 48));
    EXPECT_TRUE(near(rgba(frame, 32, 24), kRed));
    const QImage shown = view.screen()->grabWindow(view.winId()).toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(near(rgba(shown, shown.width() / 2, shown.height() / 2), kRed));
    view.stopRendering();
}

// The render modes come from the delegate: lines and four samples resolved into the drawable;
// without a delegate, fill and one sample.
TEST_F(TKViewTest, RenderModesFromTheDelegate)
{
    struct Case {
        const char* name;
        bool withDelegate;
        bool mesh;
        bool antialiased;
    };
    const Case cases[] = {
        {"no delegate", false, false, false},
        {"fill, one sample", true, false, false},
        {"lines, four samples", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKView view;
        ASSERT_TRUE(showAndExpose(view));
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->mesh = c.mesh;
        delegate->antialiased = c.antialiased;
        if (c.withDelegate)
            view.setTkViewDelegate(delegate);
        auto recorder = TKPatchViewRecorder::make();
        view.setAutostartsRendering(false);
        ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(1, 0, 0, 1)), recorder})));
        EXPECT_EQ(view.renderingState(), ViewRenderingState::stopped);
        ASSERT_TRUE(view.startRendering());
        view.pauseRendering();
        view.renderOneStep();
        view.renderOneStep();
        const auto frames = recorder->frames();
        ASSERT_GE(frames.size(), 2u);
        const auto& frame = frames.back();
        EXPECT_EQ(frame.fillMode, c.mesh ? gpu::TriangleFillMode::Lines : gpu::TriangleFillMode::Fill);
        EXPECT_EQ(frame.antiAliasedMode, c.antialiased);
        EXPECT_EQ(frame.colorSampleCount, c.antialiased ? 4u : 1u);
        EXPECT_EQ(frame.depthSampleCount, c.antialiased ? 4u : 1u);
        EXPECT_EQ(frame.resolvesIntoTarget, c.antialiased);
        EXPECT_EQ(frame.drawsIntoTarget, !c.antialiased);
        if (c.withDelegate) {
            ASSERT_TRUE(waitForRenderedFrames(view, *delegate, *recorder));
            EXPECT_EQ(delegate->successCount(), delegate->didCount());
        }
        ASSERT_TRUE(processUntil([&] {
            const QImage image = view.lastFrameImage();
            return !image.isNull() && near(rgba(image, 10, 10), kRed);
        }));
        view.stopRendering();
    }
}

// step while paused renders exactly one frame on the calling thread, timed from the first step.
TEST_F(TKViewTest, StepWhilePausedRendersOneFrameOnTheCallingThread)
{
    TKView view;
    ASSERT_TRUE(showAndExpose(view));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto recorder = TKPatchViewRecorder::make();
    view.setTkViewDelegate(delegate);
    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(0, 0, 1, 1)), recorder})));
    ASSERT_TRUE(processUntil([&] { return delegate->didCount() >= 2; }));
    view.stop();
    ASSERT_TRUE(waitForRenderedFrames(view, *delegate, *recorder));
    const size_t before = delegate->willCount();
    const size_t completed = delegate->didCount();
    processFor(60ms);
    EXPECT_EQ(delegate->willCount(), before) << "no tick while paused";

    view.step();
    EXPECT_EQ(delegate->willCount(), before + 1);
    ASSERT_TRUE(processUntil([&] { return delegate->didCount() == completed + 1; }));
    EXPECT_TRUE(delegate->completions().back().successful);
    const auto times = delegate->willTimes();
    EXPECT_GT(times.back(), times[times.size() - 2]);
    view.stopRendering();
    EXPECT_EQ(view.renderingState(), ViewRenderingState::stopped);
}

// ---- Delegate

// The view holds its delegate weakly and tells it whether each frame really succeeded.
TEST_F(TKViewTest, DelegateIsHeldWeaklyAndHearsRealFailures)
{
    TKView view;
    ASSERT_TRUE(showAndExpose(view));
    auto delegate = std::make_shared<RecordingDelegate>();
    std::weak_ptr<RecordingDelegate> weak = delegate;
    view.setTkViewDelegate(delegate);
    EXPECT_EQ(view.tkViewDelegate(), delegate);
    EXPECT_EQ(delegate.use_count(), 1) << "the view holds no strong reference";

    view.setAutostartsRendering(false);
    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(1, 0, 0, 1))})));
    ASSERT_TRUE(view.startRendering());
    view.pauseRendering();
    view.renderOneStep();
    ASSERT_TRUE(processUntil([&] { return delegate->didCount() == 1; }));
    EXPECT_TRUE(delegate->completions()[0].successful);

    // A renderer that refuses frames: the delegate hears false.
    view.compositionRenderer()->shutDown();
    view.renderOneStep();
    ASSERT_TRUE(processUntil([&] { return delegate->didCount() == 2; }));
    EXPECT_FALSE(delegate->completions()[1].successful);

    // A delegate released while the view plays is simply no longer told.
    view.resumeRendering();
    delegate.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(view.tkViewDelegate());
    processFor(50ms);
    view.setTkViewDelegate(nullptr);
    view.stopRendering();
}

// ---- Frame-rate overlay

TEST_F(TKViewTest, FrameRateOverlayUpdatesOnTheMainThread)
{
    TKView view;
    ASSERT_TRUE(showAndExpose(view, 240, 120));
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->fps = true;
    view.setTkViewDelegate(delegate);
    EXPECT_EQ(view.fpsDisplayText(), QStringLiteral("FPS: 00.00 SPF: 00.0000"));
    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(1, 0, 0, 1))})));

    ASSERT_TRUE(processUntil([&] { return view.fpsDisplayed(); }));
    auto renderer = view.compositionRenderer();
    EXPECT_TRUE(renderer->fps_calculationActive());
    EXPECT_TRUE(renderer->spf_calculationActive());
    EXPECT_TRUE(renderer->renderingTime_calculationActive());
    EXPECT_TRUE(renderer->executionTime_calculationActive());
    EXPECT_EQ(view.fpsDisplayFrame().x(), TKView::kFpsDisplayX);
    EXPECT_EQ(view.fpsDisplayFrame().bottom(), view.height() - 1);

    // Frames complete on other threads, but the text changes only when the main thread runs.
    const size_t completedBefore = delegate->didCount();
    const QString textBefore = view.fpsDisplayText();
    const size_t samplesBefore = view.spfArray().size();
    // Wait, without running the main thread, until more frames have completed.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (delegate->didCount() < completedBefore + 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_GE(delegate->didCount(), completedBefore + 3);
    EXPECT_EQ(view.fpsDisplayText(), textBefore);
    EXPECT_EQ(view.spfArray().size(), samplesBefore);
    const QRegularExpression form(QStringLiteral("^FPS: (\\d+\\.\\d\\d|inf) SPF: \\d+\\.\\d{4}$"));
    ASSERT_TRUE(processUntil([&] {
        return view.fpsDisplayText() != TKView::kInitialFpsDisplayText && renderer->fps().has_value() && renderer->spf().has_value() &&
               view.fpsDisplayText() != textBefore;
    }));
    EXPECT_TRUE(form.match(view.fpsDisplayText()).hasMatch()) << view.fpsDisplayText().toStdString();

    // One sample per completed frame in each array while the overlay is shown. A step that found
    // no free frame slot or drawable told the delegate but completes nothing: wait for the frames
    // in flight, not for as many completions as steps.
    const auto noFrameInFlight = [&] { return renderer->framesInFlight() == 0; };
    view.pauseRendering();
    ASSERT_TRUE(processUntil(noFrameInFlight));
    EXPECT_TRUE(processUntil([&] { return view.spfArray().size() >= delegate->didCount(); }));
    processFor(30ms);
    EXPECT_EQ(view.spfArray().size(), delegate->didCount());
    EXPECT_EQ(view.renderingTimesArray().size(), delegate->didCount());
    EXPECT_EQ(view.executionTimesArray().size(), delegate->didCount());

    // The raster window paints the overlay: gray behind white text at the bottom left.
    const QImage shown = view.screen()->grabWindow(view.winId()).toImage();
    const QRect overlay = view.fpsDisplayFrame();
    EXPECT_TRUE(near(rgba(shown, overlay.left() + 1, overlay.top() + 1), {128, 128, 128, 255}, 3));
    EXPECT_TRUE(near(rgba(shown, shown.width() - 5, 5), kRed));

    // Switched off: hidden after the next completed frame, the frame rate still measured.
    delegate->fps = false;
    view.renderOneStep();
    ASSERT_TRUE(processUntil([&] { return !view.fpsDisplayed(); }));
    EXPECT_TRUE(renderer->fps_calculationActive());
    EXPECT_FALSE(renderer->spf_calculationActive());
    EXPECT_FALSE(renderer->renderingTime_calculationActive());
    EXPECT_FALSE(renderer->executionTime_calculationActive());
    const size_t samples = view.spfArray().size();
    view.renderOneStep();
    ASSERT_TRUE(processUntil(noFrameInFlight));
    processFor(30ms);
    EXPECT_EQ(view.spfArray().size(), samples) << "no samples while hidden";
    view.stopRendering();
}

// A composition loaded while the overlay is shown gets a renderer that measures at once, so the
// overlay does not go on showing zeros.
TEST_F(TKViewTest, RendererLoadedUnderTheOverlayMeasures)
{
    TKView view;
    ASSERT_TRUE(showAndExpose(view, 240, 120));
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->fps = true;
    view.setTkViewDelegate(delegate);
    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(1, 0, 0, 1))})));
    ASSERT_TRUE(processUntil([&] { return view.fpsDisplayed(); }));

    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(0, 1, 0, 1))})));
    const std::shared_ptr<TKRenderer> renderer = view.compositionRenderer();
    ASSERT_TRUE(renderer);
    EXPECT_TRUE(renderer->fps_calculationActive());
    EXPECT_TRUE(renderer->spf_calculationActive());
    EXPECT_TRUE(renderer->renderingTime_calculationActive());
    EXPECT_TRUE(renderer->executionTime_calculationActive());
    EXPECT_TRUE(processUntil([&] { return renderer->spf().has_value() && renderer->fps().has_value(); }));
    view.stopRendering();
}

TEST_F(TKViewTest, StatisticsArraysAreBoundedRings)
{
    TKView view;
    std::vector<float> samples(TKView::kStatisticsSampleCapacity + 10);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i);
    view.setSpfArray(samples);
    view.setRenderingTimesArray(samples);
    view.setExecutionTimesArray({1, 2, 3});
    ASSERT_EQ(view.spfArray().size(), TKView::kStatisticsSampleCapacity);
    EXPECT_EQ(view.spfArray().front(), 10.0f) << "the oldest samples go";
    EXPECT_EQ(view.spfArray().back(), float(samples.size() - 1));
    EXPECT_EQ(view.renderingTimesArray().size(), TKView::kStatisticsSampleCapacity);
    EXPECT_EQ(view.executionTimesArray(), (std::vector<float>{1, 2, 3}));
}
