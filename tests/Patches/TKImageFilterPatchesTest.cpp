// The image filter patches (Color Invert, Color Controls, Gausian Blur, Lanczos Scale, Crop): the
// sizes they publish, the pixels their closures make on the GPU, and what they do without a
// context, without an input, without their patch or without their kernel.
#include "TKPatchRenderTestSupport.h"

#include "Definitions/QCImporter.h"
#include "Import/QCFixtures.h"
#include "Patches/Image/TKPatchColorControls.h"
#include "Patches/Image/TKPatchColorInvert.h"
#include "Patches/Image/TKPatchCrop.h"
#include "Patches/Image/TKPatchGausianBlur.h"
#include "Patches/Image/TKPatchLanczosScale.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKShaderTypes.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace tkpatchtest;

namespace {

// One frame of filter work outside a renderer: a context with the device and a command buffer;
// finish() runs the queued closures, commits and waits.
struct FilterFrame {
    TKFrameArguments arguments = TKDictionary::make();
    TKRenderContextPtr context = std::make_shared<TKRenderContext>();

    // The buffer comes from the queue and the queue from the device, hence the order. The context
    // goes into the arguments because those are what a patch's execute receives.
    explicit FilterFrame(const gpu::DevicePtr& device)
    {
        context->device = device;
        context->commandQueue = device->newCommandQueue();
        context->commandBuffer = context->commandQueue->commandBuffer();
        TKRenderContext::storeInArguments(arguments, context);
    }
    void finish()
    {
        // The closures encode into the command buffer, so they must run before the commit, and the
        // wait must follow it before a test reads pixels back. A committed buffer takes no more
        // work, so each further execution needs a new FilterFrame.
        context->performRendering(arguments);
        context->commandBuffer->commit();
        context->commandBuffer->waitUntilCompleted();
    }
};

// An image around a texture of the format holding the bitmap's (premultiplied) pixels.
TKMetalImagePtr imageOf(const gpu::DevicePtr& device, const QImage& bitmap,
                        gpu::PixelFormat format = gpu::PixelFormat::RGBA8Unorm)
{
    gpu::TextureImageOptions options;
    options.pixelFormat = format;
    auto texture = device->newTexture(bitmap, options);
    // ASSERT_TRUE returns void and cannot be used in a function with a result, so a failure is
    // recorded here and null is returned. The error text is evaluated just when the check fails.
    EXPECT_TRUE(texture) << texture.error();
    return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
}

// A bitmap of premultiplied RGBA pixels, rows from the top.
QImage bitmapOf(int width, int height, const std::vector<Pixel>& pixels)
{
    // A new QImage holds uninitialised memory; the loops below write each of its pixels.
    QImage image(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The pixels are stored row by row: in a bitmap 2 wide, (1, 1) is entry 3. The vector
            // must hold at least width * height entries, as the index is not checked.
            const Pixel& p = pixels[size_t(y * width + x)];
            uchar* out = image.scanLine(y) + x * 4;
            out[0] = uchar(p.r), out[1] = uchar(p.g), out[2] = uchar(p.b), out[3] = uchar(p.a);
        }
    return image;
}

// The picture of the image on an output port (null without image or texture).
QImage outputPicture(const TKPortImage* port)
{
    const TKMetalImagePtr image = port ? port->getImageValue() : nullptr;
    const gpu::TexturePtr texture = image ? image->metalTexture() : nullptr;
    // A missing texture is an ordinary outcome here and gives a null picture without a failure,
    // whereas a texture that cannot be read back also fails the test.
    if (!texture)
        return QImage();
    auto picture = texture->toImage();
    EXPECT_TRUE(picture) << picture.error();
    return picture ? picture.value() : QImage();
}

void setNumber(const TKPatch& patch, const QString& key, double value)
{
    patch.inputPortsByKey().at(key)->setValue(TKValue(value));
}

class TKImageFilterPatchesTest : public TKPatchRenderTest {};

// ---- Color Invert and Color Controls

TEST_F(TKImageFilterPatchesTest, InvertOfAKnownImageFromEveryInputFormat)
{
    // Premultiplied: opaque red, opaque blue-grey, half-transparent red, transparent.
    const std::vector<Pixel> input = {{255, 0, 0, 255}, {64, 128, 192, 255}, {128, 0, 0, 128}, {0, 0, 0, 0}};
    // In premultiplied form the inverse of a component is alpha minus the component: 255 - 64 =
    // 191 for the opaque pixel, 128 - 128 = 0 and 128 - 0 = 128 for the half-transparent red. A
    // transparent pixel therefore stays all zero.
    const std::vector<Pixel> inverted = {{0, 255, 255, 255}, {191, 127, 63, 255}, {0, 128, 128, 128}, {0, 0, 0, 0}};
    // The same expected pixels hold for each format. The blue-grey pixel has different red and
    // blue, so a BGRA input read with its channels swapped would fail.
    for (const gpu::PixelFormat format : {gpu::PixelFormat::RGBA8Unorm, gpu::PixelFormat::BGRA8Unorm, gpu::PixelFormat::RGBA16Float}) {
        SCOPED_TRACE(gpu::pixelFormatName(format));
        const auto patch = makePatch<TKPatchColorInvert>();
        const TKMetalImagePtr source = imageOf(device, bitmapOf(2, 2, input), format);
        ASSERT_TRUE(source);
        patch->imageInputPort()->setValue(TKValue(source));
        FilterFrame frame(device);
        ASSERT_TRUE(patch->execute(0, 0, frame.arguments));
        frame.finish();

        const TKMetalImagePtr result = patch->imageOutputPort()->getImageValue();
        ASSERT_TRUE(result && result->metalTexture());
        const gpu::TexturePtr texture = result->metalTexture();
        // The output format does not follow the input's: it is RGBA8 for the BGRA and the
        // half-float source too.
        EXPECT_EQ(texture->pixelFormat(), gpu::PixelFormat::RGBA8Unorm);
        EXPECT_EQ(texture->width(), 2u);
        EXPECT_EQ(texture->height(), 2u);
        EXPECT_EQ(texture->label(), "TKPatchColorInvert.outputTexture");
        // The execution also labels the texture it was given, not just the one it makes.
        EXPECT_EQ(source->metalTexture()->label(), "TKPatchColorInvert.inputTexture");
        const QImage picture = outputPicture(patch->imageOutputPort().get());
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(near(pixelAt(picture, i % 2, i / 2), inverted[size_t(i)], 1)) << "pixel " << i;
    }
}

TEST_F(TKImageFilterPatchesTest, ColorControlsAtItsDefaultsKeepsTheImage)
{
    std::vector<Pixel> input;
    for (int i = 0; i < 16; ++i)
        input.push_back({i * 16, 255 - i * 16, (i * 37) % 128, 128 + i * 8});
    // Pixel 0, for example, starts with green 255 at alpha 128 and is cut to 128; pixel 15 has 240
    // at alpha 248 and stays. Without this the bitmap would hold colours that premultiplied
    // storage cannot mean.
    for (Pixel& p : input) // premultiplied: no component above alpha
        p.r = std::min(p.r, p.a), p.g = std::min(p.g, p.a), p.b = std::min(p.b, p.a);
    const auto patch = makePatch<TKPatchColorControls>();
    // The three numbers are left unset on purpose of the test: saturation 1, brightness 0 and
    // contrast 1 must come from the ports' own defaults.
    patch->imageInputPort()->setValue(TKValue(imageOf(device, bitmapOf(4, 4, input))));
    FilterFrame frame(device);
    patch->execute(0, 0, frame.arguments);
    frame.finish();
    const QImage picture = outputPicture(patch->imageOutputPortKey().get());
    ASSERT_FALSE(picture.isNull());
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(near(pixelAt(picture, i % 4, i / 4), input[size_t(i)], 1)) << "pixel " << i;
}

TEST_F(TKImageFilterPatchesTest, ColorControlsHandsItsClampedNumbersToTheKernel)
{
    struct Case {
        const char* name;
        double saturation, brightness, contrast;
        TKPatchColorControlsUniforms expected;
    };
    // Just the lower ends are clamped: saturation and contrast stop at 0, brightness at -1, while
    // 5, 2 and 10 go through unchanged. The last row expects the double 0.1 narrowed to the float
    // 0.1f.
    const std::vector<Case> cases = {
        {"defaults", 1.0, 0.0, 1.0, {1.0f, 0.0f, 1.0f}},
        {"below the minimums", -0.5, -3.0, -1.0, {0.0f, -1.0f, 0.0f}},
        {"large values pass", 5.0, 2.0, 10.0, {5.0f, 2.0f, 10.0f}},
        {"single precision", 0.1, 0.1, 0.1, {0.1f, 0.1f, 0.1f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto patch = makePatch<TKPatchColorControls>();
        setNumber(*patch, TKPatchColorControls::SaturationInputPortKey, c.saturation);
        setNumber(*patch, TKPatchColorControls::BrightnessInputPortKey, c.brightness);
        setNumber(*patch, TKPatchColorControls::ContrastInputPortKey, c.contrast);
        // An image with a size and no texture is enough, since this test reads the numbers and not
        // the pixels.
        patch->imageInputPort()->setValue(TKValue(std::make_shared<TKMetalImage>(4, 4)));
        FilterFrame frame(device);
        patch->execute(0, 0, frame.arguments);
        // The record is read before finish(), so it must be written by execute itself and not by
        // the queued closure.
        const std::vector<char> record = patch->lastRecord();
        // The size is asserted first because the copy below reads that many bytes from the vector.
        ASSERT_EQ(record.size(), sizeof(TKPatchColorControlsUniforms));
        TKPatchColorControlsUniforms uniforms;
        // Copying the bytes avoids reading a struct through a char pointer, which would break the
        // aliasing rules and might be misaligned.
        std::memcpy(&uniforms, record.data(), sizeof uniforms);
        EXPECT_EQ(uniforms.colorSaturation, c.expected.colorSaturation);
        EXPECT_EQ(uniforms.colorBrightness, c.expected.colorBrightness);
        EXPECT_EQ(uniforms.colorContrast, c.expected.colorContrast);
        frame.finish();
    }
}

TEST_F(TKImageFilterPatchesTest, ColorControlsAdjustTheStraightColourAndKeepAlpha)
{
    // Half-transparent mid grey-red: straight (0.8, 0.4, 0.4) at alpha 0.5.
    const std::vector<Pixel> input = {{102, 51, 51, 128}};
    struct Case {
        const char* name;
        double saturation, brightness, contrast;
        Pixel expected;
    };
    // The expected bytes are straight results multiplied by alpha 128. With red weighted about
    // 0.21, the grey is 0.8 * 0.21 + 0.4 * 0.79 = 0.484, which gives 62. Brightness -1 pushes each
    // component below 0, where it is clamped. Contrast 0 collapses them to 0.5, which gives 64.
    const std::vector<Case> cases = {
        {"no saturation: the luma's grey", 0.0, 0.0, 1.0, {62, 62, 62, 128}},
        {"brightness -1: black", 1.0, -1.0, 1.0, {0, 0, 0, 128}},
        {"no contrast: mid grey", 1.0, 0.0, 0.0, {64, 64, 64, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto patch = makePatch<TKPatchColorControls>();
        setNumber(*patch, TKPatchColorControls::SaturationInputPortKey, c.saturation);
        setNumber(*patch, TKPatchColorControls::BrightnessInputPortKey, c.brightness);
        setNumber(*patch, TKPatchColorControls::ContrastInputPortKey, c.contrast);
        patch->imageInputPort()->setValue(TKValue(imageOf(device, bitmapOf(1, 1, input))));
        FilterFrame frame(device);
        patch->execute(0, 0, frame.arguments);
        frame.finish();
        EXPECT_TRUE(near(pixelAt(outputPicture(patch->imageOutputPortKey().get()), 0, 0), c.expected, 2));
    }
}

// A Color Invert whose kernel the library does not have; counts the closures that looked for it.
class TKPatchInvertWithoutKernel : public TKPatchColorInvert {
public:
    QString kernelName() const override
    {
        ++lookups;
        return QStringLiteral("TKPatchNoSuchShader");
    }
    // Mutable because kernelName() is const and still has to count its calls.
    mutable int lookups = 0;
};

TEST_F(TKImageFilterPatchesTest, AMissingKernelIsReportedOnceAndLookedForEveryFrame)
{
    // The patch is built directly, so generatePorts() has to be called here before any port is
    // used.
    const auto patch = std::make_shared<TKPatchInvertWithoutKernel>();
    patch->generatePorts();
    patch->imageInputPort()->setValue(TKValue(imageOf(device, bitmapOf(1, 1, {kRed}))));
    // The capture spans the three runs, so the line count below tells one report in total from one
    // per frame.
    testing::internal::CaptureStdout();
    for (int run = 0; run < 3; ++run) {
        FilterFrame frame(device);
        patch->execute(0, 0, frame.arguments);
        frame.finish();
        const TKMetalImagePtr image = patch->imageOutputPort()->getImageValue();
        ASSERT_TRUE(image);
        // The size is published even though the kernel is missing; just the texture stays absent.
        EXPECT_EQ(image->width(), 1);
        EXPECT_FALSE(image->metalTexture()) << "run " << run;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find("TKPatchNoSuchShader"), std::string::npos) << printed;
    // Each run looks the kernel up again, so the failed lookup is not remembered, while the
    // message is.
    EXPECT_EQ(patch->lookups, 3);
    // The library was found and the function was not, which places the failure at the function
    // lookup; without a function there is no pipeline.
    EXPECT_TRUE(patch->library());
    EXPECT_FALSE(patch->function());
    EXPECT_FALSE(patch->pipeline());
}

// ---- Sizes

TEST_F(TKImageFilterPatchesTest, OutputSizesAndTransforms)
{
    // The largest texture side the size functions accept in these cases; a larger result gives no
    // size at all instead of a clipped one.
    constexpr int64_t limit = 16384;
    constexpr double inf = std::numeric_limits<double>::infinity();
    using Size = std::optional<TKImageFilterSize>;

    struct BlurCase {
        const char* name;
        int64_t width, height;
        double radius;
        bool keep;
        std::optional<TKPatchGausianBlur::Geometry> expected;
    };
    // The margin is twice the radius, rounded up, and is added on both sides: 2.2 gives 4.4, then
    // 5, so 100 x 50 becomes 110 x 60. Keeping the size leaves the margin in the geometry but not
    // in the size. Radius 8200 would need a margin of 16400 per side, beyond the limit. A radius
    // that is not finite is refused even when the size is kept.
    const std::vector<BlurCase> blurs = {
        {"radius 2.2 grows by 2 x 5", 100, 50, 2.2, false, TKPatchGausianBlur::Geometry{{110, 60}, 5}},
        {"radius 3", 100, 50, 3.0, false, TKPatchGausianBlur::Geometry{{112, 62}, 6}},
        {"radius 0", 100, 50, 0.0, false, TKPatchGausianBlur::Geometry{{100, 50}, 0}},
        {"kept size", 100, 50, 2.2, true, TKPatchGausianBlur::Geometry{{100, 50}, 5}},
        {"infinite radius", 100, 50, inf, false, std::nullopt},
        {"infinite radius, kept size", 100, 50, inf, true, std::nullopt},
        {"not a number", 100, 50, std::nan(""), true, std::nullopt},
        {"beyond the device's textures", 100, 50, 8200.0, false, std::nullopt},
    };
    for (const BlurCase& c : blurs)
        EXPECT_EQ(TKPatchGausianBlur::geometry(c.width, c.height, c.radius, c.keep, limit), c.expected) << c.name;

    struct LanczosCase {
        const char* name;
        int64_t width, height;
        double scale, aspect;
        Size expected;
    };
    // The height is scaled and rounded: 37.5 gives 38, 1.5 gives 2, and 0.48 gives 0, hence no
    // image. The width is not simply rounded, as 50.5 gives 52 and 2.5 gives 4; these values fit
    // the input width times the rounded height's ratio, rounded up (101 * 38 / 75 = 51.2, 5 * 2 /
    // 3 = 3.3). The aspect stretches the width alone.
    const std::vector<LanczosCase> scales = {
        {"101 x 75 halved", 101, 75, 0.5, 1.0, TKImageFilterSize{52, 38}},
        {"aspect 2", 640, 480, 0.5, 2.0, TKImageFilterSize{640, 240}},
        {"aspect 1.5", 640, 480, 1.0, 1.5, TKImageFilterSize{960, 480}},
        {"5 x 3 halved", 5, 3, 0.5, 1.0, TKImageFilterSize{4, 2}},
        {"scale 0", 640, 480, 0.0, 1.0, std::nullopt},
        {"aspect 0", 640, 480, 1.0, 0.0, std::nullopt},
        {"rounds to no row", 640, 480, 0.001, 1.0, std::nullopt},
        {"infinite scale", 640, 480, inf, 1.0, std::nullopt},
        {"infinite aspect", 640, 480, 1.0, inf, std::nullopt},
        {"height 0", 640, 0, 1.0, 1.0, std::nullopt},
        {"beyond the device's textures", 640, 480, 40.0, 1.0, std::nullopt},
    };
    for (const LanczosCase& c : scales)
        EXPECT_EQ(TKPatchLanczosScale::outputSize(c.width, c.height, c.scale, c.aspect, limit), c.expected) << c.name;
    // The factors come from the rounded output size and not from the requested scale: 52 / 101 is
    // about 0.515 where 0.5 was asked for, so the scaled input spans the whole output.
    const gpu::ScaleTransform factors = TKPatchLanczosScale::scaleTransform({52, 38}, 101, 75);
    EXPECT_EQ(factors.scaleX, 52.0 / 101.0);
    EXPECT_EQ(factors.scaleY, 38.0 / 75.0);

    struct CropCase {
        const char* name;
        double x, y, width, height;
        Size expected;
    };
    // Sizes are rounded with halves going up, so 0.4 gives no pixel, 0.5 gives one and 30.5 gives
    // 31. The position does not affect the size, yet an infinite one still gives no image.
    const std::vector<CropCase> crops = {
        {"a new crop", 0, 0, 0, 0, std::nullopt},
        {"width 0.4", 0, 0, 0.4, 1, std::nullopt},
        {"width 0.5: one pixel", 0, 0, 0.5, 1, TKImageFilterSize{1, 1}},
        {"rounded", 0, 0, 50.4, 30.5, TKImageFilterSize{50, 31}},
        {"infinite width", 0, 0, inf, 10, std::nullopt},
        {"infinite position", inf, 0, 10, 10, std::nullopt},
        {"beyond the device's textures", 0, 0, 20000, 10, std::nullopt},
    };
    for (const CropCase& c : crops)
        EXPECT_EQ(TKPatchCrop::outputSize(c.x, c.y, c.width, c.height, limit), c.expected) << c.name;

    struct TranslationCase {
        double x, y;
        TKImageFilterSize size;
        double translateX, translateY;
    };
    // The crop's y counts from the bottom and the translation from the top, so translateY is -(100
    // - y - height): y 20 with height 30 gives -50, and y -10 gives -80. translateX is simply -x.
    // For the whole image both are zero, and a negative zero compares equal to 0.
    for (const TranslationCase& c : {TranslationCase{10, 20, {50, 30}, -10, -50}, TranslationCase{-10, -10, {50, 30}, 10, -80},
                                     TranslationCase{0, 0, {200, 100}, 0, 0}, TranslationCase{10.5, 0, {50, 31}, -10.5, -69}}) {
        const gpu::ScaleTransform t = TKPatchCrop::scaleTransform(c.x, c.y, c.size, 100);
        EXPECT_EQ(t.scaleX, 1.0);
        EXPECT_EQ(t.scaleY, 1.0);
        EXPECT_EQ(t.translateX, c.translateX) << c.x << ", " << c.y;
        EXPECT_EQ(t.translateY, c.translateY) << c.x << ", " << c.y;
    }
}

// ---- What the executions publish and queue

// Each patch with an input image of 20 x 10 and settings that give an image.
std::vector<TKPatchPtr> filterPatches()
{
    // The patches are returned without an image on their inputs: the tests that need one set it,
    // and the test for a missing input relies on its absence.
    const auto blur = makePatch<TKPatchGausianBlur>();
    setNumber(*blur, TKPatchGausianBlur::RadiusInputPortKey, 1.0);
    // A crop at its defaults has size 0 x 0 and would publish nothing, so it needs a width and a
    // height here.
    const auto crop = makePatch<TKPatchCrop>();
    setNumber(*crop, TKPatchCrop::CropWidthInputPortKey, 8.0);
    setNumber(*crop, TKPatchCrop::CropHeightInputPortKey, 4.0);
    return {makePatch<TKPatchColorInvert>(), makePatch<TKPatchColorControls>(), blur,
            makePatch<TKPatchLanczosScale>(), crop};
}

// Both helpers find the port by the key "Image", which lets the tests treat the five classes alike
// through TKPatch. The pointer is borrowed from the patch and must not outlive it; it is null if
// the port is not an image port.
TKPortImage* imageInput(const TKPatch& patch)
{
    return dynamic_cast<TKPortImage*>(patch.inputPortsByKey().at(QStringLiteral("Image")).get());
}

TKPortImage* imageOutput(const TKPatch& patch)
{
    return dynamic_cast<TKPortImage*>(patch.outputPortsByKey().at(QStringLiteral("Image")).get());
}

TEST_F(TKImageFilterPatchesTest, WithoutAContextImagesHaveASizeAndNoTexture)
{
    for (const TKPatchPtr& patch : filterPatches()) {
        SCOPED_TRACE(patch->patchClass().patchTypeIdentifier.toStdString());
        imageInput(*patch)->setValue(TKValue(imageOf(device, solidImage(20, 10, Qt::red))));
        const TKFrameArguments noContext = TKDictionary::make();
        // A missing context is not an error: execute still succeeds and publishes the size.
        EXPECT_TRUE(patch->execute(0, 0, noContext));
        const TKMetalImagePtr first = imageOutput(*patch)->getImageValue();
        ASSERT_TRUE(first);
        // Just a lower bound, because the sizes differ by patch: the crop gives 8 x 4, the blur of
        // radius 1 gives 24 x 14.
        EXPECT_GE(first->width(), 1);
        EXPECT_FALSE(first->metalTexture());
        // Every execution publishes an image of its own.
        patch->execute(0, 0, noContext);
        // The first image is still held here, so a new one cannot reuse its address and the
        // pointer comparison is reliable.
        EXPECT_NE(imageOutput(*patch)->getImageValue(), first);
    }
}

TEST_F(TKImageFilterPatchesTest, WithoutAnInputNothingIsPublishedOrQueued)
{
    for (const TKPatchPtr& patch : filterPatches()) {
        SCOPED_TRACE(patch->patchClass().patchTypeIdentifier.toStdString());
        // A value published before goes.
        imageOutput(*patch)->setValue(TKValue(std::make_shared<TKMetalImage>(3, 3)));
        FilterFrame frame(device);
        // Having no input counts as a successful execution, which clears the output instead of
        // leaving the old image there.
        EXPECT_TRUE(patch->execute(0, 0, frame.arguments));
        EXPECT_FALSE(imageOutput(*patch)->getImageValue());
        // The count is taken before finish(), which runs the pending closures.
        EXPECT_EQ(frame.context->pendingComputeClosureCount(), 0u);
        frame.finish();
    }
}

TEST_F(TKImageFilterPatchesTest, APatchFreedBeforeItsClosureEncodesNothing)
{
    std::vector<TKPatchPtr> patches = filterPatches();
    for (TKPatchPtr& held : patches) {
        // Moving the pointer out empties the vector's entry, so the reset below really destroys
        // the patch.
        TKPatchPtr patch = std::move(held); // the only reference
        SCOPED_TRACE(patch->patchClass().patchTypeIdentifier.toStdString());
        imageInput(*patch)->setValue(TKValue(imageOf(device, solidImage(20, 10, Qt::red))));
        FilterFrame frame(device);
        patch->execute(0, 0, frame.arguments);
        // The image is held separately because the output port goes away with the patch.
        const TKMetalImagePtr published = imageOutput(*patch)->getImageValue();
        ASSERT_TRUE(published);
        EXPECT_EQ(frame.context->pendingComputeClosureCount(), 1u);
        // The patch is destroyed between queuing and running. A closure that kept it alive would
        // still give the image a texture and fail the last check, so the closure may hold no
        // owning reference.
        patch.reset();
        frame.finish();
        EXPECT_FALSE(published->metalTexture());
    }
}

// ---- Pixels

TEST_F(TKImageFilterPatchesTest, WithoutKeepImageSizeTheBlurFadesIntoItsMargin)
{
    const auto patch = makePatch<TKPatchGausianBlur>();
    setNumber(*patch, TKPatchGausianBlur::RadiusInputPortKey, 2.0);
    patch->imageInputPort()->setValue(TKValue(imageOf(device, solidImage(20, 20, Qt::white))));
    FilterFrame frame(device);
    patch->execute(0, 0, frame.arguments);
    frame.finish();
    const QImage picture = outputPicture(patch->imageOutputPort().get());
    ASSERT_EQ(picture.size(), QSize(28, 28)); // a margin of 4
    // Along a row through the middle: the input's step (columns 4 to 23) blurred with sigma 2.
    const auto step = [](double x) { return 0.5 * std::erfc(-x / (2.0 * std::sqrt(2.0))); };
    for (int x = 0; x < 28; ++x) {
        // The half moves to the pixel's centre, and the difference of two steps is the share of
        // the blurred white band. Column 4 lies 0.5 inside the edge, a quarter of sigma, which
        // gives about 0.6 and an alpha near 153; column 3 mirrors it at about 0.4 and 102.
        const double coverage = step(x + 0.5 - 4) - step(x + 0.5 - 24);
        EXPECT_NEAR(pixelAt(picture, x, 14).a, 255 * coverage, 4) << x;
    }
    // Exactly zero is reachable at the corner: the coverage is about 0.04 in each direction, and
    // 255 * 0.04 * 0.04 is 0.4, which rounds to 0.
    EXPECT_EQ(pixelAt(picture, 0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_TRUE(near(pixelAt(picture, 14, 14), kWhite, 1));

    // Kept size: the clamped edges stay white.
    patch->keepImageSizeInputPort()->setValue(TKValue(true));
    // The first frame's command buffer is already committed, so the second execution of the same
    // patch gets its own.
    FilterFrame kept(device);
    patch->execute(0, 0, kept.arguments);
    kept.finish();
    const QImage keptPicture = outputPicture(patch->imageOutputPort().get());
    ASSERT_EQ(keptPicture.size(), QSize(20, 20));
    EXPECT_TRUE(near(pixelAt(keptPicture, 0, 0), kWhite, 1));
}

TEST_F(TKImageFilterPatchesTest, AWholePixelCropCopiesItsRectangleExactly)
{
    // A 200 x 100 gradient: red follows the column, green the row from the top.
    QImage gradient(200, 100, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            uchar* p = gradient.scanLine(y) + x * 4;
            // Red reaches 199 and green 198, so neither wraps and the two together identify each
            // pixel: a crop off by a single row or column cannot match. Blue does wrap, hence the
            // remainder.
            p[0] = uchar(x), p[1] = uchar(y * 2), p[2] = uchar((x + y) % 256), p[3] = 255;
        }
    const auto patch = makePatch<TKPatchCrop>();
    setNumber(*patch, TKPatchCrop::CropXInputPortKey, 10.0);
    setNumber(*patch, TKPatchCrop::CropYInputPortKey, 20.0);
    setNumber(*patch, TKPatchCrop::CropWidthInputPortKey, 50.0);
    setNumber(*patch, TKPatchCrop::CropHeightInputPortKey, 30.0);
    patch->imageInputPort()->setValue(TKValue(imageOf(device, gradient)));
    FilterFrame frame(device);
    patch->execute(0, 0, frame.arguments);
    frame.finish();
    const QImage picture = outputPicture(patch->imageOutputPortKey().get());
    ASSERT_EQ(picture.size(), QSize(50, 30));
    // Rows 20 to 50 from the bottom are rows 50 to 80 from the top.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(pixelAt(picture, x, y), pixelAt(gradient, x + 10, y + 50)) << x << ", " << y;

    // Beyond the input: transparent.
    setNumber(*patch, TKPatchCrop::CropXInputPortKey, -10.0);
    // The width and height of the first crop still stand, so the rectangle stays 50 x 30 and now
    // overhangs the input on the left and at the bottom.
    setNumber(*patch, TKPatchCrop::CropYInputPortKey, -10.0);
    FilterFrame outside(device);
    patch->execute(0, 0, outside.arguments);
    outside.finish();
    const QImage shifted = outputPicture(patch->imageOutputPortKey().get());
    // Output (x, y) shows source (x - 10, y + 80), rows from the top.
    EXPECT_EQ(pixelAt(shifted, 15, 5), pixelAt(gradient, 5, 85));
    // This shows source column -5, left of the image.
    EXPECT_EQ(pixelAt(shifted, 5, 5), (Pixel{0, 0, 0, 0}));
    // This shows source row 105, below the last row, 99.
    EXPECT_EQ(pixelAt(shifted, 15, 25), (Pixel{0, 0, 0, 0}));
}

// A rectangle beyond single precision's range lies wholly outside the image: transparent.
TEST_F(TKImageFilterPatchesTest, ACropFarBeyondTheImageIsTransparent)
{
    // The positions are finite as doubles, so they still yield an output size, unlike the infinite
    // ones. As floats, whose largest value is about 3.4e38, they no longer fit, and 3.5e38 sits
    // just past that limit. The signs and axes vary so that each direction is covered.
    const struct {
        double x, y;
    } cases[] = {{1e300, 0}, {0, 1e300}, {-1e39, 0}, {0, -1e39}, {-1e300, 1e39}, {3.5e38, -3.5e38}};
    // The input is opaque white, so a single wrongly sampled pixel would show up against the
    // expected transparency.
    const TKMetalImagePtr input = imageOf(device, solidImage(4, 4, Qt::white));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        const auto patch = makePatch<TKPatchCrop>();
        setNumber(*patch, TKPatchCrop::CropXInputPortKey, c.x);
        setNumber(*patch, TKPatchCrop::CropYInputPortKey, c.y);
        setNumber(*patch, TKPatchCrop::CropWidthInputPortKey, 3.0);
        setNumber(*patch, TKPatchCrop::CropHeightInputPortKey, 2.0);
        patch->imageInputPort()->setValue(TKValue(input));
        FilterFrame frame(device);
        patch->execute(0, 0, frame.arguments);
        frame.finish();
        const QImage picture = outputPicture(patch->imageOutputPortKey().get());
        ASSERT_EQ(picture.size(), QSize(3, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(pixelAt(picture, x, y), (Pixel{0, 0, 0, 0})) << x << ", " << y;
    }
}

TEST_F(TKImageFilterPatchesTest, LanczosKeepsAConstantImageConstant)
{
    const Pixel colour{60, 120, 180, 255};
    // One scale shrinks and one enlarges. The resampling weights must add up to 1 at each output
    // pixel, the borders included, or the flat colour would drift.
    for (const double scale : {0.37, 2.5}) {
        SCOPED_TRACE(scale);
        const auto patch = makePatch<TKPatchLanczosScale>();
        setNumber(*patch, TKPatchLanczosScale::ScaleInputPortKey, scale);
        patch->imageInputPort()->setValue(TKValue(imageOf(device, solidImage(40, 30, QColor(60, 120, 180)))));
        FilterFrame frame(device);
        patch->execute(0, 0, frame.arguments);
        frame.finish();
        const QImage picture = outputPicture(patch->imageOutputPortKey().get());
        ASSERT_FALSE(picture.isNull());
        // The rounded heights are 11 for 11.1 and 75 for 2.5. The loops below take the width from
        // the picture itself.
        EXPECT_EQ(picture.height(), int(std::round(30 * scale)));
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                ASSERT_TRUE(near(pixelAt(picture, x, y), colour, 1)) << x << ", " << y;
    }
}

// ---- A Quartz Composer composition

TEST_F(TKImageFilterPatchesTest, AnImportedBlurFeedingACropRenders)
{
    QCImporter importer;
    const TKCompositionPtr composition = importer.convertDictionary(qcfixtures::imageFilterComposition());
    ASSERT_TRUE(composition);
    // The layer sets the frame's size, 64 x 64, on which the pixel positions below depend, so it
    // has to exist before the render.
    makeLayer(64, 64);
    const QImage frame = renderOnce(composition);
    ASSERT_FALSE(frame.isNull());
    // The billboard shows the crop in the middle of the frame: the sprite, 8 pixels high, blurred
    // with sigma 2 (its middle nearly opaque white, fading symmetrically above and below), nothing
    // beyond (the clear's default colour is transparent).
    const Pixel middle = pixelAt(frame, 32, 32);
    // Row 32 has its centre 4.5 and 3.5 pixels from the sprite's edges at 28 and 36. With sigma 2
    // that leaves about 0.95 of full coverage, an alpha near 242, so the middle is not quite
    // opaque and 230 leaves some room.
    EXPECT_GT(middle.a, 230) << middle;
    EXPECT_TRUE(middle.r > 200 && middle.r == middle.g && middle.g == middle.b) << middle;
    // The centre of row 26 is 1.5 pixels above the sprite's edge, or 0.75 sigma, which gives an
    // alpha near 58, well between the two bounds.
    const Pixel faded = pixelAt(frame, 32, 26);
    EXPECT_GT(faded.a, 0) << faded;
    EXPECT_LT(faded.a, 128) << faded;
    // The frame's centre lies between rows 31 and 32, so row 37 mirrors row 26: their centres are
    // each 5.5 pixels from it.
    EXPECT_EQ(faded, pixelAt(frame, 32, 37)) << "the blur is symmetric";
    EXPECT_EQ(pixelAt(frame, 32, 2), (Pixel{0, 0, 0, 0}));
}

} // namespace
