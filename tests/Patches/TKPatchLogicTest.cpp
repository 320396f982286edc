// The Logic and Conditional patches.

#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKPatchConditional.h"
#include "Patches/Numeric/TKPatchLogic.h"
#include "TKPortIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tkvaluetest;

namespace {

using Logic = TKPatchLogic;
using Cond = TKPatchConditional;
using C = TKCompositionConstants;

// Reads the output as the last frame left it, so a frame must be rendered after an input changes
// and before this is called.
bool logicResult(const TKValuePatchHarness& h)
{
    return h.output(Logic::ResultOutputPortKey).toBool();
}

TEST(TKPatchLogic, ClassAndPorts)
{
    auto h = TKValuePatchHarness::make<Logic>();
    const TKPatchClass& record = h.patch().patchClass();
    EXPECT_EQ(record.localizedName, "Logic");
    EXPECT_EQ(record.localizedDescription,
              "This patch performs a logic operation on two Boolean values and returns the result as a Boolean.\n\n"
              "Note that in case of the \"NOT\" operation, the second operand is ignored.");
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    // Ports are generated before stored values are read: "Value2" is made.
    EXPECT_EQ(portKeys(h.patch().inputPorts()), (QStringList{"Value1", "Operation", "Value2"}));
    EXPECT_EQ(portKeys(h.patch().outputPorts()), QStringList{"Result"});
    // The cast proves that the port is an index port and not a plain number; the ASSERT stops the
    // test before a null pointer is used.
    const auto operation = std::dynamic_pointer_cast<TKPortIndex>(h.patch().getPortForInputKey(Logic::OperationInputPortKey));
    ASSERT_TRUE(operation);
    // The order counts: the position in this menu is the number stored in files and set at the
    // port, from 0 for "and" to 5 for "nxor". The tests below use these numbers, and max has to be
    // the last position.
    EXPECT_EQ(operation->inputOptions(), (QStringList{"and", "or", "xor", "not", "nand", "nxor"}));
    EXPECT_EQ(operation->max(), 5);
    // Any other key is a Boolean; a patch whose ports were never generated lists no "Value2".
    EXPECT_EQ(h.patch().inputPortAttributes("Other")->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeBoolean);
    EXPECT_EQ(h.patch().outputPortAttributes("Other")->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeBoolean);
    // Made directly, without the harness, so no ports have been generated for it.
    EXPECT_EQ(std::make_shared<Logic>()->sortedPropertyInputPortKeys(), (QStringList{"Value1", "Operation"}));
}

TEST(TKPatchLogic, TruthTable)
{
    struct Row {
        bool a, b;
        // Indexed by the operation's position in the menu, so the columns must keep the menu's
        // order.
        bool expected[6]; // and, or, xor, not, nand, nxor
    };
    // The "not" column depends on a alone: true in the first two rows, false in the last two.
    // "nxor" is true where both operands are equal.
    const Row rows[] = {
        {false, false, {false, false, false, true, true, true}},
        {false, true, {false, true, true, true, true, false}},
        {true, false, {false, true, true, false, true, false}},
        {true, true, {true, true, false, false, false, true}},
    };
    for (const Row& row : rows) {
        // Each row gets a new patch, but its six operations run on the same one. Changing the
        // operation alone must therefore recompute the result, and passing through "not" must not
        // lose the second operand: for true and true, the later "nxor" is true just because Value2
        // is still true.
        auto h = TKValuePatchHarness::make<Logic>();
        h.setInput(Logic::Value1InputPortKey, row.a);
        h.setInput(Logic::Value2InputPortKey, row.b);
        for (int operation = 0; operation < 6; ++operation) {
            SCOPED_TRACE(testing::Message() << row.a << " " << row.b << " operation " << operation);
            h.setInput(Logic::OperationInputPortKey, operation);
            h.renderFrame();
            EXPECT_EQ(logicResult(h), row.expected[operation]);
            // Checks the static function without ports or frames, through the table that turns a
            // menu position into a logic type. If this holds and the line above fails, the fault
            // lies in the way the values travel through the patch.
            EXPECT_EQ(Logic::apply(Logic::QCLogicOperationToTKLogicType[operation], row.a, row.b), row.expected[operation]);
        }
    }
}

TEST(TKPatchLogic, NotIgnoresAConnectedValue2)
{
    // Operation 3 is "not" in the menu.
    auto h = TKValuePatchHarness::make<Logic>(storedInputs({{Logic::OperationInputPortKey, 3}}));
    // Both values of b are tried for each a, so a result that depended on the second operand would
    // fail in one of the pairs.
    for (const auto& [a, b] : {std::pair{false, false}, {false, true}, {true, false}, {true, true}}) {
        h.setInput(Logic::Value1InputPortKey, a);
        h.feed(Logic::Value2InputPortKey, b);
        h.renderFrame();
        EXPECT_EQ(logicResult(h), !a) << a << " " << b;
    }
    // Ignoring the operand does not remove the port or cut its connection, so the value is there
    // again when another operation is chosen.
    EXPECT_TRUE(h.patch().inputPortsByKey().at(Logic::Value2InputPortKey)->upstreamConnection());
}

// A file storing the operation not keeps all three inputs, computes not and writes them back.
TEST(TKPatchLogic, StoredNotKeepsValue2)
{
    auto h = TKValuePatchHarness::make<Logic>(
        storedInputs({{Logic::OperationInputPortKey, 3}, {Logic::Value1InputPortKey, true}, {Logic::Value2InputPortKey, true}}));
    EXPECT_TRUE(h.importErrors().empty());
    // The ports are made before the stored 3 is read, so "Value2" is present here, although
    // generating them with the operation already at 3 leaves it out, as WithoutValue2 shows.
    EXPECT_EQ(portKeys(h.patch().inputPorts()), (QStringList{"Value1", "Operation", "Value2"}));
    EXPECT_EQ(h.patchAs<Logic>().getLogicType(), Logic::TKLogicType::Not);
    h.renderFrame();
    EXPECT_FALSE(logicResult(h));

    // Writes the patch out and reads it again. The stored true of Value2 has to survive even
    // though "not" never used it.
    auto again = h.reread();
    EXPECT_EQ(portKeys(again.patch().inputPorts()), (QStringList{"Value1", "Operation", "Value2"}));
    EXPECT_EQ(again.patch().getValueForInputKey(Logic::OperationInputPortKey).toInt64(), 3);
    EXPECT_TRUE(again.patch().getValueForInputKey(Logic::Value2InputPortKey).toBool());
}

// An operation beyond the menu is clamped by the port and by the patch.
TEST(TKPatchLogic, OutOfRangeOperations)
{
    auto h = TKValuePatchHarness::make<Logic>();
    // The 9 arrives through a connection, and the port's maximum of 5 limits it, so reading the
    // input afterwards gives 5.
    h.feed(Logic::OperationInputPortKey, 9, C::TKPortTypeGeneric);
    h.renderFrame();
    EXPECT_EQ(h.patch().getValueForInputKey(Logic::OperationInputPortKey).toInt64(), 5);
    EXPECT_TRUE(logicResult(h)); // nxor of false and false
    // The patch's own conversion clamps at both ends: 9 becomes the last type and -3 the first.
    // The largest 64-bit value guards against narrowing before the clamp: cut to 32 bits it would
    // be -1 and end up as And.
    EXPECT_EQ(Logic::logicType(9), Logic::TKLogicType::Nxor);
    EXPECT_EQ(Logic::logicType(-3), Logic::TKLogicType::And);
    EXPECT_EQ(Logic::logicType(std::numeric_limits<int64_t>::max()), Logic::TKLogicType::Nxor);
}

// Regenerated while the operation is not, the patch loses "Value2", which then reads as false.
TEST(TKPatchLogic, WithoutValue2)
{
    auto h = TKValuePatchHarness::make<Logic>();
    h.setInput(Logic::OperationInputPortKey, 3);
    // Choosing "not" does not drop the port by itself; it goes when the ports are generated with
    // that operation set.
    h.patch().generatePorts();
    EXPECT_EQ(portKeys(h.patch().inputPorts()), (QStringList{"Value1", "Operation"}));
    h.renderFrame();
    EXPECT_TRUE(logicResult(h)); // not false
    h.setInput(Logic::Value1InputPortKey, true);
    // The ports are not generated again, so a two-operand operation now runs without its second
    // port. "nxor" is the telling case, since a missing operand read as true would make it true;
    // the "or" below is true either way.
    h.setInput(Logic::OperationInputPortKey, 5);
    h.renderFrame();
    EXPECT_FALSE(logicResult(h)); // true nxor (false)
    h.setInput(Logic::OperationInputPortKey, 1);
    h.renderFrame();
    EXPECT_TRUE(logicResult(h)); // true or (false)
}

TEST(TKPatchConditional, ClassAndPorts)
{
    auto h = TKValuePatchHarness::make<TKPatchConditional>();
    EXPECT_EQ(h.patch().patchClass().localizedName, "Conditional");
    EXPECT_EQ(h.patch().patchClass().localizedDescription,
              "Compares two numerical values using a condition and a tolerance, then outputs the result as a boolean.");
    // The mode is fixed here too: the patch stays a processor.
    h.patch().setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(portKeys(h.patch().inputPorts()), (QStringList{"First Value", "Condition", "Second Value", "Tolerance"}));
    EXPECT_EQ(portKeys(h.patch().outputPorts()), QStringList{"Result"});
    // Unlike the Logic patch, which describes any other key as a Boolean, this one has no
    // attributes for an unknown key.
    EXPECT_EQ(h.patch().inputPortAttributes("Other"), nullptr);
    EXPECT_EQ(h.patch().outputPortAttributes("Other"), nullptr);

    // A position in this list is the condition's number at the port and its index in allCases, and
    // the text itself is the raw value. Changing the order or the wording therefore changes what
    // conditionAtIndex and conditionFromRawValue accept.
    const QStringList menu{"Is Equal",      "Is Not Equal", "Is Greater Than", "Is Lower Than", "Is Greater Than or Equal To",
                           "Is Lower Than or Equal To"};
    EXPECT_EQ(Cond::stringArray(), menu);
    const auto condition = std::dynamic_pointer_cast<TKPortIndex>(h.patch().getPortForInputKey(Cond::ConditionInputPortKey));
    ASSERT_TRUE(condition);
    EXPECT_EQ(condition->inputOptions(), menu);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(Cond::conditionAtIndex(k), Cond::allCases[k]);
        EXPECT_EQ(Cond::conditionFromRawValue(menu[k]), Cond::allCases[k]);
    }
    // The match is case-sensitive, and an unknown text gives no condition instead of a default
    // one.
    EXPECT_EQ(Cond::conditionFromRawValue("is equal"), std::nullopt);
}

// The six conditions against the tolerance band, through the patch's ports.
TEST(TKPatchConditional, BandTable)
{
    const double nan = std::nan("");
    struct Row {
        const char* name;
        double first, second, tolerance;
        bool expected[6]; // equal, not equal, greater, lower, greater or equal, lower or equal
    };
    // The band runs from second - tolerance to second + tolerance, so 5 with 0.5 gives 4.5 to 5.5.
    // Equal includes both edges, greater means above the upper edge and lower means below the
    // lower one. "Greater or equal" starts at the upper edge and "lower or equal" ends at the
    // lower edge, so inside the band both are false although equal is true. Comparisons with NaN
    // are false, which leaves just "not equal", the negation of equal, true.
    const Row rows[] = {
        {"equal, no tolerance", 5, 5, 0, {true, false, false, false, true, true}},
        {"inside the band", 5, 5, 0.5, {true, false, false, false, false, false}},
        {"upper edge", 5.5, 5, 0.5, {true, false, false, false, true, false}},
        {"lower edge", 4.5, 5, 0.5, {true, false, false, false, false, true}},
        {"above the band", 6, 5, 0.5, {false, true, true, false, true, false}},
        {"below, no tolerance", 4, 5, 0, {false, true, false, true, false, true}},
        {"NaN first value", nan, 5, 0, {false, true, false, false, false, false}},
        // An inverted band (negative tolerance) is used as computed: 6 ... 4.
        {"negative tolerance", 5, 5, -1, {false, true, true, true, true, true}},
        {"NaN tolerance", 5, 5, nan, {false, true, false, false, false, false}},
        {"NaN second value", 5, nan, 0, {false, true, false, false, false, false}},
    };
    for (const Row& row : rows) {
        // The three numbers are set once per row and then just the condition changes, so each step
        // also checks that a new condition alone makes the patch compute again.
        auto h = TKValuePatchHarness::make<TKPatchConditional>();
        h.setInput(Cond::FirstValueInputPortKey, row.first);
        h.setInput(Cond::SecondValueInputPortKey, row.second);
        h.setInput(Cond::ToleranceInputPortKey, row.tolerance);
        for (int condition = 0; condition < 6; ++condition) {
            SCOPED_TRACE(testing::Message() << row.name << ": " << Cond::stringArray()[condition].toStdString());
            h.setInput(Cond::ConditionInputPortKey, condition);
            h.renderFrame();
            EXPECT_EQ(h.output(Cond::ResultOutputPortKey).toBool(), row.expected[condition]);
        }
    }
}

TEST(TKPatchConditional, NewPatchOutputsTrue)
{
    auto h = TKValuePatchHarness::make<TKPatchConditional>();
    // Before the first frame the output still holds false. The first execution turns it to true,
    // which is why both the frame and the port report a change.
    EXPECT_FALSE(h.output(Cond::ResultOutputPortKey).toBool());
    h.renderFrame();
    EXPECT_TRUE(h.output(Cond::ResultOutputPortKey).toBool());
    EXPECT_TRUE(h.lastFrameResult());
    EXPECT_TRUE(h.outputChanged(Cond::ResultOutputPortKey));
    // Nothing changed: a processor does not execute again.
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());
}

} // namespace
