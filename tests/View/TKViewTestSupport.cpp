/*
 * Lets view tests drive a window from the main thread and check what it rendered. Tests build a
 * composition, show the view, then wait by running Qt events until a condition holds, because a
 * plain sleep would hold up events due on that thread. Meanwhile a delegate logs the will and did
 * callbacks and a consumer patch logs the render context of its frames, each log under its own
 * mutex. Comparing the two logs tells when rendering has settled.
 */
#include "TKViewTestSupport.h"

#include "GPU/Texture.h"
#include "TKThreadCount.h"

#include <QColor>

#include <thread>

namespace tkview {

void ensureApplication()
{
    if (QGuiApplication::instance())
        return;
    // QGuiApplication keeps a reference to argc and uses argv for its whole life, so these must
    // outlive this call.
    static int argc = 1;
    static char name[] = "test_view";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

int threadCount()
{
    return tktest::threadCount();
}

bool processUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // zero timeout. It runs on the calling thread between event passes and must not block.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void processFor(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // The duration is a minimum, as the last pass may overrun it; zero handles no events.
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
}

bool waitForRenderedFrames(TKView& view, const RecordingDelegate& delegate, const TKPatchViewRecorder& recorder)
{
    return processUntil([&] {
        const std::shared_ptr<TKRenderer> renderer = view.compositionRenderer();
        // Both tests are needed: with 3 recorded frames and 2 completions the wait goes on even if
        // nothing is in flight. A delegate set after recording began misses completions, and its
        // count may never catch up.
        return (!renderer || renderer->framesInFlight() == 0) && delegate.didCount() >= recorder.frames().size();
    });
}

bool showAndExpose(TKView& view, int width, int height)
{
    view.resize(width, height);
    view.show();
    return processUntil([&] { return view.isExposed() && view.currentRenderPassDescriptor().has_value(); });
}

void RecordingDelegate::willRenderComposition(double time)
{
    std::lock_guard lock(m_mutex);
    m_willTimes.push_back(time);
}

void RecordingDelegate::didRenderComposition(double time, bool successful)
{
    std::lock_guard lock(m_mutex);
    m_completions.push_back({time, successful});
}

std::vector<double> RecordingDelegate::willTimes() const
{
    std::lock_guard lock(m_mutex);
    // The copy is made under the lock, so later callbacks don't change what the caller holds.
    return m_willTimes;
}

std::vector<RecordingDelegate::Completion> RecordingDelegate::completions() const
{
    std::lock_guard lock(m_mutex);
    return m_completions;
}

size_t RecordingDelegate::willCount() const
{
    std::lock_guard lock(m_mutex);
    return m_willTimes.size();
}

size_t RecordingDelegate::didCount() const
{
    std::lock_guard lock(m_mutex);
    return m_completions.size();
}

size_t RecordingDelegate::successCount() const
{
    std::lock_guard lock(m_mutex);
    size_t count = 0;
    for (const Completion& completion : m_completions)
        count += completion.successful ? 1 : 0;
    return count;
}

bool TKPatchViewRecorder::execute(double time, int64_t, const TKFrameArguments& arguments)
{
    // Filled without the lock; without a render context the fields describing it keep their
    // defaults.
    Frame frame;
    frame.time = time;
    if (const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments)) {
        frame.hasContext = true;
        frame.label = context->label;
        frame.antiAliasedMode = context->antiAliasedMode;
        frame.fillMode = context->fillMode;
        if (context->renderPassDescriptor) {
            const auto& color = context->renderPassDescriptor->colorAttachments[0];
            frame.colorSampleCount = color.texture ? color.texture->sampleCount() : 0;
            // The first test keeps two null textures from counting as a match. A 4-sample texture
            // resolved into the target gives count 4, resolves true, draws false.
            frame.resolvesIntoTarget = color.resolveTexture && color.resolveTexture == context->texture;
            frame.drawsIntoTarget = color.texture && color.texture == context->texture;
            const auto& depth = context->renderPassDescriptor->depthAttachment;
            frame.depthSampleCount = depth.texture ? depth.texture->sampleCount() : 0;
            if (depth.texture)
                frame.depthFormat = depth.texture->pixelFormat();
        }
    }
    if (const TKValue* event = arguments->find(TKRendererEventKey))
        if (auto object = event->object<TKEvent>())
            frame.event = *object;
    std::lock_guard lock(m_mutex);
    m_frames.push_back(frame);
    return true;
}

std::vector<TKPatchViewRecorder::Frame> TKPatchViewRecorder::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

std::shared_ptr<TKPatchViewRecorder> TKPatchViewRecorder::make()
{
    TKComposerCore::shared();
    auto patch = std::make_shared<TKPatchViewRecorder>();
    patch->generatePorts();
    return patch;
}

std::shared_ptr<TKPatchClear> makeClear(TKColor color)
{
    TKComposerCore::shared();
    auto clear = std::make_shared<TKPatchClear>();
    // Ports must be generated before the colour port is used.
    clear->generatePorts();
    clear->colorInputPort()->setColorValue(color);
    return clear;
}

std::shared_ptr<TKComposition> makeComposition(const std::vector<TKPatchPtr>& patches)
{
    TKComposerCore::shared();
    auto composition = TKComposition::make();
    for (const TKPatchPtr& patch : patches)
        EXPECT_TRUE(composition->rootPatch()->addSubnode(patch));
    return composition;
}

std::array<int, 4> rgba(const QImage& image, int x, int y)
{
    // The position must lie inside the image, otherwise Qt returns an invalid colour.
    const QColor c = image.pixelColor(x, y);
    return {c.red(), c.green(), c.blue(), c.alpha()};
}

bool near(const std::array<int, 4>& actual, const std::array<int, 4>& expected, int tolerance)
{
    return tkgputest::withinTolerance(actual, expected, tolerance);
}

void TKViewTest::SetUp()
{
    // The application comes first, since Qt windows need it.
    ensureApplication();
    TKComposerCore::shared();
    TKGPUTest::SetUp();
}

} // namespace tkview
