// The generators and gradients against their references in reference/, sampled about their
// centres, across their cell lines and a million pixels away.
#include "ImageFiltersTestSupport.h"
#include "ImageFilterCataloguePixels.h"

#include "ImageFilters/reference/Generators.h"

#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace imftest;

namespace {

// Carries the components over without multiplying by alpha, so the references receive straight
// colours, just as the filters do.
imfref::Pixel generatorStraight(const imf::Color& c)
{
    return {c.red, c.green, c.blue, c.alpha};
}

// Builds the value for centres and gradient points; the references take the same numbers as a
// Point.
imf::Vector generatorVector(double x, double y)
{
    return imf::Vector{{x, y}};
}

// Windows of 8 x 8 pixels sampled: about the default centre (150, 150), across the default
// checkerboard's lines at x = 230 and y = 70, at the origin and a million pixels away.
constexpr double kGeneratorWindows[][2] = {{146, 146}, {226, 146}, {146, 66}, {0, 0}, {1e6, 1e6 + 40}, {-1e6 - 8, 3}};

using GeneratorReference = std::function<imfref::Pixel(imfref::Point)>;

// Generators have no edges, so a single render from the origin would miss most of what matters.
// The helpers render small windows anywhere in the plane and compare each with a reference
// evaluated at the same places.
class ImageFilterGeneratorTest : public ImageFilterTest {
protected:
    // The image's pixels of the 8 x 8 window at (x0, y0).
    QImage renderWindow(const imf::Image& image, double x0, double y0)
    {
        // One texel for each pixel of the window, so nothing is scaled between the image and the
        // bytes read back.
        gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, 8, 8, false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        const gpu::TexturePtr target = device->newTexture(descriptor).value();
        std::string error;
        // The window is given as a rectangle in the image's own coordinates, so the image is not
        // moved and the generator itself has to cope with places a million pixels out.
        if (!renderInto(image, target, imf::Rect::make(x0, y0, 8, 8), &error)) {
            // ADD_FAILURE rather than a fatal assertion, because those return without a value and
            // cannot be used in a function that returns a QImage. The null image tells the caller
            // to stop.
            ADD_FAILURE() << "render failed: " << error;
            return {};
        }
        return readBack(target);
    }

    // The assertions leave only this helper, not the test that calls it: after a mismatch the
    // remaining windows are dropped, but the test's loop goes on to its next case.
    void expectWindowsMatch(const imf::Image& image, const GeneratorReference& reference)
    {
        for (const auto& window : kGeneratorWindows) {
            SCOPED_TRACE("window at " + std::to_string(window[0]) + ", " + std::to_string(window[1]));
            const QImage actual = renderWindow(image, window[0], window[1]);
            ASSERT_FALSE(actual.isNull());
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    // The pixel's centre in the image's coordinates. In the window at x = 226,
                    // columns 3 and 4 fall at 229.5 and 230.5, one on each side of the default
                    // checkerboard's line at 230.
                    const imfref::Pixel expected = reference({window[0] + x + 0.5, window[1] + y + 0.5});
                    ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(actual, x, y), imfpixels::toBytes(expected), 2))
                        << "at " << x << ", " << y;
                }
        }
    }
};

} // namespace

// Compares each generator with its reference at the defaults, with inputs set, with degenerate
// inputs and with centres far away, in all the windows.
TEST_F(ImageFilterGeneratorTest, GeneratorsAndGradientsMatchTheirReferences)
{
    using imfref::Point;
    // Also the defaults as the references must be told them: white and black for most, red for the
    // constant colour, and clear for the outer end of the Gaussian gradient.
    const imfref::Pixel white{1, 1, 1, 1}, black{0, 0, 0, 1}, red{1, 0, 0, 1}, clear{0, 0, 0, 0};
    // Translucent, with components above alpha (blue 0.7 over 0.6), so a colour that is taken as
    // premultiplied, or never multiplied, shows up as a mismatch.
    const imf::Color sea{0.1, 0.5, 0.7, 0.6}, sand{0.9, 0.8, 0.4, 0.8};
    const imfref::Pixel seaRef = generatorStraight(sea), sandRef = generatorStraight(sand);
    // Fits a 32-bit float, but its square, 1e60, does not, so a distance computed from squares
    // would overflow to infinity.
    const double far = 1e30;
    const struct {
        const char* name;
        // Only the inputs that leave their defaults; the others still appear as plain numbers in
        // the reference. With just inputSharpness set to 0, for example, the reference repeats the
        // centre (150, 150) and the width 80.
        std::vector<std::pair<QString, imf::Value>> values;
        // Takes a place and returns the expected pixel. Where the limit is a single colour the
        // function ignores the place: a radial gradient whose centre is at 1e30 is beyond its
        // outer radius everywhere and so gives the outer colour, black.
        GeneratorReference reference;
    } cases[] = {
        {"CIConstantColorGenerator", {}, [&](Point) { return imfref::constantColor(red); }},
        {"CIConstantColorGenerator", {{"inputColor", sea}}, [&](Point) { return imfref::constantColor(seaRef); }},
        {"CICheckerboardGenerator", {},
         [&](Point p) { return imfref::checkerboard(p, {150, 150}, white, black, 80, 1); }},
        {"CICheckerboardGenerator",
         {{"inputCenter", generatorVector(147.25, 151.5)}, {"inputColor0", sea}, {"inputColor1", sand},
          {"inputWidth", 6.0}, {"inputSharpness", 0.4}},
         [&](Point p) { return imfref::checkerboard(p, {147.25, 151.5}, seaRef, sandRef, 6, 0.4); }},
        {"CICheckerboardGenerator", {{"inputSharpness", 0.0}},
         [&](Point p) { return imfref::checkerboard(p, {150, 150}, white, black, 80, 0); }},
        {"CIStripesGenerator", {}, [&](Point p) { return imfref::stripes(p, {150, 150}, white, black, 80, 1); }},
        {"CIStripesGenerator",
         {{"inputCenter", generatorVector(148.5, 0)}, {"inputColor1", sand}, {"inputWidth", 5.0}, {"inputSharpness", 0.25}},
         [&](Point p) { return imfref::stripes(p, {148.5, 0}, white, sandRef, 5, 0.25); }},
        {"CIRandomGenerator", {},
         [](Point p) { return imfref::randomPixel(int64_t(std::floor(p.x)), int64_t(std::floor(p.y))); }},
        {"CIStarShineGenerator", {},
         [&](Point p) { return imfref::starShine(p, {150, 150}, {1, 0.8, 0.6, 1}, 50, 15, 0.6, -2, 2.5); }},
        {"CIStarShineGenerator",
         {{"inputCenter", generatorVector(150, 148)}, {"inputColor", sea}, {"inputRadius", 3.0}, {"inputCrossScale", 2.0},
          {"inputCrossAngle", 0.0}, {"inputCrossOpacity", 0.0}, {"inputCrossWidth", 1.5}},
         [&](Point p) { return imfref::starShine(p, {150, 148}, seaRef, 3, 2, 0, 0, 1.5); }},
        {"CISunbeamsGenerator", {},
         [&](Point p) { return imfref::sunbeams(p, {150, 150}, {1, 0.5, 0, 1}, 40, 2.58, 0.5, 1.375, 0); }},
        {"CISunbeamsGenerator",
         {{"inputSunRadius", 2.0}, {"inputStriationStrength", 1.0}, {"inputTime", 0.3}, {"inputColor", sand}},
         [&](Point p) { return imfref::sunbeams(p, {150, 150}, sandRef, 2, 2.58, 1, 1.375, 0.3); }},
        {"CILinearGradient", {}, [&](Point p) { return imfref::linearGradient(p, {0, 0}, {200, 200}, white, black); }},
        {"CILinearGradient",
         {{"inputPoint0", generatorVector(140, 152)}, {"inputPoint1", generatorVector(155, 149)}, {"inputColor0", sea},
          {"inputColor1", sand}},
         [&](Point p) { return imfref::linearGradient(p, {140, 152}, {155, 149}, seaRef, sandRef); }},
        {"CISmoothLinearGradient", {{"inputPoint0", generatorVector(145, 0)}, {"inputPoint1", generatorVector(155, 0)}},
         [&](Point p) { return imfref::smoothLinearGradient(p, {145, 0}, {155, 0}, white, black); }},
        {"CIRadialGradient", {},
         [&](Point p) { return imfref::radialGradient(p, {150, 150}, 5, 100, white, black); }},
        {"CIRadialGradient", {{"inputRadius0", 3.0}, {"inputRadius1", 1.0}, {"inputColor1", sea}},
         [&](Point p) { return imfref::radialGradient(p, {150, 150}, 3, 1, white, seaRef); }},
        {"CIGaussianGradient", {}, [&](Point p) { return imfref::gaussianGradient(p, {150, 150}, white, clear, 300); }},
        {"CIGaussianGradient", {{"inputRadius", 6.0}, {"inputColor1", sand}},
         [&](Point p) { return imfref::gaussianGradient(p, {150, 150}, white, sandRef, 6); }},
        // Bad input: width 0 gives colour0; equal points give colour0; equal radii a hard edge.
        {"CICheckerboardGenerator", {{"inputWidth", 0.0}, {"inputColor0", sea}},
         [&](Point) { return imfref::constantColor(seaRef); }},
        {"CIStripesGenerator", {{"inputWidth", 0.0}}, [&](Point) { return imfref::constantColor(white); }},
        {"CILinearGradient", {{"inputPoint0", generatorVector(150, 150)}, {"inputPoint1", generatorVector(150, 150)}},
         [&](Point) { return imfref::constantColor(white); }},
        {"CIRadialGradient", {{"inputRadius0", 4.0}, {"inputRadius1", 4.0}},
         [&](Point p) { return imfref::radialGradient(p, {150, 150}, 4, 4, white, black); }},
        // Centres and points far beyond any pixel give the colours of their limits.
        {"CICheckerboardGenerator", {{"inputCenter", generatorVector(far, -far)}},
         [&](Point p) { return imfref::checkerboard(p, {far, -far}, white, black, 80, 1); }},
        {"CIStripesGenerator", {{"inputCenter", generatorVector(-far, 0)}},
         [&](Point p) { return imfref::stripes(p, {-far, 0}, white, black, 80, 1); }},
        {"CIStarShineGenerator", {{"inputCenter", generatorVector(far, far)}}, [&](Point) { return clear; }},
        {"CISunbeamsGenerator", {{"inputCenter", generatorVector(-far, far)}}, [&](Point) { return clear; }},
        {"CILinearGradient", {{"inputPoint0", generatorVector(far, far)}},
         [&](Point p) { return imfref::linearGradient(p, {far, far}, {200, 200}, white, black); }},
        {"CISmoothLinearGradient", {{"inputPoint1", generatorVector(-far, far)}},
         [&](Point p) { return imfref::smoothLinearGradient(p, {0, 0}, {-far, far}, white, black); }},
        {"CIRadialGradient", {{"inputCenter", generatorVector(far, 0)}}, [&](Point) { return black; }},
        {"CIGaussianGradient", {{"inputCenter", generatorVector(0, -far)}}, [&](Point) { return clear; }},
    };
    // The trace carries the number of values because several cases share a name; zero marks the
    // one at the defaults.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.values.size()) + " values set");
        const auto filter = makeFilter(QString::fromLatin1(c.name), c.values);
        ASSERT_TRUE(filter);
        const std::optional<imf::Image> output = filter->outputImage();
        ASSERT_TRUE(output);
        // Holds for the degenerate cases too: a width of 0 or two equal points still give an image
        // without end, not an empty one.
        EXPECT_TRUE(output->extent().isInfinite());
        expectWindowsMatch(*output, c.reference);
    }
}

// The reference test allows a small difference in each channel; here the expected cells are worked
// out on the spot and must match exactly, which shows that full sharpness leaves no blended
// pixels.
TEST_F(ImageFilterGeneratorTest, SharpCellsSwitchOnTheirLines)
{
    // Lines at x = 2.25 + 4n (and y = 3.75 + 4n): each pixel is one colour or the other.
    for (const char* name : {"CICheckerboardGenerator", "CIStripesGenerator"}) {
        SCOPED_TRACE(name);
        const auto filter = makeFilter(QString::fromLatin1(name), {{"inputCenter", generatorVector(2.25, 3.75)},
                                                                    {"inputWidth", 4.0},
                                                                    {"inputSharpness", 1.0}});
        const QImage picture = render(*filter->outputImage(), 16, 16);
        ASSERT_FALSE(picture.isNull());
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // Pixel centres end in .5 and the lines in .25, so none falls on a line. floor
                // matters left of the centre: x = 1 gives -0.1875 and cell -1, where truncation
                // would give 0 and join it to the cell of x = 2, which gives 0.0625.
                const int cellX = int(std::floor((x + 0.5 - 2.25) / 4));
                // Stripes change along x only, so the row must not count.
                const int cellY = std::string(name) == "CIStripesGenerator" ? 0 : int(std::floor((y + 0.5 - 3.75) / 4));
                // Even cells have the first default colour, white, so the cell that begins at the
                // centre is white. Comparing with 0 also works for negative sums, as -1 % 2 is -1
                // in C++ and not 1.
                const int grey = (cellX + cellY) % 2 == 0 ? 255 : 0;
                EXPECT_EQ(tkgputest::storedPixel(picture, x, y), (RGBA{grey, grey, grey, 255})) << x << ", " << y;
            }
    }
}

// The noise has to be a pure function of the place: two filters made apart must give the same
// bytes, and the values should average to the middle of their range.
TEST_F(ImageFilterGeneratorTest, RandomNoiseRepeatsAndIsEven)
{
    const auto filter = makeFilter(QStringLiteral("CIRandomGenerator"), {});
    const QImage first = render(*filter->outputImage(), 256, 256);
    const QImage second = render(*makeFilter(QStringLiteral("CIRandomGenerator"), {})->outputImage(), 256, 256);
    ASSERT_FALSE(first.isNull());
    // A tolerance of 0, since even one level of difference would mean that the noise does not
    // repeat.
    EXPECT_TRUE(regionsMatch(second, 0, 0, first, 0, 0, 256, 256, 0));
    std::array<double, 4> sums{};
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const RGBA p = tkgputest::storedPixel(first, x, y);
            // Alpha is summed like the colours, and the stored bytes are not divided by it;
            // colours multiplied by an independent, even alpha would average about 0.25 instead.
            for (size_t c = 0; c < 4; ++c)
                sums[c] += p[c] / 255.0;
        }
    // Even values between 0 and 1 have a standard deviation of about 0.289, so the mean of 65536
    // independent ones strays by about 0.289 / 256 = 0.0011. The limit of 0.01 is some nine times
    // that, and since the noise is fixed the outcome does not vary from run to run.
    for (size_t c = 0; c < 4; ++c)
        EXPECT_NEAR(sums[c] / (256.0 * 256.0), 0.5, 0.01) << "channel " << c;
}
