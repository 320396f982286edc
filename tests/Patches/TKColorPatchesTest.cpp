// Color To RGB, RGB Color, Color To HSLA, HSL Color, Color Transformation and Color Mixer.

#include "TKNonFiniteNumbers.h"
#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Color/TKPatchColorMixer.h"
#include "Patches/Color/TKPatchColorToHSLA.h"
#include "Patches/Color/TKPatchColorToRGBA.h"
#include "Patches/Color/TKPatchColorTransformation.h"
#include "Patches/Color/TKPatchHSLAToColor.h"
#include "Patches/Color/TKPatchRGBAToColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;
using ToRGBA = TKPatchColorToRGBA;
using FromRGBA = TKPatchRGBAToColor;
using ToHSLA = TKPatchColorToHSLA;
using FromHSLA = TKPatchHSLAToColor;
using Transformation = TKPatchColorTransformation;
using Mixer = TKPatchColorMixer;

// Room for a few rounding steps in double arithmetic. Checks that pass through longer hue or
// easing calculations give a wider tolerance of their own.
constexpr double kTolerance = 1e-12;

::testing::AssertionResult nearColor(const TKColor& actual, const TKColor& expected, double tolerance = kTolerance)
{
    // Pairs actual with expected per component, so that one loop applies the same tolerance to all
    // four, alpha included.
    const double components[][2] = {{actual.red, expected.red},
                                    {actual.green, expected.green},
                                    {actual.blue, expected.blue},
                                    {actual.alpha, expected.alpha}};
    for (const auto& pair : components) {
        // The comparison is negated on purpose: a NaN component makes the difference NaN, "<=" is
        // then false and the colour is rejected. Written as "> tolerance" the test would let NaN
        // through.
        if (!(std::abs(pair[0] - pair[1]) <= tolerance)) {
            ::testing::Message message;
            message << "(" << actual.red << ", " << actual.green << ", " << actual.blue << ", " << actual.alpha
                    << ") is not (" << expected.red << ", " << expected.green << ", " << expected.blue << ", "
                    << expected.alpha << ")";
            return ::testing::AssertionFailure() << message;
        }
    }
    return ::testing::AssertionSuccess();
}

// The default key suits the patches that build a colour, whose output is named "Color". The
// splitting patches have number outputs and are read with output() directly.
TKColor colorOutput(const TKValuePatchHarness& h, const QString& key = QStringLiteral("Color"))
{
    return h.output(key).color();
}

TEST(TKColorPatches, Classes)
{
    // The expected texts are written out instead of being taken from the classes, so a changed
    // identifier, name or description fails here. The shown name need not follow the class: ToRGBA
    // appears as "Color To RGB" and FromHSLA as "HSL Color".
    const struct {
        QString identifier;
        QString name;
        QString description;
        QString expectedIdentifier;
        QString expectedName;
        QString expectedDescription;
    } classes[] = {
        {ToRGBA::patchTypeIdentifier(), ToRGBA::localizedName(), ToRGBA::localizedDescription(), "teskComposer.patch.colortorgba",
         "Color To RGB", "This patch creates red, green and blue color components from a color."},
        {FromRGBA::patchTypeIdentifier(), FromRGBA::localizedName(), FromRGBA::localizedDescription(),
         "teskComposer.patch.rgbatocolor", "RGB Color", "This patch creates a color from red, green and blue color components."},
        {ToHSLA::patchTypeIdentifier(), ToHSLA::localizedName(), ToHSLA::localizedDescription(), "teskComposer.patch.colortohsla",
         "Color To HSLA", "This patch creates hue, saturation and luminace color components from a color."},
        {FromHSLA::patchTypeIdentifier(), FromHSLA::localizedName(), FromHSLA::localizedDescription(),
         "teskComposer.patch.hslatocolor", "HSL Color", "This patch creates a color from hue, saturation and luminace color components."},
        {Transformation::patchTypeIdentifier(), Transformation::localizedName(), Transformation::localizedDescription(),
         "teskComposer.patch.colortransformation", "Color Transformation",
         "This patch modifies the hue,luminosity, saturation or opacity of a color."},
        {Mixer::patchTypeIdentifier(), Mixer::localizedName(), Mixer::localizedDescription(), "teskComposer.patch.colormixer",
         "Color Mixer", "This patch mixes two colors together."},
    };
    for (const auto& c : classes) {
        EXPECT_EQ(c.identifier, c.expectedIdentifier);
        EXPECT_EQ(c.name, c.expectedName);
        EXPECT_EQ(c.description, c.expectedDescription);
    }
}

TEST(TKColorPatches, PortTables)
{
    // Checks one component port: a number from 0 to 1 with default 1. The flag picks the input or
    // the output side. A missing table ends only this lambda, through ASSERT_TRUE, and the test
    // goes on with the next key.
    const auto component = [](const TKPatch& patch, const QString& key, bool input) {
        const TKDictionaryPtr table = input ? patch.inputPortAttributes(key) : patch.outputPortAttributes(key);
        ASSERT_TRUE(table) << key.toStdString();
        EXPECT_EQ(table->value(C::TKPortAttributeTypeKey), C::TKPortTypeNumber);
        EXPECT_EQ(table->value(C::TKPortAttributeDefaultValueKey), 1.0);
        EXPECT_EQ(table->value(C::TKPortAttributeMinimumValueKey), 0.0);
        EXPECT_EQ(table->value(C::TKPortAttributeMaximumValueKey), 1.0);
    };
    const auto toRGBA = std::make_shared<ToRGBA>();
    EXPECT_EQ(toRGBA->sortedPropertyInputPortKeys(), QStringList{"Color"});
    EXPECT_EQ(toRGBA->sortedPropertyOutputPortKeys(), (QStringList{"Red", "Green", "Blue", "Alpha"}));
    for (const char* key : {"Red", "Green", "Blue", "Alpha"})
        component(*toRGBA, key, false);
    // Just two attributes, where a component port has at least the four checked above.
    EXPECT_EQ(toRGBA->inputPortAttributes("Color")->count(), 2);
    // The two sides are looked up separately: an input's key asked for on the output side gives
    // null, and the reverse.
    EXPECT_EQ(toRGBA->outputPortAttributes("Color"), nullptr);
    EXPECT_EQ(toRGBA->inputPortAttributes("Red"), nullptr);

    const auto fromHSLA = std::make_shared<FromHSLA>();
    EXPECT_EQ(fromHSLA->sortedPropertyInputPortKeys(), (QStringList{"Hue", "Saturation", "Luminance", "Alpha"}));
    EXPECT_EQ(fromHSLA->sortedPropertyOutputPortKeys(), QStringList{"Color"});
    for (const char* key : {"Hue", "Saturation", "Luminance", "Alpha"})
        component(*fromHSLA, key, true);
    EXPECT_EQ(std::make_shared<ToHSLA>()->sortedPropertyOutputPortKeys(), (QStringList{"Hue", "Saturation", "Luminance", "Alpha"}));
    EXPECT_EQ(std::make_shared<FromRGBA>()->sortedPropertyInputPortKeys(), (QStringList{"Red", "Green", "Blue", "Alpha"}));

    const auto transformation = std::make_shared<Transformation>();
    EXPECT_EQ(transformation->sortedPropertyInputPortKeys(),
              (QStringList{"Color", "Hue Rotation", "Saturation Factor", "Luminance Factor", "Alpha Factor"}));
    // The rotation has no minimum, so negative turns and several full turns are valid input and
    // have to be wrapped by the calculation.
    const TKDictionaryPtr rotation = transformation->inputPortAttributes("Hue Rotation");
    EXPECT_EQ(rotation->value(C::TKPortAttributeDefaultValueKey), 0.0);
    EXPECT_FALSE(rotation->contains(C::TKPortAttributeMinimumValueKey));
    // A factor cannot go below 0 but has no upper limit. Values such as 2 therefore reach the
    // calculation, which has to limit the product instead.
    const TKDictionaryPtr factor = transformation->inputPortAttributes("Alpha Factor");
    EXPECT_EQ(factor->value(C::TKPortAttributeMinimumValueKey), 0.0);
    EXPECT_FALSE(factor->contains(C::TKPortAttributeMaximumValueKey));

    const auto mixer = std::make_shared<Mixer>();
    EXPECT_EQ(mixer->sortedPropertyInputPortKeys(), (QStringList{"First color", "Second color", "Mixing Point", "Interpolation"}));
    const TKDictionaryPtr interpolation = mixer->inputPortAttributes("Interpolation");
    // The menu's size and the maximum index belong together: 13 entries give indices 0 to 12. A
    // curve added to the menu needs the maximum raised too, or it could not be selected.
    EXPECT_EQ(interpolation->value(C::TKPortAttributeMenuItemsKey).array()->size(), 13u);
    EXPECT_EQ(interpolation->value(C::TKPortAttributeMenuItemsKey).array()->at(12), "Sinusoidal In-Out");
    EXPECT_EQ(interpolation->value(C::TKPortAttributeMaximumValueKey), 12);
    // The mixer describes a colour for whatever output key it is asked about, whereas ToRGBA above
    // returns null for a key it does not have.
    EXPECT_EQ(mixer->outputPortAttributes("Anything")->value(C::TKPortAttributeTypeKey), C::TKPortTypeColor);
}

// ---- Splitting

struct SplitCase {
    TKColor color;
    // Matched by position with the keys array in each test, so the order of the numbers matters:
    // red, green, blue, alpha for one patch and hue, saturation, luminance, alpha for the other.
    double components[4]; // in the patch's output order
};

TEST(TKColorPatches, ColorToRGBA)
{
    const SplitCase cases[] = {
        {TKColor(1, 0, 0, 1), {1, 0, 0, 1}},
        {TKColor(0.2, 0.4, 0.6, 0.25), {0.2, 0.4, 0.6, 0.25}},
        {TKColor::clear(), {0, 0, 0, 0}},
    };
    for (const SplitCase& c : cases) {
        // A new harness for each case, so the change reported below is measured against the
        // default outputs and not against the previous colour.
        auto h = TKValuePatchHarness::make<ToRGBA>();
        h.feed(ToRGBA::ColorInputPortKey, c.color);
        h.renderFrame();
        const QString keys[] = {"Red", "Green", "Blue", "Alpha"};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(h.output(keys[k]).toDouble(), c.components[k]) << keys[k].toStdString();
        // True because each case has at least one component other than the default 1. An opaque
        // white row would fail here.
        EXPECT_TRUE(h.lastFrameResult());
    }

    // White, the input of a new patch, matches the outputs' defaults: no change.
    auto fresh = TKValuePatchHarness::make<ToRGBA>();
    EXPECT_TRUE(fresh.importErrors().empty());
    fresh.renderFrame();
    // Needed beside the next check: a false result means "nothing changed" only if the patch
    // really ran.
    EXPECT_TRUE(fresh.executedInLastFrame());
    EXPECT_FALSE(fresh.lastFrameResult());
}

TEST(TKColorPatches, ColorToHSLA)
{
    // Hue is a fraction of a full turn, so green is 1/3 and blue 2/3. Saturation is (max - min) /
    // max: (1, 0.5, 0.5) gives 0.5 / 1 = 0.5, and (0, 0, 0.5) gives 0.5 / 0.5 = 1. In the last row
    // 1e-17 / 6 is smaller than the gap between 1 and the next lower double, so the subtraction
    // from 1 would round to 1.
    const SplitCase cases[] = {
        {TKColor(1, 0, 0, 1), {0, 1, 1, 1}}, // luminance is the brightness, not HSL's 0.5
        {TKColor::grey(0.5), {0, 0, 0.5, 1}},
        {TKColor::black(), {0, 0, 0, 1}},
        {TKColor(0, 1, 0, 0.25), {1.0 / 3.0, 1, 1, 0.25}},
        {TKColor(0, 0, 0.5, 1), {2.0 / 3.0, 1, 0.5, 1}},
        {TKColor(1, 0.5, 0.5, 1), {0, 0.5, 1, 1}},
        // Just below a full turn stays below 1; a hue that would round to 1 is 0.
        {TKColor(1, 0, 0.000001, 1), {1 - 0.000001 / 6, 1, 1, 1}},
        {TKColor(1, 0, 1e-17, 1), {0, 1, 1, 1}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.color));
        auto h = TKValuePatchHarness::make<ToHSLA>();
        h.feed(ToHSLA::ColorInputPortKey, c.color);
        h.renderFrame();
        const QString keys[] = {"Hue", "Saturation", "Luminance", "Alpha"};
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(h.output(keys[k]).toDouble(), c.components[k], kTolerance) << keys[k].toStdString();
        // States the range for every case: hue runs from 0 up to but not including 1, so that red
        // has one value and not two.
        EXPECT_LT(h.output("Hue").toDouble(), 1.0);
    }

    // A new patch: white gives hue 0 and saturation 0, which leave their defaults of 1.
    auto fresh = TKValuePatchHarness::make<ToHSLA>();
    fresh.renderFrame();
    EXPECT_TRUE(fresh.lastFrameResult());
    EXPECT_EQ(fresh.output("Hue").toDouble(), 0.0);
    EXPECT_EQ(fresh.output("Saturation").toDouble(), 0.0);
    EXPECT_EQ(fresh.output("Luminance").toDouble(), 1.0);
    // Sends the same white again and forces a run, to show that equal outputs are not reported as
    // a change.
    fresh.setInput(ToHSLA::ColorInputPortKey, TKColor::white());
    fresh.patch().setNeedsExecution(true);
    fresh.renderFrame();
    EXPECT_TRUE(fresh.executedInLastFrame());
    EXPECT_FALSE(fresh.lastFrameResult());
}

// ---- Building

TEST(TKColorPatches, RGBAToColor)
{
    // All four inputs default to 1, which is opaque white.
    auto h = TKValuePatchHarness::make<FromRGBA>();
    h.renderFrame();
    EXPECT_EQ(colorOutput(h), TKColor::white());
    EXPECT_FALSE(h.lastFrameResult()); // the output already holds white

    h.feed("Red", 0.25);
    h.feed("Green", 1.7); // held as 1
    h.feed("Blue", -0.2); // held as 0
    h.feed("Alpha", 0.5);
    h.renderFrame();
    // Each component is limited on its own: 1.7 becomes 1 and -0.2 becomes 0, while 0.25 and 0.5
    // come through unchanged.
    EXPECT_EQ(colorOutput(h), TKColor(0.25, 1, 0, 0.5));
    EXPECT_TRUE(h.lastFrameResult());
    h.patch().setNeedsExecution(true);
    h.renderFrame();
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.lastFrameResult());
}

TEST(TKColorPatches, HSLAToColor)
{
    // Luminance is the brightness here as well: hue 1/3 at luminance 0.5 gives (0, 0.5, 0), where
    // HSL would give full green. With saturation 0 the hue has no effect, and with luminance 0
    // neither hue nor saturation has.
    const struct {
        double hue, saturation, luminance, alpha;
        TKColor expected;
    } cases[] = {
        {1, 1, 1, 1, TKColor(1, 0, 0, 1)}, // a full turn is red again
        {0, 1, 1, 1, TKColor(1, 0, 0, 1)},
        {0.5, 1, 1, 0.5, TKColor(0, 1, 1, 0.5)},
        {1.0 / 3.0, 1, 0.5, 1, TKColor(0, 0.5, 0, 1)},
        {0.7, 0, 0.3, 1, TKColor::grey(0.3)},
        {0.2, 0, 0.8, 0.25, TKColor::grey(0.8, 0.25)},
        {0.25, 0.5, 0, 1, TKColor::black()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        auto h = TKValuePatchHarness::make<FromHSLA>();
        h.feed("Hue", c.hue);
        h.feed("Saturation", c.saturation);
        h.feed("Luminance", c.luminance);
        h.feed("Alpha", c.alpha);
        h.renderFrame();
        // Compared with a tolerance because hues such as 1/3 have no exact double and the
        // conversion rounds.
        EXPECT_TRUE(nearColor(colorOutput(h), c.expected));
    }

    // A new patch (every input 1) gives opaque red, a change from the output's white.
    auto fresh = TKValuePatchHarness::make<FromHSLA>();
    fresh.renderFrame();
    // An exact comparison: the default hue of 1 has to land on the same red as hue 0, with no
    // trace of green or blue left by rounding.
    EXPECT_EQ(colorOutput(fresh), TKColor(1, 0, 0, 1));
    EXPECT_TRUE(fresh.lastFrameResult());

    // A hue that is not a number gives red rather than a broken colour.
    auto nan = TKValuePatchHarness::make<FromHSLA>();
    // Only the hue is bad. Saturation and luminance keep their default of 1, so a hue taken as 0
    // shows as full red.
    nan.feed("Hue", std::nan(""));
    nan.renderFrame();
    EXPECT_EQ(colorOutput(nan), TKColor(1, 0, 0, 1));
}

// ---- Transformation

TEST(TKColorPatches, TransformationRotatesTheHue)
{
    // A hue away from 0 lets the rotations cross the ends of the range both ways: 0.1 - 0.25 =
    // -0.15 wraps to 0.85, and 0.1 + 2.25 = 2.35 wraps to 0.35.
    const TKColor hue01 = TKColor::fromHSB(0.1, 0.8, 0.9, 1);
    const struct {
        TKColor color;
        double rotation;
        double expectedHue;
    } cases[] = {
        {hue01, -0.25, 0.85}, {hue01, 2.25, 0.35}, {hue01, -1, 0.1},   {hue01, 3, 0.1},
        {hue01, 0, 0.1},      {hue01, 0.9, 0.0},   {hue01, -0.1, 0.0}, {TKColor(1, 0, 0, 1), 0.5, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        const TKColor result = Transformation::transform(c.color, c.rotation, 1, 1, 1);
        const double hue = result.hue();
        // Measures the shorter way round the circle. A result of 0.9999999999 where 0 is expected
        // is only 1e-10 away, although the plain difference is almost 1.
        EXPECT_NEAR(std::min(std::abs(hue - c.expectedHue), 1 - std::abs(hue - c.expectedHue)), 0.0, 1e-9);
        // With all factors at 1 only the hue may move; saturation and brightness must survive the
        // conversion there and back.
        EXPECT_NEAR(result.saturation(), c.color.saturation(), 1e-9);
        EXPECT_NEAR(result.brightness(), c.color.brightness(), 1e-9);
    }
    // Fixes the direction and scale in plain components: half a turn takes red to cyan, and a
    // third of a turn takes it to green.
    EXPECT_TRUE(nearColor(Transformation::transform(TKColor(1, 0, 0, 1), 0.5, 1, 1, 1), TKColor(0, 1, 1, 1)));
    EXPECT_TRUE(nearColor(Transformation::transform(TKColor(1, 0, 0, 1), 1.0 / 3.0, 1, 1, 1), TKColor(0, 1, 0, 1), 1e-9));
    // A grey stays the same grey under any rotation.
    for (double rotation : {0.3, -0.7, 5.5})
        EXPECT_EQ(Transformation::transform(TKColor::grey(0.4), rotation, 1, 1, 1), TKColor::grey(0.4));
    // A rotation that is not finite leaves hue 0.
    EXPECT_EQ(Transformation::transform(TKColor(0, 1, 0, 1), std::nan(""), 1, 1, 1), TKColor(1, 0, 0, 1));
    // Infinity is handled like NaN. Green is the input so that the effect can be seen: a rotation
    // that was merely ignored would leave it green, while hue 0 turns it red.
    EXPECT_EQ(Transformation::transform(TKColor(0, 1, 0, 1), std::numeric_limits<double>::infinity(), 1, 1, 1),
              TKColor(1, 0, 0, 1));
}

TEST(TKColorPatches, TransformationFactors)
{
    // Hue 0.1, saturation 0.5, brightness 0.6, alpha 0.8. None of them is 0 or 1, so each factor
    // has a visible effect.
    const TKColor orange = TKColor::fromHSB(0.1, 0.5, 0.6, 0.8);
    // Each factor multiplies its own component: alpha 0.8 * 0.5 = 0.4, saturation 0.5 * 2 = 1, and
    // brightness 0.6 * 5 = 3, which is cut to 1. A luminance factor of 0 blackens the colour but
    // leaves its alpha alone. The 1e300 row stays finite, so it tests the limit and not infinity.
    const struct {
        double saturation, luminance, alpha;
        TKColor expected;
    } cases[] = {
        {1, 1, 1, orange},
        {0, 1, 1, TKColor::grey(0.6, 0.8)},
        {1, 0, 1, TKColor(0, 0, 0, 0.8)},
        {1, 0, 0.5, TKColor(0, 0, 0, 0.4)},
        {1, 1, 0, TKColor(orange.red, orange.green, orange.blue, 0)},
        // Products above 1 are taken as 1.
        {2, 1, 1, TKColor::fromHSB(0.1, 1, 0.6, 0.8)},
        {1, 5, 1, TKColor::fromHSB(0.1, 0.5, 1, 0.8)},
        {1, 1, 1.25, TKColor::fromHSB(0.1, 0.5, 0.6, 1)},
        {1e300, 1e300, 1e300, TKColor::fromHSB(0.1, 1, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        // The rotation is held at 0, so a difference can only come from the factors or from the
        // conversion's rounding.
        EXPECT_TRUE(nearColor(Transformation::transform(orange, 0, c.saturation, c.luminance, c.alpha), c.expected, 1e-9));
    }
}

TEST(TKColorPatches, TransformationPatch)
{
    // A new patch outputs the white its output holds already.
    auto h = TKValuePatchHarness::make<Transformation>();
    h.renderFrame();
    EXPECT_EQ(colorOutput(h), TKColor::white());
    EXPECT_FALSE(h.lastFrameResult());

    h.feed(Transformation::ColorInputPortKey, TKColor(1, 0, 0, 1));
    h.feed(Transformation::HueInputPortKey, 0.5);
    h.feed(Transformation::AlphaInputPortKey, -0.5); // held as 0
    h.renderFrame();
    // Half a turn takes red to cyan. The colour components stay at full strength although alpha is
    // 0, so alpha is not multiplied into them.
    EXPECT_TRUE(nearColor(colorOutput(h), TKColor(0, 1, 1, 0)));
    EXPECT_TRUE(h.lastFrameResult());
    // Reads the input back to show that the port itself holds 0; the limit is not merely applied
    // to the result.
    EXPECT_EQ(h.patch().getValueForInputKey(Transformation::AlphaInputPortKey), 0.0);
    h.patch().setNeedsExecution(true);
    h.renderFrame();
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.lastFrameResult());
}

// ---- Mixer

TEST(TKColorPatches, MixerDefaults)
{
    auto h = TKValuePatchHarness::make<Mixer>();
    EXPECT_EQ(h.patch().getValueForInputKey(Mixer::FirstColorInputPortKey), TKColor::white());
    EXPECT_EQ(h.patch().getValueForInputKey(Mixer::SecondColorInputPortKey), TKColor::black());
    h.renderFrame();
    // White and black meet in the exact middle, so the defaults for the point and the curve
    // together give a fraction of 0.5. Both colours are opaque, so alpha stays 1.
    EXPECT_EQ(colorOutput(h), TKColor::grey(0.5));
    EXPECT_TRUE(h.lastFrameResult());
    h.patch().setNeedsExecution(true);
    h.renderFrame();
    EXPECT_FALSE(h.lastFrameResult());
}

// Opaque red to transparent blue: alpha follows the eased fraction like the other components.
TEST(TKColorPatches, MixerCurves)
{
    // With f as the eased point, each component is first * (1 - f) + second * f. For Quadratic In
    // at 0.5, f = 0.5 * 0.5 = 0.25, so alpha falls from 1 to 0.75. Quadratic Out is the mirrored
    // curve, with f = 1 - 0.25 = 0.75 and alpha 0.25.
    const struct {
        int64_t curve;
        double mixingPoint;
        double expectedAlpha;
    } cases[] = {
        {0, 0.5, 0.5},    // Linear
        {1, 0.5, 0.75},   // Quadratic In: f = 0.25
        {4, 0.5, 0.875},  // Cubic In: f = 0.125
        {12, 0.5, 0.5},   // Sinusoidal In-Out
        {2, 0.5, 0.25},   // Quadratic Out: f = 0.75
        {0, 0.25, 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.curve);
        auto h = TKValuePatchHarness::make<Mixer>();
        h.feed(Mixer::FirstColorInputPortKey, TKColor(1, 0, 0, 1));
        h.feed(Mixer::SecondColorInputPortKey, TKColor(0, 0, 1, 0));
        h.feed(Mixer::MixingPointInputPortKey, c.mixingPoint);
        h.feed(Mixer::InterpolationInputPortKey, c.curve);
        h.renderFrame();
        const TKColor mixed = colorOutput(h);
        EXPECT_NEAR(mixed.alpha, c.expectedAlpha, 1e-6);
        // Red runs from 1 to 0 just as alpha does, so both share one expected value. A mix
        // weighted by alpha would keep red at 1, because the blue end is fully transparent.
        EXPECT_NEAR(mixed.red, c.expectedAlpha, 1e-6);
        EXPECT_NEAR(mixed.blue, 1 - c.expectedAlpha, 1e-6);
        EXPECT_EQ(mixed.green, 0.0);
    }
}

// The ends give the colours exactly, whatever the curve; points outside 0...1 are held at the ends.
TEST(TKColorPatches, MixerEnds)
{
    // The two colours differ in every component, and the values are not round in binary. The
    // comparison below is exact, so a formula like first + (second - first) could miss the second
    // colour by a rounding error.
    const TKColor first(0.1, 0.7, 0.3, 0.9);
    const TKColor second(0.6, 0.2, 0.05, 0.35);
    // Covers the whole menu, indices 0 to 12, since an easing formula may come close to 0 or 1 at
    // its ends without reaching them.
    for (int64_t curve = 0; curve <= 12; ++curve) {
        SCOPED_TRACE(curve);
        auto h = TKValuePatchHarness::make<Mixer>();
        h.feed(Mixer::FirstColorInputPortKey, first);
        h.feed(Mixer::SecondColorInputPortKey, second);
        h.feed(Mixer::InterpolationInputPortKey, curve);
        // One harness goes through all four points in this order, so the last one also shows that
        // the mix returns from the second colour to the first.
        const struct {
            double point;
            TKColor expected;
        } ends[] = {{0, first}, {1, second}, {1.7, second}, {-0.2, first}};
        for (const auto& end : ends) {
            // Only the point changes between frames; the colours and the curve stay as they were
            // fed above.
            h.feed(Mixer::MixingPointInputPortKey, end.point);
            h.renderFrame();
            EXPECT_EQ(colorOutput(h), end.expected) << end.point;
        }
    }
    // An index past the menu is held at its last curve.
    auto h = TKValuePatchHarness::make<Mixer>();
    h.feed(Mixer::InterpolationInputPortKey, 40);
    h.renderFrame();
    // The output cannot show which curve is in use, as Linear and Sinusoidal In-Out both give 0.5
    // at the middle. The held index can.
    EXPECT_EQ(h.patch().getValueForInputKey(Mixer::InterpolationInputPortKey).toInt64(), 12);
    EXPECT_TRUE(nearColor(colorOutput(h), TKColor::grey(0.5), 1e-6));
}

// ---- Numbers that are not finite

// NaN and infinite inputs: every colour patch gives finite components within 0...1 (NaN as 0,
// infinities at the nearer end), and the same input again is no change.
TEST(TKColorPatches, NonFiniteInputs)
{
    using tknumbers::inf;
    using tknumbers::nan;
    // Grey has saturation 0, and 0 times infinity is NaN in floating point. The table uses it to
    // check that an infinite saturation factor still leaves grey, while an infinite luminance
    // factor makes it white.
    const TKColor grey = TKColor::grey(0.5);
    // The argument serves only for its type. The returned function captures nothing and builds a
    // new harness when called, and std::function gives the different patch types one common type,
    // so that they fit in one table.
    const auto make = [](auto patch) {
        return std::function<TKValuePatchHarness()>([] { return TKValuePatchHarness::make<decltype(patch)>(); });
    };
    const struct {
        const char* name;
        std::function<TKValuePatchHarness()> make;
        // Inputs not listed keep their defaults, which explains the rest of each expected row: Red
        // NaN alone gives (0, 1, 1, 1) because the other components remain 1.
        std::vector<std::pair<QString, TKValue>> inputs;
        // Bad numbers are replaced before they can spread: a NaN first colour becomes (0, 0, 0,
        // 0), and half way to opaque black gives alpha 0.5. Infinite components split into HSLA
        // are a special case: (inf, inf, 0) gives hue 0 and saturation 0, not the 1/6 and 1 of
        // yellow (1, 1, 0), while the luminance is held at 1.
        std::vector<double> expected; // the colour output's components, or the number outputs
    } cases[] = {
        {"RGB Color, Red NaN", make(FromRGBA()), {{"Red", nan}}, {0, 1, 1, 1}},
        {"RGB Color, Red inf", make(FromRGBA()), {{"Red", inf}, {"Blue", 0.25}}, {1, 1, 0.25, 1}},
        {"RGB Color, Green -inf", make(FromRGBA()), {{"Green", -inf}}, {1, 0, 1, 1}},
        {"RGB Color, Alpha NaN", make(FromRGBA()), {{"Alpha", nan}}, {1, 1, 1, 0}},
        {"HSL Color, Hue NaN", make(FromHSLA()), {{"Hue", nan}}, {1, 0, 0, 1}},
        {"HSL Color, Saturation NaN", make(FromHSLA()), {{"Saturation", nan}}, {1, 1, 1, 1}},
        {"HSL Color, Luminance NaN", make(FromHSLA()), {{"Luminance", nan}}, {0, 0, 0, 1}},
        {"HSL Color, Luminance -inf", make(FromHSLA()), {{"Luminance", -inf}}, {0, 0, 0, 1}},
        {"HSL Color, Alpha inf", make(FromHSLA()), {{"Alpha", inf}, {"Hue", 0.5}}, {0, 1, 1, 1}},
        {"Color Transformation, grey, Saturation Factor inf", make(Transformation()),
         {{"Color", grey}, {"Saturation Factor", inf}}, {0.5, 0.5, 0.5, 1}},
        {"Color Transformation, grey, Luminance Factor inf", make(Transformation()),
         {{"Color", grey}, {"Luminance Factor", inf}}, {1, 1, 1, 1}},
        {"Color Transformation, Luminance Factor NaN", make(Transformation()),
         {{"Color", TKColor(1, 0, 0, 1)}, {"Luminance Factor", nan}}, {0, 0, 0, 1}},
        {"Color Transformation, Alpha Factor inf", make(Transformation()),
         {{"Color", TKColor(1, 0, 0, 0.5)}, {"Alpha Factor", inf}}, {1, 0, 0, 1}},
        {"Color Transformation, Hue Rotation NaN", make(Transformation()),
         {{"Color", TKColor(0, 1, 0, 1)}, {"Hue Rotation", nan}}, {1, 0, 0, 1}},
        {"Color Transformation, Hue Rotation -inf", make(Transformation()),
         {{"Color", TKColor(0, 1, 0, 1)}, {"Hue Rotation", -inf}}, {1, 0, 0, 1}},
        {"Color Transformation, NaN colour", make(Transformation()), {{"Color", TKColor(nan, nan, nan, nan)}}, {0, 0, 0, 0}},
        {"Color Mixer, Mixing Point NaN", make(Mixer()), {{"Mixing Point", nan}}, {1, 1, 1, 1}},
        {"Color Mixer, Mixing Point inf", make(Mixer()), {{"Mixing Point", inf}}, {0, 0, 0, 1}},
        {"Color Mixer, Mixing Point -inf", make(Mixer()), {{"Mixing Point", -inf}}, {1, 1, 1, 1}},
        {"Color Mixer, NaN colour", make(Mixer()), {{"First color", TKColor(nan, nan, nan, nan)}}, {0, 0, 0, 0.5}},
        {"Color To RGB, NaN and infinite components", make(ToRGBA()), {{"Color", TKColor(nan, inf, -inf, 0.5)}}, {0, 1, 0, 0.5}},
        {"Color To HSLA, infinite components", make(ToHSLA()), {{"Color", TKColor(inf, inf, 0, 1)}}, {0, 0, 1, 1}},
        {"Color To HSLA, NaN components", make(ToHSLA()), {{"Color", TKColor(nan, 0.5, nan, nan)}}, {1.0 / 3.0, 1, 0.5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = c.make();
        for (const auto& [key, value] : c.inputs)
            h.feed(key, value);
        h.renderFrame();
        std::vector<double> seen;
        const QStringList keys = h.outputKeys();
        // Tells the two kinds of patch apart by their outputs: a single "Color" is taken apart
        // into four numbers, while number outputs are collected in the order of outputKeys(),
        // which the expected rows follow.
        if (keys == QStringList{"Color"}) {
            const TKColor color = colorOutput(h);
            seen = {color.red, color.green, color.blue, color.alpha};
        } else {
            for (const QString& key : keys)
                seen.push_back(h.output(key).toDouble());
        }
        // Must stop the test on a mismatch, because the loop below uses the same index for both
        // vectors.
        ASSERT_EQ(seen.size(), c.expected.size());
        for (size_t k = 0; k < seen.size(); ++k)
            EXPECT_NEAR(seen[k], c.expected[k], 1e-9) << "output component " << k;

        // NaN is not equal to itself, so a NaN that got as far as an output could look like a new
        // value on each run. The unchanged result on this second run rules that out.
        h.patch().setNeedsExecution(true);
        h.renderFrame();
        EXPECT_TRUE(h.executedInLastFrame());
        EXPECT_FALSE(h.lastFrameResult()) << "the same input again is no change";
    }
}

} // namespace
