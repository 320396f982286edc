// The blurs against their references: every pixel of the grown extent on a dot, an edge and
// noise; the sums that means keep; large radii; radii that no device can hold.
#include "NeighbourhoodFilterSupport.h"

#include "ImageFilters/reference/Blurs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace imftest;

namespace {

using BlurReference = std::function<imfref::Pixel(const imfref::Picture&, int64_t x, int64_t y)>;

// One filter with the inputs to set on it. Inputs left out keep the filter's defaults, while the
// reference is given its numbers outright, so a row with no values also pins those defaults: 10
// for the box, 8 for the disc, 20 and angle 0 for the motion blur.
struct BlurCase {
    const char* name;
    std::vector<std::pair<QString, imf::Value>> values;
    BlurReference reference;
    imf::Rect extent; // of the output, for the 12 x 12 fixtures
};

// Grows the fixture's square by dx on the left and right and dy on the other two sides: 10 and 10
// give -10 to 22 both ways.
imf::Rect blurFixtureGrown(double dx, double dy)
{
    return {-dx, -dy, kNeighbourhoodFixtureSize + dx, kNeighbourhoodFixtureSize + dy};
}

} // namespace

TEST_F(NeighbourhoodFilterTest, BlursMatchTheirReferences)
{
    // In radians, and shared by the filter's input, the reference and the expected extent, so the
    // three cannot drift apart.
    const double angle = 0.7;
    // The expected extents show how each reach is rounded: a box of 2.7 grows by 2, a disc of 3.5
    // by 4, and a motion blur by the unrounded components of its direction, 6 * cos 0.7 = 4.589
    // and 6 * sin 0.7 = 3.865. Zoom, median and noise reduction keep the input's extent. The noise
    // reduction reference is worked out afresh for each pixel asked for, which only small fixtures
    // make affordable.
    const BlurCase cases[] = {
        {"CIBoxBlur", {}, [](auto& S, auto x, auto y) { return imfref::boxBlur(S, x, y, 10); }, blurFixtureGrown(10, 10)},
        {"CIBoxBlur", {{"inputRadius", 2.7}}, [](auto& S, auto x, auto y) { return imfref::boxBlur(S, x, y, 2.7); },
         blurFixtureGrown(2, 2)},
        {"CIDiscBlur", {}, [](auto& S, auto x, auto y) { return imfref::discBlur(S, x, y, 8); }, blurFixtureGrown(8, 8)},
        {"CIDiscBlur", {{"inputRadius", 3.5}}, [](auto& S, auto x, auto y) { return imfref::discBlur(S, x, y, 3.5); },
         blurFixtureGrown(4, 4)},
        {"CIMotionBlur", {}, [](auto& S, auto x, auto y) { return imfref::motionBlur(S, x, y, 20, 0); },
         blurFixtureGrown(20, 0)},
        {"CIMotionBlur", {{"inputRadius", 6.0}, {"inputAngle", angle}},
         [=](auto& S, auto x, auto y) { return imfref::motionBlur(S, x, y, 6, angle); },
         blurFixtureGrown(6 * std::cos(angle), 6 * std::sin(angle))},
        {"CIZoomBlur", {}, [](auto& S, auto x, auto y) { return imfref::zoomBlur(S, x, y, 150, 150, 20); },
         blurFixtureGrown(0, 0)},
        {"CIZoomBlur", {{"inputCenter", imf::Vector{{5, 7}}}, {"inputAmount", 60.0}},
         [](auto& S, auto x, auto y) { return imfref::zoomBlur(S, x, y, 5, 7, 60); }, blurFixtureGrown(0, 0)},
        // A negative amount smears away from the centre.
        {"CIZoomBlur", {{"inputCenter", imf::Vector{{5, 7}}}, {"inputAmount", -40.0}},
         [](auto& S, auto x, auto y) { return imfref::zoomBlur(S, x, y, 5, 7, -40); }, blurFixtureGrown(0, 0)},
        {"CIMedianFilter", {}, [](auto& S, auto x, auto y) { return imfref::medianFilter(S, x, y); },
         blurFixtureGrown(0, 0)},
        {"CINoiseReduction", {},
         [](auto& S, auto x, auto y) { return imfref::noiseReduction(S, 0.02, 0.4).at(x, y); }, blurFixtureGrown(0, 0)},
        {"CINoiseReduction", {{"inputNoiseLevel", 0.3}, {"inputSharpness", 1.5}},
         [](auto& S, auto x, auto y) { return imfref::noiseReduction(S, 0.3, 1.5).at(x, y); }, blurFixtureGrown(0, 0)},
    };
    for (const NeighbourhoodFixture fixture : kNeighbourhoodFixtures) {
        const gpu::TexturePtr input = fixtureTexture(fixture);
        // The texture the filter reads and the picture the reference reads come from the same
        // fixture, so a difference in the output belongs to the filter.
        const imfref::Picture picture = neighbourhoodPicture(fixture);
        for (const BlurCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.values.size()) + " values set on the " +
                         neighbourhoodFixtureName(fixture));
            const std::optional<imf::Image> output = outputOf(c.name, c.values, input);
            ASSERT_TRUE(output);
            const imf::Rect extent = output->extent();
            // A small tolerance, because the motion blur's extent comes from sines and cosines.
            EXPECT_NEAR(extent.x0, c.extent.x0, 1e-9);
            EXPECT_NEAR(extent.y0, c.extent.y0, 1e-9);
            EXPECT_NEAR(extent.x1, c.extent.x1, 1e-9);
            EXPECT_NEAR(extent.y1, c.extent.y1, 1e-9);
            // The extent and a pixel beyond it, transparent.
            const imf::Region region = imf::Region::covering(extent.grown(1));
            EXPECT_TRUE(matchesReference(*output, region, [&](int64_t x, int64_t y) {
                // A pixel belongs to the extent when its centre does. For a left edge at -4.589,
                // pixel -5 has its centre at -4.5 and is inside; for the right edge at 16.589,
                // pixel 17 has its centre at 17.5 and must be transparent, whatever the reference
                // would give there.
                const bool inside = double(x) + 0.5 > extent.x0 && double(x) + 0.5 < extent.x1 &&
                                    double(y) + 0.5 > extent.y0 && double(y) + 0.5 < extent.y1;
                return inside ? c.reference(picture, x, y) : imfref::Pixel{0, 0, 0, 0};
            }));
        }
    }
}

// A mean only spreads what it reads, so the total of each component over the whole output must
// equal that of the input. This catches weights that do not add up to one without needing a
// reference.
TEST_F(NeighbourhoodFilterTest, MeansKeepAnOpaqueInteriorsSum)
{
    // A 10 x 10 opaque square in the middle of 40 x 40 transparent pixels.
    constexpr int size = 40;
    // Columns and rows 15 to 24 are opaque, 100 pixels in all, with 15 transparent pixels on every
    // side.
    const auto pixel = [](int x, int y) {
        return x >= 15 && x < 25 && y >= 15 && y < 25 ? RGBA{200, 120, 60, 255} : RGBA{0, 0, 0, 0};
    };
    const gpu::TexturePtr input = makeTexture(size, size, pixel);
    const struct {
        const char* name;
        std::vector<std::pair<QString, imf::Value>> values;
    } cases[] = {
        {"CIBoxBlur", {{"inputRadius", 8.0}}},
        {"CIDiscBlur", {{"inputRadius", 9.5}}},
        {"CIMotionBlur", {{"inputRadius", 12.0}, {"inputAngle", 2.1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto output = outputOf(c.name, c.values, input);
        ASSERT_TRUE(output);
        // The sum has to cover the grown extent: colour spread past the input's edges would
        // otherwise be missing from the totals.
        const imf::Region region = imf::Region::covering(output->extent());
        const QImage actual = renderRegion(*output, region);
        ASSERT_FALSE(actual.isNull());
        double sums[4] = {0, 0, 0, 0};
        for (int y = 0; y < actual.height(); ++y)
            for (int x = 0; x < actual.width(); ++x) {
                const RGBA p = tkgputest::storedPixel(actual, x, y);
                for (size_t k = 0; k < 4; ++k)
                    sums[k] += p[k];
            }
        // The square's pixel count times each byte: 20,000 for red and 25,500 for alpha. One
        // percent, 200 for red, leaves room for each output pixel being rounded to a byte.
        const double expected[4] = {100 * 200.0, 100 * 120.0, 100 * 60.0, 100 * 255.0};
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(sums[k], expected[k], expected[k] * 0.01) << "component " << k;
    }
}

TEST_F(NeighbourhoodFilterTest, DiscBlurOfALargeRadiusMatchesItsReference)
{
    constexpr int size = 256;
    // Opaque blocks of 32 x 48 on a half-transparent ground give hard edges in colour and in
    // alpha. Over the ground the colours stay at or below its alpha of 128, as premultiplied bytes
    // must.
    const auto pixel = [](int x, int y) {
        const bool block = (x / 32 + y / 48) % 3 == 0;
        return block ? RGBA{255, (x * 3) % 256, (y * 5) % 256, 255} : RGBA{0, (x + y) % 128, 40, 128};
    };
    const gpu::TexturePtr input = makeTexture(size, size, pixel);
    // Built from the same function as the texture, so both sides start from identical bytes.
    const imfref::Picture picture = imfref::Picture::make(size, size, [&](int x, int y) {
        const RGBA p = pixel(x, y);
        return imfref::fromBytes(p[0], p[1], p[2], p[3]);
    });
    const auto output =
        makeFilter(QStringLiteral("CIDiscBlur"), {{"inputImage", imf::Image::fromTexture(input)}, {"inputRadius", 64.0}})
            ->outputImage();
    ASSERT_TRUE(output);
    // Exact, as a whole radius grows the extent by whole pixels: -64 to 320.
    EXPECT_EQ(output->extent(), (imf::Rect{-64, -64, size + 64, size + 64}));
    // A region takes a corner and a size where the rectangle above takes two corners, hence 256 +
    // 128 = 384 for its width and height.
    const imf::Region region{-64, -64, size + 128, size + 128};
    const QImage actual = renderRegion(*output, region);
    ASSERT_FALSE(actual.isNull());
    // Every 9th pixel each way: the reference sums the whole disc.
    for (int y = 0; y < region.height; y += 9)
        for (int x = 0; x < region.width; x += 9) {
            // The image's pixels count from 0 and the picture's from the input's corner, so image
            // pixel 0 is picture pixel -64. Each of the 43 * 43 samples sums some 12,900 pixels,
            // the area of a disc of radius 64.
            const RGBA expected = neighbourhoodBytes(imfref::discBlur(picture, region.x + x, region.y + y, 64));
            // Stops at the first pixel that is off; a wrong kernel would otherwise report hundreds
            // of them.
            ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(actual, x, y), expected, 2))
                << "at " << region.x + x << ", " << region.y + y;
        }
}

// Asking a filter for its output must still work with such a radius; the refusal belongs to the
// render, which has to leave the command buffer without any passes.
TEST_F(NeighbourhoodFilterTest, BlurRadiiBeyondTheDeviceFailWithoutEncoding)
{
    const gpu::TexturePtr input = fixtureTexture(NeighbourhoodFixture::Edge);
    const imf::Image image = imf::Image::fromTexture(input);
    // The radius alone is larger than the widest texture, so the grown extent is too, whatever the
    // size of the input.
    const double huge = double(device->maxTextureDimension2D()) + 10;
    for (const char* name : {"CIBoxBlur", "CIDiscBlur", "CIMotionBlur"}) {
        SCOPED_TRACE(name);
        const auto output = makeFilter(QString::fromLatin1(name), {{"inputImage", image}, {"inputRadius", huge}})
                                ->outputImage();
        ASSERT_TRUE(output);
        // Width is the side to look at: the motion blur's default angle of 0 grows the extent in x
        // only.
        EXPECT_GT(output->extent().width(), double(device->maxTextureDimension2D()));
        // The whole extent: the library's error for bounds beyond the device.
        gpu::TextureDescriptor descriptor =
            gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, 4, 4, false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        const gpu::TexturePtr target = device->newTexture(descriptor).value();
        std::string error;
        const gpu::CommandBufferPtr commandBuffer = device->newCommandQueue()->commandBuffer();
        // The bounds asked for are the whole extent, not the 4 x 4 of the target, so they are what
        // has to be refused.
        EXPECT_FALSE(context->render(*output, target, commandBuffer, output->extent(), &error));
        EXPECT_NE(error.find("exceed"), std::string::npos) << error;
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        // Read after the refused render, this shows that it encoded nothing into the buffer just
        // committed.
        EXPECT_EQ(context->counters().lastRenderPasses, 0u);
    }
    // A reach that no texture holds is refused even for a small region.
    const auto box = makeFilter(QStringLiteral("CIBoxBlur"), {{"inputImage", image}, {"inputRadius", 1e6}})->outputImage();
    ASSERT_TRUE(box);
    std::string error;
    // Only 4 x 4 pixels are wanted, but each depends on input up to a million pixels away, so the
    // size of the region cannot be the reason for the refusal.
    EXPECT_TRUE(renderRegion(*box, {0, 0, 4, 4}, &error).isNull());
    EXPECT_NE(error.find("exceeds the device's textures"), std::string::npos) << error;
}

// Every filter built on the Gaussian: a radius whose reach no texture holds is refused as the
// render is planned, before any texture is made and without tabulating the reach.
TEST_F(NeighbourhoodFilterTest, GaussianRadiiBeyondTheDeviceAreRefusedAtOnce)
{
    // One image serves as the input of every filter, and also as the target and mask of the
    // transition.
    const imf::Image image = imf::Image::fromTexture(fixtureTexture(NeighbourhoodFixture::Noise));
    // The key of the radius differs between filters, and the transition has further inputs to set,
    // so each row carries its own.
    const struct {
        const char* name;
        const char* radiusKey;
        std::vector<std::pair<QString, imf::Value>> more;
    } filters[] = {
        {"CIGaussianBlur", "inputRadius", {}},
        {"CIBloom", "inputRadius", {}},
        {"CIGloom", "inputRadius", {}},
        {"CIUnsharpMask", "inputRadius", {}},
        {"CISharpenLuminance", "inputRadius", {}},
        {"CIEdgeWork", "inputRadius", {}},
        {"CIHighlightShadowAdjust", "inputRadius", {}},
        {"CIDisintegrateWithMaskTransition", "inputShadowRadius",
         {{"inputTargetImage", image}, {"inputMaskImage", image}, {"inputTime", 0.5}}},
    };
    for (const auto& f : filters)
        for (const double radius : {1e7, 1e9}) {
            SCOPED_TRACE(std::string(f.name) + " of radius " + std::to_string(radius));
            // Started before the filter is made, so the time limit covers building its output as
            // well as the refused render.
            const auto start = std::chrono::steady_clock::now();
            // A copy, because the row is used again for the second radius.
            std::vector<std::pair<QString, imf::Value>> values = f.more;
            values.emplace_back(QStringLiteral("inputImage"), image);
            values.emplace_back(QString::fromLatin1(f.radiusKey), radius);
            const auto output = makeFilter(QString::fromLatin1(f.name), values)->outputImage();
            ASSERT_TRUE(output);
            // Taken just before the render, as earlier tests or iterations may have raised the
            // counter; only its staying the same shows that no texture was made for this one.
            const uint64_t intermediates = context->counters().intermediates;
            std::string error;
            EXPECT_TRUE(renderRegion(*output, {0, 0, 4, 4}, &error).isNull());
            EXPECT_NE(error.find("exceeds the device's textures"), std::string::npos) << error;
            EXPECT_EQ(context->counters().intermediates, intermediates);
            // Sigma 1e7 took seconds and 1e9 threw while the reach was tabulated.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        }
}

// Besides plain zeros, the box of 0.5 and the disc of 0.9 have positive radii below one pixel;
// they too must neither grow the extent nor change a pixel.
TEST_F(NeighbourhoodFilterTest, BlursOfNoRadiusGiveTheInput)
{
    const gpu::TexturePtr input = fixtureTexture(NeighbourhoodFixture::Noise);
    const imf::Image image = imf::Image::fromTexture(input);
    const imfref::Picture picture = neighbourhoodPicture(NeighbourhoodFixture::Noise);
    const struct {
        const char* name;
        const char* key;
        double value;
    } cases[] = {
        {"CIBoxBlur", "inputRadius", 0.5}, {"CIDiscBlur", "inputRadius", 0.0}, {"CIDiscBlur", "inputRadius", 0.9},
        {"CIMotionBlur", "inputRadius", 0.0}, {"CIZoomBlur", "inputAmount", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        const auto output =
            makeFilter(QString::fromLatin1(c.name), {{"inputImage", image}, {QString::fromLatin1(c.key), c.value}})
                ->outputImage();
        ASSERT_TRUE(output);
        // Compared exactly with the input's own extent, without the tolerance used for the other
        // blurs.
        EXPECT_EQ(output->extent(), image.extent());
        // The region is the whole 12 x 12 fixture, and the expected pixel is simply the input's at
        // the same place.
        EXPECT_TRUE(matchesReference(*output, {0, 0, 12, 12}, [&](int64_t x, int64_t y) { return picture.at(x, y); }, 0));
    }
}
