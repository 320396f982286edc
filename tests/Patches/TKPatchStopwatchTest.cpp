/*
 * Checks a stop watch at two levels: its validator alone, which turns signal levels into at most
 * one change per call, and the whole patch in a harness, frame by frame against given times. The
 * validator remembers the levels it has examined, so an action needs a rise from false to true and
 * the order of calls matters. The patch holds the counted time across a stop and writes "Time"
 * only in running frames or on a reset.
 */
#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchStopwatch.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using U = TKPatchStopwatch::UpdateCases;

TEST(TKPatchStopwatchTest, IdentityAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchStopwatch>();
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patch().patchClass().localizedName, "Stop Watch");
    EXPECT_TRUE(h.patch().patchClass().localizedDescription.startsWith(
        "A stop watch which is controlled through 3 boolean inputs: \"Start\", \"Stop\" and \"Reset\"."));
    EXPECT_TRUE(h.patch().patchClass().localizedDescription.contains("corresponding action.\n\t\nStop Watch is useful"));
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(h.inputKeys(), (QStringList{"Start Signal", "Stop Signal", "Reset Signal"}));
    EXPECT_EQ(h.outputKeys(), QStringList{"Time"});
    // The patch offers nothing to save: a running or stopped count is not part of its state
    // dictionary.
    EXPECT_EQ(h.patch().stateDictionary(), nullptr);
}

TEST(TKPatchStopwatchTest, ValidatorExaminesOneSignalPerCall)
{
    // The arguments are start, stop, reset and whether the watch is running. One validator serves
    // the whole sequence, so each expectation depends on the levels recorded by the calls before
    // it.
    TKPatchStopwatch::UpdateValidator validator;
    // Start and stop rise together while stopped: start now, stop at the next call.
    EXPECT_EQ(validator.needsUpdate(true, true, false, false), U::startSignalChangedWhileIdle);
    EXPECT_EQ(validator.needsUpdate(true, true, false, true), U::stopSignalChanged);
    // Both signals are still true, but their rises have been used up, so a held level triggers
    // nothing.
    EXPECT_EQ(validator.needsUpdate(true, true, false, false), U::none);
    // A rising reset while running is recorded and ignored.
    EXPECT_EQ(validator.needsUpdate(true, true, true, true), U::none);
    // The watch is stopped now and reset is still true, yet its rise was recorded while running;
    // it would have to fall first.
    EXPECT_EQ(validator.needsUpdate(true, true, true, false), U::none);
    EXPECT_EQ(validator.needsUpdate(false, true, true, false), U::none);
    EXPECT_EQ(validator.needsUpdate(true, true, true, true), U::startSignalChangedWhileRunning);
}

TEST(TKPatchStopwatchTest, FramesAgainstTheTime)
{
    // The input levels set before the frame at time t, and the value "Time" must show after it.
    struct Frame {
        double t;
        bool start, stop, reset;
        double expected;
    };
    struct Case {
        const char* name;
        std::vector<Frame> frames;
    };
    // In the joint start and stop case the watch starts at 1 and stops at 2 with one second
    // counted, though "Time" still shows 0. The new start at 4 continues from that second and
    // shows 1.
    const Case cases[] = {
        {"start, stop, resume",
         {{1.0, false, false, false, 0},
          {2.0, true, false, false, 0},
          {3.5, true, false, false, 1.5},
          {5.0, true, true, false, 1.5}, // stopped: 3 s counted, "Time" keeps the last running frame
          {6.0, false, true, false, 1.5},
          {10.0, true, true, false, 3.0},
          {11.0, true, true, false, 4.0}}},
        {"start falling and rising again restarts from 0",
         {{1, true, false, false, 0}, {2, true, false, false, 1}, {3, false, false, false, 2}, {4, true, false, false, 0},
          {5, true, false, false, 1}}},
        {"reset while running is ignored; it must fall and rise again after a stop",
         {{1, true, false, false, 0},
          {2, true, false, true, 1},
          {3, true, true, true, 1},
          {4, true, true, true, 1},
          {5, true, true, false, 1},
          {6, true, true, true, 0},
          {7, true, true, true, 0}}},
        {"start and stop rising together while stopped: starts, then stops",
         {{1, true, true, false, 0}, {2, true, true, false, 0}, {3, false, false, false, 0}, {4, true, false, false, 1}}},
        {"a start already true at the first frame starts at once", {{4, true, false, false, 0}, {5, true, false, false, 1}}},
        {"time going back counts negative", {{2, true, false, false, 0}, {1, true, false, false, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new patch for each case, so no remembered level or counted time carries over.
        auto h = TKValuePatchHarness::make<TKPatchStopwatch>();
        for (const Frame& frame : c.frames) {
            h.setInput(TKPatchStopwatch::StartSignalInputPortKey, frame.start);
            h.setInput(TKPatchStopwatch::StopSignalInputPortKey, frame.stop);
            h.setInput(TKPatchStopwatch::ResetSignalInputPortKey, frame.reset);
            h.renderFrame(frame.t);
            // Exact comparison works because the times are whole or half seconds, which doubles
            // hold without rounding.
            EXPECT_EQ(h.output(TKPatchStopwatch::TimeOutputPortKey).toDouble(), frame.expected) << "t = " << frame.t;
        }
    }
}

TEST(TKPatchStopwatchTest, ASignalThatComesAndGoesBetweenExecutionsIsNotSeen)
{
    auto h = TKValuePatchHarness::make<TKPatchStopwatch>();
    h.renderFrame(1.0);
    h.setInput(TKPatchStopwatch::StartSignalInputPortKey, true);
    h.setInput(TKPatchStopwatch::StartSignalInputPortKey, false);
    // The validator compares levels only when the patch executes: start was false at 1.0 and is
    // false again here, so there is no rise.
    h.renderFrame(2.0);
    h.renderFrame(3.0);
    EXPECT_EQ(h.output(TKPatchStopwatch::TimeOutputPortKey).toDouble(), 0.0);
    EXPECT_FALSE(h.lastFrameResult());
}

} // namespace
