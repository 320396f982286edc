// The Multiplexer and the Demultiplexer: selection and routing, the lazy pull of the Multiplexer,
// port counts and classes, and their settings.

#include "TKValuePatchTestSupport.h"

#include "Patches/Routing/TKPatchDemultiplexer.h"
#include "Patches/Routing/TKPatchMultiplexer.h"
#include "TKConnection.h"
#include "TKPortAttributes.h"
#include "TKPortIndex.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using Mux = TKPatchMultiplexer;
using Demux = TKPatchDemultiplexer;
using C = TKCompositionConstants;

// A processor that copies its number input "In" to its number output "Out" and counts its
// executions: the head of a chain that should, or should not, be evaluated.
class TKPatchTestCountingRelay : public TKPatch {
    // Both ports are plain number ports, so a value set on "In" arrives at "Out" unchanged, and a
    // test can tell from the forwarded number which frame's input the relay last copied.
    TK_PATCH_CLASS(TKPatchTestCountingRelay)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testcountingrelay"); }
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{"In"}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{"Out"}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override
    {
        return TKPortAttributes(key, C::TKPortTypeNumber);
    }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override
    {
        return TKPortAttributes(key, C::TKPortTypeNumber);
    }
    // Counts first and copies second, so a run is counted whatever the copy reports. The copy's
    // success is the result of the execution.
    bool execute(double, int64_t, const TKFrameArguments&) override
    {
        ++executions;
        return setValueForOutputKey(getValueForInputKey("In"), "Out");
    }

    // at() needs the key to exist, so in() and out() may be called only once the ports are
    // generated; addTo does that before it hands the patch out.
    TKPortPtr in() const { return inputPortsByKey().at("In"); }
    TKPortPtr out() const { return outputPortsByKey().at("Out"); }
    int executions = 0;
};

// A consumer that pulls its generic input "In" in every frame.
class TKPatchTestPuller : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestPuller)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testpuller"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    // Ignored, so executionMode() keeps reporting the consumer mode whatever is set.
    void setExecutionMode(TKPlugInExecutionMode) override {}
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{"In"}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override
    {
        return TKPortAttributes(key, C::TKPortTypeGeneric);
    }
    // Does not read "In" itself. The pull has to come from the connection to a consumer, and the
    // execution count expected in SwitchingNeverForwardsAStaleValue rests on that.
    bool execute(double, int64_t, const TKFrameArguments&) override { return true; }
};

// Generates the ports before adding the patch to the harness's root, because the tests connect
// those ports right afterwards. The typed pointer it returns gives access to members such as
// executions while the root also holds the node.
template <typename PatchClass>
std::shared_ptr<PatchClass> addTo(TKValuePatchHarness& h)
{
    auto patch = std::make_shared<PatchClass>();
    patch->generatePorts();
    h.root()->addSubnode(patch);
    return patch;
}

// Builds the stored settings both patches are read from. The count key defaults to the
// Multiplexer's; Demultiplexer tests must pass Demux::OutputCountKey, or their count would be
// stored under the wrong key.
TKDictionaryPtr settings(const QString& type, int64_t count, const QString& countKey = Mux::InputCountKey)
{
    return TKDictionary::make({{C::TKCompositionPortClass, type}, {countKey, count}});
}

// Gives null for an unknown key instead of throwing. Tests that dereference the result directly
// therefore rely on the port being there.
TKPortPtr input(const TKValuePatchHarness& h, const QString& key)
{
    const auto found = h.patch().inputPortsByKey().find(key);
    return found == h.patch().inputPortsByKey().end() ? nullptr : found->second;
}

// -100 stands for a missing port, a port that is not an index port, or one without a maximum. The
// maxima expected here are 0 or more, so the value cannot be mistaken for a real one.
int64_t indexMaximum(const TKValuePatchHarness& h, const QString& key)
{
    const auto* index = dynamic_cast<const TKPortIndex*>(input(h, key).get());
    return index && index->max() ? *index->max() : -100;
}

// For example, "Input " and 3 give "Input 0", "Input 1", "Input 2"; a count of 0 gives an empty
// list.
QStringList dataKeys(const QString& prefix, int n)
{
    QStringList keys;
    for (int k = 0; k < n; ++k)
        keys << prefix + QString::number(k);
    return keys;
}

} // namespace

// Without settings the patch reports both missing entries, in this order, and still comes up
// usable with the generic type and two data inputs.
TEST(TKPatchMultiplexerTest, IdentityPortsAndMissingSettings)
{
    auto h = TKValuePatchHarness::make<Mux>();
    EXPECT_EQ(h.importErrors(), (std::vector<ImportReport>{
                                    {TKImportErrorType::missingIvar, "Can't find Port Type of Multiplexer patch."},
                                    {TKImportErrorType::missingIvar, "Can't find Ivar 'inputCount' for Multiplexer patch."},
                                }));
    EXPECT_EQ(h.patch().patchClass().localizedName, "Multiplexer");
    EXPECT_EQ(h.patch().patchClass().localizedDescription.split("\n\n").size(), 3);
    EXPECT_EQ(h.inputKeys(), (QStringList{"Index", "Input 0", "Input 1"}));
    EXPECT_EQ(h.outputKeys(), QStringList{"Output"});
    EXPECT_EQ(input(h, "Input 0")->portType(), C::TKPortTypeGeneric);
    // The maximum is the count minus one: two inputs allow the indices 0 and 1.
    EXPECT_EQ(indexMaximum(h, "Index"), 1);
    EXPECT_EQ(Mux::portKeyForInputIndex(12), "Input 12");
    auto& mux = h.patchAs<Mux>();
    // The Index comes first, since the data input to pull cannot be chosen before its value is
    // known. After a rendered frame the phase has moved on to the data inputs.
    EXPECT_EQ(mux.needsExecutionValuationPhase(), Mux::needsExecutionValuationPhases::evaluateIndex);
    h.renderFrame();
    EXPECT_EQ(mux.needsExecutionValuationPhase(), Mux::needsExecutionValuationPhases::evaluateInputPorts);
}

TEST(TKPatchMultiplexerTest, IndexSelectsAndIsClamped)
{
    auto h = TKValuePatchHarness::make<Mux>(settings(C::TKPortTypeGeneric, 3));
    EXPECT_TRUE(h.importErrors().empty());
    h.feed("Input 0", "zero");
    h.feed("Input 1", "one");
    h.feed("Input 2", "two");
    // Three inputs allow 0 to 2, so -3 is held as 0 and 7 as 2. The last row follows a clamped one
    // and shows that an index within the range is then taken as it is.
    const struct {
        int64_t index;
        int64_t held;
        const char* forwarded;
    } cases[] = {{0, 0, "zero"}, {-3, 0, "zero"}, {7, 2, "two"}, {1, 1, "one"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        h.setInput("Index", c.index);
        h.renderFrame();
        // The clamped number is what the Index port itself holds, not just what the patch makes of
        // it while executing: after 7 is set, the port reads 2.
        EXPECT_EQ(h.patch().getValueForInputKey("Index").toInt64(), c.held);
        EXPECT_EQ(h.patchAs<Mux>().getInputIndex(), c.held);
        EXPECT_EQ(h.output("Output"), TKValue(c.forwarded));
    }
}

// The chain behind an unselected input is not evaluated, however its own inputs change; selecting
// it evaluates it and forwards its current value at once.
TEST(TKPatchMultiplexerTest, UnselectedChainIsNotEvaluated)
{
    auto h = TKValuePatchHarness::make<Mux>(settings(C::TKPortTypeGeneric, 2));
    // Index is not set in this first part; the output of 10 shows that it starts at 0 and selects
    // this constant.
    h.feed("Input 0", 10.0);
    auto relay = addTo<TKPatchTestCountingRelay>(h);
    h.root()->connect(relay->out(), input(h, "Input 1"));
    for (double value : {1.0, 2.0, 3.0}) {
        // The relay's input changes before each frame, so a pull through "Input 1" would show up
        // in the execution count.
        relay->in()->setValue(value);
        h.renderFrame();
        EXPECT_EQ(h.output("Output"), TKValue(10.0));
    }
    EXPECT_EQ(relay->executions, 0);

    h.setInput("Index", 1);
    h.renderFrame();
    // One execution covers all three changes. It copies 3.0, the value present at the switch; 1.0
    // and 2.0 were never passed on.
    EXPECT_EQ(relay->executions, 1);
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_EQ(h.output("Output"), TKValue(3.0));
}

// Switching to an input forwards its source's current value, also when the source changed in a
// frame in which the input was unselected and another consumer pulled the source.
TEST(TKPatchMultiplexerTest, SwitchingNeverForwardsAStaleValue)
{
    auto h = TKValuePatchHarness::make<Mux>(settings(C::TKPortTypeGeneric, 2));
    h.feed("Input 0", 10.0);
    auto relay = addTo<TKPatchTestCountingRelay>(h);
    auto other = addTo<TKPatchTestPuller>(h);
    h.root()->connect(relay->out(), input(h, "Input 1"));
    // The relay's output now has two destinations, so it can run in a frame in which the
    // Multiplexer does not select it. That uses up the change the Multiplexer would otherwise
    // notice later.
    h.root()->connect(relay->out(), other->inputPortsByKey().at("In"));

    // The rows are consecutive frames of one graph and depend on their order: each switch back to
    // index 1 comes after a value that only the other consumer pulled.
    const struct {
        int64_t index;
        double relayInput;
        double forwarded;
    } frames[] = {
        {1, 1.0, 1.0},
        {0, 2.0, 10.0}, // the relay runs for the other consumer only
        {0, 3.0, 10.0},
        {1, 3.0, 3.0}, // the relay does not change in this frame
        {0, 4.0, 10.0},
        {1, 4.0, 4.0},
    };
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.relayInput);
        h.setInput("Index", frame.index);
        relay->in()->setValue(frame.relayInput);
        h.renderFrame();
        EXPECT_EQ(h.output("Output"), TKValue(frame.forwarded));
    }
    // Six frames bring four distinct relay inputs, 1 to 4. The frames that repeat 3.0 and 4.0 do
    // not run the relay again, although the Multiplexer switches to it in exactly those frames.
    EXPECT_EQ(relay->executions, 4);
}

TEST(TKPatchMultiplexerTest, CountChangesKeepTheRestOfTheGraph)
{
    auto h = TKValuePatchHarness::make<Mux>(settings(C::TKPortTypeGeneric, 4));
    // Input k receives k times 10, so the output names the input it came from: 30 is "Input 3".
    for (int k = 0; k < 4; ++k)
        h.feed(Mux::portKeyForInputIndex(k), k * 10.0);
    h.setInput("Index", 3);
    h.renderFrame();
    EXPECT_EQ(h.output("Output"), TKValue(30.0));
    ASSERT_EQ(h.root()->connections().size(), 5u); // four sources and the probe

    auto& mux = h.patchAs<Mux>();
    // Drops "Input 2" and "Input 3" together with their two connections, which takes the count
    // from 5 to 3. The Index of 3 is pulled down to the new maximum of 1 at once, before the next
    // frame, so that frame forwards 10.
    mux.setInputCount(2);
    EXPECT_EQ(h.inputKeys(), (QStringList{"Index", "Input 0", "Input 1"}));
    EXPECT_EQ(h.patch().getValueForInputKey("Index").toInt64(), 1);
    EXPECT_EQ(indexMaximum(h, "Index"), 1);
    EXPECT_EQ(h.root()->connections().size(), 3u);
    h.renderFrame();
    EXPECT_EQ(h.output("Output"), TKValue(10.0));

    // Growing again creates fresh ports. "Input 2" and "Input 3" get back neither their former
    // sources nor their values of 20 and 30, while the surviving "Input 1" keeps its connection.
    mux.setInputCount(5);
    EXPECT_EQ(h.inputKeys(), (QStringList{"Index", "Input 0", "Input 1", "Input 2", "Input 3", "Input 4"}));
    EXPECT_EQ(indexMaximum(h, "Index"), 4);
    for (const char* key : {"Input 2", "Input 3", "Input 4"}) {
        EXPECT_FALSE(input(h, key)->upstreamConnection()) << key;
        EXPECT_TRUE(input(h, key)->getValue().isNone()) << key;
    }
    EXPECT_TRUE(input(h, "Input 1")->upstreamConnection());
    // A larger maximum does not restore the earlier choice of 3; the Index stays where the
    // shrinking put it.
    EXPECT_EQ(h.patch().getValueForInputKey("Index").toInt64(), 1);
}

TEST(TKPatchMultiplexerTest, NumberPortClassKeepsConnectionsAndConvertsValues)
{
    auto h = TKValuePatchHarness::make<Mux>(settings(C::TKPortTypeGeneric, 2));
    // The two inputs cover both ways a value gets in: this one through a connection from a string
    // port, the next one set directly on the port without a connection.
    h.feed("Input 0", "2.5", C::TKPortTypeString);
    h.setInput("Input 1", "7 apples");
    h.renderFrame();
    const size_t connections = h.root()->connections().size();

    // Changes the type of the data inputs and the output in place. The Index keeps its own type,
    // and the total of connections has to stay the same, including the probe's on the output.
    h.patchAs<Mux>().setMultiplexerPortType(C::TKPortTypeNumber);
    EXPECT_EQ(h.patchAs<Mux>().multiplexerPortType(), C::TKPortTypeNumber);
    for (const char* key : {"Input 0", "Input 1"})
        EXPECT_EQ(input(h, key)->portType(), C::TKPortTypeNumber) << key;
    EXPECT_EQ(h.patch().outputPorts().front()->portType(), C::TKPortTypeNumber);
    EXPECT_EQ(input(h, "Index")->portType(), C::TKPortTypeIndex);
    EXPECT_EQ(h.root()->connections().size(), connections);
    EXPECT_TRUE(input(h, "Input 0")->upstreamConnection());
    // Both values are converted before another frame is rendered. Text gives its leading number,
    // so "7 apples" becomes 7 and "2.5" becomes 2.5.
    EXPECT_EQ(h.patch().getValueForInputKey("Input 0"), TKValue(2.5));
    EXPECT_EQ(h.patch().getValueForInputKey("Input 1"), TKValue(7.0));

    h.renderFrame();
    EXPECT_EQ(h.output("Output"), TKValue(2.5));
    EXPECT_TRUE(h.outputChanged("Output")); // the probe's connection moved to the new output
}

TEST(TKPatchMultiplexerTest, CountsFromAFile)
{
    // A negative count is taken as 0 without a report, whereas one above 1024 is cut to 1024 and
    // reported. The cap keeps a damaged file from asking for a billion ports.
    const struct {
        int64_t stored;
        int expectedInputs;
        std::vector<ImportReport> reports;
    } cases[] = {
        {0, 0, {}},
        {-4, 0, {}},
        {126, 126, {}},
        {1000000000,
         1024,
         {{TKImportErrorType::otherError,
           "Ivar 'inputCount' of Multiplexer patch is 1000000000, outside 0...1024; 1024 is used."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto h = TKValuePatchHarness::make<Mux>(settings(C::TKPortTypeGeneric, c.stored));
        EXPECT_EQ(h.importErrors(), c.reports);
        EXPECT_EQ(h.patchAs<Mux>().inputCount(), c.expectedInputs);
        EXPECT_EQ(h.inputKeys(), QStringList{"Index"} + dataKeys("Input ", c.expectedInputs));
        // 126 inputs give a maximum of 125, but no inputs give 0 rather than -1, so the Index
        // port's range is never reversed.
        EXPECT_EQ(indexMaximum(h, "Index"), std::max(c.expectedInputs - 1, 0));
        if (c.expectedInputs == 0) {
            h.setInput("Index", 3);
            h.renderFrame();
            // With no inputs there is nothing to select, which getInputIndex() reports as -1
            // although the Index was set to 3. The patch still executes and its output holds no
            // value.
            EXPECT_EQ(h.patchAs<Mux>().getInputIndex(), -1);
            EXPECT_TRUE(h.executedInLastFrame());
            EXPECT_TRUE(h.output("Output").isNone());
        }
    }
}

// A port type that no class is registered for leaves the patch without data ports; it then
// executes without effect. (Without an output nothing pulls it: it is rendered directly.)
TEST(TKPatchMultiplexerTest, UnregisteredPortTypeLeavesNoDataPorts)
{
    auto h = TKValuePatchHarness::make<Mux>(settings("teskComposer.portType.unheardOf", 3));
    EXPECT_EQ(h.inputKeys(), QStringList{"Index"});
    EXPECT_TRUE(h.outputKeys().isEmpty());
    h.setInput("Index", 1);
    EXPECT_FALSE(h.patch().render(1.0, 0, TKDictionary::make()));
    // Stops the test if nothing was recorded, since back() on an empty list is undefined.
    ASSERT_EQ(h.executions().size(), 1u);
    EXPECT_FALSE(h.executions().back().result);
}

TEST(TKPatchMultiplexerTest, SettingsSurviveSavingAndReopening)
{
    auto h = TKValuePatchHarness::make<Mux>(settings(C::TKPortTypeGeneric, 2));
    // The state is changed through the setters after reading, so what is saved must come from the
    // patch and not from the dictionary it was created with.
    h.patchAs<Mux>().setMultiplexerPortType(C::TKPortTypeNumber);
    h.patchAs<Mux>().setInputCount(5);
    // "Input 3" exists only since the count was raised to 5. Its value can return only if the
    // reopened patch has that port again.
    h.setInput("Input 3", 4.5);
    const TKDictionaryPtr state = h.patch().stateDictionary();
    EXPECT_EQ(state->keys(), (QStringList{"portClass", "inputCount"}));

    auto reopened = h.reread();
    EXPECT_TRUE(reopened.importErrors().empty());
    EXPECT_EQ(reopened.patchAs<Mux>().multiplexerPortType(), C::TKPortTypeNumber);
    EXPECT_EQ(reopened.patchAs<Mux>().inputCount(), 5);
    EXPECT_EQ(reopened.patch().getValueForInputKey("Input 3"), TKValue(4.5));
}

TEST(TKPatchDemultiplexerTest, IdentityPortsAndMissingSettings)
{
    auto h = TKValuePatchHarness::make<Demux>();
    EXPECT_EQ(h.importErrors(),
              (std::vector<ImportReport>{
                  {TKImportErrorType::missingIvar, "Can't find Port Type of Demultiplexer patch."},
                  {TKImportErrorType::missingIvar, "Can't find Ivar 'outputCount' for Demultiplexer patch."},
              }));
    EXPECT_EQ(h.patch().patchClass().localizedName, "Demultiplexer");
    // "Reset Value" is among the inputs because resetting is on by default, as the last check of
    // this test confirms.
    EXPECT_EQ(h.inputKeys(), (QStringList{"Destination Index", "Input", "Reset Value"}));
    EXPECT_EQ(h.outputKeys(), (QStringList{"Output 0", "Output 1"}));
    EXPECT_EQ(indexMaximum(h, "Destination Index"), 1);
    EXPECT_TRUE(h.patchAs<Demux>().resetOutputs());
}

TEST(TKPatchDemultiplexerTest, RoutesWithAndWithoutTheResetValue)
{
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset);
        auto h = TKValuePatchHarness::make<Demux>(settings(C::TKPortTypeGeneric, 4, Demux::OutputCountKey));
        h.patchAs<Demux>().setResetOutputs(reset);
        // The port exists exactly while resetting is on; setResetOutputs adds or removes it
        // without a frame. That is why the value is set further down under the same condition.
        EXPECT_EQ(h.inputKeys().contains("Reset Value"), reset);
        h.feed("Input", "first");
        h.setInput("Destination Index", 1);
        h.renderFrame();
        h.feed("Input", "second");
        if (reset)
            h.setInput("Reset Value", "R");
        h.setInput("Destination Index", 2);
        h.renderFrame();
        EXPECT_TRUE(h.lastFrameResult());
        // The first frame writes "first" to Output 1, the second writes "second" to Output 2. With
        // resetting, the three other outputs all become "R", even those that never received a
        // value. Without it, Output 1 keeps "first" and Outputs 0 and 3 stay empty.
        const TKValue untouched = reset ? TKValue("R") : TKValue();
        EXPECT_EQ(h.output("Output 0"), untouched);
        EXPECT_EQ(h.output("Output 1"), reset ? TKValue("R") : TKValue("first"));
        EXPECT_EQ(h.output("Output 2"), TKValue("second"));
        EXPECT_EQ(h.output("Output 3"), untouched);
    }
}

TEST(TKPatchDemultiplexerTest, DestinationIsClamped)
{
    // Two outputs allow 0 and 1, so 9 goes to Output 1 and -1 to Output 0.
    const struct {
        int64_t destination;
        const char* routedTo;
        const char* other;
    } cases[] = {{9, "Output 1", "Output 0"}, {-1, "Output 0", "Output 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        auto h = TKValuePatchHarness::make<Demux>(settings(C::TKPortTypeGeneric, 2, Demux::OutputCountKey));
        // With resetting off, the output that is not addressed stays empty. A new harness for each
        // case keeps the value of an earlier one from lingering there.
        h.patchAs<Demux>().setResetOutputs(false);
        h.feed("Input", 5.0);
        h.setInput("Destination Index", c.destination);
        h.renderFrame();
        EXPECT_EQ(h.output(c.routedTo), TKValue(5.0));
        EXPECT_TRUE(h.output(c.other).isNone());
    }
}

TEST(TKPatchDemultiplexerTest, NoOutputsAndBadCounts)
{
    // As with the Multiplexer, a negative count means no data ports and is not reported; the Index
    // maximum is then 0.
    auto h = TKValuePatchHarness::make<Demux>(settings(C::TKPortTypeGeneric, -2, Demux::OutputCountKey));
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_TRUE(h.outputKeys().isEmpty());
    EXPECT_EQ(indexMaximum(h, "Destination Index"), 0);
    h.setInput("Input", 1.0);
    EXPECT_FALSE(h.patch().render(1.0, 0, TKDictionary::make())); // nothing pulls a patch without outputs
    ASSERT_EQ(h.executions().size(), 1u);
    EXPECT_FALSE(h.executions().back().result);

    // 5000 lies above the limit, so 1024 outputs are created and the report names the number found
    // in the file.
    auto big = TKValuePatchHarness::make<Demux>(settings(C::TKPortTypeGeneric, 5000, Demux::OutputCountKey));
    EXPECT_EQ(big.importErrors(),
              (std::vector<ImportReport>{{TKImportErrorType::otherError,
                                          "Ivar 'outputCount' of Demultiplexer patch is 5000, outside 0...1024; 1024 is used."}}));
    EXPECT_EQ(big.outputKeys().size(), 1024);
}

// resetOutputs is not a setting of the file: a reopened Demultiplexer has it on.
TEST(TKPatchDemultiplexerTest, SettingsSurviveSavingAndReopening)
{
    auto h = TKValuePatchHarness::make<Demux>(settings(C::TKPortTypeGeneric, 2, Demux::OutputCountKey));
    h.patchAs<Demux>().setDemultiplexerPortType(C::TKPortTypeString);
    h.patchAs<Demux>().setOutputCount(3);
    h.patchAs<Demux>().setResetOutputs(false);
    // The saved keys hold the port class and the count but nothing for resetOutputs, so the false
    // set above is lost with the old patch.
    EXPECT_EQ(h.patch().stateDictionary()->keys(), (QStringList{"portClass", "outputCount"}));

    auto reopened = h.reread();
    EXPECT_TRUE(reopened.importErrors().empty());
    auto& demux = reopened.patchAs<Demux>();
    EXPECT_EQ(demux.demultiplexerPortType(), C::TKPortTypeString);
    EXPECT_EQ(reopened.outputKeys(), dataKeys("Output ", 3));
    EXPECT_TRUE(demux.resetOutputs());
    // "Reset Value" is back because resetting is on again, so the port list differs from the one
    // the patch had when it was saved.
    EXPECT_EQ(reopened.inputKeys(), (QStringList{"Destination Index", "Input", "Reset Value"}));
}
