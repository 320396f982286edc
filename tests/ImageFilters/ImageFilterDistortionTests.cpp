// The distortions against their references, on a grid fixture: each pixel reads the input at
// the place the reference computes.
#include "CatalogueGridFixture.h"
#include "ImageFiltersTestSupport.h"

#include "ImageFilters/reference/DistortionEffects.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace imftest;

namespace {

using PlaceFunction = std::function<std::optional<imfref::Place>(const imfref::Place&)>;

// Packs a centre in the form the filters take as a value; the references take a Place instead.
imf::Vector distortionCentre(double x, double y)
{
    return imf::Vector{{x, y}};
}

} // namespace

// For each case the reference maps the centre of an output pixel to a place in the input, the grid
// is sampled there, and the colour is compared with what the filter rendered.
TEST_F(ImageFilterTest, DistortionsMatchTheirReferences)
{
    const gpu::TexturePtr input = makeTexture(kGridSize, kGridSize, catalogueGridPixel);
    // The reference's copy of the picture in the texture above. The two must agree, or every case
    // fails whatever the filters do.
    const imfref::SampledImage grid = catalogueGrid();
    // Level with a column of pixel centres but a quarter pixel off the rows: pixel (30, 33) has
    // its centre at (30.5, 33.5), at a distance of 0.25. An exchange of x and y would therefore
    // show.
    const imfref::Place c{30.5, 33.25};
    const imf::Vector centre = distortionCentre(c[0], c[1]);
    // Used by the cases that set no values; their references also spell out the default radius,
    // angle or scale, so these cases check the filters' defaults as well as the mapping.
    const imfref::Place defaultCentre{150, 150};
    const struct {
        const char* name;
        // The inputs set besides the image. An empty list means all defaults, and a list that is
        // not empty must include inputCenter, because the loop below takes the centre from that.
        std::vector<std::pair<QString, imf::Value>> values;
        // Where an output pixel reads the input; an empty result means that it reads nothing, as
        // within the hole. Twirl and vortex share one function and differ in its last argument, 1
        // or 2.
        PlaceFunction place;
        // Zero, for the cases that leave it out, turns the skipping off.
        double radius = 0; // pixels this near the radius are skipped (the hole's edge)
    } cases[] = {
        {"CITwirlDistortion", {}, [&](auto& p) { return imfref::twirlPlace(p, defaultCentre, 300, 3.14159, 1); }},
        {"CITwirlDistortion", {{"inputCenter", centre}, {"inputRadius", 20.0}, {"inputAngle", 2.0}},
         [&](auto& p) { return imfref::twirlPlace(p, c, 20, 2, 1); }},
        {"CITwirlDistortion", {{"inputCenter", centre}, {"inputRadius", 26.0}, {"inputAngle", -5.0}},
         [&](auto& p) { return imfref::twirlPlace(p, c, 26, -5, 1); }},
        {"CIVortexDistortion", {}, [&](auto& p) { return imfref::twirlPlace(p, defaultCentre, 300, 56.5487, 2); }},
        {"CIVortexDistortion", {{"inputCenter", centre}, {"inputRadius", 22.0}, {"inputAngle", 9.0}},
         [&](auto& p) { return imfref::twirlPlace(p, c, 22, 9, 2); }},
        {"CIPinchDistortion", {}, [&](auto& p) { return imfref::pinchPlace(p, defaultCentre, 300, 0.5); }},
        {"CIPinchDistortion", {{"inputCenter", centre}, {"inputRadius", 24.0}, {"inputScale", 1.5}},
         [&](auto& p) { return imfref::pinchPlace(p, c, 24, 1.5); }},
        {"CIBumpDistortion", {}, [&](auto& p) { return imfref::bumpPlace(p, defaultCentre, 300, 0.5); }},
        {"CIBumpDistortion", {{"inputCenter", centre}, {"inputRadius", 25.0}, {"inputScale", 0.8}},
         [&](auto& p) { return imfref::bumpPlace(p, c, 25, 0.8); }},
        // A negative scale pinches.
        {"CIBumpDistortion", {{"inputCenter", centre}, {"inputRadius", 25.0}, {"inputScale", -0.6}},
         [&](auto& p) { return imfref::bumpPlace(p, c, 25, -0.6); }},
        {"CIHoleDistortion", {}, [&](auto& p) { return imfref::holePlace(p, defaultCentre, 150); }, 150},
        {"CIHoleDistortion", {{"inputCenter", centre}, {"inputRadius", 12.0}},
         [&](auto& p) { return imfref::holePlace(p, c, 12); }, 12},
        {"CICircleSplashDistortion", {}, [&](auto& p) { return imfref::circleSplashPlace(p, defaultCentre, 150); }},
        {"CICircleSplashDistortion", {{"inputCenter", centre}, {"inputRadius", 14.0}},
         [&](auto& p) { return imfref::circleSplashPlace(p, c, 14); }},
        {"CITorusLensDistortion", {}, [&](auto& p) { return imfref::torusLensPlace(p, defaultCentre, 160, 80, 1.7); }},
        {"CITorusLensDistortion",
         {{"inputCenter", centre}, {"inputRadius", 18.0}, {"inputWidth", 16.0}, {"inputRefraction", 2.4}},
         [&](auto& p) { return imfref::torusLensPlace(p, c, 18, 16, 2.4); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " with " + std::to_string(k.values.size()) + " values set");
        const std::optional<imf::Image> output = filterOutput(k.name, k.values, input);
        ASSERT_TRUE(output);
        const QImage actual = render(*output, kGridSize, kGridSize);
        ASSERT_FALSE(actual.isNull());
        // Every case with values sets its centre to c, so an empty list is enough to tell which
        // centre the edge is measured from.
        const imfref::Place at = k.values.empty() ? defaultCentre : c;
        for (int y = 0; y < kGridSize; ++y) {
            for (int x = 0; x < kGridSize; ++x) {
                // Pixels are sampled at their centres, so pixel (0, 0) stands for the place (0.5,
                // 0.5).
                const imfref::Place p{x + 0.5, y + 0.5};
                // On the hole's edge a rounding error decides between clear and coloured, which no
                // tolerance on the colour could absorb. The band is narrow: at radius 12 a
                // distance of 11.9995 is skipped and one of 11.99 is compared.
                if (k.radius > 0 && std::abs(std::hypot(p[0] - at[0], p[1] - at[1]) - k.radius) < 1e-3)
                    continue;
                // Fatal, so a wrong mapping reports its first pixel and not one failure for each
                // pixel of the grid.
                ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(actual, x, y),
                                                 imfpixels::toBytes(grid.at(k.place(p))), 2))
                    << "at " << x << ", " << y;
            }
        }
    }
}

// Each case sets one value at which its distortion becomes the identity, then the output is
// compared with the fixture's own pixels, without a reference in between.
TEST_F(ImageFilterTest, DistortionsThatDoNothingGiveTheInputBack)
{
    const gpu::TexturePtr input = makeTexture(kGridSize, kGridSize, catalogueGridPixel);
    // The exact centre of pixel (29, 35), whose distance is therefore 0: the place where a mapping
    // that divides by the distance would break down.
    const imf::Vector centre = distortionCentre(29.5, 35.5);
    const struct {
        const char* name;
        // The value that switches the effect off comes first. The loop reads the front entry for
        // its trace and to see whether the radius is already set, so no list may be empty.
        std::vector<std::pair<QString, imf::Value>> values;
    } cases[] = {
        {"CITwirlDistortion", {{"inputAngle", 0.0}}},
        {"CIVortexDistortion", {{"inputAngle", 0.0}}},
        {"CIPinchDistortion", {{"inputScale", 0.0}}},
        {"CIBumpDistortion", {{"inputScale", 0.0}}},
        {"CITorusLensDistortion", {{"inputRefraction", 1.0}}},
        // A ring of no width bends nothing.
        {"CITorusLensDistortion", {{"inputWidth", 0.0}}},
        // Radius 0: nothing lies within it.
        {"CITwirlDistortion", {{"inputRadius", 0.0}}},
        {"CICircleSplashDistortion", {{"inputRadius", 100.0}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + k.values.front().first.toStdString());
        // A copy, as the table is const and the shared inputs are added to it.
        auto values = k.values;
        values.emplace_back(QStringLiteral("inputImage"), imf::Image::fromTexture(input));
        values.emplace_back(QStringLiteral("inputCenter"), centre);
        // Brings the effect's reach down to the grid around the chosen centre. Two kinds of case
        // keep their own radius: the one that tests radius 0, and the splash, which leaves the
        // inside of its circle alone and so needs a circle wide enough to hold the whole grid; at
        // 24 the corners would streak.
        if (std::string(k.name) != "CICircleSplashDistortion" && k.values.front().first != "inputRadius")
            values.emplace_back(QStringLiteral("inputRadius"), 24.0);
        const auto filter = makeFilter(QString::fromLatin1(k.name), values);
        ASSERT_TRUE(filter);
        const QImage actual = render(*filter->outputImage(), kGridSize, kGridSize);
        ASSERT_FALSE(actual.isNull());
        // A tolerance of 1, tighter than the 2 allowed against the references, since each pixel
        // should simply read itself.
        for (int y = 0; y < kGridSize; ++y)
            for (int x = 0; x < kGridSize; ++x)
                ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(actual, x, y), catalogueGridPixel(x, y), 1))
                    << "at " << x << ", " << y;
    }
}

// Distortions that bend the input keep its extent; the splash is the exception and is checked
// apart, along with the colour of one streak and the clear inside of a hole.
TEST_F(ImageFilterTest, DistortionExtentsAndTheHole)
{
    const gpu::TexturePtr input = makeTexture(kGridSize, kGridSize, catalogueGridPixel);
    const imf::Image image = imf::Image::fromTexture(input);
    for (const char* name : {"CITwirlDistortion", "CIVortexDistortion", "CIPinchDistortion", "CIBumpDistortion",
                             "CIHoleDistortion", "CITorusLensDistortion"}) {
        const auto filter = makeFilter(QString::fromLatin1(name), {{"inputImage", image}});
        EXPECT_EQ(filter->outputImage()->extent(), image.extent()) << name;
    }
    // The splash streaks beyond the input without end.
    const auto splash = makeFilter(QStringLiteral("CICircleSplashDistortion"),
                                   {{"inputImage", image}, {"inputCenter", distortionCentre(32, 32)}, {"inputRadius", 10.0}});
    // Has to be infinite, as a place outside the circle reads from its edge however far away it
    // is.
    EXPECT_TRUE(splash->outputImage()->extent().isInfinite());
    // Moved by (64, 64) so that the render, which starts at the origin, also shows what lies left
    // of and above the input: canvas pixel (0, 0) is the splash's (-64, -64).
    const QImage streaks = render(splash->outputImage()->transformed(imf::Transform::translation(64, 64)), 192, 192);
    // Far out on the ray from the centre through the right edge of the circle: the edge's colour.
    const imfref::SampledImage grid = catalogueGrid();
    // Canvas pixel (184, 95) is the splash's (120, 31), centred at (120.5, 31.5). That lies 88.5
    // from the centre (32, 32), far outside the radius of 10, so it reads the input near (42,
    // 31.94).
    EXPECT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(streaks, 64 + 120, 64 + 31),
                                     imfpixels::toBytes(grid.at(imfref::circleSplashPlace({120.5, 31.5}, {32, 32}, 10))), 2));

    // The hole: transparent within the radius, the input pushed outward around it.
    const auto hole = makeFilter(QStringLiteral("CIHoleDistortion"),
                                 {{"inputImage", image}, {"inputCenter", distortionCentre(32, 32)}, {"inputRadius", 9.0}});
    const QImage holed = render(*hole->outputImage(), kGridSize, kGridSize);
    // Stops at 8.9, a tenth of a pixel short of the radius, to stay off the edge. Pixel (40, 32)
    // at a distance of about 8.51 is checked, and (41, 32) at about 9.51 is not. The pixels
    // outside are left to the reference test.
    for (int y = 0; y < kGridSize; ++y)
        for (int x = 0; x < kGridSize; ++x)
            if (std::hypot(x + 0.5 - 32, y + 0.5 - 32) < 8.9) {
                // The parentheses around RGBA keep the commas within its braces from splitting the
                // macro's arguments.
                EXPECT_EQ(tkgputest::storedPixel(holed, x, y), (RGBA{0, 0, 0, 0})) << x << ", " << y;
            }
}
