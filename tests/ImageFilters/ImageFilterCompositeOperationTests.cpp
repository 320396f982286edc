// The compositing operations and blend modes against their references in
// reference/CompositeOperations.h, their extents, and a chain of adjustments and blends fused.
#include "ImageFiltersTestSupport.h"

#include "ImageFilterCataloguePixels.h"
#include "ImageFilters/reference/ColorAdjustments.h"
#include "ImageFilters/reference/CompositeOperations.h"

#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <gtest/gtest.h>

using namespace imftest;

namespace {

// 4 x 4 sources by row and backdrops by column: opaque, translucent, transparent, then a mix. The
// colours include black, white and straight components of exactly 1 and 0 where translucent, so
// that dodge and burn meet their special cases.
RGBA compositeSourcePixel(int x, int y)
{
    // Indexed by [y][x], so each kind of source fills a row. The bytes are premultiplied: {128,
    // 64, 0, 128} is the straight colour (1, 0.5, 0) at about half coverage, and {51, 51, 51, 51}
    // is white at one fifth.
    static const RGBA rows[4][4] = {
        {{255, 255, 255, 255}, {0, 0, 0, 255}, {200, 40, 90, 255}, {10, 180, 250, 255}},
        {{128, 64, 0, 128}, {30, 90, 60, 180}, {0, 0, 0, 77}, {51, 51, 51, 51}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{127, 127, 127, 255}, {1, 2, 3, 4}, {250, 10, 10, 250}, {40, 100, 20, 140}},
    };
    return rows[y][x];
}

RGBA compositeBackdropPixel(int x, int y)
{
    // Indexed by [x][y], the other way round from the sources, so each kind of backdrop fills a
    // column and the 16 pixels pair every kind of source with every kind of backdrop. At (0, 1),
    // for instance, the translucent {128, 64, 0, 128} lies on opaque white. The transparent row
    // and column show what an operation leaves of one image alone.
    static const RGBA columns[4][4] = {
        {{0, 0, 0, 255}, {255, 255, 255, 255}, {120, 200, 30, 255}, {60, 60, 200, 255}},
        {{100, 0, 50, 100}, {160, 160, 160, 160}, {0, 20, 200, 210}, {15, 15, 0, 30}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {{64, 128, 191, 255}, {90, 0, 0, 90}, {255, 128, 0, 255}, {5, 5, 5, 9}},
    };
    return columns[x][y];
}

using CompositeReference = imfref::Pixel (*)(const imfref::Pixel& S, const imfref::Pixel& B);

// The extent expected of an output. The values index the cover array in the first test, so their
// order and that array's must change together.
enum class CompositeCover { Union, Intersection, Source, Backdrop };

// Binds a blend of whole colours at compile time. CompositeReference is a plain function pointer
// and can hold no state, so f is a template argument and not a captured variable; each instance is
// then a function the table can point to.
template <imfref::RGB (*f)(const imfref::RGB&, const imfref::RGB&)>
imfref::Pixel nonSeparableBlend(const imfref::Pixel& S, const imfref::Pixel& B)
{
    return imfref::blendMode(S, B, f);
}

// The same for a blend of single channels: imfref::separable first lifts f from numbers to
// colours, the form blendMode takes.
template <double (*f)(double, double)>
imfref::Pixel separableBlend(const imfref::Pixel& S, const imfref::Pixel& B)
{
    return imfref::blendMode(S, B, imfref::separable(f));
}

struct CompositeCase {
    // Passed to makeFilter as it stands. Its ending matters too: the test with colours above alpha
    // picks out the names that end in "BlendMode".
    const char* name;
    // Takes the source first and the backdrop second; the operations are not all symmetric, so
    // swapped arguments would give other colours.
    CompositeReference reference;
    CompositeCover cover;
};

// The cover follows from what survives where one image is clear. A product of both is nothing
// there, so CIMultiplyCompositing covers the intersection, while CIMultiplyBlendMode lets the
// uncovered image through and covers the union. An entry added here is run by the tests below that
// loop over the table. CISourceOverCompositing is not in it; the fused chain at the end uses that
// one.
const CompositeCase kCompositeCases[] = {
    {"CISourceInCompositing", imfref::sourceIn, CompositeCover::Intersection},
    {"CISourceOutCompositing", imfref::sourceOut, CompositeCover::Source},
    {"CISourceAtopCompositing", imfref::sourceAtop, CompositeCover::Backdrop},
    {"CIAdditionCompositing", imfref::addition, CompositeCover::Union},
    {"CIMultiplyCompositing", imfref::multiplyCompositing, CompositeCover::Intersection},
    {"CIMaximumCompositing", imfref::maximumCompositing, CompositeCover::Union},
    {"CIMinimumCompositing", imfref::minimumCompositing, CompositeCover::Union},
    {"CIMultiplyBlendMode", separableBlend<imfref::blendMultiply>, CompositeCover::Union},
    {"CIScreenBlendMode", separableBlend<imfref::blendScreen>, CompositeCover::Union},
    {"CIOverlayBlendMode", separableBlend<imfref::blendOverlay>, CompositeCover::Union},
    {"CIDarkenBlendMode", separableBlend<imfref::blendDarken>, CompositeCover::Union},
    {"CILightenBlendMode", separableBlend<imfref::blendLighten>, CompositeCover::Union},
    {"CIDifferenceBlendMode", separableBlend<imfref::blendDifference>, CompositeCover::Union},
    {"CIExclusionBlendMode", separableBlend<imfref::blendExclusion>, CompositeCover::Union},
    {"CIColorDodgeBlendMode", separableBlend<imfref::blendColorDodge>, CompositeCover::Union},
    {"CIColorBurnBlendMode", separableBlend<imfref::blendColorBurn>, CompositeCover::Union},
    {"CISoftLightBlendMode", separableBlend<imfref::blendSoftLight>, CompositeCover::Union},
    {"CIHardLightBlendMode", separableBlend<imfref::blendHardLight>, CompositeCover::Union},
    {"CIHueBlendMode", nonSeparableBlend<imfref::blendHue>, CompositeCover::Union},
    {"CISaturationBlendMode", nonSeparableBlend<imfref::blendSaturation>, CompositeCover::Union},
    {"CIColorBlendMode", nonSeparableBlend<imfref::blendColor>, CompositeCover::Union},
    {"CILuminosityBlendMode", nonSeparableBlend<imfref::blendLuminosity>, CompositeCover::Union},
};

} // namespace

// Renders each operation in two layouts and checks the extent first, then every pixel of a canvas
// that holds both images. The reference is evaluated per pixel, with a clear pixel standing in
// wherever an image does not reach.
TEST_F(ImageFilterTest, CompositeOperationsMatchTheirReferences)
{
    const gpu::TexturePtr source = makeTexture(4, 4, compositeSourcePixel);
    const gpu::TexturePtr backdrop = makeTexture(4, 4, compositeBackdropPixel);
    // The pair laid on each other, and the backdrop moved by (2, 1): both within (0, 0, 6, 5).
    const struct {
        const char* layout;
        // Whole pixels, so the moved backdrop still lines up with the pixel grid and no resampling
        // blurs the comparison.
        int dx, dy;
    } layouts[] = {{"on each other", 0, 0}, {"apart", 2, 1}};
    for (const CompositeCase& c : kCompositeCases) {
        for (const auto& layout : layouts) {
            SCOPED_TRACE(std::string(c.name) + ", " + layout.layout);
            const imf::Image S = imf::Image::fromTexture(source);
            const imf::Image B =
                imf::Image::fromTexture(backdrop).transformed(imf::Transform::translation(layout.dx, layout.dy));
            const auto filter =
                makeFilter(QString::fromLatin1(c.name), {{"inputImage", S}, {"inputBackgroundImage", B}});
            // Fatal, since the next line dereferences the filter; the same holds for the output
            // before its extent is read.
            ASSERT_TRUE(filter);
            const std::optional<imf::Image> output = filter->outputImage();
            ASSERT_TRUE(output);
            // In the order of CompositeCover. With the backdrop moved by (2, 1) the union is 6 x 5
            // and the intersection starts at (2, 1) and is 2 x 3, so the four rectangles all
            // differ; laid on each other they are all the same and only the moved layout tells
            // them apart.
            const imf::Rect cover[] = {S.extent().united(B.extent()), S.extent().intersected(B.extent()), S.extent(),
                                       B.extent()};
            EXPECT_EQ(output->extent(), cover[size_t(c.cover)]);

            // Large enough for the union in both layouts, so pixels outside a smaller extent are
            // compared as well and must come out as the reference has them.
            const QImage actual = render(*output, 6, 5);
            // Half open: an image at x0 = 2 holds columns 2 to 5. The test also guards the 4 x 4
            // tables from being read out of range.
            const auto inside = [](int x, int y, int x0, int y0) { return x >= x0 && x < x0 + 4 && y >= y0 && y < y0 + 4; };
            EXPECT_TRUE(imfpixels::picturePixelsNear(actual, 6, 5, [&](int x, int y) {
                const RGBA s = inside(x, y, 0, 0) ? compositeSourcePixel(x, y) : RGBA{};
                // Takes the shift off again to find the backdrop's own pixel: with the move by (2,
                // 1), canvas pixel (3, 2) shows backdrop pixel (1, 1).
                const RGBA b = inside(x, y, layout.dx, layout.dy) ? compositeBackdropPixel(x - layout.dx, y - layout.dy)
                                                                  : RGBA{};
                return imfpixels::toBytes(c.reference(imfpixels::toReference(s), imfpixels::toReference(b)));
            }, 2));
        }
    }
}

// Stored colours above their alpha, so straight colours above 1: the non-separable modes' colours
// then spread past both 0 and 1 before clipping (color, luminosity, saturation, hue in turn).
TEST_F(ImageFilterTest, BlendModesMatchTheirReferencesWithColoursAboveAlpha)
{
    // Paired by index with the backdrops below. 255 over an alpha of 128 is a straight red of
    // about 1.99, and the 255 over 120 in the second backdrop is 2.125. Static, so that the
    // lambdas that fill the textures can read the arrays without capturing them.
    static const RGBA sources[4] = {{255, 0, 0, 128}, {60, 60, 60, 120}, {255, 0, 0, 128}, {200, 10, 30, 250}};
    static const RGBA backdrops[4] = {{64, 64, 64, 128}, {255, 0, 20, 120}, {200, 10, 30, 250}, {255, 0, 0, 128}};
    const imf::Image S = imf::Image::fromTexture(makeTexture(4, 1, [](int x, int) { return sources[x]; }));
    const imf::Image B = imf::Image::fromTexture(makeTexture(4, 1, [](int x, int) { return backdrops[x]; }));
    for (const CompositeCase& c : kCompositeCases) {
        // Skips the seven compositing operations at the head of the table, whose names end in
        // "Compositing", and leaves the fifteen blend modes.
        if (!QString::fromLatin1(c.name).endsWith(QLatin1String("BlendMode")))
            continue;
        SCOPED_TRACE(c.name);
        const auto filter = makeFilter(QString::fromLatin1(c.name), {{"inputImage", S}, {"inputBackgroundImage", B}});
        ASSERT_TRUE(filter);
        const std::optional<imf::Image> output = filter->outputImage();
        ASSERT_TRUE(output);
        EXPECT_TRUE(imfpixels::picturePixelsNear(render(*output, 4, 1), 4, 1, [&](int x, int) {
            return imfpixels::toBytes(
                c.reference(imfpixels::toReference(sources[x]), imfpixels::toReference(backdrops[x])));
        }, 2));
    }
}

// Tells two outcomes apart: a missing input gives no image at all, while two images that do not
// overlap give an image whose extent is empty.
TEST_F(ImageFilterTest, CompositingWithoutBothImagesGivesNoImage)
{
    const imf::Image image = imf::Image::fromTexture(makeTexture(4, 4, compositeSourcePixel));
    for (const CompositeCase& c : kCompositeCases) {
        SCOPED_TRACE(c.name);
        // Each input is left out in turn, as an operation could check one and not the other.
        EXPECT_FALSE(makeFilter(QString::fromLatin1(c.name), {{"inputImage", image}})->outputImage());
        EXPECT_FALSE(makeFilter(QString::fromLatin1(c.name), {{"inputBackgroundImage", image}})->outputImage());
    }
    // Images that do not meet leave nothing of an intersection.
    const auto filter =
        makeFilter(QStringLiteral("CISourceInCompositing"),
                   {{"inputImage", image}, {"inputBackgroundImage", image.transformed(imf::Transform::translation(9, 0))}});
    // The source ends at x = 4 and the moved backdrop starts at x = 9, so the intersection is
    // empty.
    const std::optional<imf::Image> output = filter->outputImage();
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->extent().isEmpty());
}

// Chains two adjustments, a blend mode and a compositing operation, each step taking the image the
// one before returned, and compares the result with the references applied in the same order.
TEST_F(ImageFilterTest, AdjustmentsAndBlendsRenderInOnePass)
{
    const gpu::TexturePtr input = makeTexture(8, 8, imfpixels::mixedPixel);
    // The same picture a quarter turn round, so the blend pairs different pixels: (0, 0) meets the
    // picture's (7, 0). Both indices stay within 0 to 7.
    const gpu::TexturePtr backdrop = makeTexture(8, 8, [](int x, int y) { return imfpixels::mixedPixel(7 - y, x); });
    // Opaque, and at most 7 * 30 = 210 in a channel, so the values fit a byte.
    const gpu::TexturePtr floor = makeTexture(8, 8, [](int x, int y) { return RGBA{x * 30, 90, y * 30, 255}; });
    // The steps hold backdrop and floor by reference, so both textures must outlive the call to
    // renderFused.
    const std::vector<Step> steps = {
        [&](const imf::Image& in) {
            // value() throws when there is no image, so a broken step stops the test there.
            return makeFilter(QStringLiteral("CIExposureAdjust"), {{"inputImage", in}, {"inputEV", -0.4}})->outputImage().value();
        },
        [&](const imf::Image& in) {
            // Halves red and green into red, scales alpha by 0.9 and lifts green by 0.1. The green
            // and blue vectors are left at their defaults, which the reference below spells out as
            // {0, 1, 0, 0} and {0, 0, 1, 0}.
            return makeFilter(QStringLiteral("CIColorMatrix"),
                              {{"inputImage", in},
                               {"inputRVector", imf::Vector{{0.5, 0.5, 0, 0}}},
                               {"inputAVector", imf::Vector{{0, 0, 0, 0.9}}},
                               {"inputBiasVector", imf::Vector{{0, 0.1, 0, 0}}}})
                ->outputImage()
                .value();
        },
        [&](const imf::Image& in) {
            // The chain's image is the source here and in the next step; the fixed texture is the
            // backdrop.
            return makeFilter(QStringLiteral("CIMultiplyBlendMode"),
                              {{"inputImage", in}, {"inputBackgroundImage", imf::Image::fromTexture(backdrop)}})
                ->outputImage()
                .value();
        },
        [&](const imf::Image& in) {
            return makeFilter(QStringLiteral("CISourceOverCompositing"),
                              {{"inputImage", in}, {"inputBackgroundImage", imf::Image::fromTexture(floor)}})
                ->outputImage()
                .value();
        },
    };
    const QImage fused = renderFused(input, steps, 8, 8);

    // And the chain as its references compose it.
    EXPECT_TRUE(imfpixels::picturePixelsNear(fused, 8, 8, [](int x, int y) {
        // The constants repeat those of the steps above, so a change to one must be made to both.
        // The pixel becomes bytes once, at the very end, so the expected value has no rounding
        // between steps.
        imfref::Pixel p = imfref::exposureAdjust(imfpixels::toReference(imfpixels::mixedPixel(x, y)), -0.4);
        p = imfref::colorMatrix(p, {0.5, 0.5, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0.9}, {0, 0.1, 0, 0});
        p = imfref::blendMode(p, imfpixels::toReference(imfpixels::mixedPixel(7 - y, x)),
                              imfref::separable(imfref::blendMultiply));
        return imfpixels::toBytes(imfref::sourceOver(p, imfpixels::toReference(RGBA{x * 30, 90, y * 30, 255})));
    }, 2));
}
