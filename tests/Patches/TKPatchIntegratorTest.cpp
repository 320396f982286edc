/*
 * Drives the integrator patch through a harness and checks its running sum, its ports and its time
 * base setting. Each test builds its own patch, sets inputs, renders frames at chosen times and
 * reads the output, which grows by the current value times the time elapsed since the previous
 * frame. Time base 0 takes that time from the rendered frame, while 1 adds a Patch Time input and
 * reads the time there. The later tests build the patch from stored settings, and the last writes
 * a whole root out and reads it back with a connected clock.
 */
#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchIntegrator.h"
#include "Patches/Numeric/TKPatchTime.h"
#include "TKConnection.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;

double integrated(const TKValuePatchHarness& h)
{
    return h.output(TKPatchIntegrator::IntegratedValueOutputPortKey).toDouble();
}

TEST(TKPatchIntegratorTest, IdentityAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchIntegrator>();
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patch().patchClass().localizedName, "Integrator");
    EXPECT_EQ(h.patch().patchClass().localizedDescription, "This patch integrates a numerical Value over Time.");
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(h.patch().timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeNone);
    EXPECT_EQ(h.inputKeys(), (QStringList{"Value", "Reset Signal"}));
    // This default of 1.0 matters further down: the external time base test never sets Value, so
    // its sum equals the elapsed time.
    EXPECT_EQ(h.patch().getValueForInputKey(TKPatchIntegrator::ValueInputPortKey).toDouble(), 1.0);
    // The table answers "Patch Time" whatever the time base.
    EXPECT_TRUE(h.patch().inputPortAttributes(TKPatchIntegrator::PatchTimeInputPortKey));
    EXPECT_EQ(h.outputKeys(), QStringList{"Integrated Value"});
}

TEST(TKPatchIntegratorTest, FramesAgainstTheSum)
{
    // One rendered frame: value and reset are set before rendering at t, and expected is the sum
    // read straight after. The sum carries over from frame to frame, so order within a case
    // matters.
    struct Frame {
        double t;
        double value;
        bool reset;
        double expected;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
    };
    // The value of the current frame covers the whole interval that ends at it. In the negative
    // rate case, -2 over 1 s gives -2, then 4 over 0.5 s adds 2 and returns to 0. A previous time
    // of 0 counts as not yet recorded, so the frame at 0.25 adds nothing and 0.5 adds 2 * 0.25 =
    // 0.5. On a rising reset the interval ending there is dropped, and the frame's time is still
    // recorded: the reset at 3 shows 0 and the frame at 4 adds just 1.
    const Case cases[] = {
        {"the first frame records its time", {{1.0, 1, false, 0}, {1.5, 1, false, 0.5}, {2.0, 1, false, 1.0}}},
        {"the frame after time 0 adds nothing", {{0.0, 2, false, 0}, {0.25, 2, false, 0}, {0.5, 2, false, 0.5}}},
        {"a rate of 3 over 0.1 s steps", {{1.0, 3, false, 0}, {1.1, 3, false, 0.3}, {1.2, 3, false, 0.6}}},
        {"a negative rate falls", {{1.0, -2, false, 0}, {2.0, -2, false, -2}, {2.5, 4, false, 0}}},
        {"time going back subtracts", {{2.0, 1, false, 0}, {3.0, 1, false, 1}, {2.5, 1, false, 0.5}}},
        {"a rising reset shows 0, held it grows again, falling does nothing",
         {{1, 1, false, 0}, {2, 1, false, 1}, {3, 1, true, 0}, {4, 1, true, 1}, {5, 1, false, 2}, {6, 1, false, 3}}},
        {"a reset true at the first frame rises", {{1, 1, true, 0}, {2, 1, true, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh patch for each case, because the sum, the previous time and the last reset state
        // persist between frames.
        auto h = TKValuePatchHarness::make<TKPatchIntegrator>();
        for (const Frame& frame : c.frames) {
            h.setInput(TKPatchIntegrator::ValueInputPortKey, frame.value);
            h.setInput(TKPatchIntegrator::ResetSignalInputPortKey, frame.reset);
            h.renderFrame(frame.t);
            // The tolerance is needed for steps such as 1.1 to 1.2, which have no exact binary
            // form.
            EXPECT_NEAR(integrated(h), frame.expected, 1e-12) << "t = " << frame.t;
        }
    }
}

TEST(TKPatchIntegratorTest, ExternalTimeBaseIntegratesOverPatchTime)
{
    auto h = TKValuePatchHarness::make<TKPatchIntegrator>();
    TKPatchIntegrator& integrator = h.patchAs<TKPatchIntegrator>();
    integrator.setTimeBase(1);
    EXPECT_EQ(h.inputKeys(), (QStringList{"Patch Time", "Value", "Reset Signal"}));
    // Left at 0, the time never moves.
    for (const double t : {1.0, 2.0, 3.0}) {
        h.renderFrame(t);
        EXPECT_EQ(integrated(h), 0.0);
    }
    // The previous time is still 0, so the frame at 10.0 only records its time. The one at 10.5
    // then adds 1 * 0.5, which is exact in binary and allows an equality check.
    h.feed(TKPatchIntegrator::PatchTimeInputPortKey, 10.0);
    h.renderFrame();
    h.feed(TKPatchIntegrator::PatchTimeInputPortKey, 10.5);
    h.renderFrame();
    EXPECT_EQ(integrated(h), 0.5);
    // Counted while Patch Time is still fed, so that the switch below can be seen to remove
    // exactly one connection along with the port.
    const size_t connections = h.root()->connections().size();

    integrator.setTimeBase(0);
    EXPECT_EQ(h.inputKeys(), (QStringList{"Value", "Reset Signal"}));
    EXPECT_EQ(h.root()->connections().size(), connections - 1);
    h.renderFrame(20.0);
    // The sum and the previous time survive the switch: 20.0 - 10.5 = 9.5 is added to the 0.5
    // already there.
    EXPECT_EQ(integrated(h), 0.5 + 9.5);
}

TEST(TKPatchIntegratorTest, TimebaseSetting)
{
    struct Case {
        const char* name;
        TKValue stored;
        int64_t expected;
    };
    // Text selects the external base unless it is "local", even when unknown. A number selects it
    // only when equal to 1, whether integer or real, so 2 and 0.5 both give 0.
    const Case cases[] = {
        {"parent", TKValue("parent"), 1},  {"local", TKValue("local"), 0},    {"external", TKValue("external"), 1},
        {"unknown text", TKValue("x"), 1}, {"integer 1", TKValue(1), 1},      {"integer 0", TKValue(0), 0},
        {"whole real", TKValue(1.0), 1},   {"integer 2", TKValue(2), 0},      {"fraction", TKValue(0.5), 0},
        {"absent", TKValue(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = TKDictionary::make();
        // For the absent case the key is left out altogether, which tests the default of 0.
        if (!c.stored.isNone())
            settings->insert(C::TKCompositionPatchTimebaseKey, c.stored);
        auto h = TKValuePatchHarness::make<TKPatchIntegrator>(settings);
        EXPECT_TRUE(h.importErrors().empty());
        EXPECT_EQ(h.patchAs<TKPatchIntegrator>().timeBase(), c.expected);
        // The expected time base is 0 or 1, so it doubles as the number of Patch Time ports.
        EXPECT_EQ(h.patch().inputPortsByKey().count(TKPatchIntegrator::PatchTimeInputPortKey), size_t(c.expected));
    }
}

TEST(TKPatchIntegratorTest, StoredPatchTimeValueIsRestored)
{
    TKDictionaryPtr settings = storedInputs({{TKPatchIntegrator::PatchTimeInputPortKey, 4.0}, {TKPatchIntegrator::ValueInputPortKey, 3.0}});
    // The external time base has to be in the same settings, since the Patch Time port that
    // receives the stored 4.0 exists only with it.
    settings->insert(C::TKCompositionPatchTimebaseKey, 1);
    auto h = TKValuePatchHarness::make<TKPatchIntegrator>(settings);
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patch().getValueForInputKey(TKPatchIntegrator::PatchTimeInputPortKey).toDouble(), 4.0);
    EXPECT_EQ(h.patch().getValueForInputKey(TKPatchIntegrator::ValueInputPortKey).toDouble(), 3.0);
}

// The whole root is written and read back: the external time base and its connection return.
TEST(TKPatchIntegratorTest, SavedAndReopenedKeepsTheExternalTimeBaseAndItsConnection)
{
    auto h = TKValuePatchHarness::make<TKPatchIntegrator>();
    // This must come before the connection is made, because it creates the Patch Time port that
    // at() looks up below.
    h.patchAs<TKPatchIntegrator>().setTimeBase(1);
    h.setInput(TKPatchIntegrator::ValueInputPortKey, 2.0);
    const TKPatchPtr clock = TKPatchManager::shared().nodeClass(TKPatchTime::patchTypeIdentifier())->create();
    // The clock comes straight from its node class, not from the harness, so its ports are
    // generated here before its output is looked up.
    clock->generatePorts();
    h.root()->addSubnode(clock);
    h.root()->connect(clock->outputPortsByKey().at(TKPatchTime::TimeOutputPortKey),
                      h.patch().inputPortsByKey().at(TKPatchIntegrator::PatchTimeInputPortKey));
    const TKDictionaryPtr settings = h.patch().stateDictionary();
    // The state holds the time base alone; the Value of 2.0 is not part of it, yet is expected
    // back from the full record below.
    EXPECT_EQ(settings->keys(), QStringList{"timebase"});
    EXPECT_TRUE(settings->value("timebase").isInteger());

    const TKDictionaryPtr record = writeAndReadRecord(*h.root());
    ASSERT_TRUE(record);
    auto root = std::make_shared<TKPatchRoot>();
    RecordingImporter importer;
    root->setUp(record->value(C::TKCompositionPatchStateKey).dictionary(), importer);
    // Nodes are found in the new root by their original ids, so this also requires ids to survive
    // the round trip.
    const auto integrator = std::dynamic_pointer_cast<TKPatchIntegrator>(root->subnodeForId(h.patch().id()));
    const TKPatchPtr reopenedClock = root->subnodeForId(clock->id());
    ASSERT_TRUE(integrator);
    ASSERT_TRUE(reopenedClock);
    EXPECT_EQ(integrator->timeBase(), 1);
    EXPECT_EQ(integrator->getValueForInputKey(TKPatchIntegrator::ValueInputPortKey).toDouble(), 2.0);
    const TKPortPtr patchTime = integrator->inputPortsByKey().at(TKPatchIntegrator::PatchTimeInputPortKey);
    ASSERT_TRUE(patchTime->upstreamConnection());
    // The source must be the reopened clock's own port, not that of the clock in the first root.
    EXPECT_EQ(patchTime->upstreamConnection()->sourcePort(), reopenedClock->outputPortsByKey().at(TKPatchTime::TimeOutputPortKey));

    // Pulled, it integrates over the clock's time.
    const TKFrameArguments arguments = TKDictionary::make();
    integrator->render(3.0, 0, arguments);
    integrator->render(4.5, 0, arguments);
    // The render at 3.0 records the time, and the one at 4.5 adds 2.0 * 1.5 = 3.0.
    EXPECT_EQ(integrator->getValueForOutputKey(TKPatchIntegrator::IntegratedValueOutputPortKey).toDouble(), 3.0);
}

} // namespace
