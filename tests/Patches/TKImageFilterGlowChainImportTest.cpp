// A Quartz Composer chain of a bloom feeding an unsharp mask: imported as two connected Image
// Filter patches with their stored values, rendering as the references.
#include "TKImageCataloguePatchSupport.h"

#include "ImageFilters/reference/Sharpen.h"
#include "ImageFilters/reference/Stylize.h"
#include "Import/QCFixtures.h"
#include "Model/TKConnection.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"

#include <cmath>

using namespace tkpatchtest;

namespace {

constexpr int kGlowChainWidth = 6, kGlowChainHeight = 4;

// Stored pixels: opaque, translucent and transparent.
Pixel glowChainInputPixel(int x, int y)
{
    // This test comes first, so column 5 is fully transparent in row 3 too, where the alpha would
    // otherwise be 131.
    if (x == 5)
        return {0, 0, 0, 0};
    const int a = y == 3 ? 131 : 255;
    // The colours are premultiplied by integer arithmetic that truncates: pixel (4, 3) starts as
    // 200, 240, 175 and is stored as 102, 123, 89 at alpha 131. The straight colours stay at or
    // below 240 over the picture, so no component can exceed its alpha.
    return {(x * 45 + 20) * a / 255, (y * 70 + 30) * a / 255, ((x + y) * 25) * a / 255, a};
}

// A picture of 8-bit stored pixels, as a texture between two patches holds it.
imfref::Picture glowChainStored(const imfref::Picture& picture)
{
    // Clamping goes before rounding so that an overshoot lands on a byte that exists: 1.2 becomes
    // 1, and 0.5 becomes 128 / 255.
    return picture.map([&](int64_t x, int64_t y) {
        imfref::Pixel p = picture.at(x, y);
        for (double& c : p)
            c = std::round(std::clamp(c, 0.0, 1.0) * 255.0) / 255.0;
        return p;
    });
}

class TKImageFilterGlowChainImportTest : public TKPatchRenderTest {};

} // namespace

TEST_F(TKImageFilterGlowChainImportTest, BloomIntoUnsharpMaskImportsAndRendersAsTheReferences)
{
    // Each patch renders its input's size: the bloom cut to the input, then sharpened.
    const imfref::Picture input =
        imfref::Picture::make(kGlowChainWidth, kGlowChainHeight, [](int x, int y) {
            const Pixel p = glowChainInputPixel(x, y);
            return imfref::fromBytes(p.r, p.g, p.b, p.a);
        });
    // The init-capture computes the bloom once, when the lambda is made, not once per pixel.
    // Mapping over the input's coordinates is what cuts the result to the input's size. Rounding
    // to bytes happens here, before the sharpening, because the second patch reads the first one's
    // stored texture.
    const imfref::Picture bloomed = glowChainStored(input.map([&, bloom = imfref::bloom(input, 2, 0.8)](int64_t x, int64_t y) {
        return bloom.at(x, y);
    }));
    const imfref::Picture expected = imfref::unsharpMask(bloomed, 1.5, 1.2);

    const TKDictionaryPtr top = qcfixtures::bloomUnsharpMaskComposition();
    // The whole body runs for each composition the import helper returns, and the trace names the
    // one that failed.
    for (const auto& [name, composition] : importQCFixtureFiles(top, QStringLiteral("Glow"))) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(composition);
        const TKPatchPtr root = composition->rootPatch();
        const auto bloom = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(root->subnodeForId(QStringLiteral("Bloom_1")));
        const auto unsharp =
            std::dynamic_pointer_cast<TKPatchCoreImageFilter>(root->subnodeForId(QStringLiteral("UnsharpMask_1")));
        // The casts give null both for a missing node and for a node of another class, so these
        // two checks cover either before the pointers are used.
        ASSERT_TRUE(bloom);
        ASSERT_TRUE(unsharp);
        EXPECT_EQ(bloom->coreImageFilterIdentifier(), QStringLiteral("CIBloom"));
        EXPECT_EQ(unsharp->coreImageFilterIdentifier(), QStringLiteral("CIUnsharpMask"));
        const struct {
            const TKPatchCoreImageFilter* patch;
            const char* key;
            double value;
        } values[] = {{bloom.get(), "inputRadius", 2.0},
                      {bloom.get(), "inputIntensity", 0.8},
                      {unsharp.get(), "inputRadius", 1.5},
                      {unsharp.get(), "inputIntensity", 1.2}};
        // The tolerance admits a value that passed through single precision: 0.8 as a float is off
        // by about 1e-8.
        for (const auto& v : values)
            EXPECT_NEAR(v.patch->getValueForInputKey(v.key).toDouble(), v.value, 1e-6) << v.key;
        // The count is asserted first because front() on an empty container is undefined.
        ASSERT_EQ(root->connections().size(), 1u);
        const TKConnectionPtr& link = root->connections().front();
        EXPECT_EQ(link->sourcePort(), bloom->outputPortsByKey().at(TKPatchCoreImageFilter::ImageOutputPortKey));
        EXPECT_EQ(link->destinationPort(), unsharp->inputPortsByKey().at(QStringLiteral("inputImage")));

        // The chain, one patch after the other as the graph runs it.
        const TKMetalImagePtr source =
            cataloguePatchImage(device, kGlowChainWidth, kGlowChainHeight, glowChainInputPixel);
        ASSERT_TRUE(source);
        // The images are handed over by hand, so the pixels below do not depend on the imported
        // connection, which the checks above cover by themselves.
        bloom->setValueForInputKey(TKValue(source), "inputImage");
        const TKMetalImagePtr glow = runImageFilterFrame(*bloom, device);
        ASSERT_TRUE(glow && glow->metalTexture());
        unsharp->setValueForInputKey(TKValue(glow), "inputImage");
        const TKMetalImagePtr sharpened = runImageFilterFrame(*unsharp, device);
        ASSERT_TRUE(sharpened && sharpened->metalTexture());
        const QImage picture = readBack(sharpened->metalTexture());
        ASSERT_EQ(picture.width(), kGlowChainWidth);
        ASSERT_EQ(picture.height(), kGlowChainHeight);
        for (int y = 0; y < kGlowChainHeight; ++y)
            for (int x = 0; x < kGlowChainWidth; ++x) {
                const imfref::Pixel e = expected.at(x, y);
                // Sharpening can overshoot 0 to 1, so the reference is clamped before it becomes a
                // byte, as an 8-bit texture would hold it.
                const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
                EXPECT_TRUE(near(pixelAt(picture, x, y), Pixel{byte(e[0]), byte(e[1]), byte(e[2]), byte(e[3])}, 2))
                    << x << ", " << y;
            }
    }
}
