/*
 * Drives views through playing, stopping, reloading, closing and destruction, and checks the
 * threads, frames, input events and trace lines that result. Frames report to a RecordingDelegate,
 * and the tests wait on its counters with processUntil() while the main thread's events run,
 * because completions arrive later than the step that caused them. The two tests that count
 * threads call warmUp() before they take a baseline; the other order would count lasting process
 * threads as leaks. Where a test needs chosen frames, it turns autostart off, starts, pauses and
 * then calls renderOneStep().
 */
#include "TKViewTestSupport.h"

#include "TKLog.h"
#include "TKLogCategoryCapture.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <thread>

using namespace tkview;

namespace {

// Plays a view for a few frames and tears it down, so that the threads the process keeps for
// good (the GPU driver's, the device's completion thread) exist before a count.
void warmUp()
{
    // A failed ASSERT in this helper returns from the helper, not from the test that called it, so
    // the caller goes on to take its baseline with the failure already recorded.
    auto view = std::make_unique<TKView>();
    ASSERT_TRUE(showAndExpose(*view));
    auto delegate = std::make_shared<RecordingDelegate>();
    view->setTkViewDelegate(delegate);
    ASSERT_TRUE(view->loadComposition(makeComposition({makeClear(TKColor(0, 1, 0, 1))})));
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= 3; }));
    // Waiting for the frame image as well as the completions takes the warm-up through the path
    // that delivers a finished picture, so threads first needed there exist too.
    ASSERT_TRUE(processUntil([&] { return !view->lastFrameImage().isNull(); }));
    view->shutDown();
    view.reset();
    processFor(20ms);
}

// Counts lines equal to the whole string, not lines containing it. The cast to size_t lets callers
// compare with unsigned literals such as 0u without a signedness mismatch.
size_t linesEqual(const QStringList& lines, const QString& line)
{
    return size_t(lines.count(line));
}

} // namespace

// One composition thread per view; start, stop, reload and shut down leave no thread behind.
TEST_F(TKViewTest, StartStopReloadAndShutDownLeaveNoRunningThread)
{
    warmUp();
    // Taken before the view is constructed, so the first check below also covers making, showing
    // and exposing a view.
    const int baseline = threadCount();

    TKView view;
    ASSERT_TRUE(showAndExpose(view));
    auto delegate = std::make_shared<RecordingDelegate>();
    view.setTkViewDelegate(delegate);
    EXPECT_EQ(threadCount(), baseline) << "no thread before the first start";
    EXPECT_FALSE(view.compositionRenderingThreadIsRunning());

    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(1, 0, 0, 1))})));
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= 3; }));
    const int playing = threadCount();
    EXPECT_EQ(playing, baseline + 2) << "the composition thread and the renderer's Metal thread";
    EXPECT_TRUE(view.compositionRenderingThreadIsRunning());
    EXPECT_TRUE(view.compositionRenderingThread().has_value());
    // The middle of the name is a hexadecimal value that differs between runs, so the test
    // compares the fixed start and end.
    EXPECT_TRUE(view.compositionRenderingThreadName().startsWith(QStringLiteral("teskComposer:TKView(0x")));
    EXPECT_TRUE(view.compositionRenderingThreadName().endsWith(QStringLiteral(":compositionRenderingThread")));

    // Stop and start again, several times: still one composition thread.
    for (int i = 0; i < 3; ++i) {
        // Stopping first matters: startRendering() returns true from the stopped state but false
        // for a view that is playing or paused.
        view.stopRendering();
        EXPECT_TRUE(view.startRendering());
        view.pauseRendering();
        view.resumeRendering();
    }
    // The count is read after the last resume. Two further successes show that playback survived
    // the restarts, so the thread count that follows is that of a playing view.
    const size_t counted = delegate->successCount();
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= counted + 2; }));
    EXPECT_EQ(threadCount(), playing);

    // Reload: the old renderer's Metal thread ends, the new renderer's starts.
    for (int i = 0; i < 3; ++i) {
        // A weak pointer lets the test see the old renderer destroyed. A shared pointer here would
        // keep it alive, and old.expired() would stay false.
        auto old = std::weak_ptr<TKRenderer>(view.compositionRenderer());
        ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(0, 0, 1, 1))})));
        EXPECT_TRUE(view.isRendering());
        const size_t before = delegate->successCount();
        // Both renderers report to the same delegate, so the count alone cannot tell whose frames
        // finished. The expired pointer adds the proof that the old renderer is gone.
        ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= before + 2 && old.expired(); }));
        EXPECT_TRUE(processUntil([&] { return threadCount() == playing; }));
    }

    // Shut down: no thread of the view remains, and it no longer starts.
    view.shutDown();
    EXPECT_FALSE(view.keepCompositionRenderingThreadRunning());
    EXPECT_FALSE(view.compositionRenderingThreadIsRunning());
    EXPECT_EQ(view.renderingState(), ViewRenderingState::paused) << "a shut-down view no longer renders";
    EXPECT_TRUE(processUntil([&] { return threadCount() == baseline; }));
    // Resuming a paused view normally sets it rendering; after shutDown() the state must stay
    // paused.
    view.resumeRendering();
    EXPECT_EQ(view.renderingState(), ViewRenderingState::paused);
    // Reaching the stopped state first makes the next check meaningful, since startRendering()
    // would return false for a paused view anyway.
    view.stopRendering();
    EXPECT_FALSE(view.startRendering()) << "no silent success after shutDown()";
    EXPECT_EQ(view.renderingState(), ViewRenderingState::stopped);
    // The result says that the composition changed, not that playback began: it is true here
    // although the autostart fails and the view remains stopped.
    EXPECT_TRUE(view.loadComposition(makeComposition({})));
    EXPECT_EQ(view.renderingState(), ViewRenderingState::stopped) << "autostart fails after shutDown()";
    processFor(30ms);
    EXPECT_EQ(threadCount(), baseline);
}

// A view destroyed while it plays ends its threads and drops the frames' late completions.
TEST_F(TKViewTest, DestroyingAPlayingViewEndsItsThreads)
{
    warmUp();
    const int baseline = threadCount();
    auto delegate = std::make_shared<RecordingDelegate>();
    for (int i = 0; i < 3; ++i) {
        auto view = std::make_unique<TKView>();
        ASSERT_TRUE(showAndExpose(*view));
        view->setTkViewDelegate(delegate);
        // A short interval makes it likely that frames are still under way when the view is
        // destroyed below.
        view->setRenderingInterval(0.001);
        ASSERT_TRUE(view->loadComposition(makeComposition({makeClear(TKColor(1, 1, 0, 1))})));
        // The delegate outlives the three views and its count keeps growing, so each round
        // measures from its own starting value.
        const size_t before = delegate->successCount();
        ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= before + 3; }));
        // Destroyed without stopRendering() or shutDown(), so the destructor has to end the
        // threads itself. The processing afterwards gives work already queued for the main thread
        // a chance to run with the view gone.
        view.reset();
        processFor(10ms);
    }
    EXPECT_TRUE(processUntil([&] { return threadCount() == baseline; }));
}

// Reloading and refitting the view's render pass on the main thread while frames step at a high
// rate on the composition thread: each frame works on its own snapshot, and the last composition
// loaded is the one shown.
TEST_F(TKViewTest, ReloadsWhilePlayingFast)
{
    TKView view;
    ASSERT_TRUE(showAndExpose(view));
    auto delegate = std::make_shared<RecordingDelegate>();
    view.setTkViewDelegate(delegate);
    view.setRenderingInterval(0.001);
    const TKColor colors[] = {TKColor(1, 0, 0, 1), TKColor(0, 1, 0, 1), TKColor(0, 0, 1, 1)};
    for (int i = 0; i < 12; ++i) {
        // The index cycles through red, green and blue (i = 3 gives red again), so neighbouring
        // loads differ in colour.
        ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(colors[i % 3])})));
        const std::optional<gpu::RenderPassDescriptor> pass = view.currentRenderPassDescriptor();
        ASSERT_TRUE(pass);
        // Handing back the descriptor just read changes no setting, yet still runs the setter
        // against the frames being stepped.
        view.setCurrentRenderPassDescriptor(pass);
        processFor(5ms);
    }
    // Magenta is not among the cycled colours, so a magenta pixel can come only from this last
    // load. The image may show an earlier colour for a while, which is why the pixel is polled.
    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(1, 0, 1, 1))})));
    const size_t before = delegate->successCount();
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= before + 5; }));
    ASSERT_TRUE(processUntil([&] {
        const QImage image = view.lastFrameImage();
        return !image.isNull() && near(rgba(image, 5, 5), {255, 0, 255, 255});
    }));
    view.stopRendering();
}

// ---- Loading

TEST_F(TKViewTest, LoadingComparesByIdentityAndMakesOneRendererPerComposition)
{
    TKView view;
    view.setAutostartsRendering(false);
    EXPECT_FALSE(view.loadComposition(nullptr)) << "nothing loaded and nothing given";
    EXPECT_FALSE(view.loadCompositionFromFile(std::nullopt));

    auto first = makeComposition({});
    EXPECT_TRUE(view.loadComposition(first));
    auto renderer = view.compositionRenderer();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->composition(), first);
    EXPECT_FALSE(view.loadComposition(first)) << "the same composition again";
    EXPECT_EQ(view.compositionRenderer(), renderer);
    EXPECT_EQ(view.renderingState(), ViewRenderingState::stopped) << "no autostart";

    view.setAutostartsRendering(true);
    EXPECT_TRUE(view.startRendering());
    // Null differs from the loaded composition, so this counts as a change and returns true,
    // unlike the null load at the top of the test.
    EXPECT_TRUE(view.loadComposition(nullptr));
    EXPECT_EQ(view.loadedComposition(), nullptr);
    // The local shared pointer keeps the old renderer alive, so its address cannot be reused and
    // the comparison is reliable.
    EXPECT_NE(view.compositionRenderer(), renderer) << "the old renderer was dropped";
    EXPECT_EQ(view.renderingState(), ViewRenderingState::rendering) << "stopped, then started again";

    // Unlike loading null with autostart on, unloading leaves the view stopped and without a
    // renderer.
    view.unloadComposition();
    EXPECT_EQ(view.renderingState(), ViewRenderingState::stopped);
    EXPECT_FALSE(view.compositionRenderer());

    // A file that cannot be read still gives a composition.
    QTemporaryDir dir;
    // The capture must exist before the load, or the error line would be printed before anything
    // collects it.
    TKPrintCapture capture;
    view.setAutostartsRendering(false);
    EXPECT_TRUE(view.loadCompositionFromFile(dir.filePath(QStringLiteral("missing.tkc"))));
    ASSERT_TRUE(view.loadedComposition());
    ASSERT_FALSE(capture.lines().isEmpty());
    EXPECT_TRUE(capture.lines().front().startsWith(QStringLiteral("Error reading composition file: ")));
}

// ---- Published ports

TEST_F(TKViewTest, PublishedPortsForwardToTheRenderer)
{
    TKView view;
    view.setAutostartsRendering(false);
    EXPECT_TRUE(view.attributes() && view.attributes()->isEmpty());
    EXPECT_TRUE(view.inputKeys().isEmpty());
    EXPECT_TRUE(view.outputKeys().isEmpty());
    // With no composition loaded, setting a value reports false and reading one gives none;
    // neither is an error.
    EXPECT_FALSE(view.setValueForInputKey(TKValue(1.0), QStringLiteral("Color")));
    EXPECT_TRUE(view.valueForInputKey(QStringLiteral("Color")).isNone());
    EXPECT_TRUE(view.valueForOutputKey(QStringLiteral("x")).isNone());

    auto clear = makeClear(TKColor(1, 0, 0, 1));
    auto composition = makeComposition({clear});
    // Publishing on the root patch before the load is what makes the port appear under the key
    // "Color" in inputKeys().
    ASSERT_TRUE(composition->rootPatch()->publishSubnodeInputPort(clear->colorInputPort(), clear, QStringLiteral("Color")));
    ASSERT_TRUE(view.loadComposition(composition));
    EXPECT_EQ(view.inputKeys(), QStringList{QStringLiteral("Color")});
    EXPECT_TRUE(view.setValueForInputKey(TKValue(TKColor(0, 1, 0, 1)), QStringLiteral("Color")));
    EXPECT_EQ(view.valueForInputKey(QStringLiteral("Color")).color(), TKColor(0, 1, 0, 1));
    EXPECT_FALSE(view.setValueForInputKey(TKValue(1.0), QStringLiteral("missing")));

    // Answered by the view itself, even with a composition.
    EXPECT_TRUE(view.valueForOutputKeyOfType(QStringLiteral("Color"), QStringLiteral("color")).isNone());
    EXPECT_FALSE(view.propertyListFromInputValues());
    EXPECT_FALSE(view.userInfo());
    EXPECT_FALSE(view.snapshotImage());
    EXPECT_TRUE(view.createSnapshotImage(QStringLiteral("png")).isNone());
    EXPECT_EQ(view.renderingTime(3.0, TKDictionary::make()), 0.0);
    EXPECT_TRUE(view.render(1.0, 0, TKDictionary::make()));
}

// ---- Events

TEST_F(TKViewTest, InputEventsGoToTheRendererNormalisedToTheView)
{
    TKView view;
    ASSERT_TRUE(showAndExpose(view, 100, 50));

    // Without a renderer the event is taken and dropped.
    QMouseEvent early(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &early);
    EXPECT_TRUE(early.isAccepted());

    auto recorder = TKPatchViewRecorder::make();
    view.setAutostartsRendering(false);
    ASSERT_TRUE(view.loadComposition(makeComposition({recorder})));
    // A timer tick may fall between start and pause, so the recorder can hold extra frames. The
    // checks below therefore index from the end.
    ASSERT_TRUE(view.startRendering());
    view.pauseRendering();

    // Qt's origin is the top left; the renderer's location has y up, 0...1 across the view.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(75, 10), QPointF(75, 10), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
    EXPECT_TRUE(press.isAccepted());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&view, &key);
    EXPECT_TRUE(key.isAccepted());

    // One event goes to each step, in order of arrival: the press to the first step and the key to
    // the second. A retained early click would shift them.
    view.renderOneStep();
    view.renderOneStep();
    const auto frames = recorder->frames();
    ASSERT_GE(frames.size(), 2u);
    const auto& first = frames[frames.size() - 2];
    ASSERT_TRUE(first.event);
    EXPECT_EQ(first.event->type, TKEventType::leftMouseDown);
    // For a view of 100 by 50, x is 75 / 100 = 0.75 and y is 1 - 10 / 50 = 0.8.
    EXPECT_DOUBLE_EQ(first.event->locationInWindow.x(), 0.75);
    EXPECT_DOUBLE_EQ(first.event->locationInWindow.y(), 0.8);
    ASSERT_TRUE(frames.back().event);
    EXPECT_EQ(frames.back().event->type, TKEventType::keyDown);
    EXPECT_EQ(frames.back().event->characters, QStringLiteral("a"));
    view.stopRendering();
}

// ---- Window

// One close observer, for the view's own window only (seen in the view's trace).
TEST_F(TKViewTest, ObservesTheClosingOfItsOwnWindowOnly)
{
    // The comparison is exact, so the number inside this text must match the view's trace output
    // too.
    const QString line = QStringLiteral("Function: windowWillClose(), line: 226");
    tktest::TKLogCategoryCapture capture({QStringLiteral("tk.view")});
    TKPrintCapture printed;

    QWindow other;
    other.resize(20, 20);
    other.show();
    QWindow parent;
    parent.resize(100, 100);
    // The parent window owns this view and deletes it, so the test must not.
    auto* view = new TKView(&parent);
    view->resize(50, 50);
    parent.show();
    view->show();
    ASSERT_TRUE(processUntil([&] { return view->isExposed(); }));
    // Moving around in its window registers nothing more.
    view->hide();
    view->show();
    processFor(20ms);

    other.close();
    processFor(20ms);
    EXPECT_EQ(linesEqual(capture.lines(), line), 0u) << "another window closed";

    parent.close();
    processFor(20ms);
    EXPECT_EQ(linesEqual(capture.lines(), line), 1u);
    EXPECT_EQ(linesEqual(capture.lines(), QStringLiteral("Function: stopDisplayLink(), line: 266")), 1u);

    // A top-level view observes itself.
    TKView alone;
    ASSERT_TRUE(showAndExpose(alone));
    alone.close();
    processFor(20ms);
    // The capture accumulates, so two means one close per window. The first view still exists here
    // and must not react to this one closing.
    EXPECT_EQ(linesEqual(capture.lines(), line), 2u);
    // Traced, not printed.
    EXPECT_TRUE(printed.lines().isEmpty()) << printed.lines().join(QLatin1Char('\n')).toStdString();
}

// No composition is loaded and playback is not started, so a step reported to the delegate would
// have to come from the display link. The capture begins after exposure, and the list comparison
// checks both the order of the traces and that nothing else was logged.
TEST_F(TKViewTest, DisplayLinkRendersNoFrame)
{
    TKView view;
    ASSERT_TRUE(showAndExpose(view));
    auto delegate = std::make_shared<RecordingDelegate>();
    view.setTkViewDelegate(delegate);
    tktest::TKLogCategoryCapture capture({QStringLiteral("tk.view")});
    view.startDisplayLink();
    EXPECT_TRUE(view.displayLinkIsRunning());
    processFor(50ms);
    EXPECT_EQ(delegate->willCount(), 0u);
    view.stopDisplayLink();
    EXPECT_FALSE(view.displayLinkIsRunning());
    EXPECT_EQ(capture.lines(), (QStringList{QStringLiteral("Function: startDisplayLink(), line: 234"),
                                            QStringLiteral("Function: stopDisplayLink(), line: 266")}));
}

// The drawables follow the view's size times its scale factor.
TEST_F(TKViewTest, DrawableFollowsTheViewSize)
{
    TKView view;
    ASSERT_TRUE(showAndExpose(view, 400, 300));
    const qreal scale = view.contentScaleFactor();
    EXPECT_EQ(scale, view.devicePixelRatio());
    // The cast drops any fraction. At a scale of 1.5, 400 by 300 becomes 600 by 450.
    EXPECT_EQ(view.drawableSize().width, uint32_t(400 * scale));
    EXPECT_EQ(view.drawableSize().height, uint32_t(300 * scale));
    view.resize(120, 90);
    // The resize takes effect through the event loop, so the width is polled. The height is then
    // read without waiting, which relies on both changing together.
    ASSERT_TRUE(processUntil([&] { return view.drawableSize().width == uint32_t(120 * scale); }));
    EXPECT_EQ(view.drawableSize().height, uint32_t(90 * scale));

    auto delegate = std::make_shared<RecordingDelegate>();
    view.setTkViewDelegate(delegate);
    view.setAutostartsRendering(false);
    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(1, 0, 0, 1))})));
    ASSERT_TRUE(view.startRendering());
    view.pauseRendering();
    view.renderOneStep();
    // One step after the resize must give an image of the new size: 120 by 90 at scale 1, or 240
    // by 180 at scale 2.
    ASSERT_TRUE(processUntil([&] { return view.lastFrameImage().width() == int(120 * scale); }));
    EXPECT_EQ(view.lastFrameImage().height(), int(90 * scale));
    view.stopRendering();
}
