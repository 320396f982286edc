// The records of the value patch families: routing, string and structure, colour, formatters,
// the note, numeric and signal patches, and the expression. One row per class with its Quartz
// Composer class, its translation tables in full and whether it has an inspector; the tables made
// by loops get their ends and counts checked apart.

#include "TKInspectorTestSupport.h"

#include "Definitions/PatchDefinitionRegistry.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace tkinspectortest;

namespace {

using Table = QHash<QString, QString>;

// One expected registry record. EachRecordAsListed looks the class up by patchType and compares
// the other members with what the registry returns.
struct ValuePatchRecord {
    const char* patchType; // after "teskComposer.patch."
    // Not unique and not always a class name: three structure rows share QCStructureMember, split
    // and diagonal hold a path, and the note has an empty string.
    const char* qcIdentifier;
    // Maps the key a Quartz Composer file uses to this program's own port key, for example
    // "input1" to "Red" for rgbatocolor but to "Hue" for hslatocolor. The tables are compared
    // whole, so an extra entry in the registry fails as well as a missing one.
    Table inputs;
    Table outputs;
    // Whether the record carries an inspector factory; the factory is only tested for presence
    // here, not called.
    bool hasInspector;
};

// Rows whose loop-made table is checked by its own test.
const QSet<QString> kGeneratedInputs = {QStringLiteral("multiplexer"), QStringLiteral("stringformat")};
// A class named in one of these sets has an empty table in its row for that side, and the
// comparison of that side is skipped. Its other side is still compared: the demultiplexer's three
// inputs are checked here, while its outputs are left to the counted test.
const QSet<QString> kGeneratedOutputs = {QStringLiteral("demultiplexer")};

// The rows live in a function-local static, so they are built at the first call and not during
// static initialisation, and each later call returns the same vector. To cover a new class, add a
// row; if a loop makes its table, also add it to the matching set above and to the counted cases
// below.
const std::vector<ValuePatchRecord>& valuePatchRecords()
{
    static const std::vector<ValuePatchRecord> rows = {
        {"splitter", "QCSplitter", {{"input", "Input"}}, {{"output", "Output"}}, true},
        {"multiplexer", "QCMultiplexer", {}, {{"output", "Output"}}, true},
        {"demultiplexer", "QCDemultiplexer", {{"inputIndex", "Destination Index"}, {"input", "Input"}, {"inputReset", "Reset Value"}}, {}, true},
        {"queue", "QCQueue", {{"inputValue", "Value"}, {"inputSize", "Queue Size"}, {"inputFilling", "Filling"}, {"inputResetSignal", "Reset Signal"}}, {{"outputQueue", "Queue"}}, true},
        {"watcher", "QCWatcher", {{"input", "Input"}}, {{"outputSignal", "Updating Signal"}}, true},
        {"stringcase", "QCStringCase", {{"inputString", "String"}, {"inputMode", "Mode"}}, {{"outputString", "Result"}}, false},
        {"stringcompare", "QCStringCompare", {{"inputString1", "String 1"}, {"inputString2", "String 2"}}, {{"outputResult", "Result"}}, false},
        {"stringcomponents", "QCStringComponents", {{"inputString", "String"}, {"inputSeparator", "Separator"}}, {{"outputComponents", "Components"}}, false},
        {"stringformat", "QCStringFormat", {}, {{"outputString", "Result"}}, true},
        {"stringlength", "QCStringLength", {{"inputString", "String"}}, {{"outputLength", "Length"}}, false},
        {"stringreplace", "QCStringReplace", {{"inputSourceString", "String"}, {"inputSearchString", "Search String"}, {"inputReplaceString", "Replace String"}, {"inputCaseSensitive", "Case Sensitive"}}, {{"outputString", "String"}}, false},
        {"stringsubrange", "QCStringRange", {{"inputString", "String"}, {"inputIndex", "Index"}, {"inputLength", "Length"}}, {{"outputString", "String"}}, false},
        {"stringtruncate", "QCStringTruncate", {{"inputString", "String"}, {"inputToken", "Token"}, {"inputMax", "Maximum Length"}, {"inputDirection", "Direction"}, {"inputMode", "Units"}}, {{"outputString", "String"}}, false},
        {"structurecount", "QCStructureCount", {{"inputStructure", "Structure"}}, {{"outputCount", "Count"}}, false},
        {"structureindexmember", "QCStructureMember", {{"inputStructure", "Structure"}, {"inputIndex", "Index"}}, {{"outputMember", "Member"}}, false},
        {"structurekeyatindex", "QCStructureMember", {{"inputStructure", "Structure"}, {"inputKeyIndex", "Index"}}, {{"outputMember", "Key"}}, false},
        {"structurekeymember", "QCStructureMember", {{"inputStructure", "Structure"}, {"inputKey", "Key"}}, {{"outputMember", "Member"}}, false},
        {"structuresetkeymember", "Set Structure Member", {{"inputStructure", "Structure"}, {"inputKeypath", "Keypath"}, {"inputValue", "Value"}}, {{"outputStructure", "Structure"}}, false},
        {"rgbatocolor", "QCColorFromComponents", {{"input1", "Red"}, {"input2", "Green"}, {"input3", "Blue"}, {"inputAlpha", "Alpha"}}, {{"outputColor", "Color"}}, false},
        {"hslatocolor", "QCColorFromComponents", {{"input1", "Hue"}, {"input2", "Saturation"}, {"input3", "Luminance"}, {"inputAlpha", "Alpha"}}, {{"outputColor", "Color"}}, false},
        {"colortorgba", "QCColorToComponents", {{"inputColor", "Color"}}, {{"output1", "Red"}, {"output2", "Green"}, {"output3", "Blue"}, {"outputAlpha", "Alpha"}}, false},
        {"colortohsla", "QCColorToComponents", {{"inputColor", "Color"}}, {{"output1", "Hue"}, {"output2", "Saturation"}, {"output3", "Luminance"}, {"outputAlpha", "Alpha"}}, false},
        {"colormixer", "QCColorMixer", {{"inputColor1", "First color"}, {"inputColor2", "Second color"}, {"inputInterpolation", "Interpolation"}, {"inputMix", "Mixing Point"}}, {{"outputColor", "Color"}}, false},
        {"colortransformation", "QCColorTransform", {{"inputColor", "Color"}, {"input1", "Hue Rotation"}, {"input2", "Saturation Factor"}, {"input3", "Luminance Factor"}, {"inputAlpha", "Alpha Factor"}}, {{"outputColor", "Color"}}, false},
        {"dateformatter", "QCDateFormatter", {{"inputTime", "Time"}}, {{"outputString", "String"}}, true},
        {"numberformatter", "QCNumberFormatter", {{"inputNumber", "Number"}}, {{"outputString", "String"}}, true},
        {"note", "", {}, {}, true},
        {"time", "QCTime", {}, {{"outputTime", "Time"}}, false},
        {"systemtime", "QCSystemTime", {}, {{"outputTime", "Time"}}, false},
        {"stopwatch", "QCClock", {{"inputStartSignal", "Start Signal"}, {"inputStopSignal", "Stop Signal"}, {"inputResetSignal", "Reset Signal"}}, {{"outputTime", "Time"}}, false},
        {"integrator", "QCDifferentialValue", {{"inputValue", "Value"}, {"inputResetSignal", "Reset Signal"}}, {{"outputValue", "Integrated Value"}}, true},
        {"interpolation", "QCInterpolation", {{"inputValue1", "Start Value"}, {"inputValue2", "End Value"}, {"inputDuration", "Duration"}, {"inputTension", "Tension"}, {"inputInterpolation", "Interpolation"}, {"inputRepeat", "Repeat Mode"}}, {{"outputValue", "Result"}}, true},
        {"noise", "QCNoise", {{"inputX", "X"}, {"inputY", "Y"}, {"inputZ", "Z"}}, {{"outputValue", "Result"}}, true},
        {"random", "QCRandom", {{"inputMin", "Min"}, {"inputMax", "Max"}}, {{"outputValue", "Value"}}, true},
        {"counter", "QCCounter", {{"inputSignal", "Increasing Signal"}, {"inputSignalDown", "Decreasing Signal"}, {"inputSignalReset", "Reset Signal"}}, {{"outputCount", "Count"}}, false},
        {"pulse", "QCPulse", {{"inputSignal", "Input Signal"}, {"inputMode", "Detection Mode"}}, {{"outputSignal", "Pulse"}}, false},
        {"sampleandhold", "QCSampleHold", {{"inputSampleValue", "Value"}, {"inputSampling", "Sampling"}, {"inputResetSignal", "Reset Signal"}}, {{"outputValue", "Value"}}, false},
        {"logic", "QCLogic", {{"inputValue1", "Value1"}, {"inputValue2", "Value2"}, {"inputOperation", "Operation"}}, {{"outputResult", "Result"}}, false},
        {"conditional", "QCConditional", {{"inputValue1", "First Value"}, {"inputValue2", "Second Value"}, {"inputTest", "Condition"}, {"inputTolerance", "Tolerance"}}, {{"outputResult", "Result"}}, false},
        {"round", "QCRoundValue", {{"inputValue", "Value"}}, {{"outputRound", "Rounded"}, {"outputFloor", "Floored"}, {"outputCeil", "Ceiled"}}, false},
        {"range", "QCRangeValue", {{"inputValue", "Value"}, {"inputMin", "Range Min"}, {"inputMax", "Range Max"}}, {{"outputClip", "Clipped Value"}, {"outputRoll", "Result"}}, false},
        {"split", "/split", {{"Value", "Value"}, {"Factor", "Factor"}, {"Offset", "Offset"}}, {{"Lower_Value", "Lower Value"}, {"Upper_Value", "Upper Value"}}, false},
        {"diagonal", "/diagonal", {{"Width", "Width"}, {"Height", "Height"}}, {{"Diagonal", "Diagonal"}}, false},
        {"anchorposition", "QCAnchorPosition", {{"inputMode", "Anchor"}, {"inputX", "Offset X"}, {"inputY", "Offset Y"}, {"inputWidth", "Width"}, {"inputHeight", "Height"}}, {{"outputX", "X Position"}, {"outputY", "Y Position"}}, false},
        {"iteratorvariables", "QCIteratorVariables", {}, {{"outputIndex", "Index"}, {"outputPosition", "Position"}, {"outputCount", "Iterations"}}, false},
        {"log", "QCLog", {{"inputValue", "Value"}}, {}, false},
        {"mathematicalexpression", "QCExpression", {}, {{"outputResult", "Result"}, {"outputValue", "Result"}}, false},
    };
    return rows;
}

// Looks a record up by the short name used in the rows, adding the common prefix. The result is
// empty when the registry does not know the type, so callers assert has_value() before they
// dereference it.
std::optional<PatchDefinition> recordOf(const char* patchType)
{
    return PatchDefinitionRegistry::definitionFor(QStringLiteral("teskComposer.patch.") + QLatin1String(patchType));
}

class ValueClassTablesTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

TEST_F(ValueClassTablesTest, EachRecordAsListed)
{
    for (const ValuePatchRecord& row : valuePatchRecords()) {
        // All rows run through the same assertions, so the trace is what names the failing class
        // in the output.
        SCOPED_TRACE(row.patchType);
        const std::optional<PatchDefinition> definition = recordOf(row.patchType);
        // These two are fatal because the lines below dereference the definition and its class.
        // One missing record therefore ends the whole test, and the rows after it are not looked
        // at.
        ASSERT_TRUE(definition.has_value());
        ASSERT_NE(definition->tkPatchClass, nullptr);
        // Checks the link in the other direction: the class found under this identifier must state
        // the same identifier itself. A record registered with a neighbour's class would pass the
        // lookup and fail here.
        EXPECT_EQ(definition->tkPatchClass->patchTypeIdentifier, QStringLiteral("teskComposer.patch.") + QLatin1String(row.patchType));
        // QString treats null and empty as equal, so the note's row accepts either form.
        EXPECT_EQ(definition->qcIdentifier, QString::fromUtf8(row.qcIdentifier));
        if (!kGeneratedInputs.contains(QLatin1String(row.patchType))) {
            EXPECT_EQ(definition->qcInputPortTranslations, row.inputs);
        }
        if (!kGeneratedOutputs.contains(QLatin1String(row.patchType))) {
            EXPECT_EQ(definition->qcOutputPortTranslations, row.outputs);
        }
        // The same for every row, so it has no column: no class of these families translates
        // instance variables or draws its own patch body. A class that gains either needs a column
        // here.
        EXPECT_TRUE(definition->qcIvarTranslations.isEmpty());
        EXPECT_EQ(static_cast<bool>(definition->patchInspectorView), row.hasInspector);
        EXPECT_FALSE(static_cast<bool>(definition->patchBodyView));
    }
}

// The tables made by loops: every key Quartz Composer can write, and none beyond.
TEST_F(ValueClassTablesTest, CountedPortsTranslateEveryKeyAQuartzComposerPatchHas)
{
    // One loop-made table. Checking its size, some present keys and some absent ones replaces
    // listing more than a hundred pairs.
    struct Counted {
        const char* patchType;
        // True checks the input translations, false the output translations.
        bool inputs;
        // The exact number of entries. The multiplexer has source_0 to source_127, which is 128,
        // plus inputIndex, giving 129; the demultiplexer has destination_0 to destination_127,
        // giving 128; the String Printer counts from 1, so argument_1 to argument_127 gives 127.
        int size;
        std::vector<std::pair<const char*, const char*>> present;
        // Near misses of the key pattern: one past the last number, one before the first, and
        // numbers with a leading zero, which a loop that pads its numbers would produce.
        std::vector<const char*> absent;
    };
    const std::vector<Counted> cases = {
        {"multiplexer",
         true,
         129,
         {{"inputIndex", "Index"}, {"source_0", "Input 0"}, {"source_5", "Input 5"}, {"source_127", "Input 127"}},
         {"source_128", "source_-1", "source_00", "input"}},
        {"demultiplexer",
         false,
         128,
         {{"destination_0", "Output 0"}, {"destination_10", "Output 10"}, {"destination_127", "Output 127"}},
         {"destination_128", "destination_01"}},
        {"stringformat",
         true,
         127,
         {{"argument_1", "String 1"}, {"argument_10", "String 10"}, {"argument_127", "String 127"}},
         {"argument_0", "argument_128", "argument_01"}},
    };
    for (const Counted& counted : cases) {
        SCOPED_TRACE(counted.patchType);
        const std::optional<PatchDefinition> definition = recordOf(counted.patchType);
        ASSERT_TRUE(definition.has_value());
        // Binds a reference into the local definition, which lives until the end of this pass of
        // the loop.
        const Table& table = counted.inputs ? definition->qcInputPortTranslations : definition->qcOutputPortTranslations;
        // The size closes the gap between the sampled keys: with both ends present, a hole in the
        // middle would make the table too small.
        EXPECT_EQ(table.size(), counted.size);
        // value() gives an empty string for a missing key, so an absent entry fails this
        // comparison without a separate contains() check. Two-digit numbers are sampled because
        // they show that the whole number is carried over, as in destination_10 to "Output 10".
        for (const auto& [qcKey, own] : counted.present)
            EXPECT_EQ(table.value(QLatin1String(qcKey)), QLatin1String(own)) << qcKey;
        for (const char* absent : counted.absent)
            EXPECT_FALSE(table.contains(QLatin1String(absent))) << absent;
    }
}
