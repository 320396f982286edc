// The tile effects: repeats that are known exactly (the tile's period, the clamp's border, the
// kaleidoscope's symmetry) and each filter against its reference.
#include "CatalogueGridFixture.h"
#include "ImageFiltersTestSupport.h"

#include "ImageFilters/reference/TileEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace imftest;

// Exact checks without a reference: the tile repeats with the input's size as its period, and the
// clamp extends the border pixels outward. Both outputs are infinite, so the test looks at them
// through finite windows.
TEST_F(ImageFilterTest, AffineTileAndClampRepeatTheInput)
{
    const gpu::TexturePtr input = makeTexture(kGridSize, kGridSize, catalogueGridPixel);
    const imf::Image image = imf::Image::fromTexture(input);
    // The output moved by (dx, dy): pixel (x, y) shows it at (x - dx, y - dy).
    const auto moved = [&](const imf::Image& i, double dx, double dy, int w, int h) {
        return render(i.transformed(imf::Transform::translation(dx, dy)), w, h);
    };
    const QImage original = render(image, kGridSize, kGridSize);

    const auto tile = makeFilter(QStringLiteral("CIAffineTile"), {{"inputImage", image}})->outputImage().value();
    // Checked before rendering parts of it, as a finite extent would leave the far windows
    // transparent.
    EXPECT_TRUE(tile.extent().isInfinite());
    // The output at (x + 3w, y) and at (x - w, y - 2h) is S at (x, y).
    const QImage far = moved(tile, -3.0 * kGridSize, 0, kGridSize, kGridSize);
    EXPECT_TRUE(regionsMatch(far, 0, 0, original, 0, 0, kGridSize, kGridSize, 0));
    // The window now lies on the negative side, one period left and two up. Rounding toward zero
    // instead of down when taking the remainder would show here and not in the first window.
    const QImage before = moved(tile, kGridSize, 2.0 * kGridSize, kGridSize, kGridSize);
    EXPECT_TRUE(regionsMatch(before, 0, 0, original, 0, 0, kGridSize, kGridSize, 0));

    const auto clamp = makeFilter(QStringLiteral("CIAffineClamp"), {{"inputImage", image}})->outputImage().value();
    EXPECT_TRUE(clamp.extent().isInfinite());
    // The output at (-100, y) is column 0; at (x, 200) row 63.
    const QImage left = moved(clamp, 128, 0, 192, kGridSize);
    for (int y = 0; y < kGridSize; ++y)
        ASSERT_EQ(tkgputest::storedPixel(left, 28, y), catalogueGridPixel(0, y)) << y;
    // The move is -200 + 64 = -136, so row 63 of the window shows the clamp at y = 63 + 136 = 199.
    // That is well below the input's last row, which must be repeated there.
    const QImage above = moved(clamp, 0, -200 + kGridSize, kGridSize, kGridSize);
    for (int x = 0; x < kGridSize; ++x)
        ASSERT_EQ(tkgputest::storedPixel(above, x, kGridSize - 1), catalogueGridPixel(x, kGridSize - 1)) << x;
}

// Both filters under six transforms against a CPU reference. The first three place samples between
// pixels and so exercise the interpolation; the others are a whole-pixel move, a quarter turn and
// a mirror image.
TEST_F(ImageFilterTest, AffineTileAndClampMatchTheirReferences)
{
    const gpu::TexturePtr input = makeTexture(kGridSize, kGridSize, catalogueGridPixel);
    const imf::Image image = imf::Image::fromTexture(input);
    const imfref::SampledImage grid = catalogueGrid();
    // The angle in radians of the first transform, which turns by it and shrinks to 0.7 at once.
    const double a = 0.45;
    const imfref::Affine transforms[] = {
        {0.7 * std::cos(a), 0.7 * std::sin(a), -0.7 * std::sin(a), 0.7 * std::cos(a), 10.25, 4},
        {0.5, 0, 0.3, 0.5, -7, 3},
        {1, 0, 0, 1, 17.5, -9.25},
        // Pixel centres onto pixel centres: the tile reads single texels across its seam.
        {1, 0, 0, 1, 17, -9},
        {0, 1, -1, 0, 13, 5},
        {-1, 0, 0, 1, 40, -3},
    };
    for (const imfref::Affine& m : transforms) {
        // The reference has a matrix type of its own, independent of the library's, so the six
        // numbers are carried over field by field in the same order.
        const imf::Transform t{m.m11, m.m12, m.m21, m.m22, m.tx, m.ty};
        SCOPED_TRACE(std::to_string(m.m11) + " " + std::to_string(m.tx));
        const QImage tiled = render(
            makeFilter(QStringLiteral("CIAffineTile"), {{"inputImage", image}, {"inputTransform", t}})->outputImage().value(),
            kGridSize, kGridSize);
        const QImage clamped = render(
            makeFilter(QStringLiteral("CIAffineClamp"), {{"inputImage", image}, {"inputTransform", t}})->outputImage().value(),
            kGridSize, kGridSize);
        for (int y = 0; y < kGridSize; ++y)
            for (int x = 0; x < kGridSize; ++x) {
                // The reference works on points, and a pixel stands for its centre: pixel 0 is at
                // 0.5. Without the half, the result would be shifted by half a pixel against the
                // render.
                const imfref::Place p{x + 0.5, y + 0.5};
                ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(tiled, x, y),
                                                 imfpixels::toBytes(imfref::affineTilePixel(grid, p, m)), 2))
                    << "tile at " << x << ", " << y;
                // The clamp's reference yields a place rather than a colour: the point is
                // transformed, held within the 64 x 64 input and then sampled from the grid. The
                // tile's reference returns the pixel itself, as it has to blend across the seam.
                ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(clamped, x, y),
                                                 imfpixels::toBytes(grid.at(imfref::affineClampPlace(p, m, 64, 64))), 2))
                    << "clamp at " << x << ", " << y;
            }
    }
}

// Needs no reference either: a picture with n-fold symmetry must equal itself after a turn of a
// full circle divided by n.
TEST_F(ImageFilterTest, KaleidoscopeIsSymmetricAboutItsCentre)
{
    const gpu::TexturePtr input = makeTexture(kGridSize, kGridSize, catalogueGridPixel);
    const imf::Image image = imf::Image::fromTexture(input);
    // The centre (32, 32) is the middle of the 64 x 64 output and a corner between pixels. Quarter
    // and half turns about it take pixel centres to pixel centres, so pixels can be compared
    // without resampling.
    const auto kaleidoscope = [&](double count, double angle) {
        return render(makeFilter(QStringLiteral("CIKaleidoscope"), {{"inputImage", image},
                                                                    {"inputCount", count},
                                                                    {"inputCenter", imf::Vector{{32, 32}}},
                                                                    {"inputAngle", angle}})
                          ->outputImage()
                          .value(),
                      kGridSize, kGridSize);
    };
    // A turn of 2 pi/n about the centre: a quarter turn for 4, a half for 2 (and 3.6 rounds to 4).
    for (const double angle : {0.0, 0.7}) {
        SCOPED_TRACE(angle);
        const QImage four = kaleidoscope(3.6, angle), two = kaleidoscope(2, angle);
        for (int y = 0; y < kGridSize; ++y)
            for (int x = 0; x < kGridSize; ++x) {
                // The quarter turn sends pixel (x, y) to (63 - y, x). The corner (0, 0) is so
                // compared with (63, 0), and going round the four corners brings it back.
                ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(four, x, y),
                                                 tkgputest::storedPixel(four, kGridSize - 1 - y, x), 1))
                    << x << ", " << y;
                // A half turn reverses both coordinates: (0, 0) is compared with (63, 63).
                ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(two, x, y),
                                                 tkgputest::storedPixel(two, kGridSize - 1 - x, kGridSize - 1 - y), 1))
                    << x << ", " << y;
            }
    }
    // Below 1 counts as 1.
    EXPECT_TRUE(regionsMatch(kaleidoscope(0.2, 0.3), 0, 0, kaleidoscope(1, 0.3), 0, 0, kGridSize, kGridSize, 0));
}

// These effects move pixels without changing colours, so each reference is a function from an
// output point to the input point shown there. Sampling the grid at that point gives the expected
// colour.
TEST_F(ImageFilterTest, TilesMatchTheirReferences)
{
    const gpu::TexturePtr input = makeTexture(kGridSize, kGridSize, catalogueGridPixel);
    const imfref::SampledImage grid = catalogueGrid();
    // Off the middle and not on a pixel centre, with x and y different, so that a swapped or
    // rounded centre changes the picture.
    const imfref::Place c{30.25, 27.5};
    const imf::Vector centre{{c[0], c[1]}};
    // For the rows that set no values. It states the default centre, just as the numbers in those
    // rows state the other defaults.
    const imfref::Place defaultCentre{150, 150};
    using PlaceFunction = std::function<imfref::Place(const imfref::Place&)>;
    using SkipFunction = std::function<bool(const imfref::Place&)>;
    const struct {
        const char* name;
        std::vector<std::pair<QString, imf::Value>> values;
        PlaceFunction place;
        // Right on an edge, tiny rounding differences decide which square a pixel belongs to, and
        // the two squares may show quite different places. The tile rows that need it leave out
        // pixels closer than 0.001 to an edge.
        SkipFunction skip = nullptr; // pixels on the edge between two squares
    } cases[] = {
        {"CIKaleidoscope", {{"inputCenter", centre}}, [&](auto& p) { return imfref::kaleidoscopePlace(p, c, 0, 6); }},
        {"CIKaleidoscope", {{"inputCenter", centre}, {"inputCount", 5.0}, {"inputAngle", 0.8}},
         [&](auto& p) { return imfref::kaleidoscopePlace(p, c, 0.8, 5); }},
        {"CITriangleTile", {}, [&](auto& p) { return imfref::triangleTilePlace(p, defaultCentre, 0, 100); }},
        {"CITriangleTile", {{"inputCenter", centre}, {"inputWidth", 23.0}},
         [&](auto& p) { return imfref::triangleTilePlace(p, c, 0, 23); }},
        {"CITriangleTile", {{"inputCenter", centre}, {"inputWidth", 17.0}, {"inputAngle", -0.6}},
         [&](auto& p) { return imfref::triangleTilePlace(p, c, -0.6, 17); }},
        // Width 0: S at the centre everywhere.
        {"CITriangleTile", {{"inputCenter", centre}, {"inputWidth", 0.0}}, [&](auto&) { return c; }},
        {"CIOpTile", {}, [&](auto& p) { return imfref::opTilePlace(p, defaultCentre, 2.8, 0, 65); },
         [&](auto& p) { return imfref::opTileEdgeDistance(p, defaultCentre, 0, 65) < 1e-3; }},
        {"CIOpTile", {{"inputCenter", centre}, {"inputWidth", 13.0}, {"inputScale", 1.7}, {"inputAngle", 0.5}},
         [&](auto& p) { return imfref::opTilePlace(p, c, 1.7, 0.5, 13); },
         [&](auto& p) { return imfref::opTileEdgeDistance(p, c, 0.5, 13) < 1e-3; }},
        {"CIOpTile", {{"inputCenter", centre}, {"inputWidth", 0.0}}, [&](auto&) { return c; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " with " + std::to_string(k.values.size()) + " values set");
        const std::optional<imf::Image> output = filterOutput(k.name, k.values, input);
        ASSERT_TRUE(output);
        EXPECT_TRUE(output->extent().isInfinite());
        // Beyond the input too.
        const QImage actual = render(output->transformed(imf::Transform::translation(16, 16)), 96, 96);
        ASSERT_FALSE(actual.isNull());
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x) {
                // Undoes the move by 16: pixel 0 of the window is the point -15.5 of the output,
                // and pixel 95 is 79.5. The window thus covers the 64 pixels of the input and 16
                // on every side.
                const imfref::Place p{x - 16 + 0.5, y - 16 + 0.5};
                // An empty function counts as false, so rows without one compare the full window.
                if (k.skip && k.skip(p))
                    continue;
                ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(actual, x, y),
                                                 imfpixels::toBytes(grid.at(k.place(p))), 2))
                    << "at " << p[0] << ", " << p[1];
            }
    }
}
