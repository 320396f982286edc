// An image kernel's text replaced on the main thread while frames apply it on other threads (the
// ThreadSanitizer run checks that nothing races).

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Script/TKPatchCIFilter.h"
#include "TKMainQueue.h"

#include "GPU/Device.h"
#include "GPU/TextureDescriptor.h"

#include <QCoreApplication>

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
        if (kernel->getPortForInputKey(QStringLiteral("gain")))
            kernel->setValueForInputKey(TKValue(0.0), QStringLiteral("gain"));
        runKernelMainThreadWork();
        (void)kernel->status();
        (void)kernel->inputVariables();
    }), 0);

    // The frames after the last change apply the last text.
    kernel->setKernelString(kernelThreadingSource(2));
    feed();
    renderFrame(renderer, 10);
    const QImage frame = renderFrame(renderer, 11);
    runKernelMainThreadWork();
    EXPECT_EQ(kernel->status(), TKPatchCIFilter::Status::no_error);
    EXPECT_TRUE(near(pixelAt(frame, 16, 16), kWhite)) << pixelAt(frame, 16, 16);
}
