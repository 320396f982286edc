// The geometry adjustments: the affine transform, the straightening and the perspective, against
// their references and the cases whose result is known exactly.
#include "CatalogueGridFixture.h"
#include "ImageFiltersTestSupport.h"

#include "ImageFilters/reference/GeometryAdjustments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace imftest;

namespace {

imf::Vector geometryPoint(double x, double y)
{
    return imf::Vector{{x, y}};
}

} // namespace

// The exact case comes first with zero tolerance, then a general matrix is compared with the
// reference, where bilinear weights computed on the device may round differently and two byte
// steps are allowed.
TEST_F(ImageFilterTest, AffineTransformMovesAndResamples)
{
    const gpu::TexturePtr input = makeTexture(kGridSize, kGridSize, catalogueGridPixel);
    const imf::Image image = imf::Image::fromTexture(input);

    // A whole-pixel translation moves each pixel exactly.
    const auto moved = makeFilter(QStringLiteral("CIAffineTransform"),
                                  {{"inputImage", image}, {"inputTransform", imf::Transform::translation(3, 2)}});
    const std::optional<imf::Image> out = moved->outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->extent(), imf::Rect::make(3, 2, kGridSize, kGridSize));
    // The render is larger by just the offset, 3 columns and 2 rows, so the whole moved extent
    // fits and each input pixel has a counterpart in the comparison below.
    const QImage shifted = render(*out, kGridSize + 3, kGridSize + 2);
    EXPECT_TRUE(regionsMatch(shifted, 3, 2, render(image, kGridSize, kGridSize), 0, 0, kGridSize, kGridSize, 0));

    // Turned and scaled: bilinear reads of M^-1 p, extent the transformed one's bounding box.
    const imfref::Affine m{0.8 * std::cos(0.4), 0.8 * std::sin(0.4), -0.8 * std::sin(0.4), 0.8 * std::cos(0.4), 20.5, -3};
    const auto turned = makeFilter(QStringLiteral("CIAffineTransform"),
                                   {{"inputImage", image}, {"inputTransform", imf::Transform{m.m11, m.m12, m.m21, m.m22, m.tx, m.ty}}});
    const imf::Rect extent = turned->outputImage()->extent();
    // The image x is m11 * x + m21 * y + tx, so its least value comes from the corner (0, 64):
    // 20.5 - 51.2 * sin(0.4), about 0.56. The greatest y comes from (64, 64), about 64.1.
    EXPECT_NEAR(extent.x0, 20.5 - 64 * 0.8 * std::sin(0.4), 1e-9);
    EXPECT_NEAR(extent.y1, -3 + 64 * 0.8 * (std::sin(0.4) + std::cos(0.4)), 1e-9);
    const QImage actual = render(*turned->outputImage(), kGridSize, kGridSize);
    const imfref::SampledImage grid = catalogueGrid();
    // Each output pixel is checked at its centre, hence the added 0.5: the centre goes back
    // through the inverse of m and the reference samples the grid at that place. Checking at whole
    // coordinates would shift the expected picture by half a pixel.
    for (int y = 0; y < kGridSize; ++y)
        for (int x = 0; x < kGridSize; ++x)
            ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(actual, x, y),
                                             imfpixels::toBytes(grid.at(imfref::affineInversePlace({x + 0.5, y + 0.5}, m))), 2))
                << "at " << x << ", " << y;
}

TEST_F(ImageFilterTest, StraightenTurnsAboutTheCentreCoveringTheExtent)
{
    const gpu::TexturePtr input = makeTexture(kGridSize, kGridSize, catalogueGridPixel);
    const imf::Image image = imf::Image::fromTexture(input);
    const QImage original = render(image, kGridSize, kGridSize);

    // The input stays fixed and the angle alone varies. value() throws if the filter has no
    // output, which ends the test as a failure instead of comparing an absent image.
    const auto straighten = [&](double angle) {
        return makeFilter(QStringLiteral("CIStraightenFilter"), {{"inputImage", image}, {"inputAngle", angle}})
            ->outputImage()
            .value();
    };
    EXPECT_TRUE(regionsMatch(render(straighten(0), kGridSize, kGridSize), 0, 0, original, 0, 0, kGridSize, kGridSize, 0));

    // A quarter turn of a square: pixel (x, y) shows pixel (y, 63 - x), exactly.
    const imf::Image quarter = straighten(std::numbers::pi / 2);
    // Straightening keeps the input's extent whatever the angle, unlike the affine transform,
    // whose extent becomes the bounding box of the turned image.
    EXPECT_EQ(quarter.extent(), image.extent());
    const QImage turned = render(quarter, kGridSize, kGridSize);
    // For example, pixel (10, 5) must hold the input's pixel (5, 53). A turn in the wrong
    // direction would fetch (58, 10) instead, so this loop also fixes the sign of the angle.
    for (int y = 0; y < kGridSize; ++y)
        for (int x = 0; x < kGridSize; ++x)
            ASSERT_EQ(tkgputest::storedPixel(turned, x, y), catalogueGridPixel(y, kGridSize - 1 - x)) << x << ", " << y;

    // Other angles, scaled so that no corner is uncovered; a wide extent shows the scale's
    // other term.
    const imfref::SampledImage grid = catalogueGrid();
    // The angles cover both directions and, with 2.5, a turn past a quarter, where the cosine is
    // negative.
    for (const double angle : {0.3, -1.1, 2.5}) {
        SCOPED_TRACE(angle);
        // The render goes 4 pixels past the extent on two sides, so that the strip beyond it is
        // compared with the reference as well as the picture.
        const QImage actual = render(straighten(angle), kGridSize + 4, kGridSize + 4);
        for (int y = 0; y < kGridSize + 4; ++y)
            for (int x = 0; x < kGridSize + 4; ++x) {
                const RGBA got = tkgputest::storedPixel(actual, x, y);
                ASSERT_TRUE(tkgputest::nearPixel(
                    got, imfpixels::toBytes(grid.at(imfref::straightenPlace({x + 0.5, y + 0.5}, 0, 0, 64, 64, angle))), 2))
                    << "at " << x << ", " << y;
                // Every corner covered: pixels of the extent read inside the input.
                if (x < kGridSize && y < kGridSize) {
                    // The place is dereferenced only for pixels of the extent. For the strip
                    // beyond, the comparison above hands the reference's result to the grid as it
                    // is.
                    const imfref::Place q = *imfref::straightenPlace({x + 0.5, y + 0.5}, 0, 0, 64, 64, angle);
                    // A place outside 0 to 64 would mean that the scale is too small and an
                    // uncovered corner shows.
                    EXPECT_TRUE(q[0] >= 0 && q[0] <= 64 && q[1] >= 0 && q[1] <= 64) << x << ", " << y;
                }
            }
    }
    // A wide extent: the scale's second term.
    const gpu::TexturePtr wideInput = makeTexture(kGridSize, 24, catalogueGridPixel);
    // The reference grid holds the same first 24 rows as the wide input, so both sides sample
    // equal texels.
    const imfref::SampledImage wideGrid =
        imfref::SampledImage::make(kGridSize, 24, [&](int x, int y) { return grid.texel(x, y); });
    const imf::Image wide = makeFilter(QStringLiteral("CIStraightenFilter"),
                                       {{"inputImage", imf::Image::fromTexture(wideInput)}, {"inputAngle", 0.35}})
                                ->outputImage()
                                .value();
    EXPECT_EQ(wide.extent(), imf::Rect::make(0, 0, kGridSize, 24));
    const QImage wideActual = render(wide, kGridSize, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < kGridSize; ++x)
            ASSERT_TRUE(tkgputest::nearPixel(
                tkgputest::storedPixel(wideActual, x, y),
                imfpixels::toBytes(wideGrid.at(imfref::straightenPlace({x + 0.5, y + 0.5}, 0, 0, 64, 24, 0.35))), 2))
                << "at " << x << ", " << y;
}

TEST_F(ImageFilterTest, PerspectiveMapsTheCornersOntoThePoints)
{
    const gpu::TexturePtr input = makeTexture(kGridSize, kGridSize, catalogueGridPixel);
    const imf::Image image = imf::Image::fromTexture(input);
    // The points go in the order top left, top right, bottom right, bottom left, with y growing
    // upwards: the top left of the input is (0, 64). The optional is returned unopened so that
    // callers can assert that there is an output.
    const auto perspective = [&](imfref::Place tl, imfref::Place tr, imfref::Place br, imfref::Place bl) {
        return makeFilter(QStringLiteral("CIPerspectiveTransform"),
                          {{"inputImage", image},
                           {"inputTopLeft", geometryPoint(tl[0], tl[1])},
                           {"inputTopRight", geometryPoint(tr[0], tr[1])},
                           {"inputBottomRight", geometryPoint(br[0], br[1])},
                           {"inputBottomLeft", geometryPoint(bl[0], bl[1])}})
            ->outputImage();
    };

    // Onto the extent's own corners: the identity.
    const std::optional<imf::Image> same = perspective({0, 64}, {64, 64}, {64, 0}, {0, 0});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->extent(), image.extent());
    EXPECT_TRUE(regionsMatch(render(*same, kGridSize, kGridSize), 0, 0, render(image, kGridSize, kGridSize), 0, 0,
                             kGridSize, kGridSize, 1));

    const imfref::Place tl{6, 58}, tr{61, 62}, br{50, 9.5}, bl{12, 3};
    const std::optional<imf::Image> tilted = perspective(tl, tr, br, bl);
    ASSERT_TRUE(tilted);
    // The extent is the bounding box of the four points: x runs from the top left's 6 to the top
    // right's 61, y from the bottom left's 3 to the top right's 62.
    EXPECT_EQ(tilted->extent(), (imf::Rect{6, 3, 61, 62}));
    const imfref::Perspective H = imfref::Perspective::through(0, 0, 64, 64, tl, tr, br, bl);
    // The reference's map takes the corners where they belong.
    EXPECT_NEAR(H.map({0, 64})[0], 6, 1e-9);
    // The input's corner (64, 0) is its bottom right, which must land on br, (50, 9.5). Checking
    // the reference first keeps an error in it from passing for one in the filter.
    EXPECT_NEAR(H.map({64, 0})[1], 9.5, 1e-9);
    const imfref::SampledImage grid = catalogueGrid();
    const QImage actual = render(*tilted, kGridSize, kGridSize);
    for (int y = 0; y < kGridSize; ++y)
        for (int x = 0; x < kGridSize; ++x) {
            const imfref::Place p{x + 0.5, y + 0.5};
            // This tests the bounding box, not the quadrilateral: columns 6 to 60 and rows 3 to 61
            // are inside. Pixels in the box but off the tilted shape are still mapped back, and
            // the grid's own sampling beyond its edges gives their expected value.
            const bool inside = p[0] >= 6 && p[0] < 61 && p[1] >= 3 && p[1] < 62;
            const imfref::Pixel expected = inside ? grid.at(H.inverse(p)) : imfref::Pixel{0, 0, 0, 0};
            ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(actual, x, y), imfpixels::toBytes(expected), 2))
                << "at " << x << ", " << y;
        }
}

TEST_F(ImageFilterTest, DegenerateGeometryGivesNoOutput)
{
    const gpu::TexturePtr input = makeTexture(kGridSize, kGridSize, catalogueGridPixel);
    const imf::Image image = imf::Image::fromTexture(input);
    // The matrices all have determinant 0, for example 1 * 4 - 2 * 2, and so no inverse to read
    // the input through. The first perspective has three points on the line x + y = 60, the second
    // has its two top points in one place.
    const struct {
        const char* name;
        std::vector<std::pair<QString, imf::Value>> values;
    } cases[] = {
        {"CIAffineTransform", {{"inputTransform", imf::Transform{1, 2, 2, 4, 5, 5}}}},
        {"CIAffineTransform", {{"inputTransform", imf::Transform{0, 0, 0, 0, 0, 0}}}},
        {"CIAffineClamp", {{"inputTransform", imf::Transform{1, 2, 2, 4, 5, 5}}}},
        {"CIAffineTile", {{"inputTransform", imf::Transform{0, 0, 0, 1, 0, 0}}}},
        // Three of the points on a line.
        {"CIPerspectiveTransform",
         {{"inputTopLeft", geometryPoint(0, 60)}, {"inputTopRight", geometryPoint(30, 30)},
          {"inputBottomRight", geometryPoint(60, 0)}, {"inputBottomLeft", geometryPoint(0, 0)}}},
        {"CIPerspectiveTransform",
         {{"inputTopLeft", geometryPoint(5, 5)}, {"inputTopRight", geometryPoint(5, 5)},
          {"inputBottomRight", geometryPoint(60, 0)}, {"inputBottomLeft", geometryPoint(0, 40)}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The values are copied because the cases are const and the image still has to be added to
        // them.
        auto values = k.values;
        values.emplace_back(QStringLiteral("inputImage"), image);
        const auto filter = makeFilter(QString::fromLatin1(k.name), values);
        ASSERT_TRUE(filter);
        // The filter itself exists and accepts its values; the degenerate geometry shows only as
        // an empty optional when the output is asked for.
        EXPECT_FALSE(filter->outputImage());
    }
    // The transform input takes a transform of finite numbers only.
    const auto affine = imf::Filter::make(QStringLiteral("CIAffineTransform"));
    EXPECT_TRUE(affine->setValue(QStringLiteral("inputTransform"), imf::Vector{{1, 0, 0, 1, 0, 0}}));
    EXPECT_TRUE(affine->setValue(QStringLiteral("inputTransform"),
                                 imf::Transform{1, 0, 0, std::numeric_limits<double>::infinity(), 0, 0}));
    // Both calls above return true, yet neither value is kept: six numbers in a vector are not
    // taken for a transform, nor is a matrix with an infinite entry. What is read back equals a
    // default-constructed transform.
    EXPECT_EQ(*affine->value(QStringLiteral("inputTransform")).transform(), imf::Transform{});
}
