#include "TKRendererTestSupport.h"

#include "TKCompositionConstants.h"
#include "TKLog.h"
#include "TKMainQueue.h"
#include "TKFloatTolerance.h"
#include "TKMatrix.h"
#include "TKMetalImage.h"
#include "TKPortImage.h"
#include "TKShaderTypes.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/RenderPipelineState.h"

#include <pthread.h>

#include <atomic>
#include <cmath>

using namespace tkrender;

namespace {

// Colour of a presented pixel as 0...255 components.
std::array<int, 4> rgba(const QImage& image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    return {c.red(), c.green(), c.blue(), c.alpha()};
}

void expectNear(const std::array<int, 4>& actual, const std::array<int, 4>& expected)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[size_t(i)], expected[size_t(i)], 1) << "component " << i;
}

} // namespace

// N frames: each completes once with success, the root renders once per frame at the frame's
// time and iteration 0, the Clear patch's colour fills the target, and every slot is given back.
TEST_F(TKRendererGPUTest, RendersFramesAndCompletesEachOnce)
{
    Completions completions;
    auto recorder = TKPatchTestRecorder::make();
    auto composition = makeComposition({makeClear(TKColor(0.2, 0.4, 0.6, 1.0)), recorder});
    auto renderer = TKRenderer::make(composition);

    const std::vector<double> times = {0.0, 0.25, 0.5, 1.0, 1.5, 2.75};
    for (double time : times) {
        EXPECT_TRUE(renderer->render(time, makeFrame().arguments, completions.handler()));
        EXPECT_LE(renderer->framesInFlight(), TKRenderer::kMaximumFramesInFlight);
    }
    ASSERT_TRUE(completions.waitFor(times.size()));
    EXPECT_EQ(completions.statuses(), std::vector<bool>(times.size(), true));

    const auto calls = testRoot(composition)->takeCalls();
    ASSERT_EQ(calls.size(), times.size());
    const auto frames = recorder->takeFrames();
    ASSERT_EQ(frames.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(calls[i].time, times[i]);
        EXPECT_EQ(calls[i].iteration, 0);
        EXPECT_EQ(frames[i].time, times[i]);
        EXPECT_EQ(frames[i].compositionType, "composition");
    }

    EXPECT_FALSE(renderer->isFirstCycle());
    EXPECT_EQ(renderer->lastRenderDestinationDimensions(), QSizeF(kSize, kSize));
    EXPECT_EQ(layer->presentedCount(), times.size());
    const QImage image = presented();
    expectNear(rgba(image, 0, 0), {51, 102, 153, 255});
    expectNear(rgba(image, kSize / 2, kSize / 2), {51, 102, 153, 255});
    EXPECT_TRUE(eventually([&] { return renderer->framesInFlight() == 0; }));

    // Rendering the same time again: the root refuses a second render at (time, 0).
    EXPECT_FALSE(renderer->render(times.back(), makeFrame().arguments, completions.handler()));
    ASSERT_TRUE(completions.waitFor(times.size() + 1));
    EXPECT_TRUE(completions.statuses().back());
}

// The base pipeline, the projection of the frame's camera and the general shaders draw what a
// patch hands them; the pipeline is recorded for patches that set pipelines of their own.
TEST_F(TKRendererGPUTest, PatchesDrawWithTheBasePipelineAndProjection)
{
    Completions completions;
    auto recorder = TKPatchTestRecorder::make();
    auto composition = makeComposition({makeClear(TKColor(0, 0, 1, 1)), recorder});
    auto renderer = TKRenderer::make(composition);

    std::atomic<bool> drew{false};
    gpu::RenderPipelineStatePtr recordedPipeline;
    std::optional<TKFloat4> lightPosition;
    recorder->renderClosure = [&](const TKFrameArguments& arguments) {
        auto context = TKRenderContext::fromArguments(arguments);
        ASSERT_TRUE(context && context->renderCommandEncoder);
        EXPECT_EQ(context->renderCommandEncoder->label(), "teskComposerRenderCommandEncoder");
        recordedPipeline = arguments->value(MTLCurrentRenderPipelineKey).object<gpu::RenderPipelineState>();
        lightPosition = context->lightPostion;
        // A quad over the left half of the plane z = 0, which the camera maps onto the whole
        // square target: x -1...0 is the left half, y -1...1 the full height.
        const TKFloat4 normal{0, 0, 1, 0};
        const TKFloat4 green{0, 1, 0, 1};
        const TKVertex vertices[4] = {
            TKVertex({-1, 1, 0}, normal, {0, 0}, green), TKVertex({0, 1, 0}, normal, {1, 0}, green),
            TKVertex({-1, -1, 0}, normal, {0, 1}, green), TKVertex({0, -1, 0}, normal, {1, 1}, green)};
        Uniforms uniforms{};
        uniforms.modelViewMatrix = matrix_identity();
        uniforms.normalMatrix = matrix_identity();
        uniforms.color = {1, 1, 1, 1};
        auto& encoder = *context->renderCommandEncoder;
        encoder.setVertexBytes(vertices, sizeof vertices, TKPatchGeneralShaderInputIndexVertices);
        encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
        encoder.setFragmentTexture(nullptr, 0);
        encoder.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
        EXPECT_EQ(encoder.skippedDraws(), 0u);
        drew = true;
    };

    auto frame = makeFrame();
    EXPECT_TRUE(renderer->render(0.0, frame.arguments, completions.handler()));
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_TRUE(completions.statuses()[0]);
    EXPECT_TRUE(drew);
    EXPECT_EQ(recordedPipeline, renderer->renderPipelineState());
    ASSERT_TRUE(lightPosition);
    EXPECT_EQ(*lightPosition, (TKFloat4{0, 1, 0.5f, 1}));

    // The context as the frame left it.
    const auto& context = *frame.context;
    EXPECT_EQ(context.renderDestinationDimensions, QSizeF(kSize, kSize));
    EXPECT_EQ(context.pixelFormat, gpu::PixelFormat::BGRA8Unorm);
    EXPECT_EQ(context.depthStencilPixelFormat, gpu::PixelFormat::Depth32Float);
    EXPECT_EQ(context.modelViewMatrix, matrix_identity());
    ASSERT_TRUE(context.pipelineStateDescriptor);
    EXPECT_EQ(context.pipelineStateDescriptor->label, "generalPipelieStateDescriptor");
    EXPECT_EQ(context.pipelineStateDescriptor->sampleCount, 1u);
    EXPECT_EQ(context.pipelineStateDescriptor->vertexDescriptor.layouts[0].stride, 64u);
    EXPECT_EQ(context.pipelineStateDescriptor->vertexDescriptor.attributes[2].offset, 32u);
    EXPECT_EQ(context.commandQueue->label(), "teskComposerCommandQueue");
    const float fovy = (float(M_PI) / 180.0f) * 60.0f;
    const float distance = std::tan(fovy);
    ASSERT_TRUE(context.projectionMatrix);
    // The library's tan and a tan folded at compile time may differ in the last bit.
    EXPECT_TRUE(tktolerance::near(*context.projectionMatrix, matrix_perspective_projection(1.0f, fovy, 0.01f, distance + 100.0f) *
                                                                 matrix_translation({0, 0, -distance})));
    frame = {};

    const QImage image = presented();
    expectNear(rgba(image, kSize / 4, kSize / 2), {0, 255, 0, 255});
    expectNear(rgba(image, kSize * 3 / 4, kSize / 2), {0, 0, 255, 255});
}

// A command buffer that fails reports the frame as failed; the next frame succeeds again.
TEST_F(TKRendererGPUTest, FailedCommandBufferReportsFailure)
{
    Completions completions;
    auto recorder = TKPatchTestRecorder::make();
    auto composition = makeComposition({makeClear(TKColor(1, 0, 0, 1)), recorder});
    auto renderer = TKRenderer::make(composition);

    // A compute closure that leaves its encoder open: the buffer cannot be committed.
    gpu::ComputeCommandEncoderPtr leftOpen;
    recorder->computeClosure = [&](const TKFrameArguments& arguments) {
        leftOpen = TKRenderContext::fromArguments(arguments)->commandBuffer->computeCommandEncoder();
    };
    renderer->render(0.0, makeFrame().arguments, completions.handler());
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_FALSE(completions.statuses()[0]);
    leftOpen.reset();

    recorder->computeClosure = nullptr;
    renderer->render(1.0, makeFrame().arguments, completions.handler());
    ASSERT_TRUE(completions.waitFor(2));
    EXPECT_TRUE(completions.statuses()[1]);
    EXPECT_TRUE(eventually([&] { return renderer->framesInFlight() == 0; }));
}

// Refused frames: the completion is called with false before render() returns, and nothing of
// the frame happens.
TEST_F(TKRendererGPUTest, RefusedFramesCompleteWithFalseAtOnce)
{
    auto composition = makeComposition({makeClear(TKColor(1, 0, 0, 1))});
    auto renderer = TKRenderer::make(composition);

    struct Case {
        const char* name;
        std::function<TKFrameArguments()> arguments;
    };
    const std::vector<Case> cases = {
        {"no arguments", [] { return TKFrameArguments(); }},
        {"no context", [] { return TKDictionary::make(); }},
        {"context without device", [] {
             auto arguments = TKDictionary::make();
             TKRenderContext::storeInArguments(arguments, std::make_shared<TKRenderContext>());
             return arguments;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TKFrameArguments arguments = c.arguments();
        std::optional<bool> status;
        EXPECT_FALSE(renderer->render(0.0, arguments, [&](bool ok) { status = ok; }));
        EXPECT_EQ(status, std::optional<bool>(false));
        if (arguments) {
            EXPECT_FALSE(arguments->contains(TKCompositionTypeArgumentKey));
        }
    }
    EXPECT_TRUE(testRoot(composition)->takeCalls().empty());
    EXPECT_TRUE(renderer->isFirstCycle());

    // A renderer without a composition refuses every frame.
    TKRenderer empty(nullptr);
    std::optional<bool> status;
    EXPECT_FALSE(empty.render(0.0, makeBareFrame().arguments, [&](bool ok) { status = ok; }));
    EXPECT_EQ(status, std::optional<bool>(false));
}

// Without a target or render pass the graph is still evaluated and compute work runs; render
// closures are dropped and the frame completes.
TEST_F(TKRendererGPUTest, FrameWithoutTargetRunsComputeWorkOnly)
{
    Completions completions;
    auto recorder = TKPatchTestRecorder::make();
    auto composition = makeComposition({recorder});
    auto renderer = TKRenderer::make(composition);
    std::atomic<int> computeRuns{0}, renderRuns{0};
    recorder->computeClosure = [&](const TKFrameArguments&) { ++computeRuns; };
    recorder->renderClosure = [&](const TKFrameArguments&) { ++renderRuns; };

    auto frame = makeBareFrame();
    EXPECT_TRUE(renderer->render(0.5, frame.arguments, completions.handler()));
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_TRUE(completions.statuses()[0]);
    EXPECT_EQ(computeRuns, 1);
    EXPECT_EQ(renderRuns, 0);
    EXPECT_FALSE(frame.context->projectionMatrix);
    EXPECT_FALSE(frame.context->renderDestinationDimensions);
    EXPECT_FALSE(renderer->renderPipelineState());
    EXPECT_EQ(frame.context->lightPostion, (TKFloat4{0, 1, 0.5f, 1}));
    EXPECT_EQ(recorder->takeFrames().size(), 1u);
}

// Once the Metal thread runs, frames' Metal halves run there, not on the calling thread.
TEST_F(TKRendererGPUTest, MetalHalvesRunOnTheRenderersThread)
{
    Completions completions;
    auto recorder = TKPatchTestRecorder::make();
    auto composition = makeComposition({recorder});
    auto renderer = TKRenderer::make(composition);
    EXPECT_FALSE(renderer->metalRenderingThread());

    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::string threadName;
    recorder->computeClosure = [&](const TKFrameArguments&) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
        threadName = name;
    };

    renderer->render(0.0, makeBareFrame().arguments, completions.handler());
    ASSERT_TRUE(eventually([&] { return renderer->metalRenderingThread().has_value(); }));
    const std::thread::id metalThread = *renderer->metalRenderingThread();
    EXPECT_NE(metalThread, std::this_thread::get_id());
    EXPECT_TRUE(renderer->metalRenderingThreadName().startsWith("teskComposer:TKRenderer(0x"));
    EXPECT_TRUE(renderer->metalRenderingThreadName().endsWith("):metalRenderingThread"));

    for (int i = 1; i <= 3; ++i)
        renderer->render(i, makeBareFrame().arguments, completions.handler());
    ASSERT_TRUE(completions.waitFor(4));
    std::lock_guard lock(mutex);
    ASSERT_EQ(threads.size(), 4u);
    for (size_t i = 1; i < threads.size(); ++i)
        EXPECT_EQ(threads[i], metalThread);
    EXPECT_EQ(threadName, "tkMetalRenderer");
}

namespace {

// A renderer whose Metal thread runs, with a recorder whose compute closure waits at a latch
// while the latch is armed.
struct BlockedRenderer {
    Completions completions; // outlives the renderer: dropped frames report to it
    std::shared_ptr<TKPatchTestRecorder> recorder = TKPatchTestRecorder::make();
    std::shared_ptr<TKRenderer> renderer;
    Latch latch;
    std::atomic<bool> armed{false};
    std::atomic<int> maximumInFlight{0};
    std::atomic<int> waiting{0};

    explicit BlockedRenderer(const std::function<TKRendererGPUTest::Frame()>& frame)
    {
        renderer = TKRenderer::make(makeComposition({recorder}));
        recorder->computeClosure = [this](const TKFrameArguments&) {
            maximumInFlight = std::max(maximumInFlight.load(), renderer->framesInFlight());
            if (armed) {
                ++waiting;
                latch.wait();
            }
        };
        renderer->render(0.0, frame().arguments, completions.handler());
        EXPECT_TRUE(completions.waitFor(1));
        EXPECT_TRUE(eventually([&] { return renderer->metalRenderingThread().has_value(); }));
        armed = true;
    }
};

} // namespace

// A Metal thread busy past the stop's wait (as with a driver compiling a pipeline for minutes):
// shutDown() returns after its wait and leaves the thread to end on its own, which it does once
// its step ends.
TEST_F(TKRendererGPUTest, ShutDownWaitsForABusyMetalThreadAtMostItsBound)
{
    BlockedRenderer blocked([this] { return makeBareFrame(); });
    EXPECT_TRUE(blocked.renderer->render(1, makeBareFrame().arguments, blocked.completions.handler()));
    ASSERT_TRUE(eventually([&] { return blocked.waiting.load() == 1; }));
    const int left = TKRenderer::leftThreads();
    // The step never ends before the latch opens: only the bound ends the wait.
    blocked.renderer->shutDown(100ms);
    EXPECT_EQ(TKRenderer::leftThreads(), left + 1);
    // Refused (its completion told so), while the frame in progress still holds the thread.
    EXPECT_FALSE(blocked.renderer->render(2, makeBareFrame().arguments, blocked.completions.handler()));
    blocked.latch.open();
    // The frame the thread held ends too.
    EXPECT_TRUE(blocked.completions.waitFor(3));
}

// With three frames in flight, a fourth frame waits until one of them completes.
TEST_F(TKRendererGPUTest, FourthFrameWaitsForAFrameInFlight)
{
    BlockedRenderer blocked([this] { return makeBareFrame(); });
    auto& renderer = *blocked.renderer;

    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(renderer.render(i, makeBareFrame().arguments, blocked.completions.handler()));
    EXPECT_EQ(renderer.framesInFlight(), 3);

    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        blocked.latch.open();
    });
    EXPECT_TRUE(renderer.render(4, makeBareFrame().arguments, blocked.completions.handler()));
    // It went on only after an earlier frame had completed.
    EXPECT_GE(blocked.completions.count(), 2u);
    opener.join();

    ASSERT_TRUE(blocked.completions.waitFor(5));
    EXPECT_EQ(blocked.completions.statuses(), std::vector<bool>(5, true));
    EXPECT_LE(blocked.maximumInFlight, TKRenderer::kMaximumFramesInFlight);
    EXPECT_EQ(blocked.recorder->takeFrames().size(), 5u);
}

// When no frame in flight completes within the bound, the frame is skipped: not evaluated,
// completed with false, and its event stays queued for the next frame.
TEST_F(TKRendererGPUTest, FrameIsSkippedWhenNoFrameCompletesInTime)
{
    BlockedRenderer blocked([this] { return makeBareFrame(); });
    auto& renderer = *blocked.renderer;
    for (int i = 1; i <= 3; ++i)
        renderer.render(i, makeBareFrame().arguments, blocked.completions.handler());
    blocked.recorder->takeFrames();

    TKEvent key;
    key.type = TKEventType::keyDown;
    key.characters = "a";
    renderer.pushEvent(key);

    std::optional<bool> status;
    const auto skipped = makeBareFrame();
    EXPECT_FALSE(renderer.render(4, skipped.arguments, [&](bool ok) { status = ok; }));
    EXPECT_EQ(status, std::optional<bool>(false));
    EXPECT_FALSE(skipped.arguments->contains(TKCompositionTypeArgumentKey));

    blocked.armed = false;
    blocked.latch.open();
    ASSERT_TRUE(blocked.completions.waitFor(4));
    EXPECT_EQ(blocked.completions.statuses(), std::vector<bool>(4, true));

    renderer.render(5, makeBareFrame().arguments, blocked.completions.handler());
    ASSERT_TRUE(blocked.completions.waitFor(5));
    const auto frames = blocked.recorder->takeFrames();
    ASSERT_EQ(frames.size(), 1u); // frame 5 only: frame 4 was not evaluated
    EXPECT_EQ(frames.back().time, 5.0);
    ASSERT_TRUE(frames.back().event);
    EXPECT_EQ(frames.back().event->characters, "a");
}

// Shutting down with frames queued: the frame being performed completes, the queued ones are
// dropped and report failure, and later frames are refused.
TEST_F(TKRendererGPUTest, ShutDownDropsQueuedFrames)
{
    BlockedRenderer blocked([this] { return makeBareFrame(); });
    auto& renderer = *blocked.renderer;
    for (int i = 1; i <= 3; ++i)
        renderer.render(i, makeBareFrame().arguments, blocked.completions.handler());

    ASSERT_TRUE(eventually([&] { return blocked.waiting == 1; }));

    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        blocked.latch.open();
    });
    renderer.shutDown();
    opener.join();
    ASSERT_TRUE(blocked.completions.waitFor(4));
    auto statuses = blocked.completions.statuses();
    // The first frame and the one being performed at the shutdown succeed; the two queued behind
    // it report failure (in any order relative to the performed frame's completion).
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), true), 2);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), false), 2);
    EXPECT_TRUE(eventually([&] { return renderer.framesInFlight() == 0; }));

    std::optional<bool> status;
    EXPECT_FALSE(renderer.render(9, makeBareFrame().arguments, [&](bool ok) { status = ok; }));
    EXPECT_EQ(status, std::optional<bool>(false));
}

// A change of the target's size marks the whole tree for execution, once per change.
TEST_F(TKRendererGPUTest, TargetSizeChangeMarksTheTreeForExecution)
{
    Completions completions;
    auto recorder = TKPatchTestRecorder::make();
    auto composition = makeComposition({recorder});
    // A processor that nothing pulls: only the renderer's marking sets its flag.
    auto processor = std::make_shared<TKPatch>();
    ASSERT_TRUE(composition->rootPatch()->addSubnode(processor));
    auto renderer = TKRenderer::make(composition);

    struct Step {
        uint32_t size;
        bool marked;
    };
    const std::vector<Step> steps = {{kSize, true}, {kSize, false}, {32, true}, {32, false}, {kSize, true}};
    double time = 0;
    for (const Step& step : steps) {
        processor->setNeedsExecution(false);
        layer->setDrawableSize({step.size, step.size, 1});
        renderer->render(time++, makeFrame().arguments, completions.handler());
        EXPECT_EQ(processor->needsExecutionFlag(), step.marked) << "size " << step.size;
        EXPECT_EQ(renderer->lastRenderDestinationDimensions(), QSizeF(step.size, step.size));
    }
    ASSERT_TRUE(completions.waitFor(steps.size()));
    EXPECT_EQ(completions.statuses(), std::vector<bool>(steps.size(), true));
}

// Switching antialiasing rebuilds the base pipeline for the new sample count; the frame resolves
// into the drawable.
TEST_F(TKRendererGPUTest, AntialiasingRebuildsThePipeline)
{
    Completions completions;
    auto composition = makeComposition({makeClear(TKColor(1, 1, 0, 1))});
    auto renderer = TKRenderer::make(composition);

    struct Step {
        bool antialiased;
        bool newPipeline;
    };
    const std::vector<Step> steps = {{false, true}, {false, false}, {true, true}, {true, false}, {false, true}};
    gpu::RenderPipelineStatePtr previous;
    double time = 0;
    size_t count = 0;
    for (const Step& step : steps) {
        auto frame = makeFrame(step.antialiased);
        EXPECT_TRUE(renderer->render(time++, frame.arguments, completions.handler()));
        ASSERT_TRUE(frame.context->pipelineStateDescriptor);
        EXPECT_EQ(frame.context->pipelineStateDescriptor->sampleCount, step.antialiased ? 4u : 1u);
        const gpu::RenderPipelineStatePtr state = renderer->renderPipelineState();
        ASSERT_TRUE(state);
        EXPECT_EQ(state != previous, step.newPipeline) << "step " << count;
        previous = state;
        frame = {};
        ASSERT_TRUE(completions.waitFor(++count));
        expectNear(rgba(presented(), kSize / 2, kSize / 2), {255, 255, 0, 255});
    }
    EXPECT_EQ(completions.statuses(), std::vector<bool>(steps.size(), true));
}

// An image-filter composition draws its root's output image on the middle square; its consumers
// are not rendered.
TEST_F(TKRendererGPUTest, ImageFilterCompositionDrawsItsOutputImage)
{
    Completions completions;
    auto recorder = TKPatchTestRecorder::make();
    auto composition = makeComposition({makeClear(TKColor(0, 0, 1, 1)), recorder});
    composition->setCompositionType(TKComposition::CompositionType::imageFilter);
    auto root = composition->rootPatch();
    auto output = TKPortImage::make(root, TKCompositionConstants::TKCompositionOutputImageKey, std::nullopt,
                                    TKPortDirection::output);
    root->addOutputPort(output);
    QImage red(8, 8, QImage::Format_RGBA8888);
    red.fill(QColor(255, 0, 0));
    output->setValue(TKValue(TKMetalImage::fromImage(red)));

    auto renderer = TKRenderer::make(composition);
    EXPECT_TRUE(renderer->render(0.0, makeFrame().arguments, completions.handler()));
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_TRUE(completions.statuses()[0]);
    EXPECT_TRUE(recorder->takeFrames().empty());

    const QImage image = presented();
    expectNear(rgba(image, kSize / 2, kSize / 2), {255, 0, 0, 255});
    expectNear(rgba(image, kSize / 2 - kSize / 4 + 2, kSize / 2 + kSize / 4 - 2), {255, 0, 0, 255});
    // Outside the square: the frame's own clear colour, no Clear patch ran.
    expectNear(rgba(image, 2, 2), {0, 0, 0, 255});
    expectNear(rgba(image, kSize - 3, kSize / 2), {0, 0, 0, 255});

    // Without an image on the output nothing is drawn; the frame still completes.
    output->setValue(TKValue());
    EXPECT_TRUE(renderer->render(1.0, makeFrame().arguments, completions.handler()));
    ASSERT_TRUE(completions.waitFor(2));
    EXPECT_TRUE(completions.statuses()[1]);
    expectNear(rgba(presented(), kSize / 2, kSize / 2), {0, 0, 0, 255});
}

// Frame statistics over a known sequence of frames on a controlled clock: execution time is the
// root's render, rendering time the Metal half to completion, seconds per frame both together,
// and frames per second the spacing of frame starts.
TEST_F(TKRendererGPUTest, StatisticsOverAKnownFrameSequence)
{
    Completions completions;
    std::atomic<double> clock{1000.0};
    const auto advance = [&clock](double seconds) {
        double now = clock.load();
        while (!clock.compare_exchange_weak(now, now + seconds)) {
        }
    };
    auto recorder = TKPatchTestRecorder::make();
    auto composition = makeComposition({recorder});
    auto renderer = TKRenderer::make(composition, [&clock] { return clock.load(); });
    // The Metal half takes 2 ms of the clock, the evaluation 5 ms.
    recorder->computeClosure = [&](const TKFrameArguments&) { advance(0.002); };
    recorder->onExecute = [&] { advance(0.005); };

    renderer->setFps_calculationActive(true);
    renderer->setSpf_calculationActive(true);
    renderer->setRenderingTime_calculationActive(true);
    renderer->setExecutionTime_calculationActive(true);
    EXPECT_FALSE(renderer->fps());
    EXPECT_FALSE(renderer->spf());

    // Frames start every 20 ms; each waits for its completion before the next.
    constexpr int kFrames = 61;
    for (int i = 0; i < kFrames; ++i) {
        const double start = clock.load();
        renderer->render(i, makeBareFrame().arguments, completions.handler());
        ASSERT_TRUE(completions.waitFor(size_t(i + 1)));
        EXPECT_TRUE(eventually([&] { return renderer->framesInFlight() == 0; }));
        TKMainQueue::runPending();
        if (i == 0) {
            // The first frame-rate sample is the near-zero seeding interval.
            ASSERT_TRUE(renderer->fps());
            EXPECT_TRUE(std::isinf(*renderer->fps()));
            ASSERT_TRUE(renderer->spf());
            EXPECT_NEAR(*renderer->spf(), 0.007f / 60.0f, 1e-6f);
        }
        EXPECT_NEAR(renderer->executionTime_RealTime(), 5.0f, 1e-3f);
        EXPECT_NEAR(renderer->renderingTime_RealTime(), 2.0f, 1e-3f);
        EXPECT_NEAR(renderer->spf_RealTime(), 7.0f, 1e-3f);
        advance(0.020 - (clock.load() - start));
    }
    ASSERT_TRUE(renderer->fps());
    EXPECT_NEAR(*renderer->fps(), 50.0f, 0.01f);
    ASSERT_TRUE(renderer->spf());
    EXPECT_NEAR(*renderer->spf(), 0.007f, 1e-5f);
}
