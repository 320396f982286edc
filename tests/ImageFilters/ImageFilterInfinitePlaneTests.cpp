// Kernel-language filters over an infinite input (a generator): each stage renders its input
// where it reads it, so that a plane of one colour gives the filter's colour of it up to the
// render's edges, however the stage's area lies in the render.
#include "ImageFiltersTestSupport.h"

#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <gtest/gtest.h>

#include <chrono>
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

// Where a stage would read farther than any texture reaches, the render fails with the library's
// error, at once; where it reads one far place, it renders.
TEST_F(ImageFilterTest, KernelStagesThatReadTooFarFailWithTheLibrarysError)
{
    const imf::Image plane = makeFilter(QStringLiteral("CIConstantColorGenerator"),
                                        {{"inputColor", imf::Color{0.8, 0.4, 0.2, 1.0}}})
                                 ->outputImage()
                                 .value();
    const struct {
        const char* name;
        std::pair<QString, imf::Value> value;
        bool renders;
    } cases[] = {
        {"CICrystallize", {"inputRadius", 1e300}, false},
        {"CIOpTile", {"inputScale", 1e30}, false},
        {"CIZoomBlur", {"inputCenter", imf::Vector{{1e300, -1e300}}}, false},
        {"CIMotionBlur", {"inputRadius", 1e15}, false},
        // One square's centre, however far.
        {"CIPixellate", {"inputScale", 1e12}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const std::optional<imf::Image> output =
            makeFilter(QString::fromLatin1(c.name), {{"inputImage", plane}, c.value})->outputImage();
        ASSERT_TRUE(output);
        gpu::TextureDescriptor descriptor =
            gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, 16, 16, false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        std::string error;
        EXPECT_EQ(renderInto(*output, device->newTexture(descriptor).value(), imf::Rect::make(0, 0, 16, 16), &error),
                  c.renders)
            << error;
        if (!c.renders) {
            EXPECT_NE(error.find("exceeds the device's textures"), std::string::npos) << error;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}
