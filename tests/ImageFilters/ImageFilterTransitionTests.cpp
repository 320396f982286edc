// The transitions against their references in reference/Transitions.h: each at its ends gives
// the image and the target, and in between its reference.
#include "ImageFiltersTestSupport.h"
#include "ImageFilterCataloguePixels.h"

#include "ImageFilters/reference/Transitions.h"

#include <gtest/gtest.h>

using namespace imftest;

namespace {

// Checks the transition filters by comparing their GPU output, pixel by pixel, with CPU reference
// formulas. Three pixel functions define the image, target and mask; they fill the textures and
// also feed the references, so both sides start from the same numbers. A table pairs each filter's
// settings with a lambda that repeats those settings as literals, and the main test renders every
// table entry at several times. The other tests cover absent inputs, the extent of the result and
// the flash before its fade.
constexpr int kTransitionFixtureSize = 12;

// Adding 127 before the division rounds to nearest instead of down: 180 at alpha 61 is (10980 +
// 127) / 255 = 43, where 10980 / 255 is 43.06.
const auto transitionPremultiply = [](int c, int a) { return (c * a + 127) / 255; };

// The image S: opaque colours above, translucent and transparent ones below.
RGBA transitionSourcePixel(int x, int y)
{
    // No channel can go negative, since the subtraction bottoms out at 250 - 187 - 25 = 38,
    // reached at x = 11, y = 5.
    if (y < 6)
        return {(x * 21 + y * 30) % 256, (x * 9 + 100) % 256, (250 - x * 17 - y * 5) % 256, 255};
    // One wholly transparent row inside the translucent ones covers alpha 0.
    if (y == 9)
        return {0, 0, 0, 0};
    // Over the rows that get here alpha runs from 58 (x = 0, y = 6) to 238 (x = 11, y = 11), so
    // these pixels are neither clear nor opaque.
    const int a = 40 + x * 15 + y * 3;
    return {transitionPremultiply((x * 29) % 256, a), transitionPremultiply(180, a),
            transitionPremultiply((y * 25) % 256, a), a};
}

// The target T: opaque, with a translucent column.
RGBA transitionTargetPixel(int x, int y)
{
    // Gives {94, 19, 0, 120}, so the target also has premultiplied colour with partial alpha to
    // blend.
    if (x == 4)
        return {transitionPremultiply(200, 120), transitionPremultiply(40, 120), 0, 120};
    return {(240 - y * 13) % 256, (x * 19 + y * 7) % 256, (x * y * 3) % 256, 255};
}

// The mask: greys whose luma misses 0.25, 0.5 and 0.75 by at least half a step, some translucent.
RGBA transitionMaskPixel(int x, int y)
{
    const int grey = (x * 23 + y * 41) % 256;
    // Row 2 carries its grey premultiplied by alpha 151: at x = 0 the grey 82 is stored as 49.
    return y == 2 ? RGBA{transitionPremultiply(grey, 151), transitionPremultiply(grey, 151), transitionPremultiply(grey, 151), 151}
                  : RGBA{grey, grey, grey, 255};
}

imfref::Pixel transitionPixel(const std::function<RGBA(int, int)>& pixel, int x, int y)
{
    // Reads outside the fixture give transparent black. The shadow's kernel runs past the edges,
    // and the flash test asks for S beyond its width, so both rely on this.
    if (x < 0 || y < 0 || x >= kTransitionFixtureSize || y >= kTransitionFixtureSize)
        return {0, 0, 0, 0};
    return imfpixels::toReference(pixel(x, y));
}

// The expected pixel at (x, y) and time; S and T there given.
using TransitionReference =
    std::function<imfref::Pixel(const imfref::Pixel& S, const imfref::Pixel& T, int x, int y, double time)>;

// The shadow of the disintegration at pixel (x, y): the blurred reveal read at p - offset.
double disintegrateShadow(int x, int y, double time, double sigma, int offsetX, int offsetY)
{
    // The loops below index the weights from 0 to 2 * reach, which fits only an odd count: 5
    // weights give reach 2 and indices 0 to 4. A single weight gives reach 0 and reads one pixel.
    const std::vector<double> w = imfref::gaussianWeights(sigma);
    const int reach = int(w.size() / 2);
    // Subtracting the offset moves the shadow along it: with offset (2, -1), pixel (5, 5) is
    // centred on mask pixel (3, 6).
    const int qx = x - offsetX, qy = y - offsetY;
    double sum = 0;
    for (int j = -reach; j <= reach; ++j)
        for (int i = -reach; i <= reach; ++i)
            sum += w[size_t(i + reach)] * w[size_t(j + reach)] *
                   (imfref::disintegrateReveals(transitionPixel(transitionMaskPixel, qx + i, qy + j), time) ? 1.0 : 0.0);
    return sum;
}

// The values leave out the images and the time, which the test adds. The reference does not read
// the values: its literals must be kept equal to them, and to the filter's defaults for every key
// not set.
struct TransitionCase {
    const char* name;
    std::vector<std::pair<QString, imf::Value>> values;
    TransitionReference reference;
};

// Builds the table. Where a filter appears more than once, the entry with no values pins its
// defaults, and the others change settings, mostly to bring the effect within the 12 pixel
// fixture.
std::vector<TransitionCase> transitionCases()
{
    // The lambdas outlive this function inside the returned table, so n and centre are captured by
    // copy; capturing them by reference would leave them dangling.
    const double n = kTransitionFixtureSize;
    // The references are evaluated at pixel centres, so pixel (0, 0) is taken at (0.5, 0.5).
    const auto centre = [](int x, int y) { return std::pair{x + 0.5, y + 0.5}; };
    return {
        {"CIDissolveTransition", {}, [](auto& S, auto& T, int, int, double t) { return imfref::dissolveTransition(S, T, t); }},
        // The default extent is far larger than the fixture: the band covers it at once.
        {"CISwipeTransition", {},
         [=](auto& S, auto& T, int x, int y, double t) {
             const auto [px, py] = centre(x, y);
             // With no values set, the literals state the defaults: a 300 by 300 extent at the
             // origin, angle 0, width 300, white, opacity 0.
             return imfref::swipeTransition(S, T, imfref::sweptEdge(0, 0, 300, 300, 0, 300, t), px, py, {1, 1, 1}, 0);
         }},
        {"CISwipeTransition",
         {{"inputExtent", imf::Vector{{0, 0, n, n}}}, {"inputWidth", 4.0}, {"inputAngle", 0.3}, {"inputOpacity", 0.8},
          {"inputColor", imf::Color{0.2, 0.4, 1, 1}}},
         [=](auto& S, auto& T, int x, int y, double t) {
             const auto [px, py] = centre(x, y);
             return imfref::swipeTransition(S, T, imfref::sweptEdge(0, 0, n, n, 0.3, 4, t), px, py, {0.2, 0.4, 1}, 0.8);
         }},
        {"CICopyMachineTransition", {},
         [=](auto& S, auto& T, int x, int y, double t) {
             const auto [px, py] = centre(x, y);
             return imfref::copyMachineTransition(S, T, imfref::sweptEdge(0, 0, 300, 300, 0, 200, t), px, py,
                                                  {0.6, 1, 0.8}, 1.3);
         }},
        {"CICopyMachineTransition",
         {{"inputExtent", imf::Vector{{0, 0, n, n}}}, {"inputWidth", 5.0}, {"inputAngle", 2.2}},
         [=](auto& S, auto& T, int x, int y, double t) {
             const auto [px, py] = centre(x, y);
             // Only extent, width and angle are set, so the colour and the 1.3 stay as in the
             // entry above.
             return imfref::copyMachineTransition(S, T, imfref::sweptEdge(0, 0, n, n, 2.2, 5, t), px, py, {0.6, 1, 0.8},
                                                  1.3);
         }},
        {"CIBarsSwipeTransition", {},
         [=](auto& S, auto& T, int x, int y, double t) {
             const auto [px, py] = centre(x, y);
             // Neither bars entry sets an extent; the reference takes the fixture's own 12 by 12
             // bounds. The literals after the position are angle, width and bar offset.
             return imfref::barsSwipeTransition(S, T, 0, 0, n, n, px, py, 3.14159, 30, 10, t);
         }},
        {"CIBarsSwipeTransition", {{"inputAngle", 1.2}, {"inputWidth", 3.0}, {"inputBarOffset", 25.0}},
         [=](auto& S, auto& T, int x, int y, double t) {
             const auto [px, py] = centre(x, y);
             return imfref::barsSwipeTransition(S, T, 0, 0, n, n, px, py, 1.2, 3, 25, t);
         }},
        {"CIFlashTransition", {},
         [=](auto& S, auto& T, int x, int y, double t) {
             const auto [px, py] = centre(x, y);
             // The fields start with the centre, the extent's size and the colour; 0.5 is the
             // striation strength and the last, 0.85, the fade threshold.
             return imfref::flashTransition(S, T, {150, 150, 300, 300, {1, 0.8, 0.6, 1}, 2.58, 0.5, 1.375, 0.85}, px, py, t);
         }},
        {"CIFlashTransition",
         {{"inputCenter", imf::Vector{{5, 7}}}, {"inputExtent", imf::Vector{{0, 0, n, n}}}, {"inputFadeThreshold", 0.65},
          {"inputColor", imf::Color{0.2, 0.9, 1, 0.5}}, {"inputStriationStrength", 0.9}},
         [=](auto& S, auto& T, int x, int y, double t) {
             const auto [px, py] = centre(x, y);
             // The reference takes the colour premultiplied: (0.2, 0.9, 1) at alpha 0.5 becomes
             // (0.1, 0.45, 0.5). The 2.58 and 1.375 repeat the defaults, as their keys are not
             // set.
             return imfref::flashTransition(S, T, {5, 7, n, n, {0.1, 0.45, 0.5, 0.5}, 2.58, 0.9, 1.375, 0.65}, px, py, t);
         }},
        {"CIModTransition", {},
         [=](auto& S, auto& T, int x, int y, double t) {
             const auto [px, py] = centre(x, y);
             // After the pixel position come centre, angle, radius and compression, here all at
             // their defaults.
             return imfref::modTransition(S, T, px, py, 150, 150, 2, 150, 300, t);
         }},
        {"CIModTransition",
         {{"inputCenter", imf::Vector{{6, 5}}}, {"inputAngle", 0.4}, {"inputRadius", 5.0}, {"inputCompression", 7.0}},
         [=](auto& S, auto& T, int x, int y, double t) {
             const auto [px, py] = centre(x, y);
             return imfref::modTransition(S, T, px, py, 6, 5, 0.4, 5, 7, t);
         }},
        {"CIDisintegrateWithMaskTransition", {},
         [](auto& S, auto& T, int x, int y, double t) {
             // The offset of -10 centres the blur on row y + 10, so from y = 2 on the centre lies
             // below the mask and much of the kernel reads transparent pixels.
             return imfref::disintegrateWithMaskTransition(
                 S, T, imfref::disintegrateReveals(transitionPixel(transitionMaskPixel, x, y), t), 0.65,
                 disintegrateShadow(x, y, t, 8, 0, -10));
         }},
        {"CIDisintegrateWithMaskTransition",
         {{"inputShadowRadius", 1.5}, {"inputShadowOffset", imf::Vector{{2, -1}}}, {"inputShadowDensity", 0.8}},
         [](auto& S, auto& T, int x, int y, double t) {
             return imfref::disintegrateWithMaskTransition(
                 S, T, imfref::disintegrateReveals(transitionPixel(transitionMaskPixel, x, y), t), 0.8,
                 disintegrateShadow(x, y, t, 1.5, 2, -1));
         }},
        // No blur: the reveal itself, moved.
        {"CIDisintegrateWithMaskTransition", {{"inputShadowRadius", 0.0}, {"inputShadowOffset", imf::Vector{{-3, 2}}}},
         [](auto& S, auto& T, int x, int y, double t) {
             // The density is not set, so 0.65 is the default again. Pixel (0, 5) takes its shadow
             // from mask pixel (3, 3).
             return imfref::disintegrateWithMaskTransition(
                 S, T, imfref::disintegrateReveals(transitionPixel(transitionMaskPixel, x, y), t), 0.65,
                 disintegrateShadow(x, y, t, 0, -3, 2));
         }},
    };
}

} // namespace

TEST_F(ImageFilterTest, TransitionsRunFromTheImageToTheTarget)
{
    const int n = kTransitionFixtureSize;
    const gpu::TexturePtr source = makeTexture(n, n, transitionSourcePixel);
    const gpu::TexturePtr target = makeTexture(n, n, transitionTargetPixel);
    const gpu::TexturePtr mask = makeTexture(n, n, transitionMaskPixel);
    for (const TransitionCase& c : transitionCases()) {
        // Times beyond the ends hold there.
        for (const double time : {-0.5, 0.0, 0.25, 0.5, 0.75, 1.0, 1.5}) {
            // Only the expectation uses the clamped time. The filter receives the raw one, so at
            // -0.5 it must itself give the image and at 1.5 the target.
            const double t = std::clamp(time, 0.0, 1.0);
            // The number of values tells apart entries of the same name, such as the swipe with 0
            // and with 5.
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.values.size()) + " values set at time " +
                         std::to_string(time));
            // Appends to a copy, because the entry's own list is used again for the next time.
            auto values = c.values;
            values.emplace_back(QStringLiteral("inputImage"), imf::Image::fromTexture(source));
            values.emplace_back(QStringLiteral("inputTargetImage"), imf::Image::fromTexture(target));
            values.emplace_back(QStringLiteral("inputTime"), time);
            // The mask goes only to the filter that takes one, as makeFilter records a failure for
            // any value that is refused.
            if (std::string(c.name) == "CIDisintegrateWithMaskTransition")
                values.emplace_back(QStringLiteral("inputMaskImage"), imf::Image::fromTexture(mask));
            const auto filter = makeFilter(QString::fromLatin1(c.name), values);
            ASSERT_TRUE(filter);
            const std::optional<imf::Image> output = filter->outputImage();
            ASSERT_TRUE(output);
            // Image and target both cover 12 by 12, so the output must too, even where the
            // filter's extent setting defaults to 300 by 300.
            EXPECT_EQ(output->extent(), imf::Rect::make(0, 0, n, n));
            const QImage actual = render(*output, n, n);
            ASSERT_FALSE(actual.isNull());
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const imfref::Pixel S = transitionPixel(transitionSourcePixel, x, y);
                    const imfref::Pixel T = transitionPixel(transitionTargetPixel, x, y);
                    const RGBA got = tkgputest::storedPixel(actual, x, y);
                    // The ends exactly, in between the reference.
                    const RGBA expected = imfpixels::toBytes(t == 0 ? S : t == 1 ? T : c.reference(S, T, x, y, t));
                    // The ends may differ by 1 step per channel and the times between by 2. The
                    // first pixel out of tolerance ends the whole test, so later entries are not
                    // run.
                    ASSERT_TRUE(tkgputest::nearPixel(got, expected, t == 0 || t == 1 ? 1 : 2))
                        << "at " << x << ", " << y << ": " << got[0] << " " << got[1] << " " << got[2] << " " << got[3]
                        << " against " << expected[0] << " " << expected[1] << " " << expected[2] << " " << expected[3];
                    if (t != 0 && t != 1) {
                        const RGBA reference = imfpixels::toBytes(c.reference(S, T, x, y, t));
                        ASSERT_TRUE(tkgputest::nearPixel(got, reference, 2)) << "at " << x << ", " << y;
                    }
                }
        }
    }
}

TEST_F(ImageFilterTest, TransitionsNeedBothImages)
{
    const gpu::TexturePtr source = makeTexture(kTransitionFixtureSize, kTransitionFixtureSize, transitionSourcePixel);
    const imf::Image image = imf::Image::fromTexture(source);
    for (const char* name : {"CIDissolveTransition", "CISwipeTransition", "CICopyMachineTransition",
                             "CIBarsSwipeTransition", "CIFlashTransition", "CIModTransition",
                             "CIDisintegrateWithMaskTransition"}) {
        SCOPED_TRACE(name);
        const auto filter = imf::Filter::make(QString::fromLatin1(name));
        ASSERT_TRUE(filter);
        // The inputs are added one at a time, with the output checked after each, so that each
        // absence is seen on its own.
        EXPECT_FALSE(filter->outputImage());
        // setValue returns an error or nothing, so false here means the value was accepted.
        ASSERT_FALSE(filter->setValue(QStringLiteral("inputImage"), image));
        EXPECT_FALSE(filter->outputImage()) << "without a target";
        // The same image can serve as the target, since only the presence of an output is checked
        // and nothing is rendered.
        ASSERT_FALSE(filter->setValue(QStringLiteral("inputTargetImage"), image));
        // The disintegration needs its mask too.
        EXPECT_EQ(bool(filter->outputImage()), std::string(name) != "CIDisintegrateWithMaskTransition");
    }
}

TEST_F(ImageFilterTest, TransitionExtentIsTheUnionOfTheInputs)
{
    const gpu::TexturePtr source = makeTexture(kTransitionFixtureSize, kTransitionFixtureSize, transitionSourcePixel);
    const imf::Image image = imf::Image::fromTexture(source);
    const auto filter = makeFilter(QStringLiteral("CIDissolveTransition"),
                                   {{"inputImage", image},
                                    {"inputTargetImage", image.transformed(imf::Transform::translation(20, -5))},
                                    {"inputTime", 0.5}});
    // The moved target spans x 20 to 32 and y -5 to 7, so the union spans x 0 to 32 and y -5 to
    // 12. The braces hold edges, not a size: the height is 17.
    EXPECT_EQ(filter->outputImage()->extent(), (imf::Rect{0, -5, 32, 12}));
}

// Until its fade the flash shows S and the flash alone, over both extents: beyond S, the flash
// over transparent; the target's own pixels play no part.
TEST_F(ImageFilterTest, FlashBeforeItsFadeCoversTheTargetsExtentWithTheFlashAlone)
{
    const int n = kTransitionFixtureSize;
    const gpu::TexturePtr source = makeTexture(n, n, transitionSourcePixel);
    // The target is twice as wide as the source, so columns 12 to 23 lie beyond S and show the
    // flash over nothing.
    const gpu::TexturePtr target = makeTexture(2 * n, n, transitionTargetPixel);
    // Striation strength 0.5 and fade threshold 0.85 are the defaults, as the filter below sets
    // neither; the colour is again premultiplied by its alpha of 0.5.
    const imfref::Flash flash{5, 7, n, n, {0.1, 0.45, 0.5, 0.5}, 2.58, 0.5, 1.375, 0.85};
    // The second time equals the fade threshold, which checks that the fade has not yet begun at
    // the threshold itself.
    for (const double time : {0.3, 0.85}) {
        SCOPED_TRACE("at time " + std::to_string(time));
        const auto filter = makeFilter(QStringLiteral("CIFlashTransition"),
                                       {{"inputImage", imf::Image::fromTexture(source)},
                                        {"inputTargetImage", imf::Image::fromTexture(target)},
                                        {"inputCenter", imf::Vector{{5, 7}}},
                                        {"inputExtent", imf::Vector{{0, 0, double(n), double(n)}}},
                                        {"inputColor", imf::Color{0.2, 0.9, 1, 0.5}},
                                        {"inputTime", time}});
        const std::optional<imf::Image> output = filter->outputImage();
        ASSERT_TRUE(output);
        EXPECT_EQ(output->extent(), imf::Rect::make(0, 0, 2 * n, n));
        const QImage actual = render(*output, 2 * n, n);
        ASSERT_FALSE(actual.isNull());
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < 2 * n; ++x) {
                const imfref::Pixel S = transitionPixel(transitionSourcePixel, x, y);
                // The reference gets an empty target, so any trace of the real target in the
                // render shows up as a difference.
                const imfref::Pixel expected = imfref::flashTransition(S, {}, flash, x + 0.5, y + 0.5, time);
                ASSERT_TRUE(tkgputest::nearPixel(tkgputest::storedPixel(actual, x, y), imfpixels::toBytes(expected), 2))
                    << "at " << x << ", " << y;
            }
    }
}
