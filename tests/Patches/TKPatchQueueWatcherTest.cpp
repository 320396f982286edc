// The Queue, the Watcher and Sample & Hold: values over time, frame by frame.

#include "TKValuePatchTestSupport.h"

#include "Patches/Routing/TKPatchQueue.h"
#include "Patches/Routing/TKPatchSampleAndHold.h"
#include "Patches/Routing/TKPatchWatcher.h"
#include "TKPatchIterator.h"
#include "TKPortAttributes.h"
#include "TKStructure.h"
#include "TKTestPrinters.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;
using Q = TKPatchQueue;
using W = TKPatchWatcher;
using SH = TKPatchSampleAndHold;

// The inputs set before one frame, and what the patch holds after it.
struct Frame {
    // An input missing here keeps the value an earlier frame set. An empty map therefore renders
    // the same inputs again, which is how a constant 5 comes to be queued several times.
    std::map<QString, TKValue> inputs;
    // Oldest entry first: after a to e and then f, a queue of two reads e, f.
    std::vector<TKValue> queue;
    // Set to false only for frames in which the patch is expected to be skipped, which takes a
    // patch that is not continuous and unchanged inputs.
    bool executes = true;
};

std::vector<TKValue> queueContent(const TKValue& value)
{
    // No structure, a structure without an array and an empty array all give an empty list, so a
    // Frame expecting {} accepts any of them. The array is returned as a copy, which later frames
    // cannot alter.
    const TKStructurePtr structure = value.structure();
    if (!structure || !structure->structureArray())
        return {};
    return *structure->structureArray();
}

// Sets the inputs of a frame, renders it and only then compares, so each expectation describes the
// state after its own frame. The harness is carried from frame to frame, which makes the order of
// the list part of the test. The checks do not stop at the first mismatch, so one wrong frame can
// make the following ones fail too.
void run(TKValuePatchHarness& h, const std::vector<Frame>& frames)
{
    int n = 0;
    for (const Frame& frame : frames) {
        // Counts from 1, so a failure names the frame as its position in the list.
        SCOPED_TRACE(++n);
        for (const auto& [key, value] : frame.inputs)
            h.setInput(key, value);
        h.renderFrame();
        EXPECT_EQ(h.executedInLastFrame(), frame.executes);
        EXPECT_EQ(queueContent(h.output(Q::QueueOutputPortKey)), frame.queue);
    }
}

const QString V = Q::ValueInputPortKey;
const QString Size = Q::SizeInputPortKey;
const QString Fill = Q::FillingInputPortKey;
const QString Reset = Q::ResetSignalInputPortKey;

// a, b, c, d, e in a queue of five.
std::vector<Frame> fiveLetters()
{
    // Each frame stores a copy of the list collected so far: the third one sets c and expects a,
    // b, c. The size of five is reached but not exceeded, so no entry drops out before the frames
    // a test appends.
    std::vector<Frame> frames;
    std::vector<TKValue> held;
    for (const char* letter : {"a", "b", "c", "d", "e"}) {
        held.push_back(letter);
        frames.push_back({{{V, letter}, {Size, 5}}, held});
    }
    return frames;
}

// Lets a case be written as a common start plus its own last frames. The left list is taken by
// value, so extending it leaves the caller's list alone.
std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A provider inside an iterator that gives its number output a new value in one iteration only.
class TKPatchTestIterationSource : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestIterationSource)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testiterationsource"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    // Ignores the request, so the patch stays a provider whatever is asked of it.
    void setExecutionMode(TKPlugInExecutionMode) override {}
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"Out"}; }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override
    {
        return TKPortAttributes(key, C::TKPortTypeNumber);
    }
    bool execute(double time, int64_t iteration, const TKFrameArguments&) override
    {
        // The time is part of the value so that it differs from one frame to the next while time
        // advances. In the other iterations nothing is written and the output keeps its last
        // value.
        if (iteration == 2)
            setValueForOutputKey(time + 1.0, "Out");
        // Reports success in every iteration, including those that wrote nothing. A watcher that
        // took this result for an update would signal in all of them, and AnswersPerIteration
        // would fail.
        return true;
    }
};

} // namespace

TEST(TKPatchQueueTest, IdentityAndPorts)
{
    auto h = TKValuePatchHarness::make<Q>();
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patch().patchClass().localizedName, "Queue");
    EXPECT_EQ(h.inputKeys(), (QStringList{"Value", "Queue Size", "Filling", "Reset Signal"}));
    EXPECT_EQ(h.outputKeys(), QStringList{"Queue"});
    // The tests that set no size rely on this default of 10 and, with no settings given, on the
    // patch being continuous.
    EXPECT_EQ(h.patch().getValueForInputKey(Size), TKValue(10));
    EXPECT_TRUE(h.patchAs<Q>().continously());
}

// The cases fix the order of the steps within a frame. A reset empties the queue first, then
// filling appends the current value, then the oldest entries above the size go: a to e plus f with
// size 2 leaves e, f. Without filling the size still applies, so the same start leaves d, e. A
// held reset with filling keeps exactly one entry, and the queue grows again once the reset is
// off.
TEST(TKPatchQueueTest, Frames)
{
    const struct {
        const char* name;
        // Written into the settings the patch is created from. When false, a change of any input
        // makes the patch execute and append, not just a new value: raising the size from 3 to 4
        // turns 5, 6 into 5, 6, 6.
        bool continously;
        std::vector<Frame> frames;
    } cases[] = {
        {"a constant value fills a queue of three",
         true,
         {{{{V, 5}, {Size, 3}}, {5}}, {{}, {5, 5}}, {{}, {5, 5, 5}}, {{}, {5, 5, 5}}}},
        {"not continously: only frames with a changed input append",
         false,
         {{{{V, 5}, {Size, 3}}, {5}},
          {{}, {5}, false},
          {{{V, 6}}, {5, 6}},
          {{}, {5, 6}, false},
          {{{Size, 4}}, {5, 6, 6}},
          {{{Fill, false}}, {5, 6, 6}}}},
        {"a smaller size with filling", true, fiveLetters() + std::vector<Frame>{{{{V, "f"}, {Size, 2}}, {"e", "f"}}}},
        {"a smaller size without filling",
         true,
         fiveLetters() + std::vector<Frame>{{{{V, "f"}, {Size, 2}, {Fill, false}}, {"d", "e"}}}},
        {"reset with filling keeps the current value",
         true,
         fiveLetters() + std::vector<Frame>{{{{V, "f"}, {Reset, true}}, {"f"}}, {{}, {"f"}}, {{{Reset, false}}, {"f", "f"}}}},
        {"reset without filling empties the queue",
         true,
         fiveLetters() + std::vector<Frame>{{{{Reset, true}, {Fill, false}}, {}}, {{{Reset, false}}, {}}}},
        {"size 0", true, {{{{V, 1}, {Size, 0}}, {}}, {{}, {}}}},
        {"a negative size counts as 0", true, {{{{V, 1}, {Size, -3}}, {}}, {{}, {}}}},
        {"a value never received", true, {{{}, {}}, {{}, {}}, {{{Size, 2}}, {}}}},
    };
    // Each case gets a new patch, because a queue left over from the case before would shift every
    // expected list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<Q>(TKDictionary::make({{Q::ContinouslyKey, c.continously}}));
        run(h, c.frames);
    }
}

// Values of any kind are queued as they are; a structure handed out earlier keeps its content.
TEST(TKPatchQueueTest, QueuedValuesAndEarlierStructures)
{
    auto h = TKValuePatchHarness::make<Q>();
    // The test keeps its own pointer so that it can later check for the very same object and not
    // merely for equal content.
    auto structure = std::make_shared<TKStructure>();
    h.setInput(V, TKValue(structure));
    h.setInput(Size, 2);
    h.renderFrame();
    // Taken while the queue holds one entry. The frames below change the queue, and this value
    // must not change with it.
    const TKValue first = h.output(Q::QueueOutputPortKey);
    h.setInput(V, TKColor{1, 0, 0, 1});
    h.renderFrame();
    // With size 2 the queue goes from structure, colour to colour, colour, so the structure has
    // left the patch's current output by now.
    h.renderFrame();

    // Must hold before entry 0 is read below. A size of 2 here would mean that the patch had
    // appended to the structure it had already handed out.
    ASSERT_EQ(queueContent(first).size(), 1u);
    EXPECT_EQ(queueContent(first)[0].structure(), structure);
    const std::vector<TKValue> now = queueContent(h.output(Q::QueueOutputPortKey));
    EXPECT_EQ(now, (std::vector<TKValue>{TKColor{1, 0, 0, 1}, TKColor{1, 0, 0, 1}}));
    // The last frame dropped one entry and appended one, so the output counts as changed although
    // the number of entries stayed at two.
    EXPECT_TRUE(h.outputChanged(Q::QueueOutputPortKey));
}

TEST(TKPatchQueueTest, ContinouslySurvivesSavingAndReopening)
{
    for (const bool continously : {true, false}) {
        SCOPED_TRACE(continously);
        auto h = TKValuePatchHarness::make<Q>();
        h.patchAs<Q>().setContinously(continously);
        const TKDictionaryPtr state = h.patch().stateDictionary();
        EXPECT_EQ(state->keys(), QStringList{"continously"});
        // The type matters as well as the value, since a setting that is not a Boolean is ignored
        // when the patch is read.
        EXPECT_TRUE(state->value("continously").isBoolean());

        auto reopened = h.reread();
        EXPECT_EQ(reopened.patchAs<Q>().continously(), continously);
        reopened.setInput(V, 1);
        // The value was set just once, so the first frame executes in either mode and only the
        // second one tells the two apart.
        reopened.renderFrame();
        reopened.renderFrame();
        EXPECT_EQ(reopened.executedInLastFrame(), continously);
    }
    // A setting that is not a Boolean counts as absent: the patch executes in every frame.
    auto h = TKValuePatchHarness::make<Q>(TKDictionary::make({{Q::ContinouslyKey, "no"}}));
    EXPECT_TRUE(h.patchAs<Q>().continously());
}

TEST(TKPatchWatcherTest, IdentityPortsAndSettings)
{
    auto h = TKValuePatchHarness::make<W>();
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patch().patchClass().localizedName, "Watcher");
    EXPECT_EQ(h.inputKeys(), QStringList{"Input"});
    EXPECT_EQ(h.outputKeys(), QStringList{"Updating Signal"});
    EXPECT_EQ(h.patch().inputPorts().front()->portType(), C::TKPortTypeGeneric);

    // The type is changed after creation, so the saved state has to come from the current setting
    // and not from the one the patch was made with.
    h.patchAs<W>().setWatcherType(C::TKPortTypeColor);
    EXPECT_EQ(h.patch().stateDictionary()->keys(), QStringList{"portClass"});
    auto reopened = h.reread();
    EXPECT_EQ(reopened.patchAs<W>().watcherType(), C::TKPortTypeColor);
    // The stored name alone is not enough: reading it back must also give the input port that
    // class.
    EXPECT_EQ(reopened.patch().inputPorts().front()->portType(), C::TKPortTypeColor);
}

// Each frame feeds the input through a connection (none: nothing is fed); the signal follows
// what the input's class counts as an update.
TEST(TKPatchWatcherTest, SignalFollowsUpdates)
{
    // Equal values can be filtered at either end of the connection. In the first case the number
    // source does not pass on an equal 1.0, so the generic input sees no update. In the second
    // nothing filters, and 2.0 given twice signals twice. In the third the generic source passes
    // 2.0 again and the number input drops it.
    const struct {
        const char* name;
        QString watcherType;
        QString sourceType;
        std::vector<std::optional<TKValue>> fed;
        // Read with the same index as the fed values, so both lists need the same length.
        std::vector<bool> signal;
    } cases[] = {
        {"a source changing every other frame",
         C::TKPortTypeGeneric,
         C::TKPortTypeNumber,
         {1.0, 1.0, 2.0, 2.0, 3.0},
         {true, false, true, false, true}},
        {"a generic input counts an equal value given again",
         C::TKPortTypeGeneric,
         C::TKPortTypeGeneric,
         {2.0, 2.0, std::nullopt, 2.0},
         {true, true, false, true}},
        {"a number input counts only a changed number",
         C::TKPortTypeNumber,
         C::TKPortTypeGeneric,
         {2.0, 2.0, 3.0, 3.0},
         {true, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<W>(TKDictionary::make({{C::TKCompositionPortClass, c.watcherType}}));
        for (size_t k = 0; k < c.fed.size(); ++k) {
            SCOPED_TRACE(k);
            // Without a value the connection from earlier frames stays and simply delivers nothing
            // new.
            if (c.fed[k])
                h.feed(W::InputPortKey, *c.fed[k], c.sourceType);
            h.renderFrame();
            // The watcher has to execute even when nothing arrived, as otherwise a signal from the
            // frame before would never go back to false.
            ASSERT_TRUE(h.executedInLastFrame());
            EXPECT_EQ(h.output(W::UpdatingSignalOutputPortKey).toBool(), c.signal[k]);
            // The result tells whether the signal changed, not whether it is on. Before the first
            // frame it is off, so there the result equals the signal. Signals true, true, false,
            // true give results true, false, true, true.
            EXPECT_EQ(h.lastFrameResult(), k == 0 ? c.signal[k] : c.signal[k] != c.signal[k - 1]);
        }
    }
}

TEST(TKPatchWatcherTest, ValueTypedInTheEditorCountsOnce)
{
    auto h = TKValuePatchHarness::make<W>(TKDictionary::make({{C::TKCompositionPortClass, C::TKPortTypeNumber}}));
    h.renderFrame();
    // The second frame lets any update counted at the start pass, so the signal is known to be off
    // before the value is typed.
    h.renderFrame();
    EXPECT_FALSE(h.output(W::UpdatingSignalOutputPortKey).toBool());
    h.setInput(W::InputPortKey, 4.0);
    h.renderFrame();
    EXPECT_TRUE(h.output(W::UpdatingSignalOutputPortKey).toBool());
    h.renderFrame();
    EXPECT_FALSE(h.output(W::UpdatingSignalOutputPortKey).toBool());
}

TEST(TKPatchWatcherTest, AnswersPerIteration)
{
    auto h = TKValuePatchHarness::make<W>(nullptr, {TKPatchIterator::patchTypeIdentifier()});
    const TKPatchPtr iterator = h.containers().front();
    // Iterations run from 0 to 3, so the source's iteration 2 has quiet ones on both sides.
    iterator->setValueForInputKey(4, TKPatchIterator::CountInputPortKey);
    auto source = std::make_shared<TKPatchTestIterationSource>();
    // Creates the ports; the connection below takes the first output port.
    source->generatePorts();
    iterator->addSubnode(source);
    iterator->connect(source->outputPorts().front(), h.patch().inputPorts().front());
    h.renderFrame(); // the new connection counts as an update in the first iteration

    // Two frames show that iteration 2 signals again in each frame and that the signal does not
    // leak into iteration 3 or into the next frame's iteration 0.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        h.renderFrame();
        const std::vector<ProbeRecord> records = h.lastFrameProbeRecords();
        ASSERT_EQ(records.size(), 4u);
        for (const ProbeRecord& record : records)
            EXPECT_EQ(record.values.at(W::UpdatingSignalOutputPortKey).toBool(), record.iteration == 2) << record.iteration;
    }
}

// With an unknown class the watcher has no input port at all. It must still execute and write its
// signal without finding a port to ask.
TEST(TKPatchWatcherTest, UnregisteredTypeGivesNoSignal)
{
    auto h = TKValuePatchHarness::make<W>(TKDictionary::make({{C::TKCompositionPortClass, "teskComposer.portType.unheardOf"}}));
    EXPECT_TRUE(h.inputKeys().isEmpty());
    h.renderFrame();
    h.renderFrame();
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.output(W::UpdatingSignalOutputPortKey).toBool());
}

TEST(TKPatchSampleAndHoldTest, IdentityAndPorts)
{
    auto h = TKValuePatchHarness::make<SH>();
    EXPECT_EQ(h.patch().patchClass().localizedName, "Sample & Hold");
    EXPECT_TRUE(h.patch().patchClass().localizedDescription.startsWith("This patch samples an arbitrary value"));
    EXPECT_EQ(h.inputKeys(), (QStringList{"Value", "Sampling", "Reset Signal"}));
    EXPECT_EQ(h.outputKeys(), QStringList{"Value"});
    EXPECT_EQ(h.patch().getValueForInputKey(SH::SamplingInputPortKey), TKValue(true));
    // The patch has no settings of its own, so there is no state dictionary, not even an empty
    // one.
    EXPECT_EQ(h.patch().stateDictionary(), nullptr);
}

// The held value changes only on a reset or while sampling. With sampling off, a new "b" leaves
// "a" held; turning it on takes "b" at once, although the value input did not change in that
// frame. Once a reset is released, sampling resumes with the current input. The 0.0 in the last
// case shows that an ordinary zero differs from no value.
TEST(TKPatchSampleAndHoldTest, Frames)
{
    const QString value = SH::ValueInputPortKey;
    const QString sampling = SH::SamplingInputPortKey;
    const QString reset = SH::ResetSignalInputPortKey;
    struct Step {
        std::map<QString, TKValue> inputs;
        TKValue held;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"reset wins over sampling", {{{{value, "x"}, {reset, true}}, TKValue()}}},
        {"sampling with nothing on the input", {{{}, TKValue()}}},
        {"never sampling", {{{{value, 1.0}, {sampling, false}}, TKValue()}, {{{value, 2.0}}, TKValue()}}},
        {"holds after sampling stops",
         {{{{value, "a"}}, "a"}, {{{sampling, false}}, "a"}, {{{value, "b"}}, "a"}, {{{sampling, true}}, "b"}}},
        {"reset clears to no value", {{{{value, 0.0}}, 0.0}, {{{reset, true}}, TKValue()}, {{{reset, false}}, 0.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<SH>();
        for (const Step& step : c.steps) {
            for (const auto& [key, v] : step.inputs)
                h.setInput(key, v);
            h.renderFrame();
            EXPECT_EQ(h.output(SH::ValueOutputPortKey), step.held);
            // The result is true in every step, also while the patch merely holds its value or has
            // none.
            EXPECT_TRUE(h.lastFrameResult());
        }
    }
}

// Any value passes as it is, and each sample counts as new downstream, even an equal one.
TEST(TKPatchSampleAndHoldTest, ValuesPassUnconverted)
{
    auto h = TKValuePatchHarness::make<SH>();
    auto structure = std::make_shared<TKStructure>();
    // One patch handles all three in turn, so the output has to change its kind from frame to
    // frame.
    for (const TKValue& v : {TKValue("7"), TKValue(TKColor{0, 1, 0, 1}), TKValue(structure)}) {
        h.setInput(SH::ValueInputPortKey, v);
        h.renderFrame();
        EXPECT_EQ(h.output(SH::ValueOutputPortKey), v);
        // The string "7" has to stay a string and not come out as a number.
        EXPECT_EQ(h.output(SH::ValueOutputPortKey).kind(), v.kind());
    }
    EXPECT_EQ(h.output(SH::ValueOutputPortKey).structure(), structure);

    // The loop ended with this structure, so it is now set a second time and still has to count as
    // a new sample.
    h.setInput(SH::ValueInputPortKey, TKValue(structure));
    h.renderFrame();
    EXPECT_TRUE(h.outputChanged(SH::ValueOutputPortKey));
    // Nothing was set for this frame, so the patch is skipped and its output no longer counts as
    // changed.
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());
    EXPECT_FALSE(h.outputChanged(SH::ValueOutputPortKey));
}
