// Accumulator: the pixels its pass leaves in the accumulator texture (clearing, the area counted
// from the bottom, blending, mirrored areas, lines), when the texture is made anew, the image fed
// straight back, and what bad sizes and areas do.
#include "TKPatchRenderTestSupport.h"

#include "Patches/Image/TKPatchImageAccumulator.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/RenderPassDescriptor.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <cmath>
#include <limits>

using namespace tkpatchtest;

namespace {

using Acc = TKPatchImageAccumulator;

// The settable inputs of one execution.
struct AccumulatorInputs {
    // Keep the member order: BadSizesAndAreas fills this struct by position, from width to sizeY,
    // and leaves reset at its default. With these defaults the accumulator takes the destination's
    // size and the area covers all of it.
    int64_t width = 0, height = 0;
    bool replace = true;
    // Null stands for no replacing image; runFrame turns it into an empty value for the port.
    TKMetalImagePtr replacing;
    double originX = 0, originY = 0, sizeX = 0, sizeY = 0;
    bool reset = false;
};

// Gives the tests a command queue and a base pipeline descriptor. A test fills an
// AccumulatorInputs, passes it to runFrame for one finished frame, then reads the pixels with
// published. The accumulated content lives in the patch, so calling runFrame again with the same
// patch continues from the frame before.
class TKPatchImageAccumulatorTest : public TKPatchRenderTest {
protected:
    void SetUp() override
    {
        TKPatchRenderTest::SetUp();
        // The lines below dereference the device, so without one queue and base stay null.
        if (!device)
            return;
        queue = device->newCommandQueue();
        base = frameBaseDescriptor();
        // A fatal failure here makes GoogleTest skip the test body, so runFrame does not start
        // with a null descriptor.
        ASSERT_TRUE(base);
    }

    // An image around a texture of the bitmap (stored as it is, not premultiplied).
    TKMetalImagePtr replacingImageOf(const QImage& bitmap)
    {
        gpu::TextureImageOptions options;
        options.pixelFormat = gpu::PixelFormat::RGBA8Unorm;
        options.premultiply = false;
        auto texture = device->newTexture(bitmap, options);
        // A failed upload is recorded but does not end the test: the null returned here then runs
        // as a frame without a replacing image.
        EXPECT_TRUE(texture) << texture.error();
        return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
    }

    // One execution and its closures in a frame of its own, committed and waited for.
    void runFrame(Acc& patch, const AccumulatorInputs& in, QSizeF destination = QSizeF(64, 64),
                  gpu::TriangleFillMode fill = gpu::TriangleFillMode::Fill)
    {
        // The ports keep their values between executions, so they are set again for each frame;
        // otherwise a patch used for several frames would still see the inputs of the last one.
        patch.pixelsWidthInputPort()->setValue(TKValue(in.width));
        patch.pixelsHeightInputPort()->setValue(TKValue(in.height));
        patch.replaceContentInputPort()->setValue(TKValue(in.replace));
        // The empty value also removes an image left on the port by an earlier frame, which
        // ResetAndSizeChangesMakeANewTexture relies on.
        patch.imageInputPort()->setValue(in.replacing ? TKValue(in.replacing) : TKValue());
        patch.areaOriginXInputPort()->setValue(TKValue(in.originX));
        patch.areaOriginYInputPort()->setValue(TKValue(in.originY));
        patch.areaSizeXInputPort()->setValue(TKValue(in.sizeX));
        patch.areaSizeYInputPort()->setValue(TKValue(in.sizeY));
        patch.resetInputPort()->setValue(TKValue(in.reset));

        auto arguments = TKDictionary::make();
        // A fresh context per frame brings its own command buffer, since a committed buffer takes
        // no more work. Device, queue and base descriptor are shared between frames.
        auto context = std::make_shared<TKRenderContext>();
        context->device = device;
        context->commandQueue = queue;
        context->commandBuffer = queue->commandBuffer();
        context->pipelineStateDescriptor = base;
        context->fillMode = fill;
        context->renderDestinationDimensions = destination;
        // The patch reaches the context through the arguments, so it has to be stored before
        // execute; without it no texture is made, as WithoutContextThePublishedImageHasNoTexture
        // shows.
        TKRenderContext::storeInArguments(arguments, context);
        EXPECT_TRUE(patch.execute(0, 0, arguments));
        // The drawing is encoded here and not in execute, so this belongs between execute and
        // commit: committed earlier, the buffer would lack the accumulator's pass.
        context->performRendering(arguments);
        context->commandBuffer->commit();
        // Waiting makes the pixels ready for published to read on the CPU, and gives the buffer
        // its final status for the check below.
        context->commandBuffer->waitUntilCompleted();
        EXPECT_EQ(context->commandBuffer->status(), gpu::CommandBufferStatus::Completed) << context->commandBuffer->error();
    }

    // The texture of the published image, read back (rows from the top).
    QImage published(const Acc& patch)
    {
        const TKMetalImagePtr image = patch.imageOutputPort()->getImageValue();
        const gpu::TexturePtr texture = image ? image->metalTexture() : nullptr;
        // An image without a texture gives a null QImage and no failure here, so callers check the
        // size or isNull before they trust the pixels. A failed read-back, by contrast, is
        // reported below.
        if (!texture)
            return QImage();
        auto picture = texture->toImage();
        EXPECT_TRUE(picture) << picture.error();
        return picture ? picture.value() : QImage();
    }

    gpu::CommandQueuePtr queue;
    TKPipelineDescriptorPtr base;
};

} // namespace

TEST(TKPatchImageAccumulatorClassTest, IdentityPortsAndProjection)
{
    using C = TKCompositionConstants;
    EXPECT_EQ(Acc::patchTypeIdentifier(), "teskComposer.patch.imageaccumulator");
    EXPECT_EQ(Acc::localizedName(), "Accumulator");
    EXPECT_TRUE(Acc::localizedDescription().endsWith(
        "If the accumulator width and height are set to (0,0), they will automatically match the dimensions of the "
        "current rendering destination."));
    auto patch = makePatch<Acc>();
    EXPECT_EQ(patch->executionMode(), kProcessor);
    const QStringList inputs{"Pixels Width",  "Pixels Height", "Replace Content", "Replacing Image", "Area Origin X",
                             "Area Origin Y", "Area Size X",   "Area Size Y",     "Reset"};
    EXPECT_EQ(patch->sortedPropertyInputPortKeys(), inputs);
    EXPECT_EQ(patch->sortedPropertyOutputPortKeys(), QStringList{"Image"});
    EXPECT_EQ(patch->inputPortAttributes("Pixels Width")->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeIndex);
    EXPECT_EQ(patch->inputPortAttributes("Area Size Y")->count(), 2);
    // "Image" is the key of the output port, so asking for it among the inputs must give nothing.
    EXPECT_FALSE(patch->inputPortAttributes("Image"));
    EXPECT_TRUE(patch->pixelsWidthInputPort() && patch->pixelsHeightInputPort() && patch->replaceContentInputPort() &&
                patch->imageInputPort() && patch->areaOriginXInputPort() && patch->areaOriginYInputPort() &&
                patch->areaSizeXInputPort() && patch->areaSizeYInputPort() && patch->resetInputPort() &&
                patch->imageOutputPort());

    // The pass's projection: rows (2/W, 0, 0, -1), (0, 2/H, 0, -1), (0, 0, -1, 0), (0, 0, 0, 1).
    const TKFloat4x4 m = matrix_orthographic(0, 640, 0, 480, -1, 1);
    EXPECT_TRUE(nearPoint(m * TKFloat4{0, 0, 0, 1}, -1, -1, 0));
    EXPECT_TRUE(nearPoint(m * TKFloat4{640, 480, 0, 1}, 1, 1, 0));
    // Worked through: x is 160 * 2 / 640 - 1 = -0.5, y is 360 * 2 / 480 - 1 = 0.5, and z changes
    // sign from 1 to -1.
    EXPECT_TRUE(nearPoint(m * TKFloat4{160, 360, 1, 1}, -0.5f, 0.5f, -1));
    // Left equals right, so the scale 2 / (right - left) divides by zero. In floating point that
    // gives infinity instead of a trap, so a caller has to rule out an empty width itself.
    EXPECT_TRUE(std::isinf(matrix_orthographic(1, 1, 0, 1, -1, 1).columns[0][0]));
}

TEST(TKPatchImageAccumulatorClassTest, WithoutContextThePublishedImageHasNoTexture)
{
    auto patch = makePatch<Acc>();
    patch->pixelsWidthInputPort()->setValue(TKValue(int64_t(32)));
    patch->pixelsHeightInputPort()->setValue(TKValue(int64_t(16)));
    // 4 x 4 differs from the 32 x 16 on the ports on purpose: the published size must come from
    // the ports and not from the replacing image.
    patch->imageInputPort()->setValue(TKValue(std::make_shared<TKMetalImage>(4, 4)));
    EXPECT_TRUE(patch->execute(0, 0, TKDictionary::make()));
    const TKMetalImagePtr first = patch->imageOutputPort()->getImageValue();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 32);
    EXPECT_EQ(first->height(), 16);
    EXPECT_FALSE(first->metalTexture());
    EXPECT_TRUE(patch->execute(0, 1, TKDictionary::make()));
    // Comparing pointers is sound because first still holds the earlier image, so its address
    // cannot be used again for the new one.
    EXPECT_NE(patch->imageOutputPort()->getImageValue(), first) << "a new image every execution";
}

TEST_F(TKPatchImageAccumulatorTest, FirstFrameClearsThenAreasChangeOnlyTheirPixels)
{
    const auto patch = makePatch<Acc>();
    // The destination's size; the whole accumulator, upright: red on top, blue below.
    AccumulatorInputs in;
    // The 32 source rows stretch over 480, 15 rows apiece, and the colours meet at row 240. The
    // probes at rows 200 and 300 keep clear of that seam, where filtering could mix them.
    in.replacing = replacingImageOf(splitImage(2, 32, QColor(255, 0, 0), QColor(0, 0, 255)));
    runFrame(*patch, in, QSizeF(640, 480));
    QImage picture = published(*patch);
    ASSERT_EQ(picture.size(), QSize(640, 480));
    // Kept to compare with after the second frame: content can only build up if the patch goes on
    // drawing into the same texture.
    const gpu::TexturePtr texture = patch->accumulatorTexture();
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->pixelFormat(), gpu::PixelFormat::BGRA8Unorm);
    EXPECT_EQ(texture->label(), "TKPatchImageAccumulator.outputTexture");
    EXPECT_TRUE(near(pixelAt(picture, 5, 5), kRed));
    EXPECT_TRUE(near(pixelAt(picture, 634, 200), kRed));
    EXPECT_TRUE(near(pixelAt(picture, 5, 474), kBlue));
    EXPECT_TRUE(near(pixelAt(picture, 634, 300), kBlue));

    // Area (10, 20, 100, 50): x 10 to 110, y 20 to 70 from the bottom, i.e. rows 410 to 460.
    in.replacing = replacingImageOf(solidImage(2, 2, QColor(0, 255, 0)));
    in.originX = 10, in.originY = 20, in.sizeX = 100, in.sizeY = 50;
    runFrame(*patch, in, QSizeF(640, 480));
    EXPECT_EQ(patch->accumulatorTexture(), texture) << "the same texture across frames";
    picture = published(*patch);
    ASSERT_FALSE(picture.isNull());
    // The box lies wholly below row 240, in the half the first frame left blue, so blue is the
    // colour expected around it.
    expectBox(picture, Box{10, 410, 110, 460}, kGreen, kBlue);
    EXPECT_TRUE(near(pixelAt(picture, 60, 100), kRed)) << "the rest keeps its content";

    // A new accumulator with an area on its first frame: cleared to opaque black around it.
    const auto fresh = makePatch<Acc>();
    // Same inputs as the frame before but no earlier content, so the surroundings show the clear
    // colour instead of blue.
    runFrame(*fresh, in, QSizeF(640, 480));
    expectBox(published(*fresh), Box{10, 410, 110, 460}, kGreen, kBlack);
}

// A translucent replacing image is taken as it is (premultiplied), its alpha applied once only.
TEST_F(TKPatchImageAccumulatorTest, TakesATranslucentReplacingImageAsItIs)
{
    const auto patch = makePatch<Acc>();
    AccumulatorInputs in;
    in.width = 8, in.height = 8;
    in.replacing = TKMetalImage::fromImage(solidImage(2, 2, QColor(255, 255, 255, 128)));
    runFrame(*patch, in);
    const QImage picture = published(*patch);
    ASSERT_EQ(picture.size(), QSize(8, 8));
    // White at alpha 128 premultiplies to 128 in all four channels. Applying alpha a second time
    // would give colours near 64, and blending over the opaque black of a new texture would raise
    // alpha to 255, so this one value rules out both.
    EXPECT_TRUE(near(pixelAt(picture, 4, 4), Pixel{128, 128, 128, 128}, 1)) << pixelAt(picture, 4, 4);
}

TEST_F(TKPatchImageAccumulatorTest, ResetAndSizeChangesMakeANewTexture)
{
    const auto patch = makePatch<Acc>();
    AccumulatorInputs in;
    in.width = 16, in.height = 16;
    in.replacing = replacingImageOf(solidImage(2, 2, QColor(255, 0, 0)));
    runFrame(*patch, in);
    const gpu::TexturePtr first = patch->accumulatorTexture();
    ASSERT_TRUE(first);

    // Reset with a small area: a new texture, cleared around the area.
    in.reset = true;
    in.originX = 4, in.originY = 4, in.sizeX = 4, in.sizeY = 4;
    runFrame(*patch, in);
    ASSERT_TRUE(patch->accumulatorTexture());
    // first still owns the old texture, so a different pointer really means a new texture and not
    // a reused address.
    EXPECT_NE(patch->accumulatorTexture(), first);
    // The area's y of 4 to 8 from the bottom becomes rows 16 - 8 = 8 to 16 - 4 = 12. Black around
    // it proves that the red of the first frame did not carry over.
    expectBox(published(*patch), Box{4, 8, 8, 12}, kRed, kBlack);

    // The size changes in a frame without a replacing image (no closure), then a frame with one:
    // the texture follows the image's size.
    in.reset = false;
    in.width = 24, in.height = 12;
    TKMetalImagePtr replacing = in.replacing;
    in.replacing = nullptr;
    runFrame(*patch, in);
    // The frame still publishes an image, but one without a texture: the old 16 x 16 texture must
    // not be handed out under the new size.
    EXPECT_FALSE(patch->imageOutputPort()->getImageValue()->metalTexture());
    in.replacing = replacing;
    in.replace = false;
    runFrame(*patch, in);
    const gpu::TexturePtr resized = patch->accumulatorTexture();
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width(), 24u);
    EXPECT_EQ(resized->height(), 12u);
    EXPECT_EQ(patch->imageOutputPort()->getImageValue()->metalTexture(), resized);
}

TEST_F(TKPatchImageAccumulatorTest, ImageFedStraightBack)
{
    const auto patch = makePatch<Acc>();
    AccumulatorInputs in;
    in.width = 16, in.height = 16;
    in.replacing = replacingImageOf(splitImage(2, 32, QColor(255, 0, 0), QColor(0, 0, 255)));
    runFrame(*patch, in);
    // Then its own output, drawn into the bottom-left quarter: a half-size copy of itself.
    for (int frame = 0; frame < 2; ++frame) {
        in.replacing = patch->imageOutputPort()->getImageValue();
        // Makes sure the frame really reads the texture it draws into; with a separate copy the
        // test would pass without touching that case.
        ASSERT_EQ(in.replacing->metalTexture(), patch->accumulatorTexture());
        in.originX = 0, in.originY = 0, in.sizeX = 8, in.sizeY = 8;
        runFrame(*patch, in);
    }
    // Sampling a texture while rendering into it is what the validation would report, so an empty
    // list shows that the patch keeps the two apart.
    EXPECT_TRUE(takeValidationMessages().empty());
    const QImage picture = published(*patch);
    ASSERT_EQ(picture.size(), QSize(16, 16));
    EXPECT_TRUE(near(pixelAt(picture, 12, 2), kRed));
    EXPECT_TRUE(near(pixelAt(picture, 12, 14), kBlue));
    // This pixel was blue after the first frame. The area covers rows 8 to 16, so row 10 takes its
    // colour from about row (10 - 8) * 2 = 4 of the source, which is red, and the second round
    // gives the same.
    EXPECT_TRUE(near(pixelAt(picture, 2, 10), kRed)) << "the copy's top half";
}

TEST_F(TKPatchImageAccumulatorTest, LinesFillModeDrawsLines)
{
    const auto patch = makePatch<Acc>();
    AccumulatorInputs in;
    in.width = 32, in.height = 32;
    in.replacing = replacingImageOf(solidImage(2, 2, QColor(255, 255, 255)));
    in.originX = 4, in.originY = 4, in.sizeX = 24, in.sizeY = 24;
    runFrame(*patch, in, QSizeF(64, 64), gpu::TriangleFillMode::Lines);
    const QImage picture = published(*patch);
    ASSERT_EQ(picture.size(), QSize(32, 32));
    int white = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            white += pixelAt(picture, x, y).r > 128 ? 1 : 0;
    // Four edges of 24 pixels and the diagonal come to about 120 lit pixels, while a filled area
    // would have 24 * 24 = 576. The loose bounds of 40 and 200 tell the two apart without
    // depending on exact line rasterisation.
    EXPECT_GT(white, 40) << "the edges are drawn";
    EXPECT_LT(white, 200) << "the inside is not";
    EXPECT_TRUE(near(pixelAt(picture, 22, 10), kBlack)) << "off the diagonal, inside the quad";
}

TEST_F(TKPatchImageAccumulatorTest, BadSizesAndAreas)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QImage picture = splitImage(2, 32, QColor(255, 0, 0), QColor(0, 0, 255));
    // One more than the largest side the device takes, so the case holds on whatever device runs
    // the test.
    const int64_t beyond = int64_t(device->maxTextureDimension2D()) + 1;
    const struct {
        const char* name;
        int64_t width, height;
        double originX, originY, sizeX, sizeY;
        bool texture;
        std::optional<Pixel> middle, bottom; // rows 4 and 7 (of 8) at their centre; none: not drawn
    } cases[] = {
        {"a side above the device's limit", beyond, 8, 0, 0, 0, 0, false, std::nullopt, std::nullopt},
        {"one side 0", 0, 8, 0, 0, 0, 0, false, std::nullopt, std::nullopt},
        {"infinite size", 8, 8, 0, 0, inf, 8, true, std::nullopt, std::nullopt},
        {"undefined origin", 8, 8, nan, 0, 8, 8, true, std::nullopt, std::nullopt},
        {"origin at the width", 8, 8, 8, 0, 8, 8, true, std::nullopt, std::nullopt},
        {"origin at the height", 8, 8, 0, 8, 8, -8, true, std::nullopt, std::nullopt},
        {"negative height: the lower half mirrored upside down", 8, 8, 0, 4, 8, -4, true, kBlue, kRed},
        {"negative origin: cut off to the upper half", 8, 8, -8, -8, 16, 16, true, kRed, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto patch = makePatch<Acc>();
        AccumulatorInputs in{c.width, c.height, true, replacingImageOf(picture), c.originX, c.originY, c.sizeX, c.sizeY};
        runFrame(*patch, in);
        // Bad sizes and bad areas differ: a side that is too large, or a single side of 0, leaves
        // no texture at all, while an unusable area still gets its texture and merely goes
        // undrawn. Only 0 on both sides means the destination's size.
        EXPECT_EQ(bool(patch->accumulatorTexture()), c.texture);
        EXPECT_EQ(bool(patch->imageOutputPort()->getImageValue()->metalTexture()), c.texture);
        if (!c.middle)
            continue;
        const QImage result = published(*patch);
        ASSERT_FALSE(result.isNull());
        // For the negative height the area runs from y 4 down to 0, so the image's blue bottom
        // lands at row 4 and its red top at row 7. For the negative origin the area spans -8 to 8,
        // and the 8 visible rows show just the image's upper half, red at both probes.
        EXPECT_TRUE(near(pixelAt(result, 4, 4), *c.middle));
        EXPECT_TRUE(near(pixelAt(result, 4, 7), *c.bottom));
    }
}

// A new texture is opaque black in every texel whatever the frame that made it draws, also when
// the device hands it the memory of an earlier texture that held other pixels.
TEST_F(TKPatchImageAccumulatorTest, ANewTextureIsOpaqueBlackWhateverItsFirstFrameDraws)
{
    const QImage picture = splitImage(2, 32, QColor(255, 0, 0), QColor(0, 0, 255));
    const struct {
        const char* name;
        bool replace;
        bool replacingTexture;
        double originX;
        bool reset;
    } cases[] = {
        {"Replace Content off", false, true, 0, false},
        {"a replacing image without texture", true, false, 0, false},
        {"the area's origin at the width", true, true, 8, false},
        {"a reset with the area's origin at the width", true, true, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Other renders leave their pixels in textures of the accumulator's description, which
        // wait in the device's pool for the next texture made like them.
        for (int stale = 0; stale < 3; ++stale) {
            // Format, size, usage and storage mode have to match what the accumulator asks for;
            // otherwise the pool would not offer these textures to it and the test would prove
            // nothing.
            auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::BGRA8Unorm, 8, 8, false);
            descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageRenderTarget;
            descriptor.storageMode = gpu::StorageMode::Shared;
            auto texture = device->newTexture(descriptor);
            ASSERT_TRUE(texture) << texture.error();
            gpu::RenderPassDescriptor pass;
            pass.colorAttachments[0].texture = texture.value();
            pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
            pass.colorAttachments[0].storeAction = gpu::StoreAction::Store;
            // Far from black and not opaque, so a leftover texel shows up in colour as well as in
            // alpha.
            pass.colorAttachments[0].clearColor = gpu::ClearColorMake(0.2, 0.6, 0.9, 0.5);
            const gpu::CommandBufferPtr commandBuffer = queue->commandBuffer();
            // No draw is needed: the clear on load writes the pixels and the store action keeps
            // them.
            commandBuffer->renderCommandEncoder(pass)->endEncoding();
            commandBuffer->commit();
            commandBuffer->waitUntilCompleted();
        }

        const auto patch = makePatch<Acc>();
        AccumulatorInputs in;
        in.width = 8, in.height = 8;
        in.replace = c.replace;
        // The second kind of image has a size but no texture. That is not the same as a null
        // image, for which the patch makes no texture in that frame.
        in.replacing = c.replacingTexture ? replacingImageOf(picture) : std::make_shared<TKMetalImage>(2, 32);
        in.originX = c.originX, in.sizeX = 8, in.sizeY = 8;
        in.reset = c.reset;
        runFrame(*patch, in);
        const QImage result = published(*patch);
        ASSERT_EQ(result.size(), QSize(8, 8));
        int other = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                other += pixelAt(result, x, y) == kBlack ? 0 : 1;
        EXPECT_EQ(other, 0) << "texels that are not opaque black, first " << pixelAt(result, 0, 0);
        EXPECT_TRUE(takeValidationMessages().empty());
    }
}
