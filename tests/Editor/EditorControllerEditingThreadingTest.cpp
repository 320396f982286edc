// A splitter is deleted, undone and redone while the composition plays: each step and each undo
// or redo holds the graph lock, so no frame sees the splitter gone before its bypass exists.
// Run under ThreadSanitizer too.

#include "Editor/EditorController.h"

#include "TKEditorTestSupport.h"

#include "Patches/Routing/TKPatchSplitter.h"
#include "TKPatchManager.h"
#include "TKPort.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

using namespace tkeditortest;
using C = TKCompositionConstants;

// Puts the frame's time on its output "Time" every frame.
class TKPatchEditorTestClock : public TKPatch {
    TK_PATCH_CLASS(TKPatchEditorTestClock)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.editor.clock"); }
    static QString localizedName() { return QStringLiteral("Editor Test Clock"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    // Ignores the value, so the mode stays the one defaultExecutionMode() gives.
    void setExecutionMode(TKPlugInExecutionMode) override {}
    TKPlugInTimeMode timeMode() const override { return TKPlugInTimeMode::kTKPlugInTimeModeTimeBase; }
    void setTimeMode(TKPlugInTimeMode) override {}
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{QStringLiteral("Time")}; }
    TKDictionaryPtr outputPortAttributes(const QString&) const override { return numberPortTable(); }
    bool execute(double time, int64_t, const TKFrameArguments&) override
    {
        // The output doubles as a stamp of the frame: the probe gets the same time as its own
        // argument and can tell whether the value it reads belongs to the current frame.
        setValueForOutputKey(time, QStringLiteral("Time"));
        return true;
    }
};

// Records, every frame, the frame's time and the value of its input "Value".
class TKPatchEditorTestProbe : public TKPatch {
    TK_PATCH_CLASS(TKPatchEditorTestProbe)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.editor.probe"); }
    static QString localizedName() { return QStringLiteral("Editor Test Probe"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{QStringLiteral("Value")}; }
    TKDictionaryPtr inputPortAttributes(const QString&) const override { return numberPortTable(); }
    bool execute(double time, int64_t, const TKFrameArguments&) override
    {
        const double value = getValueForInputKey(QStringLiteral("Value")).toDouble();
        // Covers the append here and the copy in samples(), so a reader on another thread cannot
        // meet the vector while it grows. The input is read before the lock is taken.
        std::lock_guard lock(m_mutex);
        m_samples.emplace_back(time, value);
        return true;
    }
    std::vector<std::pair<double, double>> samples() const
    {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<double, double>> m_samples;
};

class EditorControllerEditingThreadingTest : public EditorControllerFixture {};

// Wires clock to splitter to probe and then takes the splitter out and puts it back round after
// round while frames run. Whichever way the value travels, through the splitter or past it, the
// probe must read the time of its own frame.
TEST_F(EditorControllerEditingThreadingTest, SplitterDeletedUndoneAndRedoneWhilePlaying)
{
    const auto clock = addPatch<TKPatchEditorTestClock>(root());
    auto splitter = std::dynamic_pointer_cast<TKPatchSplitter>(TKPatchSplitter::staticPatchClass().create());
    splitter->setSplitterType(C::TKPortTypeNumber);
    root()->addSubnode(splitter);
    const auto probe = addPatch<TKPatchEditorTestProbe>(root());
    root()->connect(clock->outputPorts().front(), splitter->inputPorts().front());
    root()->connect(splitter->outputPorts().front(), probe->inputPortsByKey().at(QStringLiteral("Value")));
    const QString splitterId = splitter->id();
    // Drops the test's own reference, so the test does not keep a deleted splitter alive. From
    // here on it is looked up by id.
    splitter.reset();

    controller->startRendering();
    viewer->startFrames();
    int deletions = 0;
    int undos = 0;
    int redos = 0;
    // At least 60 rounds, and on until a hundred frames ran beside them.
    for (int round = 0; round < 60 || (viewer->framesDone.load() < 100 && round < 100000); ++round) {
        // The lock lives only as long as the lambda, so it is released before the undo, redo or
        // deletion below begins.
        const bool present = [&] {
            const auto lock = controller->lockGraph();
            return root()->subnodeForId(splitterId) != nullptr;
        }();
        if (!present) {
            // Round 0 finds the splitter present with nothing to redo and deletes it, round 1
            // finds it missing and undoes that, and round 2 can redo the deletion.
            ASSERT_TRUE(undoManager->undo());
            ++undos;
        } else if (round % 4 == 1 || !undoManager->canRedo()) {
            controller->undoable_selectPatchesByIDs({splitterId});
            controller->deleteSelection();
            ++deletions;
        } else {
            ASSERT_TRUE(undoManager->redo());
            ++redos;
        }
        endTurn();
    }
    viewer->stopFrames();

    EXPECT_GT(deletions, 0);
    EXPECT_GT(undos, 0);
    EXPECT_GT(redos, 0);
    const auto samples = probe->samples();
    // Keeps the loop below from passing on an empty or very short list, as when the round limit
    // ended the test before a hundred frames had run.
    ASSERT_GE(samples.size(), 100u);
    // Exact comparison of doubles is right here, because the time is passed on and never computed
    // with. A frame at 0.5 must record 0.5 twice; a value left from an earlier frame or a default
    // would differ.
    for (const auto& [time, value] : samples)
        ASSERT_EQ(value, time) << "a frame saw the source's value of another frame";
}

} // namespace
