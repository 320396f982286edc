/*
 * Checks the wave generator at two levels. The first tests call the static waveSample with
 * explicit arguments and compare the bare waveform, including zero and negative periods, huge
 * quotients and infinite times. The fixture tests then create the patch through the manager, set
 * its input ports and execute it directly, so they also cover defaults, port limits, and the
 * scaling by Amplitude and Offset. In those tests the inputs must be set before the execution
 * whose value is read.
 */
#include "Patches/Numeric/TKPatchLFO.h"
#include "TKComposerCore.h"
#include "TKPatchManager.h"
#include "TKPortIndex.h"
#include "TKNonFiniteNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using L = TKPatchLFO;
using tknumbers::inf;

struct WaveCase {
    const char* name;
    int64_t k;
    // The phase counts in periods, not in seconds or radians: 0.125 with a period of 2 moves the
    // triangle by an eighth of a wave, to 0.5.
    double t, period, phase, pwm;
    double expected; // NaN: expect NaN
    double tolerance = 1e-12;
};

TEST(TKPatchLFO, WaveformTable)
{
    const double nan = std::nan("");
    // Below, f is the fraction of the period. It keeps the sign of the time, so negative times
    // leave the usual range: the triangle at f = -0.5 gives 4 * -0.5 = -2, and the rising
    // sawtooth, 2f - 1, gives -1.5 at -0.25. Square and PWM are high while f is below the
    // threshold, so f = 0.5 is already low and negative fractions are high. A period of 0 makes
    // the continuous waves NaN, while the two switched ones fall to -1.
    const WaveCase cases[] = {
        {"sin t=0", L::Sin, 0, 1, 0, 0.5, 0},
        {"sin quarter", L::Sin, 0.25, 1, 0, 0.5, 1},
        {"sin three quarters", L::Sin, 0.75, 1, 0, 0.5, -1},
        {"sin phase quarter", L::Sin, 0, 1, 0.25, 0.5, 1},
        {"sin period 2", L::Sin, 0.5, 2, 0, 0.5, 1},
        {"cos t=0", L::Cos, 0, 1, 0, 0.5, 1},
        {"sin period 0", L::Sin, 0.3, 0, 0, 0.5, nan},
        {"cos period 0 at t=0", L::Cos, 0, 0, 0, 0.5, nan},
        {"triangle f=0", L::Triangle, 0, 1, 0, 0.5, 0},
        {"triangle f=0.25", L::Triangle, 0.25, 1, 0, 0.5, 1},
        {"triangle f=0.5", L::Triangle, 0.5, 1, 0, 0.5, 0},
        {"triangle f=0.75", L::Triangle, 0.75, 1, 0, 0.5, -1},
        {"triangle f=0.9", L::Triangle, 0.9, 1, 0, 0.5, -0.4, 1e-12},
        {"triangle phase in periods", L::Triangle, 0, 2, 0.125, 0.5, 0.5},
        {"triangle negative fraction", L::Triangle, -0.5, 1, 0, 0.5, -2},
        {"triangle period 0", L::Triangle, 0.2, 0, 0, 0.5, nan},
        {"square f=0.25", L::Square, 0.25, 1, 0, 0.5, 1},
        {"square exactly half", L::Square, 0.5, 1, 0, 0.5, -1},
        {"square negative fraction", L::Square, -0.75, 1, 0, 0.5, 1},
        {"square period 0", L::Square, 0.2, 0, 0, 0.5, -1},
        {"saw up f=0", L::SawtoothUp, 0, 1, 0, 0.5, -1},
        {"saw up f=0.75", L::SawtoothUp, 0.75, 1, 0, 0.5, 0.5},
        {"saw up negative", L::SawtoothUp, -0.25, 1, 0, 0.5, -1.5},
        {"saw down f=0", L::SawtoothDown, 0, 1, 0, 0.5, 1},
        {"saw down negative", L::SawtoothDown, -0.25, 1, 0, 0.5, 1.5},
        {"saw period 0", L::SawtoothUp, 1, 0, 0, 0.5, nan},
        {"pwm ratio 0", L::PWM, 0, 1, 0, 0.0, -1},
        {"pwm ratio 1", L::PWM, 0.99, 1, 0, 1.0, 1},
        {"pwm quarter high", L::PWM, 0.2, 1, 0, 0.25, 1},
        {"pwm quarter low", L::PWM, 0.3, 1, 0, 0.25, -1},
        {"pwm negative fraction", L::PWM, -0.9, 1, 0, 0.01, 1},
        {"pwm period 0", L::PWM, 0.1, 0, 0, 0.5, -1},
        {"random first period", L::Random, 0.7, 1, 0, 0.5, 0},
        {"random negative seed", L::Random, 0, 1, -0.5, 0.5, -inf},
    };
    for (const WaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const double w = TKPatchLFO::waveSample(c.k, c.t, c.period, c.phase, c.pwm);
        // NaN never equals itself, and subtracting equal infinities gives NaN, so neither an
        // equality nor a tolerance check would work for all rows.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(w)) << w;
        else if (std::isinf(c.expected))
            EXPECT_EQ(w, c.expected);
        else
            EXPECT_NEAR(w, c.expected, c.tolerance);
    }
}

TEST(TKPatchLFO, RandomHoldsPerPeriodAndRepeats)
{
    // With a period of 1, the times 3.1 and 3.9 share a period and so a value; 4.1 lies in the
    // next one.
    const double a = TKPatchLFO::waveSample(L::Random, 3.1, 1, 0, 0.5);
    const double b = TKPatchLFO::waveSample(L::Random, 3.9, 1, 0, 0.5);
    const double c = TKPatchLFO::waveSample(L::Random, 4.1, 1, 0, 0.5);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_GE(a, 0.0);
    EXPECT_LE(a, 1.0);
    // Asked again after a sample from another period, the value is the same: it depends on the
    // arguments and not on earlier calls.
    EXPECT_EQ(a, TKPatchLFO::waveSample(L::Random, 3.5, 1, 0, 0.5));
    // Negative periods quantise too; period 0 leaves the time unquantised.
    EXPECT_EQ(TKPatchLFO::waveSample(L::Random, 2.2, -1, 0, 0.5), TKPatchLFO::waveSample(L::Random, 2.7, -1, 0, 0.5));
    EXPECT_NE(TKPatchLFO::waveSample(L::Random, 2.2, 0, 0, 0.5), TKPatchLFO::waveSample(L::Random, 2.7, 0, 0, 0.5));
}

// A quotient that does not fit a 64-bit integer skips the quantising step instead of trapping.
TEST(TKPatchLFO, RandomWithHugeQuotientIsDefined)
{
    // The quotient 1e40 is far above the largest 64-bit integer, about 9.2e18, so the result must
    // match the one for period 0, which is not quantised either.
    const double huge = TKPatchLFO::waveSample(L::Random, 1e30, 1e-10, 0, 0.5);
    const double unquantised = TKPatchLFO::waveSample(L::Random, 1e30, 0, 0, 0.5);
    EXPECT_EQ(huge, unquantised);
    const double infinite = TKPatchLFO::waveSample(L::Random, inf, 1, 0, 0.5);
    EXPECT_TRUE(std::isnan(infinite));
    // Dividing 5 by so small a period overflows to infinity. The exact result is left open, as
    // long as it is not infinite.
    const double tinyPeriod = TKPatchLFO::waveSample(L::Random, 5, 1e-320, 0, 0.5);
    EXPECT_FALSE(std::isinf(tinyPeriod));
}

// Creates a fresh patch with its ports for each test, looked up by its identifier. A failed
// assertion in SetUp keeps the test body from running, so the tests can use the patch without
// checking it for null.
class TKPatchLFOPatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        TKComposerCore::shared();
        const TKPatchClass* cls = TKPatchManager::shared().nodeClass("teskComposer.patch.lfo");
        ASSERT_NE(cls, nullptr);
        patch = cls->create();
        ASSERT_TRUE(patch);
        patch->generatePorts();
    }
    double valueAt(double t)
    {
        // Runs the patch directly at the given time, with no composition or frame around it. Only
        // what is set on its ports influences the value.
        patch->execute(t, 0, TKDictionary::make());
        return patch->getValueForOutputKey(L::ValueOutputPortKey).toDouble();
    }
    TKPatchPtr patch;
};

TEST_F(TKPatchLFOPatchTest, ClassAndPorts)
{
    EXPECT_EQ(patch->patchClass().localizedName, "Wavegenerator (LFO)");
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    // The mode cannot be changed: a request for consumer leaves it a provider.
    patch->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(patch->timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeTimeBase);
    QStringList inputKeys;
    for (const auto& port : patch->inputPorts())
        inputKeys << port->key();
    EXPECT_EQ(inputKeys, (QStringList{"Type", "Period", "Phase", "Amplitude", "Offset", "PWM Ratio"}));
    ASSERT_EQ(patch->outputPorts().size(), 1u);
    EXPECT_EQ(patch->outputPorts()[0]->key(), "Value");
}

TEST_F(TKPatchLFOPatchTest, DefaultsGiveHalfSine)
{
    // The output is Offset + Amplitude * wave. With 0.5 for both, the sine's 0, 1 and -1 become
    // 0.5, 1 and 0.
    EXPECT_NEAR(valueAt(0), 0.5, 1e-12);
    EXPECT_NEAR(valueAt(0.25), 1.0, 1e-12);
    EXPECT_NEAR(valueAt(0.75), 0.0, 1e-12);
}

TEST_F(TKPatchLFOPatchTest, TypeIsClampedByItsPort)
{
    // There are eight types, 0 to 7, so 9 becomes 7, the random wave, and -1 below becomes 0, the
    // sine.
    patch->setValueForInputKey(TKValue(9), L::TypeInputPortKey);
    EXPECT_EQ(patch->getValueForInputKey(L::TypeInputPortKey).toInt64(), 7);
    EXPECT_NEAR(valueAt(0.5), 0.5, 1e-12); // random, first period: seed 0 gives Offset
    patch->setValueForInputKey(TKValue(-1), L::TypeInputPortKey);
    EXPECT_EQ(patch->getValueForInputKey(L::TypeInputPortKey).toInt64(), 0);
    // With an amplitude of 0 the wave drops out and only the offset of 2 is left, at whatever
    // time.
    patch->setValueForInputKey(TKValue(0.0), L::AmplitudeInputPortKey);
    patch->setValueForInputKey(TKValue(2.0), L::OffsetInputPortKey);
    EXPECT_NEAR(valueAt(0.3), 2.0, 1e-12);
    // The same value again reports no change.
    EXPECT_FALSE(patch->execute(0.4, 0, TKDictionary::make()));
}

TEST_F(TKPatchLFOPatchTest, PwmRatioIsBounded)
{
    patch->setValueForInputKey(TKValue(1.5), L::PWMRatioInputPortKey);
    // The port limits the ratio when it is set, so 1.5 is already stored as 1 before anything
    // executes.
    EXPECT_EQ(patch->getValueForInputKey(L::PWMRatioInputPortKey).toDouble(), 1.0);
}

} // namespace
