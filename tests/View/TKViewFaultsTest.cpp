// A view when the GPU lags or fails: steps are skipped instead of waited for, and a lost device
// stops playback, is reported once and is replaced at the next start.

#include "TKViewTestSupport.h"

#include <condition_variable>

using namespace tkview;

namespace {

// A consumer whose compute work waits at a gate on the Metal thread while the gate is shut, so
// that the frames after it stay in flight.
class TKPatchViewGate : public TKPatch {
    TK_PATCH_CLASS(TKPatchViewGate)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testviewgate"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    bool execute(double, int64_t, const TKFrameArguments& arguments) override
    {
        if (const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments)) {
            context->addComputing([this](const TKFrameArguments&) {
                std::unique_lock lock(m_mutex);
                m_condition.wait(lock, [&] { return m_open; });
            });
        }
        return true;
    }
    void setOpen(bool open)
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = open;
        }
        m_condition.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_open = true;
};

} // namespace

// With every frame slot taken by frames the GPU has not finished, a step returns at once: no
// frame is made and nothing waits for the GPU, on the composition thread or on the main thread.
TEST_F(TKViewTest, StepsWithoutAFreeFrameSlotAreSkipped)
{
    TKView view;
    ASSERT_TRUE(showAndExpose(view));
    auto delegate = std::make_shared<RecordingDelegate>();
    view.setTkViewDelegate(delegate);
    view.setRenderingInterval(0.01);
    auto gate = std::make_shared<TKPatchViewGate>();
    gate->generatePorts();
    ASSERT_TRUE(view.loadComposition(makeComposition({gate})));
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= 2; }));

    gate->setOpen(false);
    ASSERT_TRUE(processUntil([&] { return view.compositionRenderer()->framesInFlight() == TKRenderer::kMaximumFramesInFlight; }));
    view.pauseRendering();
    const size_t steps = delegate->willCount();
    const size_t completions = delegate->didCount();

    for (int k = 0; k < 5; ++k) {
        // Waiting for a slot would take up to a second; a skipped step returns at once.
        const auto started = std::chrono::steady_clock::now();
        view.renderOneStep();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    }
    EXPECT_EQ(delegate->willCount(), steps + 5) << "each step still tells the delegate";
    EXPECT_EQ(delegate->didCount(), completions) << "no frame was handed over, none refused";
    EXPECT_EQ(view.compositionRenderer()->framesInFlight(), TKRenderer::kMaximumFramesInFlight);

    gate->setOpen(true);
    ASSERT_TRUE(processUntil([&] { return view.compositionRenderer()->framesInFlight() == 0; }));
    view.renderOneStep();
    ASSERT_TRUE(processUntil([&] { return delegate->didCount() > completions + 3; }));
    EXPECT_EQ(delegate->successCount(), delegate->didCount());
}

TEST_F(TKViewTest, LostDeviceIsReportedOnceAndTheNextStartRendersAgain)
{
    TKView view;
    ASSERT_TRUE(showAndExpose(view));
    auto delegate = std::make_shared<RecordingDelegate>();
    view.setTkViewDelegate(delegate);
    view.setRenderingInterval(0.01);
    ASSERT_TRUE(view.loadComposition(makeComposition({makeClear(TKColor(1, 0, 0, 1))})));
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= 3; }));

    const gpu::DevicePtr lost = view.device();
    const std::shared_ptr<TKRenderer> oldRenderer = view.compositionRenderer();
    ASSERT_TRUE(lost && oldRenderer);
    lost->markLost("lost on purpose");
    ASSERT_TRUE(processUntil([&] { return delegate->lostDevices.load() == 1; }));
    EXPECT_TRUE(view.deviceLost());
    EXPECT_EQ(view.renderingState(), ViewRenderingState::stopped);
    // Frames that were in flight finish; nothing more is reported.
    processFor(300ms);
    EXPECT_EQ(delegate->lostDevices.load(), 1);
    const size_t successes = delegate->successCount();

    // The next start: a new device, new drawables, a new renderer, and frames again.
    ASSERT_TRUE(view.startRendering());
    EXPECT_FALSE(view.deviceLost());
    ASSERT_TRUE(view.device());
    EXPECT_NE(view.device(), lost);
    EXPECT_FALSE(view.device()->isLost());
    EXPECT_NE(view.compositionRenderer(), oldRenderer);
    EXPECT_EQ(view.loadedComposition(), oldRenderer->composition());
    ASSERT_TRUE(processUntil([&] { return delegate->successCount() >= successes + 3; }));
    view.stopRendering();
    EXPECT_EQ(delegate->lostDevices.load(), 1);
    ASSERT_TRUE(processUntil([&] { return !view.lastFrameImage().isNull(); }));
    EXPECT_TRUE(near(rgba(view.lastFrameImage(), 32, 24), {255, 0, 0, 255}));
}
