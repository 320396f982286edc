// The Iterator Variables patch.

#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchIteratorVariables.h"
#include "Patches/Render/TKPatchMacro.h"
#include "TKPatchIterator.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;

TEST(TKPatchIteratorVariables, ClassAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchIteratorVariables>();
    EXPECT_EQ(h.patch().patchClass().localizedName, "Iterator Variables");
    EXPECT_EQ(h.patch().patchClass().localizedDescription, "");
    // The request is ignored: the patch remains a provider whatever mode it is given.
    h.patch().setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_TRUE(h.patch().inputPorts().empty());
    EXPECT_EQ(portKeys(h.patch().outputPorts()), (QStringList{"Index", "Position", "Iterations"}));
    EXPECT_EQ(h.patch().outputPorts()[0]->portType(), C::TKPortTypeIndex);
    EXPECT_EQ(h.patch().outputPorts()[1]->portType(), C::TKPortTypeNumber);
    EXPECT_EQ(h.patch().outputPorts()[2]->portType(), C::TKPortTypeIndex);
    // An unknown key gives null rather than an empty dictionary.
    EXPECT_EQ(h.patch().outputPortAttributes("Other"), nullptr);
}

TEST(TKPatchIteratorVariables, EachIterationInsideAnIterator)
{
    struct Case {
        int64_t count;
        // One entry per iteration, so its length is also the number of records expected.
        std::vector<double> positions;
        int64_t iterations;
    };
    // The position is index / (count - 1), so five iterations step by 1 / 4 from 0 to 1. With a
    // single iteration that would divide by zero; the position is 1 instead.
    const Case cases[] = {
        {5, {0, 0.25, 0.5, 0.75, 1}, 5},
        {1, {1}, 1},
        {2, {0, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        auto h = TKValuePatchHarness::make<TKPatchIteratorVariables>(nullptr, {TKPatchIterator::patchTypeIdentifier()});
        // The harness places the patch inside the listed containers; with only one listed, the
        // front one is the iterator.
        h.containers().front()->setValueForInputKey(c.count, TKPatchIterator::CountInputPortKey);
        h.renderFrame();
        const std::vector<ProbeRecord> records = h.lastFrameProbeRecords();
        // Asserted, since the loop below indexes the positions by record number.
        ASSERT_EQ(records.size(), c.positions.size());
        for (size_t k = 0; k < records.size(); ++k) {
            EXPECT_EQ(records[k].iteration, static_cast<int64_t>(k));
            EXPECT_EQ(records[k].values.at(TKPatchIteratorVariables::IndexOutputPortKey).toInt64(), static_cast<int64_t>(k));
            EXPECT_EQ(records[k].values.at(TKPatchIteratorVariables::PositionOutputPortKey).toDouble(), c.positions[k]);
            EXPECT_EQ(records[k].values.at(TKPatchIteratorVariables::IterationsOutputPortKey).toInt64(), c.iterations);
        }
    }
}

TEST(TKPatchIteratorVariables, CountLimitsAndRepeats)
{
    auto h = TKValuePatchHarness::make<TKPatchIteratorVariables>(nullptr, {TKPatchIterator::patchTypeIdentifier()});
    const TKPatchPtr iterator = h.containers().front();
    // The iterator stops at 511 iterations, so a count of 600 ends at index 510 and position 510 /
    // 510 = 1.
    iterator->setValueForInputKey(600, TKPatchIterator::CountInputPortKey);
    h.renderFrame();
    EXPECT_EQ(h.lastFrameProbeRecords().size(), 511u);
    EXPECT_EQ(h.output(TKPatchIteratorVariables::IterationsOutputPortKey).toInt64(), 511);
    EXPECT_EQ(h.output(TKPatchIteratorVariables::IndexOutputPortKey).toInt64(), 510);
    EXPECT_EQ(h.output(TKPatchIteratorVariables::PositionOutputPortKey).toDouble(), 1.0);

    // The same iteration and count again: nothing changes.
    iterator->setValueForInputKey(1, TKPatchIterator::CountInputPortKey);
    // Iterations drops from 511 to 1 and Index from 510 to 0, so this frame reports a change; the
    // identical one after it runs but reports none.
    h.renderFrame();
    EXPECT_TRUE(h.lastFrameResult());
    h.renderFrame();
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.lastFrameResult());

    // No iteration: nothing pulls the outputs, which keep their values.
    iterator->setValueForInputKey(0, TKPatchIterator::CountInputPortKey);
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());
    // Still the count from the last frame that ran, not the 0 just set.
    EXPECT_EQ(h.output(TKPatchIteratorVariables::IterationsOutputPortKey).toInt64(), 1);
}

// Only the direct container counts.
TEST(TKPatchIteratorVariables, OutsideAnIteratorKeepsZero)
{
    // At the top level, in a macro, and in a macro that itself sits in an iterator. The last shows
    // that an iterator further out has no effect.
    const QStringList placements[] = {
        {},
        {TKPatchMacro::patchTypeIdentifier()},
        {TKPatchIterator::patchTypeIdentifier(), TKPatchMacro::patchTypeIdentifier()},
    };
    for (const QStringList& containers : placements) {
        SCOPED_TRACE(containers.join(" > ").toStdString());
        auto h = TKValuePatchHarness::make<TKPatchIteratorVariables>(nullptr, containers);
        // Iteration 3 is passed in on purpose: outside an iterator it must not reach Index, which
        // stays 0.
        h.renderFrame(0.0, 3);
        h.renderFrame();
        // Without any executions the loop below would pass without checking anything.
        ASSERT_FALSE(h.executions().empty());
        for (const Execution& execution : h.executions())
            EXPECT_FALSE(execution.result);
        EXPECT_EQ(h.output(TKPatchIteratorVariables::IndexOutputPortKey).toInt64(), 0);
        EXPECT_EQ(h.output(TKPatchIteratorVariables::PositionOutputPortKey).toDouble(), 0.0);
        EXPECT_EQ(h.output(TKPatchIteratorVariables::IterationsOutputPortKey).toInt64(), 0);
    }
}

TEST(TKPatchIteratorVariables, Position)
{
    // The arguments are the index and the count. A count of 1 gives 1, the last index of four
    // gives 3 / 3 = 1, and the middle of three gives 1 / 2.
    EXPECT_EQ(TKPatchIteratorVariables::position(0, 1), 1.0);
    EXPECT_EQ(TKPatchIteratorVariables::position(3, 4), 1.0);
    EXPECT_EQ(TKPatchIteratorVariables::position(1, 3), 0.5);
}

} // namespace
