// Generators, gradients and halftone screens through the Image Filter patch: the size ports a
// generator gets and fills, a gradient moved by its point's number port, and a Quartz Composer
// node naming the dot screen imported with its stored values.
#include "TKImageCataloguePatchSupport.h"
#include "TKValuePatchTestSupport.h"

#include "ImageFilters/reference/Generators.h"
#include "ImageFilters/reference/HalftoneEffects.h"
#include "Import/QCFixtures.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"

#include <cmath>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

// Runs a patch for one frame on the base fixture's device and reads the result back to the CPU, so
// the tests can compare single pixels with the reference functions in imfref.
class TKImageGeneratorFilterPatchTest : public TKPatchRenderTest {
protected:
    TKMetalImagePtr runFrame(TKPatch& patch) { return runImageFilterFrame(patch, device); }

    // A missing image or texture records a failure but doesn't stop the test, as ADD_FAILURE is
    // not fatal. The null QImage returned then has no pixels, so callers assert the picture's size
    // before they index into it.
    QImage pixelsOf(const TKMetalImagePtr& image)
    {
        if (!image || !image->metalTexture()) {
            ADD_FAILURE() << "the patch made no texture";
            return {};
        }
        return readBack(image->metalTexture());
    }
};

// Reference colours are doubles, so they are clamped to 0 to 1 and rounded to the nearest byte
// before the comparison: 0.5 gives 127.5 and becomes 128, 1.2 becomes 255.
Pixel generatorPatchPixel(const imfref::Pixel& p)
{
    const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return {byte(p[0]), byte(p[1]), byte(p[2]), byte(p[3])};
}

// Greys varying along x and y, opaque but for a translucent corner, premultiplied.
Pixel halftonePatchInputPixel(int x, int y)
{
    // The cap takes effect towards the far corner: in a 24 x 16 image the pixel at 23, 15 would
    // reach 253 + 45 = 298 and is held at 255.
    const int grey = std::min(255, x * 11 + y * 3);
    const int a = x < 4 && y < 4 ? 101 : 255;
    // Adding 127 before the division rounds to the nearest byte. At 3, 3 the grey is 42, and (42 *
    // 101 + 127) / 255 gives 17, while an opaque pixel keeps its grey unchanged. No channel can
    // exceed alpha, as premultiplied pixels require.
    const int c = (grey * a + 127) / 255;
    return {c, c, c, a};
}

// A "QCImageFilter" node "DotScreen_1" naming "CIDotScreen" with its angle, width and sharpness
// stored under "customInputPortStates".
TKDictionaryPtr dotScreenComposition()
{
    const TKDictionaryPtr dots = qcfixtures::node(
        QStringLiteral("DotScreen_1"), QStringLiteral("QCImageFilter"),
        TKDictionary::make({{QStringLiteral("customInputPortStates"),
                             qcfixtures::portStates({{QStringLiteral("inputAngle"), 0.3},
                                                     {QStringLiteral("inputWidth"), 7.0},
                                                     {QStringLiteral("inputSharpness"), 0.5}})}}),
        QStringLiteral("CIDotScreen"));
    return qcfixtures::topDictionary(TKDictionary::make({{C::TKCompositionPatchNodesKey, std::make_shared<TKArray>(std::initializer_list<TKValue>{TKValue(dots)})}}));
}

} // namespace

TEST_F(TKImageGeneratorFilterPatchTest, GeneratorsFillTheirSizePorts)
{
    // Each case pairs port values with a reference using the same values. The checkerboard's width
    // of 80 and sharpness of 1, and the gradient's first point at 0, 0, appear only in the
    // reference, so those must come from the patch itself.
    const struct {
        const char* name;
        std::vector<std::pair<const char*, TKValue>> ports;
        std::function<imfref::Pixel(imfref::Point)> reference;
    } cases[] = {
        {"CICheckerboardGenerator",
         {{"inputCenter_X", TKValue(150.0)}, {"inputCenter_Y", TKValue(150.0)}},
         [](imfref::Point p) { return imfref::checkerboard(p, {150, 150}, {1, 1, 1, 1}, {0, 0, 0, 1}, 80, 1); }},
        {"CILinearGradient",
         {{"inputPoint1_X", TKValue(200.0)}, {"inputPoint1_Y", TKValue(200.0)}},
         [](imfref::Point p) { return imfref::linearGradient(p, {0, 0}, {200, 200}, {1, 1, 1, 1}, {0, 0, 0, 1}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto patch = makePatch<TKPatchCoreImageFilter>();
        patch->setCoreImageFilterIdentifier(QString::fromLatin1(c.name));
        const QStringList keys = patch->filterInputKeys().value_or(QStringList());
        // Guards the mid call below, whose start would be negative for a shorter list. A patch
        // without a key list arrives here as an empty one and stops.
        ASSERT_GE(keys.size(), 2);
        EXPECT_EQ(keys.mid(keys.size() - 2), (QStringList{"_ImageWidth", "_ImageHeight"}));
        EXPECT_FALSE(keys.contains(QStringLiteral("inputImage")));
        expectInputAttributes(*patch, QStringLiteral("_ImageWidth"), QStringLiteral("Image Width"), C::TKPortTypeIndex,
                              {}, {}, 256);

        // At the ports' defaults the whole texture is drawn, opaque.
        const TKMetalImagePtr image = runFrame(*patch);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 256);
        EXPECT_EQ(image->height(), 256);
        const QImage filled = pixelsOf(image);
        ASSERT_EQ(filled.size(), QSize(256, 256));
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                ASSERT_EQ(pixelAt(filled, x, y).a, 255) << x << ", " << y;

        // Colour and vector ports take no defaults from the filter: given its defaults, its pattern.
        patch->setValueForInputKey(TKValue(TKColor(1, 1, 1, 1)), "inputColor0");
        patch->setValueForInputKey(TKValue(TKColor(0, 0, 0, 1)), "inputColor1");
        for (const auto& [key, value] : c.ports)
            patch->setValueForInputKey(value, QString::fromLatin1(key));
        const QImage picture = pixelsOf(runFrame(*patch));
        ASSERT_EQ(picture.size(), QSize(256, 256));
        // Steps of 5 and 3 compare 52 * 86 = 4472 of the 65536 pixels. The added 0.5 evaluates the
        // reference at the pixel's centre, and 2 is the difference allowed in byte steps.
        for (int y = 0; y < 256; y += 5)
            for (int x = 0; x < 256; x += 3)
                ASSERT_TRUE(near(pixelAt(picture, x, y), generatorPatchPixel(c.reference({x + 0.5, y + 0.5})), 2))
                    << x << ", " << y;
    }
}

TEST_F(TKImageGeneratorFilterPatchTest, GradientPointPortMovesTheRamp)
{
    const auto patch = makePatch<TKPatchCoreImageFilter>();
    patch->setCoreImageFilterIdentifier(QStringLiteral("CILinearGradient"));
    patch->setValueForInputKey(TKValue(64), "_ImageWidth");
    patch->setValueForInputKey(TKValue(8), "_ImageHeight");
    patch->setValueForInputKey(TKValue(10.0), "inputPoint0_X");
    patch->setValueForInputKey(TKValue(0.0), "inputPoint0_Y");
    patch->setValueForInputKey(TKValue(50.0), "inputPoint1_X");
    patch->setValueForInputKey(TKValue(0.0), "inputPoint1_Y");
    patch->setValueForInputKey(TKValue(TKColor(1, 1, 1, 1)), "inputColor0");
    patch->setValueForInputKey(TKValue(TKColor(0, 0, 0, 1)), "inputColor1");
    // This frame has to be read before the point moves. Running the same patch again afterwards
    // also shows that a changed port reaches a filter that has already rendered.
    const QImage before = pixelsOf(runFrame(*patch));
    patch->setValueForInputKey(TKValue(30.0), "inputPoint0_X");
    const QImage after = pixelsOf(runFrame(*patch));
    ASSERT_EQ(before.size(), QSize(64, 8));
    ASSERT_EQ(after.size(), QSize(64, 8));
    for (int x = 0; x < 64; ++x) {
        const imfref::Point p{x + 0.5, 3.5};
        EXPECT_TRUE(near(pixelAt(before, x, 3),
                         generatorPatchPixel(imfref::linearGradient(p, {10, 0}, {50, 0}, {1, 1, 1, 1}, {0, 0, 0, 1})), 2))
            << x;
        EXPECT_TRUE(near(pixelAt(after, x, 3),
                         generatorPatchPixel(imfref::linearGradient(p, {30, 0}, {50, 0}, {1, 1, 1, 1}, {0, 0, 0, 1})), 2))
            << x;
    }
    // Pixel 25 has its centre at 25.5, which is (25.5 - 10) / 40 = 0.3875 of the way along the
    // first ramp but lies ahead of the second ramp's start at 30, so the two frames must differ
    // there by more than 20.
    EXPECT_FALSE(near(pixelAt(before, 25, 3), pixelAt(after, 25, 3), 20)) << "the ramp moved";
}

TEST_F(TKImageGeneratorFilterPatchTest, ImportedDotScreenRendersAsTheReference)
{
    const TKDictionaryPtr top = dotScreenComposition();
    for (const auto& [name, composition] : importQCFixtureFiles(top, QStringLiteral("Dots"))) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(composition);
        const auto patch = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(
            composition->rootPatch()->subnodeForId(QStringLiteral("DotScreen_1")));
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->coreImageFilterIdentifier(), QStringLiteral("CIDotScreen"));
        EXPECT_NEAR(patch->getValueForInputKey("inputAngle").toDouble(), 0.3, 1e-6);
        EXPECT_NEAR(patch->getValueForInputKey("inputWidth").toDouble(), 7.0, 1e-6);
        EXPECT_NEAR(patch->getValueForInputKey("inputSharpness").toDouble(), 0.5, 1e-6);

        const TKMetalImagePtr input = cataloguePatchImage(device, 24, 16, halftonePatchInputPixel);
        ASSERT_TRUE(input);
        patch->setValueForInputKey(TKValue(input), "inputImage");
        // The composition stores no centre, so it is set here. Angle, width and sharpness are left
        // as imported, which makes the rendered picture depend on them.
        patch->setValueForInputKey(TKValue(10.0), "inputCenter_X");
        patch->setValueForInputKey(TKValue(6.0), "inputCenter_Y");
        const QImage picture = pixelsOf(runFrame(*patch));
        ASSERT_EQ(picture.size(), QSize(24, 16));
        const imfref::Screen screen{10, 6, 0.3, 7, 0.5};
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                const Pixel stored = halftonePatchInputPixel(x, y);
                // The reference takes the same premultiplied bytes that filled the patch's input,
                // turned into its own pixel form, so the translucent corner is compared too.
                const imfref::Pixel S = imfref::fromBytes(stored.r, stored.g, stored.b, stored.a);
                EXPECT_TRUE(near(pixelAt(picture, x, y), generatorPatchPixel(imfref::dotScreen(S, x + 0.5, y + 0.5, screen)), 2))
                    << x << ", " << y;
            }
    }
}
