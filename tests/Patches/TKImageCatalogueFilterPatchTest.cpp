// Catalogue filters through the Image Filter patch: the ports a colour effect gets, its render
// against the library's, and a Quartz Composer node naming it imported with its stored values.
#include "TKImageCataloguePatchSupport.h"
#include "TKValuePatchTestSupport.h"

#include "ImageFilters/reference/ColorEffects.h"
#include "Import/QCFixtures.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"
#include "TKRenderContext.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/Filter.h"

#include <cmath>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

// Stored pixels of a 4 x 2 input: opaque, translucent and transparent.
const Pixel kCataloguePatchInput[2][4] = {
    {{255, 0, 0, 255}, {40, 160, 220, 255}, {99, 31, 75, 101}, {0, 0, 0, 0}},
    {{200, 200, 200, 255}, {12, 90, 30, 151}, {255, 255, 0, 255}, {3, 5, 7, 9}},
};

// Expected pixel for one stored input pixel, computed in doubles without the library or the GPU.
// The colour is passed as three components, since the alpha of inputColor is 1 in these tests.
Pixel monochromeReference(const Pixel& stored, const imfref::RGB& colour, double intensity)
{
    const imfref::Pixel p =
        imfref::colorMonochrome(imfref::fromBytes(stored.r, stored.g, stored.b, stored.a), colour, intensity);
    // Clamps before scaling so the value always fits a byte: 1.002 gives 255 and not 256.
    const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return {byte(p[0]), byte(p[1]), byte(p[2]), byte(p[3])};
}

// Only the tests that draw use this fixture and its device; the port test below needs neither and
// so has a separate suite name.
class TKImageCatalogueFilterPatchTest : public TKPatchRenderTest {};

} // namespace

TEST(TKImageCatalogueFilterPortsTest, ColourMonochromePorts)
{
    const auto patch = makePatch<TKPatchCoreImageFilter>();
    patch->setCoreImageFilterIdentifier(QStringLiteral("CIColorMonochrome"));
    EXPECT_EQ(patch->displayName(), QStringLiteral("Color Monochrome"));
    // Order counts in this comparison, so the ports must come in the sequence image, colour,
    // intensity.
    EXPECT_EQ(patch->filterInputKeys(), (QStringList{"inputImage", "inputColor", "inputIntensity"}));
    const struct {
        QString key;
        QString name;
        QString type;
        // An empty value means the attribute is expected to be absent: the intensity has a minimum
        // of 0 but no maximum, and the image has no default either.
        TKValue minimum, maximum, defaultValue;
    } cases[] = {
        {"inputImage", "Image", C::TKPortTypeImage, {}, {}, {}},
        {"inputColor", "Color", C::TKPortTypeColor, {}, {}, TKColor(0.6, 0.45, 0.3, 1)},
        {"inputIntensity", "Intensity", C::TKPortTypeNumber, 0.0f, {}, 1.0f},
    };
    for (const auto& c : cases) {
        // Names the port in any failure reported from inside the shared helper, which would
        // otherwise point at the same line for all three cases.
        SCOPED_TRACE(c.key.toStdString());
        expectInputAttributes(*patch, c.key, c.name, c.type, c.minimum, c.maximum, c.defaultValue);
    }
}

// Renders one input twice, through the patch and directly through the library, and also compares
// the patch with the CPU reference.
TEST_F(TKImageCatalogueFilterPatchTest, ColourMonochromeRendersAsTheLibrary)
{
    const TKMetalImagePtr input = cataloguePatchImage(device, kCataloguePatchInput);
    ASSERT_TRUE(input);
    const auto patch = makePatch<TKPatchCoreImageFilter>();
    patch->setCoreImageFilterIdentifier(QStringLiteral("CIColorMonochrome"));
    patch->setValueForInputKey(TKValue(input), "inputImage");
    // Colour and intensity both differ from the defaults (0.6, 0.45, 0.3 and 1), so a patch that
    // failed to pass its port values on would give another picture.
    patch->setValueForInputKey(TKValue(TKColor(0.1, 0.7, 0.4, 1)), "inputColor");
    patch->setValueForInputKey(TKValue(0.75), "inputIntensity");
    const QImage ours = runCataloguePatch(*patch, device);
    ASSERT_FALSE(ours.isNull());

    // The library's render of the same filter and values.
    const auto filter = imf::Filter::make(QStringLiteral("CIColorMonochrome"));
    // setValue returns an error when it refuses a value, so a false result means the value was
    // accepted.
    ASSERT_FALSE(filter->setValue(QStringLiteral("inputImage"), imf::Image::fromTexture(input->metalTexture())));
    ASSERT_FALSE(filter->setValue(QStringLiteral("inputColor"), imf::Color{0.1, 0.7, 0.4, 1}));
    ASSERT_FALSE(filter->setValue(QStringLiteral("inputIntensity"), 0.75));
    // Same size and 8-bit depth as the input, so the two pictures can be compared pixel by pixel
    // without scaling.
    gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, 4, 2, false);
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    const gpu::TexturePtr target = device->newTexture(descriptor).value();
    imf::Context context(device);
    const gpu::CommandBufferPtr commandBuffer = device->newCommandQueue()->commandBuffer();
    std::string error;
    // This only encodes the work into the command buffer; the target holds no result until the
    // buffer has been committed and has finished.
    ASSERT_TRUE(context.render(*filter->outputImage(), target, commandBuffer, imf::Rect::make(0, 0, 4, 2), &error))
        << error;
    commandBuffer->commit();
    // The CPU reads the texture next, so it has to wait here; reading earlier could return pixels
    // the GPU has not written yet.
    commandBuffer->waitUntilCompleted();
    const QImage library = readBack(target);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // Patch and library should run the same filter, so only 1 step of difference is
            // allowed, against 2 for the reference, which uses other arithmetic.
            EXPECT_TRUE(near(pixelAt(ours, x, y), pixelAt(library, x, y), 1)) << x << ", " << y;
            // The second comparison is needed because an error in the library's filter would
            // appear in both renders and pass the first one.
            EXPECT_TRUE(near(pixelAt(ours, x, y), monochromeReference(kCataloguePatchInput[y][x], {0.1, 0.7, 0.4}, 0.75), 2))
                << x << ", " << y;
        }
}

// Checks the imported values twice: as read from the ports, and by their effect on a rendered
// picture.
TEST_F(TKImageCatalogueFilterPatchTest, ImportedColourMonochromeKeepsItsValues)
{
    const TKDictionaryPtr top = qcfixtures::colorMonochromeComposition();
    for (const auto& [name, composition] : importQCFixtureFiles(top, QStringLiteral("Monochrome"))) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(composition);
        const auto patch = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(
            composition->rootPatch()->subnodeForId(QStringLiteral("Monochrome_1")));
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->coreImageFilterIdentifier(), QStringLiteral("CIColorMonochrome"));
        const TKValue color = patch->getValueForInputKey("inputColor");
        // Fatal, so that the components are not read from a value that is no colour.
        ASSERT_TRUE(color.isColor());
        // The tolerance admits a value that went through single precision, where 0.2 is off by
        // about 3e-9, but not a wrong component.
        EXPECT_NEAR(color.color().red, 0.2, 1e-6);
        EXPECT_NEAR(color.color().green, 0.5, 1e-6);
        EXPECT_NEAR(color.color().blue, 0.9, 1e-6);
        EXPECT_NEAR(color.color().alpha, 1.0, 1e-6);
        EXPECT_NEAR(patch->getValueForInputKey("inputIntensity").toDouble(), 0.6, 1e-6);

        const TKMetalImagePtr input = cataloguePatchImage(device, kCataloguePatchInput);
        ASSERT_TRUE(input);
        // Only the image is set here. Colour and intensity are left as imported, so the render
        // shows that the stored values reach the filter and not just the ports.
        patch->setValueForInputKey(TKValue(input), "inputImage");
        const QImage picture = runCataloguePatch(*patch, device);
        ASSERT_FALSE(picture.isNull());
        // The reference uses the fixture's numbers, which differ from the filter's defaults; a
        // patch that fell back to those defaults would not match.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_TRUE(near(pixelAt(picture, x, y), monochromeReference(kCataloguePatchInput[y][x], {0.2, 0.5, 0.9}, 0.6), 2))
                    << x << ", " << y;
    }
}
