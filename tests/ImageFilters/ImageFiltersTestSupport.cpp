/*
 * Implements the fixture that the image filter tests share: pixel functions become textures,
 * filters are built from key and value lists, and results are rendered and read back as QImage.
 * Renders of images go through renderInto, which waits for the GPU, so the target can be read or
 * used as an input as soon as it returns. Fused chains are checked against the same steps rendered
 * one by one, and patches are run for a single frame by hand.
 */
#include "ImageFiltersTestSupport.h"

#include "TKComposerCore.h"
#include "TKMetalImage.h"
#include "TKPatch.h"
#include "TKPortImage.h"
#include "TKRenderContext.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

namespace imftest {

RGBA patternPixel(int x, int y)
{
    // Alpha stays between 128 and 255: at (3, 1) the sum 164 wraps to 36, giving 164.
    const int a = 128 + (x * 37 + y * 53) % 128;
    // The division rounds down, which keeps each channel at or below alpha, as premultiplied
    // colour requires; 200 at alpha 164 becomes 128.
    const auto premultiplied = [a](int c) { return c * a / 255; };
    return {premultiplied((x * 29 + 40) % 256), premultiplied((y * 41 + 90) % 256),
            premultiplied((x * 13 + y * 17) % 256), a};
}

void ImageFilterTest::SetUp()
{
    // The base set-up runs first because the context below is built on the inherited device.
    TKGPUTest::SetUp();
    TKComposerCore::shared();
    context = std::make_shared<imf::Context>(device);
}

gpu::TexturePtr ImageFilterTest::makeTexture(int width, int height, const PixelFunction& pixel,
                                             gpu::PixelFormat format) const
{
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const RGBA p = pixel(x, y);
            // Going through scanLine respects the row stride QImage chooses. The format stores its
            // bytes in the order R, G, B, A, matching the order of RGBA's elements.
            uchar* out = image.scanLine(y) + x * 4;
            // The cast wraps values outside 0 to 255 without notice, so pixel functions must stay
            // in range.
            for (int c = 0; c < 4; ++c)
                out[c] = uchar(p[size_t(c)]);
        }
    gpu::TextureImageOptions options;
    options.pixelFormat = format;
    options.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    auto texture = device->newTexture(image, options);
    EXPECT_TRUE(texture) << texture.error();
    // A failed creation is recorded above but does not stop the test; the caller then gets null.
    return texture ? texture.value() : nullptr;
}

std::shared_ptr<imf::Filter> ImageFilterTest::makeFilter(const QString& name,
                                                         const std::vector<std::pair<QString, imf::Value>>& values) const
{
    auto filter = imf::Filter::make(name);
    EXPECT_TRUE(filter) << name.toStdString();
    if (!filter)
        return nullptr;
    // A refused value is recorded as a failure and the loop goes on, so the filter returned may
    // lack that value.
    for (const auto& [key, value] : values) {
        const std::optional<QString> error = filter->setValue(key, value);
        EXPECT_FALSE(error) << key.toStdString() << ": " << error.value_or(QString()).toStdString();
    }
    return filter;
}

std::optional<imf::Image> ImageFilterTest::filterOutput(const char* name,
                                                        std::vector<std::pair<QString, imf::Value>> values,
                                                        const gpu::TexturePtr& input) const
{
    // The list is taken by value, so adding the input leaves the caller's list unchanged.
    values.emplace_back(QStringLiteral("inputImage"), imf::Image::fromTexture(input));
    const auto filter = makeFilter(QString::fromLatin1(name), values);
    return filter ? filter->outputImage() : std::nullopt;
}

bool ImageFilterTest::renderInto(const imf::Image& image, const gpu::TexturePtr& target, const imf::Rect& bounds,
                                 std::string* error)
{
    const gpu::CommandBufferPtr commandBuffer = device->newCommandQueue()->commandBuffer();
    const bool rendered = context->render(image, target, commandBuffer, bounds, error);
    // Committed even when the render reported failure, so the wait and the status check below
    // apply in either case.
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    // An error during GPU execution shows up here as a test failure; it does not change the
    // returned value.
    EXPECT_EQ(commandBuffer->status(), gpu::CommandBufferStatus::Completed);
    return rendered;
}

QImage ImageFilterTest::render(const imf::Image& image, int width, int height)
{
    gpu::TextureDescriptor descriptor =
        gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, uint32_t(width), uint32_t(height), false);
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    auto target = device->newTexture(descriptor);
    EXPECT_TRUE(target);
    std::string error;
    // If the texture could not be made the render is skipped, and the message below then ends
    // without an error text.
    if (!target || !renderInto(image, target.value(), imf::Rect::make(0, 0, width, height), &error)) {
        ADD_FAILURE() << "render failed: " << error;
        return {};
    }
    return readBack(target.value());
}

QImage ImageFilterTest::renderApart(const gpu::TexturePtr& input, const std::vector<Step>& steps, int width, int height)
{
    // Float textures keep the steps between from being rounded or clamped to 8 bits, which could
    // push the comparison in renderFused past its tolerance of 1.
    gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(
        gpu::PixelFormat::RGBA32Float, uint32_t(width), uint32_t(height), false);
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    imf::Image apart = imf::Image::fromTexture(input);
    // Written as i + 1 < size because size - 1 would wrap around for an empty list. Of three
    // steps, the first two are rendered here and the third by render() below.
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        auto step = device->newTexture(descriptor);
        // Only the bounds are rendered, so whatever a step yields outside width by height is lost
        // to the next one.
        if (!step || !renderInto(steps[i](apart), step.value(), imf::Rect::make(0, 0, width, height))) {
            ADD_FAILURE() << "step " << i << " did not render";
            return {};
        }
        apart = imf::Image::fromTexture(step.value());
    }
    // With no steps the input itself is rendered.
    return render(steps.empty() ? apart : steps.back()(apart), width, height);
}

QImage ImageFilterTest::renderFused(const gpu::TexturePtr& input, const std::vector<Step>& steps, int width, int height)
{
    imf::Image fusedImage = imf::Image::fromTexture(input);
    for (const Step& step : steps)
        fusedImage = step(fusedImage);
    const QImage fused = render(fusedImage, width, height);
    // The counters are read before renderApart, which renders on the same context and would
    // replace the figures of the fused render.
    EXPECT_EQ(context->counters().lastRenderPasses, 1u);
    EXPECT_EQ(context->counters().intermediates, 0u);
    EXPECT_TRUE(regionsMatch(fused, 0, 0, renderApart(input, steps, width, height), 0, 0, width, height, 1));
    return fused;
}

QImage ImageFilterTest::runPatch(const std::shared_ptr<TKPatch>& patch, const gpu::TexturePtr& input,
                                 const std::vector<std::pair<QString, double>>& numbers)
{
    // The ports must exist before they are looked up by key below.
    patch->generatePorts();
    patch->inputPortsByKey().at(QStringLiteral("Image"))->setValue(TKValue(TKMetalImage::fromTexture(input)));
    for (const auto& [key, number] : numbers)
        patch->inputPortsByKey().at(key)->setValue(TKValue(number));
    const TKFrameArguments arguments = TKDictionary::make();
    const auto frame = std::make_shared<TKRenderContext>();
    frame->device = device;
    frame->commandQueue = device->newCommandQueue();
    frame->commandBuffer = frame->commandQueue->commandBuffer();
    // The frame is stored in the arguments before execute, since they are the only route by which
    // this call hands it to the patch.
    TKRenderContext::storeInArguments(arguments, frame);
    patch->execute(0, 0, arguments);
    // Rendering has to be performed before the commit, as a committed command buffer accepts no
    // more work.
    frame->performRendering(arguments);
    frame->commandBuffer->commit();
    frame->commandBuffer->waitUntilCompleted();
    // The cast gives null when the output is not an image port, which ends in the failure below
    // instead of a crash.
    const auto port = std::dynamic_pointer_cast<TKPortImage>(patch->outputPortsByKey().at(QStringLiteral("Image")));
    const TKMetalImagePtr image = port ? port->getImageValue() : nullptr;
    if (!image || !image->metalTexture()) {
        ADD_FAILURE() << "the patch made no texture";
        return {};
    }
    return readBack(image->metalTexture());
}

::testing::AssertionResult regionsMatch(const QImage& actual, int dx, int dy, const QImage& expected, int x0, int y0,
                                        int width, int height, int tolerance)
{
    // A null picture fails at once, so a failed render cannot pass as a match.
    if (actual.isNull() || expected.isNull())
        return ::testing::AssertionFailure() << "no picture";
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x) {
            // The shift applies to actual alone: with dx = 3, column 2 of expected is compared
            // with column 5 of actual. The region must lie inside both pictures, and the message
            // below gives the position in expected.
            const RGBA a = tkgputest::storedPixel(actual, x + dx, y + dy);
            const RGBA e = tkgputest::storedPixel(expected, x, y);
            if (!tkgputest::withinTolerance(a, e, tolerance))
                return ::testing::AssertionFailure()
                       << "at (" << x << ", " << y << "): " << ::testing::PrintToString(a) << " against "
                       << ::testing::PrintToString(e);
        }
    // An empty region also ends here, with nothing compared.
    return ::testing::AssertionSuccess();
}

} // namespace imftest
