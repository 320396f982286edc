// The Mathematical Expression patch.

#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/TKExpressionCache.h"
#include "Patches/Numeric/TKExpressionParser.h"
#include "Patches/Numeric/TKPatchMathematicalExpression.h"
#include "TKConnection.h"
#include "TKPortNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace tkvaluetest;

namespace {

using M = TKPatchMathematicalExpression;
using C = TKCompositionConstants;

// The record holds the expression and nothing else, so it serves both as the settings a patch is
// made from and, in SetUpFromARecord, as the exact state a patch should write back.
TKDictionaryPtr withExpression(const QString& text)
{
    return TKDictionary::make({{M::ExpressionSettingsKey, text}});
}

// The tests hold this reference while they change the text: setExpressionString works on the patch
// in place, so the reference and the harness go on naming the same patch.
M& patchOf(const TKValuePatchHarness& h)
{
    return h.patchAs<M>();
}

// Reads what the output port holds now, which need not come from the latest frame: an evaluation
// that fails leaves the older number, and several tests below rely on that.
double result(const TKValuePatchHarness& h)
{
    return h.output(M::ResultOutputPortKey).toDouble();
}

// The connection of the root that ends at the patch's input of that key, if any.
TKConnectionPtr connectionTo(const TKValuePatchHarness& h, const QString& key)
{
    // The search goes by owner and key, not by a port pointer, so it still works after a new
    // expression has regenerated the ports. The owner has to match as well, since ports of other
    // patches may use the same key.
    for (const TKConnectionPtr& connection : h.root()->connections()) {
        const TKPortPtr destination = connection->destinationPort();
        if (destination && destination->owner() == h.patchPointer() && destination->key() == key)
            return connection;
    }
    // A null result is an ordinary answer; the tests use it to show that a connection went away
    // with its variable.
    return nullptr;
}

TEST(TKPatchMathematicalExpression, NewPatch)
{
    auto h = TKValuePatchHarness::make<M>();
    const TKPatchClass& record = h.patch().patchClass();
    EXPECT_EQ(record.localizedName, "Mathematical Expression");
    EXPECT_EQ(record.localizedDescription, "");
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    // A patch added in the editor has no settings: reported, and the default stays.
    EXPECT_EQ(h.importErrors(), (std::vector<ImportReport>{
                                    {TKImportErrorType::missingIvar, "Can't find ivar 'expression' for Mathematical Expression patch."}}));
    const M& patch = patchOf(h);
    EXPECT_EQ(patch.expressionString(), "a * (1 + sin(b))");
    EXPECT_EQ(patch.error(), std::nullopt);
    EXPECT_EQ(patch.variables(), (QStringList{"a", "b"}));
    EXPECT_EQ(h.inputKeys(), (QStringList{"a", "b"}));
    EXPECT_EQ(h.outputKeys(), QStringList{"Result"});
    EXPECT_EQ(h.patch().displayName(), "\"a * (1 + sin(b))\"");
    // The index counts from zero through the variables, here a and b. Index 2 is one past the end,
    // and it gives no key just as a negative one does.
    EXPECT_EQ(patch.VariableInputPortKey(1), "b");
    EXPECT_EQ(patch.VariableInputPortKey(2), std::nullopt);
    EXPECT_EQ(patch.VariableInputPortKey(-1), std::nullopt);

    // Any key: a number input with default 0, a number output.
    const TKDictionaryPtr input = h.patch().inputPortAttributes("anything");
    EXPECT_EQ(input->value(C::TKPortAttributeNameKey).toString(), "anything");
    EXPECT_EQ(input->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeNumber);
    // The stored type is checked apart from the value, because the default has to be held as a
    // double.
    EXPECT_TRUE(input->value(C::TKPortAttributeDefaultValueKey).isDouble());
    EXPECT_EQ(input->value(C::TKPortAttributeDefaultValueKey).toDouble(), 0.0);
    const TKDictionaryPtr output = h.patch().outputPortAttributes("Result");
    EXPECT_EQ(output->count(), 2);
    EXPECT_EQ(output->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeNumber);
}

TEST(TKPatchMathematicalExpression, DefaultExpression)
{
    auto h = TKValuePatchHarness::make<M>();
    h.renderFrame();
    // Both inputs start at 0, so the default expression gives 0 * (1 + sin(0)) = 0.
    EXPECT_TRUE(sameDouble(result(h), 0.0));
    EXPECT_TRUE(h.lastFrameResult());
    h.setInput("a", 2.0);
    h.setInput("b", std::numbers::pi / 2);
    h.renderFrame();
    // 2 * (1 + sin(pi / 2)) = 2 * (1 + 1) = 4.
    EXPECT_TRUE(sameDouble(result(h), 4.0));
}

TEST(TKPatchMathematicalExpression, ParseErrorsKeepThePorts)
{
    auto h = TKValuePatchHarness::make<M>(withExpression("a - b"));
    M& patch = patchOf(h);
    // One input is fed through a connection and the other set directly, so the loop below can tell
    // whether a refused text loses a connection or a stored value.
    h.feed("a", 5.0);
    h.setInput("b", 1.0);
    h.renderFrame();
    EXPECT_EQ(result(h), 4.0);

    struct Case {
        const char* text;
        const char* error;
    };
    // The cases cover an empty text, an unclosed bracket, a second operand without an operator and
    // an operator without its right operand. The last one names the operator itself, as no token
    // follows it.
    for (const Case& c : {Case{"", "🔴 Empty expression"}, Case{"a + (b", "🔴 Missing `)`"},
                          Case{"a b", "🔴 Unexpected token `b`"}, Case{"x +", "🔴 Unexpected token `+`"}}) {
        SCOPED_TRACE(c.text);
        // Only the error may change here. Ports, values, connections and the display name still
        // belong to "a - b", the last text that parsed.
        patch.setExpressionString(QString::fromUtf8(c.text));
        EXPECT_EQ(patch.error(), QString::fromUtf8(c.error));
        EXPECT_EQ(h.inputKeys(), (QStringList{"a", "b"}));
        EXPECT_EQ(h.patch().getValueForInputKey("b").toDouble(), 1.0);
        EXPECT_TRUE(connectionTo(h, "a"));
        EXPECT_EQ(h.patch().displayName(), "\"a - b\"");
        // A fresh value shows that the former expression is not evaluated in the meantime either:
        // "a - b" would now give 7 - 1 = 6, not 4.
        h.feed("a", 7.0);
        h.renderFrame();
        EXPECT_EQ(result(h), 4.0); // the last value stays
        EXPECT_TRUE(h.lastFrameResult());
    }

    // A text that parses clears the error and picks up the inputs as they stand: the 7 fed during
    // the loop times the 1 set at the start.
    patch.setExpressionString("a * b");
    EXPECT_EQ(patch.error(), std::nullopt);
    h.renderFrame();
    EXPECT_EQ(result(h), 7.0);
    EXPECT_EQ(h.patch().displayName(), "\"a * b\"");
}

// Up to kMaximumVariableCount variables get inputs; a text with more is refused as a parse error
// is, and a long error quotes only the start of its token.
TEST(TKPatchMathematicalExpression, VariableCountIsBounded)
{
    auto h = TKValuePatchHarness::make<M>(withExpression("a - b"));
    M& patch = patchOf(h);
    h.feed("a", 5.0);
    h.setInput("b", 1.0);
    // Builds "v0 + v1 + ..." with count different names, so the number of variables is exactly
    // count.
    const auto sumOf = [](qsizetype count) {
        QStringList names;
        for (qsizetype i = 0; i < count; ++i)
            names << QStringLiteral("v%1").arg(i);
        return names.join(QStringLiteral(" + "));
    };

    // This frame puts 4 into the output before any text is refused; without it there would be no
    // last value to compare with below.
    h.renderFrame();
    ASSERT_EQ(result(h), 4.0);

    // The first text is one variable over the limit, the second far over it, and its error still
    // gives the full count. The third fails on a token of a million characters, of which the error
    // keeps the first kMaximumQuotedCharacters and an ellipsis.
    const struct {
        QString text;
        QString error;
    } refused[] = {
        {sumOf(M::kMaximumVariableCount + 1), QStringLiteral("🔴 Too many variables: 1025, at most 1024")},
        {sumOf(40000), QStringLiteral("🔴 Too many variables: 40000, at most 1024")},
        {QStringLiteral("a ") + QString(1000000, u'x'),
         QStringLiteral("🔴 Unexpected token `") + QString(TKExpressionParser::kMaximumQuotedCharacters, u'x') +
             QStringLiteral("…`")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.error.toStdString());
        patch.setExpressionString(c.text);
        EXPECT_EQ(patch.error(), c.error);
        EXPECT_EQ(h.inputKeys(), (QStringList{"a", "b"}));
        EXPECT_TRUE(connectionTo(h, "a"));
        // If "a - b" were still evaluated, this would give 8 - 1 = 7.
        h.feed("a", 8.0);
        h.renderFrame();
        EXPECT_EQ(result(h), 4.0); // the last value stays
    }

    // Exactly the maximum is accepted. With v7 at 2 and the other inputs at their default of 0,
    // the sum is 2.
    patch.setExpressionString(sumOf(M::kMaximumVariableCount));
    EXPECT_EQ(patch.error(), std::nullopt);
    EXPECT_EQ(h.inputKeys().size(), M::kMaximumVariableCount);
    h.setInput("v7", 2.0);
    h.renderFrame();
    EXPECT_EQ(result(h), 2.0);
}

// Texts that parse but do not evaluate show no error and leave "Result".
TEST(TKPatchMathematicalExpression, SilentFailures)
{
    auto h = TKValuePatchHarness::make<M>(withExpression("a + 1"));
    M& patch = patchOf(h);
    h.renderFrame();
    EXPECT_EQ(result(h), 1.0);
    // An evaluated text would show in the output, which holds 1 from "a + 1": "2 ^ 3" would give
    // 8, and "+a" would give 0.
    for (const char* text : {"2 ^ 3", "+a", "max(a)", "sin(a, b)", "a < b", "v[1]"}) {
        SCOPED_TRACE(text);
        patch.setExpressionString(QString::fromUtf8(text));
        EXPECT_EQ(patch.error(), std::nullopt);
        h.renderFrame();
        // The patch has to have run and reported success. Otherwise the unchanged result could
        // simply mean that the frame skipped it.
        EXPECT_TRUE(h.executedInLastFrame());
        EXPECT_TRUE(h.lastFrameResult());
        EXPECT_EQ(result(h), 1.0);
    }
}

// The name pi gets an input like other variables, and that input's value is used instead of the
// constant. Its default of 0 makes the product 0, and setting it to 3 gives 3 * 2 = 6.
TEST(TKPatchMathematicalExpression, PiIsShadowedByItsPort)
{
    auto h = TKValuePatchHarness::make<M>(withExpression("pi * r"));
    EXPECT_EQ(h.inputKeys(), (QStringList{"pi", "r"}));
    h.setInput("r", 2.0);
    h.renderFrame();
    EXPECT_EQ(result(h), 0.0);
    h.setInput("pi", 3.0);
    h.renderFrame();
    EXPECT_EQ(result(h), 6.0);
}

TEST(TKPatchMathematicalExpression, RegenerationKeepsRemainingVariables)
{
    auto h = TKValuePatchHarness::make<M>(withExpression("a + b"));
    M& patch = patchOf(h);
    h.feed("a", 1.0);
    h.feed("b", 2.0);
    h.renderFrame();
    EXPECT_EQ(result(h), 3.0);
    // Keeps the connection object itself, so that the checks after the change can tell a surviving
    // connection from a new one made in its place.
    const TKConnectionPtr bConnection = connectionTo(h, "b");
    ASSERT_TRUE(bConnection);
    ASSERT_TRUE(connectionTo(h, "a"));

    patch.setExpressionString("b + c");
    EXPECT_EQ(h.inputKeys(), (QStringList{"b", "c"}));
    EXPECT_EQ(h.patch().getValueForInputKey("b").toDouble(), 2.0);
    EXPECT_EQ(h.patch().getValueForInputKey("c").toDouble(), 0.0);
    EXPECT_EQ(connectionTo(h, "b"), bConnection);
    // The surviving connection must end at the port now registered under "b". If it still pointed
    // to a port from before the change, new values would not reach the expression.
    EXPECT_EQ(bConnection->destinationPort(), h.patch().inputPortsByKey().at("b"));
    EXPECT_FALSE(connectionTo(h, "a"));
    EXPECT_EQ(h.root()->connections().size(), 2u); // b's source and the probe

    h.feed("b", 5.0);
    h.setInput("c", 1.0);
    h.renderFrame();
    EXPECT_EQ(result(h), 6.0);
}

// The order follows Unicode code points, not UTF-16 units. ｘ is U+FF58 and 𝑥 is U+1D465, so ｘ
// comes first; comparing units would turn them round, because 𝑥 begins with the surrogate 0xD835.
TEST(TKPatchMathematicalExpression, InputsInScalarOrder)
{
    auto h = TKValuePatchHarness::make<M>(withExpression("b + B + a + _ + 𝑥 + ｘ"));
    EXPECT_EQ(h.inputKeys(),
              (QStringList{"B", "_", "a", "b", QString::fromUtf8("ｘ"), QString::fromUtf8("𝑥")}));
}

TEST(TKPatchMathematicalExpression, DisplayName)
{
    // Thirty characters is the longest text shown whole. A longer one is cut to its first 30 and
    // gets an ellipsis, which with the two quotes makes the 33 checked below.
    const QString thirty = QStringLiteral("a + b + c + d + e + f + g + hh");
    const QString forty = thirty + QStringLiteral(" + i + jjj");
    ASSERT_EQ(thirty.size(), 30);
    ASSERT_EQ(forty.size(), 40);

    auto h = TKValuePatchHarness::make<M>(withExpression(thirty));
    M& patch = patchOf(h);
    EXPECT_EQ(h.patch().displayName(), "\"" + thirty + "\"");
    patch.setExpressionString(forty);
    EXPECT_EQ(h.patch().displayName(), "\"" + thirty + "…\"");
    EXPECT_EQ(h.patch().displayName()->size(), 33);
    // Characters are user-perceived: a letter with its combining mark and an emoji flag count once.
    const QString marked = QStringLiteral("e\u0301").repeated(30);
    // These 30 characters take 60 UTF-16 units and are still shown whole; the single "e" added
    // next makes 31 and brings the cut.
    patch.setExpressionString(marked);
    EXPECT_EQ(h.patch().displayName(), "\"" + marked + "\"");
    patch.setExpressionString(marked + QStringLiteral("e"));
    EXPECT_EQ(h.patch().displayName(), "\"" + marked + "…\"");

    struct Case {
        std::optional<QString> name;
        bool follows;
    };
    // A name follows the expression when it is missing, empty, the patch's own title, or starts
    // and ends with a double quote. A lone quote counts as both start and end, while "\"mine"
    // lacks the closing one and is kept as the user's name.
    for (const Case& c : {Case{std::nullopt, true}, Case{QString(), true}, Case{QStringLiteral("Mathematical Expression"), true},
                          Case{QStringLiteral("\"mine\""), true}, Case{QStringLiteral("\""), true},
                          Case{QStringLiteral("Mine"), false}, Case{QStringLiteral("\"mine"), false}}) {
        SCOPED_TRACE(c.name.value_or(QStringLiteral("(none)")).toStdString());
        h.patch().setDisplayName(c.name);
        patch.setExpressionString(QStringLiteral("x * 2"));
        EXPECT_EQ(h.patch().displayName(), c.follows ? std::optional<QString>("\"x * 2\"") : c.name);
    }
    // A text that does not parse leaves the name.
    h.patch().setDisplayName(std::nullopt);
    patch.setExpressionString(QStringLiteral("x *"));
    EXPECT_EQ(h.patch().displayName(), std::nullopt);
}

TEST(TKPatchMathematicalExpression, AnnouncesErrorAndName)
{
    auto h = TKValuePatchHarness::make<M>(withExpression("a"));
    M& patch = patchOf(h);
    std::vector<std::optional<QString>> errorsSeen;
    std::vector<std::optional<QString>> namesSeen;
    // Error and name are read inside the callback, so the patch must have updated both before it
    // announces the change. Only the last entry is checked, which leaves the number of
    // announcements open.
    auto connection = h.patch().changed().connect([&](TKPatchProperty property) {
        if (property == TKPatchProperty::other) {
            errorsSeen.push_back(patch.error());
            namesSeen.push_back(h.patch().displayName());
        }
    });
    patch.setExpressionString("a +");
    ASSERT_FALSE(errorsSeen.empty());
    EXPECT_EQ(errorsSeen.back(), "🔴 Unexpected token `+`");
    patch.setExpressionString("b");
    EXPECT_EQ(errorsSeen.back(), std::nullopt);
    EXPECT_EQ(namesSeen.back(), "\"b\"");
}

TEST(TKPatchMathematicalExpression, SetUpFromARecord)
{
    // "operation_..." states are dropped, the others apply; the record itself is left alone.
    auto operationState = TKDictionary::make({{C::TKPortValue, 5.0}});
    auto custom = TKDictionary::make({{"a", TKValue(TKDictionary::make({{C::TKPortValue, 3.0}}))},
                                      {"operation_1", TKValue(operationState)}});
    // operation_1 is also a variable of the expression, so it does get an input. That input stays
    // at 0 because its stored 5 is dropped, while a takes its stored 3.
    auto settings = TKDictionary::make({{M::ExpressionSettingsKey, "a + operation_1"},
                                        {"customInputPortStates", TKValue(custom)}});
    auto h = TKValuePatchHarness::make<M>(settings);
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.inputKeys(), (QStringList{"a", "operation_1"}));
    EXPECT_EQ(h.patch().getValueForInputKey("a").toDouble(), 3.0);
    EXPECT_EQ(h.patch().getValueForInputKey("operation_1").toDouble(), 0.0);
    // The entry must still be in the caller's dictionary, so the filtering may not remove it
    // there.
    EXPECT_TRUE(custom->contains("operation_1"));

    // Stored values of the variables apply, and the text is written back.
    auto stored = storedInputs({{"x", 4.0}});
    stored->insert(M::ExpressionSettingsKey, "x * x");
    auto squared = TKValuePatchHarness::make<M>(stored);
    squared.renderFrame();
    EXPECT_EQ(result(squared), 16.0);
    // The state holds the text alone, without the value of x. The reread patch still gives 16, so
    // that value has to survive by another way than this dictionary.
    EXPECT_TRUE(squared.patch().stateDictionary()->isEqual(*withExpression("x * x")));
    auto again = squared.reread();
    EXPECT_TRUE(again.importErrors().empty());
    EXPECT_EQ(patchOf(again).expressionString(), "x * x");
    again.renderFrame();
    EXPECT_EQ(result(again), 16.0);

    // An "expression" that is not text is reported, and the default stays.
    auto wrong = TKValuePatchHarness::make<M>(TKDictionary::make({{M::ExpressionSettingsKey, 3.0}}));
    EXPECT_EQ(wrong.importErrors(), (std::vector<ImportReport>{
                                        {TKImportErrorType::missingIvar, "Can't find ivar 'expression' for Mathematical Expression patch."}}));
    EXPECT_EQ(patchOf(wrong).expressionString(), M::DefaultExpressionString);
}

// The evaluator is built once per text and ports: frames parse nothing, and a regeneration of the
// ports (setting the same text makes fresh ports) rebinds it.
TEST(TKPatchMathematicalExpression, FollowsItsInputsWithoutParsing)
{
    auto h = TKValuePatchHarness::make<M>(withExpression("a * b + c"));
    M& patch = patchOf(h);
    // Each frame expects k * 0.5 - k, for example 1 - 2 = -1 for k = 2. Halves are exact in a
    // double, so plain equality is enough, and a new k changes the result, so a stale one is
    // noticed.
    const auto runFrames = [&h](int first, int count) {
        for (int k = first; k < first + count; ++k) {
            h.feed("a", double(k));
            h.feed("b", 0.5);
            h.setInput("c", double(-k));
            h.renderFrame();
            ASSERT_EQ(result(h), k * 0.5 - k) << k;
        }
    };
    runFrames(1, 1);
    // The counters are taken after one frame, so work done on the first evaluation is not counted.
    // Unchanged hits mean that the later frames do not even look the text up in the cache.
    const uint64_t parses = TKExpressionCache::shared().statistics().parses;
    const uint64_t hits = TKExpressionCache::shared().statistics().hits;
    runFrames(2, 100);
    EXPECT_EQ(TKExpressionCache::shared().statistics().parses, parses);
    EXPECT_EQ(TKExpressionCache::shared().statistics().hits, hits);

    // From here on only the parses are compared: rebinding to fresh ports may take the expression
    // from the cache, but must not parse it again.
    patch.setExpressionString(patch.expressionString());
    runFrames(200, 10);
    h.patch().generatePorts();
    runFrames(300, 10);
    EXPECT_EQ(TKExpressionCache::shared().statistics().parses, parses);

    // A port replaced by hand is read as well.
    const TKPortPtr old = h.patch().inputPortsByKey().at("c");
    // The new port has the same key but is another object. An evaluator still bound to the old one
    // would go on reading -309 from the last run, and give 200 - 309 instead of 200 - 400 at k =
    // 400.
    const TKPortPtr fresh = TKPortNumber::staticPortClass().create(h.patchPointer(), "c", "fresh-c", TKPortDirection::input);
    h.patch().replaceInputPort(old, fresh);
    runFrames(400, 3);
}

} // namespace
