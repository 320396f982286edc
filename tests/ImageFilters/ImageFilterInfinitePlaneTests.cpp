// Kernel-language filters over an infinite input (a generator): each stage renders its input
// where it reads it, so that a plane of one colour gives the filter's colour of it up to the
// render's edges, however the stage's area lies in the render.
#include "ImageFiltersTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace imftest;

TEST_F(ImageFilterTest, KernelStagesOverAnInfinitePlaneKeepItsColourToTheRendersEdges)
{
    const imf::Image plane = makeFilter(QStringLiteral("CIConstantColorGenerator"),
                                        {{"inputColor", imf::Color{0.8, 0.4, 0.2, 1.0}}})
                                 ->outputImage()
                                 .value();
    ASSERT_TRUE(plane.extent().isInfinite());
    constexpr int kSize = 512;
    const QImage reference = render(plane, 1, 1);
    ASSERT_FALSE(reference.isNull());
    const RGBA colour = tkgputest::storedPixel(reference, 0, 0);

    const struct {
        const char* name;
        std::vector<std::pair<QString, imf::Value>> values;
        std::optional<RGBA> expected; // the plane's colour unless given
    } cases[] = {
        {"CIMotionBlur", {}, {}},
        {"CIMotionBlur", {{"inputRadius", 35.0}, {"inputAngle", 2.2}}, {}},
        {"CIZoomBlur", {}, {}},
        {"CIMedianFilter", {}, {}},
        {"CINoiseReduction", {}, {}},
        {"CIPixellate", {{"inputScale", 40.0}}, {}},
        {"CICrystallize", {}, {}},
        // The Sobel of a constant is 0; the comic effect posterizes it to thirds.
        {"CIEdges", {}, RGBA{0, 0, 0, 255}},
        {"CIComicEffect", {}, RGBA{170, 85, 85, 255}},
        {"CILineOverlay", {}, RGBA{0, 0, 0, 0}},
        {"CIKaleidoscope", {}, {}},
        {"CIOpTile", {}, {}},
        {"CITriangleTile", {}, {}},
        // The twirled square cut by the render; then small enough that the pass splits around it.
        {"CITwirlDistortion", {}, {}},
        {"CITwirlDistortion", {{"inputCenter", imf::Vector{{20, 30}}}, {"inputRadius", 100.0}}, {}},
        {"CIVortexDistortion", {}, {}},
        {"CIBumpDistortion", {}, {}},
        {"CIBumpDistortion", {{"inputScale", -0.8}}, {}},
        {"CIPinchDistortion", {}, {}},
        {"CICircleSplashDistortion", {}, {}},
        // Its hole beyond the render.
        {"CIHoleDistortion", {{"inputCenter", imf::Vector{{-400, 250}}}}, {}},
        {"CITorusLensDistortion", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.values.size()) + " values set");
        std::vector<std::pair<QString, imf::Value>> values = c.values;
        values.emplace_back(QStringLiteral("inputImage"), plane);
        const std::optional<imf::Image> output = makeFilter(QString::fromLatin1(c.name), values)->outputImage();
        ASSERT_TRUE(output);
        const QImage pixels = render(*output, kSize, kSize);
        ASSERT_FALSE(pixels.isNull());
        const RGBA expected = c.expected.value_or(colour);
        int wrong = 0;
        std::string first;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (!tkgputest::nearPixel(tkgputest::storedPixel(pixels, x, y), expected, 1) && wrong++ == 0)
                    first = std::to_string(x) + ", " + std::to_string(y) + ": " +
                            tkgputest::nearPixel(tkgputest::storedPixel(pixels, x, y), expected, 1).message();
        EXPECT_EQ(wrong, 0) << "first at " << first;
    }
}
