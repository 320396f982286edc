// An image kernel's text replaced on the main thread while frames apply it on other threads, and
// frames that overlap while the kernel's input changes every frame (the ThreadSanitizer run checks
// that nothing races).

#include "TKPatchRenderTestSupport.h"
#include "TKSlowImageSupport.h"

#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Script/TKCompileQueue.h"
#include "Patches/Script/TKPatchCIFilter.h"
#include "TKMainQueue.h"

#include "GPU/Device.h"
#include "GPU/TextureDescriptor.h"

#include "GPU/Texture.h"

#include <QCoreApplication>

#include <cmath>

using namespace tkpatchtest;

namespace {

// Main-thread work runs from the pending queue without an application, from posted events with
// one (other tests of the program make one).
void runKernelMainThreadWork()
{
    TKMainQueue::runPending();
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents();
}

class TKPatchCIFilterThreadingTest : public TKPatchRenderTest {};

// Texts with different inputs that all give the white input back.
QString kernelThreadingSource(int variant)
{
    switch (variant % 3) {
    case 0: return TKPatchCIFilter::defaultKernelString();
    case 1: return QStringLiteral("kernel vec4 k(sampler image) { return sample(image, samplerCoord(image)); }");
    default:
        return QStringLiteral("kernel vec4 k(sampler image, float gain, vec2 shift) {\n"
                              "  return sample(image, samplerCoord(image)) * (1.0 + gain + shift.x); }");
    }
}

} // namespace

TEST_F(TKPatchCIFilterThreadingTest, KernelEditedWhileFramesRender)
{
    auto kernel = makePatch<TKPatchCIFilter>();
    auto viewer = makePatch<TKPatchBillboard>();
    auto composition = makeComposition({kernel, viewer});
    connect(composition->rootPatch(), kernel, TKPatchCIFilter::ImageOutputPortKey, viewer,
            TKPatchBillboard::ImageInputPortKey);
    auto texture = device->newTexture(solidImage(8, 8, Qt::white), gpu::TextureImageOptions{});
    ASSERT_TRUE(texture) << texture.error();
    const TKMetalImagePtr white = TKMetalImage::fromTexture(texture.value());
    const auto feed = [&] {
        const TKPatch::GraphLock graph(*kernel);
        if (kernel->getPortForInputKey(QStringLiteral("image")))
            kernel->setValueForInputKey(TKValue(white), QStringLiteral("image"));
    };
    feed();
    auto renderer = TKRenderer::make(composition);
    makeLayer(32, 32);

    // What the inspector does: a new text every few frames, values in between, the status read.
    EXPECT_EQ(playFramesWhile(renderer, 40, [&](int started) {
        if (started % 4 == 0) {
            kernel->setKernelString(kernelThreadingSource(started / 4));
            feed();
        }
        {
            const TKPatch::GraphLock graph(*kernel);
            if (kernel->getPortForInputKey(QStringLiteral("gain")))
                kernel->setValueForInputKey(TKValue(0.0), QStringLiteral("gain"));
        }
        runKernelMainThreadWork();
        (void)kernel->status();
        (void)kernel->inputVariables();
    }), 0);

    // The frames after the last change apply the last text.
    kernel->setKernelString(kernelThreadingSource(2));
    feed();
    ASSERT_TRUE(TKCompileQueue::waitUntilIdle(std::chrono::minutes(2)));
    renderFrame(renderer, 10);
    const QImage frame = renderFrame(renderer, 11);
    runKernelMainThreadWork();
    EXPECT_EQ(kernel->status(), TKPatchCIFilter::Status::no_error);
    EXPECT_TRUE(near(pixelAt(frame, 16, 16), kWhite)) << pixelAt(frame, 16, 16);
}

// The kernel's image changes every frame and the step that makes it is slow: the next frame is
// evaluated, with a new image and gain on the kernel's ports, before this frame's image has its
// texture. Every frame's output is the kernel applied to that frame's own image and gain.
TEST_F(TKPatchCIFilterThreadingTest, EveryFrameAppliesTheKernelToItsOwnInputs)
{
    constexpr int kFrames = 12;
    const QColor colours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
    const auto gainOf = [](int64_t frame) { return frame % 2 ? 0.5 : 1.0; };
    auto producer = TKPatchTestSlowImage::make([&](int64_t frame) { return colours[frame % 3]; }, 1, kFrames - 2);
    auto gain = TKPatchTestSource::make([&](double time, int64_t) { return gainOf(std::llround(time * 60)); });
    auto kernel = makePatch<TKPatchCIFilter>();
    kernel->setKernelString(
        QStringLiteral("kernel vec4 k(sampler image, float gain) { return sample(image, samplerCoord(image)) * gain; }"));
    ASSERT_TRUE(TKCompileQueue::waitUntilIdle(std::chrono::minutes(2)));
    auto recorder = TKPatchTestImageRecorder::make();
    auto composition = makeComposition({producer, gain, kernel, recorder});
    const TKPatchPtr root = composition->rootPatch();
    connect(root, producer, TKPatchTestSlowImage::ImageOutputPortKey, kernel, QStringLiteral("image"));
    connect(root, gain, TKPatchTestSource::ValueOutputPortKey, kernel, QStringLiteral("gain"));
    connect(root, kernel, TKPatchCIFilter::ImageOutputPortKey, recorder, TKPatchTestImageRecorder::ImageInputPortKey);
    auto renderer = TKRenderer::make(composition);
    makeLayer(16, 16);
    renderFrame(renderer, 0.0); // frame 0, which starts the Metal thread
    ASSERT_TRUE(metalThreadRuns(*renderer));

    EXPECT_EQ(playFramesWhile(renderer, kFrames, [](int) {}), 0);
    EXPECT_GT(producer->overtaken(), 0) << "no frame was evaluated before the one before it had drawn";
    const std::map<int64_t, TKMetalImagePtr> outputs = recorder->images();
    ASSERT_EQ(outputs.size(), size_t(kFrames));
    for (const auto& [frame, image] : outputs) {
        SCOPED_TRACE(frame);
        const gpu::TexturePtr texture = image ? image->metalTexture() : nullptr;
        ASSERT_TRUE(texture) << "the frame's output has no texture";
        const QImage picture = readBack(texture);
        const QColor colour = colours[frame % 3];
        const auto scaled = [&](int component) { return int(std::lround(component * gainOf(frame))); };
        EXPECT_TRUE(near(pixelAt(picture, 4, 4), Pixel{scaled(colour.red()), scaled(colour.green()), scaled(colour.blue()), 255}, 1))
            << pixelAt(picture, 4, 4);
    }
}
