// Image Dimensions: pixels and units of images at several destinations, the zeros without an
// image, a context or a destination size, the change it answers, and a texture's size.
#include "TKPatchRenderTestSupport.h"

#include "Patches/Image/TKPatchImageDimensions.h"
#include "TKPortImage.h"

#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <cmath>
#include <limits>

using namespace tkpatchtest;

namespace {

// The order here is a contract: imageDimensionsOutputs reads the ports in it, the expected vectors
// below are written in it, and IdentityAndPorts wants the patch's sorted output keys to equal it.
// Moving a key means moving the matching number in each expected vector.
const QStringList kImageDimensionsKeys{"Width", "Height", "Pixels Width", "Pixels Height", "Aspect Ratio"};

std::vector<double> imageDimensionsOutputs(const TKPatchImageDimensions& patch)
{
    std::vector<double> values;
    for (const QString& key : kImageDimensionsKeys)
        values.push_back(patch.getValueForOutputKey(key).toDouble());
    return values;
}

// A size of nullopt still stores a context, one without a destination size. That is a different
// case from an empty TKDictionary, which has no context at all, and the table below needs both.
TKFrameArguments destinationArguments(std::optional<QSizeF> size)
{
    auto arguments = TKDictionary::make();
    auto context = std::make_shared<TKRenderContext>();
    context->renderDestinationDimensions = size;
    TKRenderContext::storeInArguments(arguments, context);
    return arguments;
}

// Equal, infinities of the same sign alike, and NaN matching NaN.
bool sameDimension(double actual, double expected)
{
    // NaN equals nothing, itself included, so it has to be asked for before any comparison.
    if (std::isnan(expected))
        return std::isnan(actual);
    // Infinities need plain equality: inf - inf is NaN, which would fail the tolerance test below
    // even for a correct result.
    if (std::isinf(expected))
        return actual == expected;
    // The tolerance is absolute up to 1 and relative above it: 1e-12 for an expected 0.75, 6.4e-10
    // for 640. A NaN result for a finite expectation compares false and so fails.
    return std::abs(actual - expected) <= 1e-12 * std::max(1.0, std::abs(expected));
}

} // namespace

TEST(TKPatchImageDimensionsTest, IdentityAndPorts)
{
    using C = TKCompositionConstants;
    EXPECT_EQ(TKPatchImageDimensions::patchTypeIdentifier(), "teskComposer.patch.imagedimensions");
    EXPECT_EQ(TKPatchImageDimensions::localizedName(), "Image Dimensions");
    EXPECT_TRUE(TKPatchImageDimensions::localizedDescription().startsWith(
        "Reports the dimensions of an image in image pixels or in teskComposer coordinates system units.\n\t\t\nNote"));
    auto patch = makePatch<TKPatchImageDimensions>();
    EXPECT_EQ(patch->executionMode(), kProcessor);
    EXPECT_EQ(patch->sortedPropertyInputPortKeys(), QStringList{"Image"});
    EXPECT_EQ(patch->sortedPropertyOutputPortKeys(), kImageDimensionsKeys);
    ASSERT_TRUE(patch->imageInputPort());
    EXPECT_EQ(patch->inputPortAttributes("Image")->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeImage);
    for (const QString& key : kImageDimensionsKeys) {
        const TKDictionaryPtr attributes = patch->outputPortAttributes(key);
        ASSERT_TRUE(attributes) << key.toStdString();
        EXPECT_EQ(attributes->count(), 2);
        EXPECT_EQ(attributes->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeNumber);
    }
    // Attributes are looked up by direction: an output's key is unknown among the inputs, and the
    // reverse.
    EXPECT_FALSE(patch->inputPortAttributes("Width"));
    EXPECT_FALSE(patch->outputPortAttributes("Image"));
    EXPECT_TRUE(patch->widthOutputPort() && patch->heightOutputPort() && patch->pixelsWidthOutputPort() &&
                patch->pixelsHeightOutputPort() && patch->aspectRatioOutputPort());
}

TEST(TKPatchImageDimensionsTest, OutputsForImagesAndDestinations)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Units come out as 2 * pixels / destination width, for the height as well: at 1280 wide, 640
    // gives 1.0 and 480 gives 0.75, whatever the destination height. The odd rows follow from
    // floating-point division: 640 / 0 is infinite, 0 / 0 is NaN, and a destination 0 wide makes
    // both units infinite but leaves pixels and aspect ratio alone.
    const struct {
        const char* name;
        std::optional<QSize> image;
        bool context;
        std::optional<QSizeF> destination;
        std::vector<double> expected; // width, height, pixels width, pixels height, aspect ratio
    } cases[] = {
        {"640x480 at 1280 wide", QSize(640, 480), true, QSizeF(1280, 720), {1.0, 0.75, 640, 480, 4.0 / 3.0}},
        {"the height does not count", QSize(640, 480), true, QSizeF(1280, 100), {1.0, 0.75, 640, 480, 4.0 / 3.0}},
        {"640x480 at 1920 wide", QSize(640, 480), true, QSizeF(1920, 1080), {2.0 / 3.0, 0.5, 640, 480, 4.0 / 3.0}},
        {"no image", std::nullopt, true, QSizeF(1280, 720), {0, 0, 0, 0, 0}},
        {"no context", QSize(640, 480), false, std::nullopt, {0, 0, 0, 0, 0}},
        {"no destination size", QSize(640, 480), true, std::nullopt, {0, 0, 0, 0, 0}},
        {"height 0", QSize(640, 0), true, QSizeF(1280, 720), {1.0, 0.0, 640, 0, inf}},
        {"0x0", QSize(0, 0), true, QSizeF(1280, 720), {0, 0, 0, 0, nan}},
        {"destination 0 wide", QSize(640, 480), true, QSizeF(0, 720), {inf, inf, 640, 480, 4.0 / 3.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new patch for each case, so that zeros can't be left over from, or hidden by, the case
        // before.
        auto patch = makePatch<TKPatchImageDimensions>();
        if (c.image)
            patch->imageInputPort()->setValue(TKValue(std::make_shared<TKMetalImage>(c.image->width(), c.image->height())));
        // Without a context the case's destination is not used, as the arguments stay empty.
        patch->execute(0, 0, c.context ? destinationArguments(c.destination) : TKDictionary::make());
        const std::vector<double> values = imageDimensionsOutputs(*patch);
        for (size_t k = 0; k < values.size(); ++k)
            EXPECT_TRUE(sameDimension(values[k], c.expected[k]))
                << kImageDimensionsKeys[qsizetype(k)].toStdString() << ": " << values[k] << " for " << c.expected[k];
    }
}

TEST(TKPatchImageDimensionsTest, AnswersWhetherAnOutputChanged)
{
    auto patch = makePatch<TKPatchImageDimensions>();
    const auto image = std::make_shared<TKMetalImage>(640, 480);
    patch->imageInputPort()->setValue(TKValue(image));
    const TKFrameArguments destination = destinationArguments(QSizeF(1280, 720));
    EXPECT_TRUE(patch->execute(0, 0, destination));
    EXPECT_FALSE(patch->execute(0, 1, destination)) << "the same inputs again";
    // The context goes: all five fall to zero.
    EXPECT_TRUE(patch->execute(0, 2, TKDictionary::make()));
    EXPECT_EQ(imageDimensionsOutputs(*patch), (std::vector<double>{0, 0, 0, 0, 0}));
    // Still no context, but the outputs are zero already, so the answer is about changed values
    // and not about missing inputs.
    EXPECT_FALSE(patch->execute(0, 3, TKDictionary::make()));
    // Another destination width changes the units only.
    EXPECT_TRUE(patch->execute(0, 4, destination));
    // Two changed outputs are enough for true: 2 * 640 / 640 = 2 and 2 * 480 / 640 = 1.5, while
    // pixels and aspect ratio stand.
    EXPECT_TRUE(patch->execute(0, 5, destinationArguments(QSizeF(640, 720))));
    EXPECT_EQ(imageDimensionsOutputs(*patch), (std::vector<double>{2, 1.5, 640, 480, 4.0 / 3.0}));
}

class TKImageDimensionsTextureTest : public TKPatchRenderTest {};

TEST_F(TKImageDimensionsTextureTest, TextureSizeIsItsPixelSize)
{
    // The sides differ so that a swapped width and height would show.
    auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::BGRA8Unorm, 37, 5, false);
    auto texture = device->newTexture(descriptor);
    ASSERT_TRUE(texture) << texture.error();
    EXPECT_EQ(TKTextureSize(*texture.value()), QSizeF(37, 5));
}
