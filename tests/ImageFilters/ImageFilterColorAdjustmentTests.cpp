// The colour adjustments against their references in reference/ColorAdjustments.h, with the
// settings that must give the input back and the whites that must not divide by zero.
#include "ImageFiltersTestSupport.h"

#include "ImageFilterCataloguePixels.h"
#include "ImageFilters/reference/ColorAdjustments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace imftest;

namespace {

using AdjustmentReference = std::function<imfref::Pixel(const imfref::Pixel&)>;
using AdjustmentValues = std::vector<std::pair<QString, imf::Value>>;

// Names the type inside the nested braces of the table below, where a bare list of numbers would
// not say which kind of value is meant.
imf::Vector adjustmentVector(std::vector<double> components)
{
    return imf::Vector{std::move(components)};
}

// Lets one constant feed both the filter and its reference, so the two cannot drift apart.
imf::Vector adjustmentVectorOf(const imfref::Pixel& components)
{
    return imf::Vector{{components.begin(), components.end()}};
}

// One row of the table: the filter, the inputs that are set, and how to work out the expected
// pixel. Inputs left out of values keep their defaults, and the reference has to spell those out,
// as the 6500, 0 target does for CITemperatureAndTint.
struct AdjustmentCase {
    const char* name;
    AdjustmentValues values;
    AdjustmentReference reference; // none: the input comes back (within 1/255)
};

} // namespace

// Runs every row on the same input, which holds opaque, translucent and transparent pixels, so a
// filter that forgets to unpremultiply or to premultiply again shows up in the translucent ones.
TEST_F(ImageFilterTest, ColourAdjustmentsMatchTheirReferences)
{
    const gpu::TexturePtr input = makeTexture(8, 8, imfpixels::mixedPixel);
    // Each of the first three is a matrix row that picks one component: red is taken from green,
    // green from blue and blue from red. With fade and tilt an opaque pixel's alpha becomes 0.8 +
    // 0.1 = 0.9, and a transparent one's 0.1.
    const imfref::Pixel swapR{0, 1, 0, 0}, swapG{0, 0, 1, 0}, swapB{1, 0, 0, 0}, fade{0, 0, 0, 0.8}, tilt{0.1, 0, 0, 0.1};
    // The weights of lumaAlpha add up to 1, so opaque white keeps an alpha of 1 while opaque black
    // drops to 0.
    const imfref::Pixel lumaAlpha{0.2, 0.7, 0.1, 0}, half{0.5, 0.5, 0.5, 0.5};
    // Coefficients run from the constant up to the cube, so unit gives a component back and stands
    // for the inputs a row does not set. The curve takes 0 to 0.05 and 1 to 0.05 + 0.6 + 0.5 - 0.2
    // = 0.95. On alpha, lift takes 0 to 0.2 and 1 to 0.7, which makes transparent pixels visible.
    const imfref::Pixel unit{0, 1, 0, 0}, curve{0.05, 0.6, 0.5, -0.2}, cube{0, 0, 0, 1}, lift{0.2, 0.5, 0, 0};
    const AdjustmentCase cases[] = {
        // Defaults, and two more settings each.
        {"CIExposureAdjust", {}, [](auto& S) { return imfref::exposureAdjust(S, 0.5); }},
        {"CIExposureAdjust", {{"inputEV", -1.0}}, [](auto& S) { return imfref::exposureAdjust(S, -1); }},
        {"CIExposureAdjust", {{"inputEV", 1.3}}, [](auto& S) { return imfref::exposureAdjust(S, 1.3); }},
        {"CIGammaAdjust", {}, [](auto& S) { return imfref::gammaAdjust(S, 0.75); }},
        {"CIGammaAdjust", {{"inputPower", 2.2}}, [](auto& S) { return imfref::gammaAdjust(S, 2.2); }},
        // A power of 0 takes every component but 0 to 1.
        {"CIGammaAdjust", {{"inputPower", 0.0}}, [](auto& S) { return imfref::gammaAdjust(S, 0); }},
        {"CIHueAdjust", {{"inputAngle", 1.2}}, [](auto& S) { return imfref::hueAdjust(S, 1.2); }},
        {"CIHueAdjust", {{"inputAngle", -2.5}}, [](auto& S) { return imfref::hueAdjust(S, -2.5); }},
        {"CIHueAdjust", {{"inputAngle", 2 * std::numbers::pi / 3}}, [](auto& S) { return imfref::hueAdjust(S, 2 * std::numbers::pi / 3); }},
        {"CITemperatureAndTint", {{"inputNeutral", adjustmentVector({4000, 10})}},
         [](auto& S) { return imfref::temperatureAndTint(S, 4000, 10, 6500, 0); }},
        {"CITemperatureAndTint",
         {{"inputNeutral", adjustmentVector({6500, 0})}, {"inputTargetNeutral", adjustmentVector({9000, -20})}},
         [](auto& S) { return imfref::temperatureAndTint(S, 6500, 0, 9000, -20); }},
        // Below the table's coolest, the coolest; above its hottest, the hottest.
        {"CITemperatureAndTint",
         {{"inputNeutral", adjustmentVector({300, 0})}, {"inputTargetNeutral", adjustmentVector({80000, 0})}},
         [](auto& S) { return imfref::temperatureAndTint(S, 1000, 0, 40000, 0); }},
        {"CIVibrance", {{"inputAmount", 0.8}}, [](auto& S) { return imfref::vibrance(S, 0.8); }},
        {"CIVibrance", {{"inputAmount", -0.6}}, [](auto& S) { return imfref::vibrance(S, -0.6); }},
        {"CIWhitePointAdjust", {{"inputColor", imf::Color{1, 0.8, 0.5, 1}}},
         [](auto& S) { return imfref::whitePointAdjust(S, {1, 0.8, 0.5}); }},
        {"CIWhitePointAdjust", {{"inputColor", imf::Color{0.3, 1, 0.9, 0.2}}},
         [](auto& S) { return imfref::whitePointAdjust(S, {0.3, 1, 0.9}); }},
        {"CIColorMatrix",
         {{"inputRVector", adjustmentVector({0, 1, 0, 0})},
          {"inputGVector", adjustmentVector({0, 0, 1, 0})},
          {"inputBVector", adjustmentVector({1, 0, 0, 0})},
          {"inputAVector", adjustmentVector({0, 0, 0, 0.8})},
          {"inputBiasVector", adjustmentVector({0.1, 0, 0, 0.1})}},
         [&](auto& S) { return imfref::colorMatrix(S, swapR, swapG, swapB, fade, tilt); }},
        // Alpha from the colour, and a bias that shows the transparent pixels: alpha clamped to 0..1.
        {"CIColorMatrix", {{"inputAVector", adjustmentVector({0.2, 0.7, 0.1, 0})}},
         [&](auto& S) { return imfref::colorMatrix(S, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, lumaAlpha, {}); }},
        {"CIColorMatrix", {{"inputAVector", adjustmentVector({0, 0, 0, 2})}, {"inputBiasVector", adjustmentVectorOf(half)}},
         [&](auto& S) { return imfref::colorMatrix(S, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 2}, half); }},
        {"CIColorClamp",
         {{"inputMinComponents", adjustmentVector({0.2, 0.1, 0.3, 0.5})},
          {"inputMaxComponents", adjustmentVector({0.8, 0.9, 0.7, 0.9})}},
         [](auto& S) { return imfref::colorClamp(S, {0.2, 0.1, 0.3, 0.5}, {0.8, 0.9, 0.7, 0.9}); }},
        // Bounds that cross: the upper one wins.
        {"CIColorClamp",
         {{"inputMinComponents", adjustmentVector({0.6, 0, 0, 0})},
          {"inputMaxComponents", adjustmentVector({0.4, 1, 1, 1})}},
         [](auto& S) { return imfref::colorClamp(S, {0.6, 0, 0, 0}, {0.4, 1, 1, 1}); }},
        {"CIColorPolynomial",
         {{"inputRedCoefficients", adjustmentVectorOf(curve)},
          {"inputBlueCoefficients", adjustmentVectorOf(cube)},
          {"inputAlphaCoefficients", adjustmentVectorOf(lift)}},
         [&](auto& S) { return imfref::colorPolynomial(S, curve, unit, cube, lift); }},
        {"CIColorPolynomial", {{"inputGreenCoefficients", adjustmentVector({1, -1, 0, 0})}},
         [&](auto& S) { return imfref::colorPolynomial(S, unit, {1, -1, 0, 0}, unit, unit); }},

        // Settings that give the input back.
        {"CIExposureAdjust", {{"inputEV", 0.0}}, {}},
        {"CIGammaAdjust", {{"inputPower", 1.0}}, {}},
        {"CIHueAdjust", {}, {}},
        {"CIHueAdjust", {{"inputAngle", 2 * std::numbers::pi}}, {}},
        {"CITemperatureAndTint", {}, {}},
        {"CITemperatureAndTint",
         {{"inputNeutral", adjustmentVector({3200, 15})}, {"inputTargetNeutral", adjustmentVector({3200, 15})}}, {}},
        {"CIVibrance", {}, {}},
        {"CIWhitePointAdjust", {}, {}},
        {"CIColorMatrix", {}, {}},
        {"CIColorClamp", {}, {}},
        {"CIColorPolynomial", {}, {}},

        // No white to divide by: 0, never NaN.
        {"CITemperatureAndTint", {{"inputNeutral", adjustmentVector({0, 0})}},
         [](auto& S) { return imfref::Pixel{0, 0, 0, S[3]}; }},
        {"CITemperatureAndTint", {{"inputTargetNeutral", adjustmentVector({0, 0})}},
         [](auto& S) { return imfref::Pixel{0, 0, 0, S[3]}; }},
        // A tint of -100 leaves the neutral no green: green 0, red and blue as the temperature says.
        {"CITemperatureAndTint", {{"inputNeutral", adjustmentVector({5000, -100})}},
         [](auto& S) { return imfref::temperatureAndTint(S, 5000, -100, 6500, 0); }},
        {"CIWhitePointAdjust", {{"inputColor", imf::Color{0, 1, 0, 1}}},
         [](auto& S) { return imfref::whitePointAdjust(S, {0, 1, 0}); }},
    };
    for (const AdjustmentCase& c : cases) {
        // Several rows share a filter name, so the number of values set helps to tell which one
        // failed.
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.values.size()) + " values set");
        const std::optional<imf::Image> output = filterOutput(c.name, c.values, input);
        ASSERT_TRUE(output);
        // This holds for the rows that add to alpha too: a bias shows the transparent pixels
        // inside the 8 x 8 but must not make the image any larger.
        EXPECT_EQ(output->extent(), imf::Rect::make(0, 0, 8, 8));
        // A null picture needs no check of its own here, as picturePixelsNear() reports it as a
        // failure.
        const QImage actual = render(*output, 8, 8);
        // An empty std::function tests false, which marks the rows that must give the input back.
        if (c.reference) {
            EXPECT_TRUE(imfpixels::picturePixelsNear(actual, 8, 8, [&](int x, int y) {
                // The input pixel is computed again from its position. toBytes() clamps before it
                // rounds, so a reference result of 1.2 is expected as 255 and one of 0.5 as 128.
                return imfpixels::toBytes(c.reference(imfpixels::toReference(imfpixels::mixedPixel(x, y))));
            }, 2));
        } else {
            // The expected pixel is the input itself, with no reference in between, so the
            // tolerance is tighter: 1 instead of 2.
            EXPECT_TRUE(imfpixels::picturePixelsNear(actual, 8, 8, imfpixels::mixedPixel, 1));
        }
    }
}

// Covers a NaN or infinite component in a vector or colour, a NaN number, and a value of the wrong
// kind. The colour {0, 1, 0, 0} has the four numbers of a valid coefficient vector and is still
// refused, because the kind decides.
TEST(ImageFilterColorAdjustmentTest, VectorInputsRefuseWhatTheyCannotTake)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* filter;
        const char* key;
        imf::Value value;
    } cases[] = {
        {"CIColorMatrix", "inputRVector", imf::Vector{{1, nan, 0, 0}}},
        {"CIColorMatrix", "inputBiasVector", 0.5},
        {"CIColorPolynomial", "inputAlphaCoefficients", imf::Color{0, 1, 0, 0}},
        {"CITemperatureAndTint", "inputNeutral", imf::Vector{{std::numeric_limits<double>::infinity(), 0}}},
        {"CIExposureAdjust", "inputEV", nan},
        {"CIWhitePointAdjust", "inputColor", imf::Color{1, nan, 1, 1}},
    };
    for (const auto& c : cases) {
        const auto filter = imf::Filter::make(QString::fromLatin1(c.filter));
        ASSERT_TRUE(filter) << c.filter;
        // Has to be a copy taken before setValue(), or there would be no earlier state left to
        // compare with.
        const imf::Value before = filter->value(QString::fromLatin1(c.key));
        EXPECT_TRUE(filter->setValue(QString::fromLatin1(c.key), c.value)) << c.filter << " " << c.key;
        const imf::Value& after = filter->value(QString::fromLatin1(c.key));
        // Fatal, because the comparisons below read through after's pointers on the strength of
        // before's kind.
        ASSERT_EQ(after.kind(), before.kind()) << c.filter << " " << c.key;
        // vector() and color() give null for another kind, so a case enters at most one of the two
        // branches.
        if (before.vector()) {
            // Compares the contents, not just the kind. A NaN that had got in would fail here as
            // well, since it equals nothing.
            EXPECT_EQ(*after.vector(), *before.vector()) << "the vector is unchanged";
        }
        if (before.color()) {
            EXPECT_EQ(*after.color(), *before.color()) << "the colour is unchanged";
        }
    }
}
