// String Printer and String Components.

#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/String/TKPatchStringComponents.h"
#include "Patches/String/TKPatchStringFormat.h"
#include "TKConnection.h"
#include "TKPortString.h"
#include "TKStructure.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;
using Printer = TKPatchStringFormat;
using Components = TKPatchStringComponents;

// The report text is compared as a whole, so it has to match the patch's message character for
// character. The same text is expected when the setting is absent and when it holds something
// other than text.
const QString kMissingFormat = QStringLiteral("Can't find ivar 'format' for String Format patch.");

// Takes a TKValue instead of a string, so a test can also store a format that is not text, as
// formatSettings(5) does further down.
TKDictionaryPtr formatSettings(const TKValue& format)
{
    return TKDictionary::make({{Printer::FormatSettingsKey, format}});
}

// Flattens a structure into the texts of its members in index order, so that a whole result can be
// compared with one list.
QStringList members(const TKValue& structureValue)
{
    QStringList result;
    const TKStructurePtr structure = structureValue.structure();
    // A marker entry stands in for a value without a structure. An empty list would pass for the
    // result of the row that expects no components.
    if (!structure)
        return {QStringLiteral("<no structure>")};
    for (int64_t i = 0; i < structure->count(); ++i)
        result << structure->memberByIndex(i).toString();
    return result;
}

TEST(TKPatchStringFormat, ClassAndDefaults)
{
    EXPECT_EQ(Printer::patchTypeIdentifier(), "teskComposer.patch.stringformat");
    EXPECT_EQ(Printer::localizedName(), "String Printer");
    EXPECT_EQ(Printer::localizedDescription(), "");
    EXPECT_EQ(Printer::StringInputPortKeyForComponent(1), "String 1");
    EXPECT_EQ(Printer::StringInputPortKeyForComponent(12), "String 12");

    // Built without the harness, the patch has its default format but no ports yet. The count
    // follows the inputs that exist, not the placeholders in the format, so it is 0 here and 2
    // once the harness has set the patch up.
    const auto printer = std::make_shared<Printer>();
    EXPECT_EQ(printer->formatString(), "%@ and %@");
    EXPECT_EQ(printer->componentCount(), 0); // until the inputs are listed
    const TKDictionaryPtr any = printer->inputPortAttributes("Whatever");
    EXPECT_EQ(any->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeString);
    EXPECT_TRUE(any->value(C::TKPortAttributeDefaultValueKey).isString());
    EXPECT_EQ(printer->outputPortAttributes("x")->value(C::TKPortAttributeNameKey).toString(), "x");

    // Added in the editor: set up from nothing, the missing setting is reported and the default stays.
    auto h = TKValuePatchHarness::make<Printer>();
    EXPECT_EQ(h.importErrors(), (std::vector<ImportReport>{{TKImportErrorType::missingIvar, kMissingFormat}}));
    EXPECT_EQ(portKeys(h.patch().inputPorts()), (QStringList{"String 1", "String 2"}));
    EXPECT_EQ(h.patchAs<Printer>().componentCount(), 2);
    h.feed("String 1", "a");
    h.feed("String 2", "b");
    h.renderFrame();
    EXPECT_EQ(h.output(Printer::ResultOutputPortKey), "a and b");
    EXPECT_TRUE(h.lastFrameResult());
    h.feed("String 1", "");
    h.feed("String 2", "");
    h.renderFrame();
    EXPECT_EQ(h.output(Printer::ResultOutputPortKey), " and ");
    // A direct second execution with unchanged inputs builds the same text again and so reports no
    // change.
    EXPECT_FALSE(h.patch().execute(5, 0, TKDictionary::make()));
}

TEST(TKPatchStringFormat, FormatsTable)
{
    // "%@" alone is a placeholder; other percent signs stay as they are. In "100%%@" the first "%"
    // is kept and the "%@" after it takes "!", which gives "100%!". Inserted text is not searched
    // again, so "<%@>" with "%@ stays" yields "<%@ stays>". A format without placeholders has no
    // inputs and comes out unchanged.
    const struct {
        QString format;
        QStringList inputs; // the texts given to String 1, String 2, ...
        QString expected;
    } cases[] = {
        {"%@%@", {"x", "y"}, "xy"},
        {"%@", {"only"}, "only"},
        {"Hello", {}, "Hello"},
        {"", {}, ""},
        {"%d items: %@", {"3"}, "%d items: 3"},
        {"100%%@", {"!"}, "100%!"},
        {"%", {}, "%"},
        {"%@@%@", {"a", "b"}, "a@b"},
        {"<%@>", {"%@ stays"}, "<%@ stays>"},
        {QStringLiteral("\u00E9%@\U0001F600"), {"-"}, QStringLiteral("\u00E9-\U0001F600")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        // The ports follow from the format, so each row gets a patch of its own, set up from its
        // settings.
        auto h = TKValuePatchHarness::make<Printer>(formatSettings(c.format));
        EXPECT_TRUE(h.importErrors().empty());
        QStringList expectedKeys;
        for (qsizetype i = 0; i < c.inputs.size(); ++i) {
            expectedKeys << Printer::StringInputPortKeyForComponent(i + 1);
            h.setInput(expectedKeys.last(), c.inputs[i]);
        }
        EXPECT_EQ(portKeys(h.patch().inputPorts()), expectedKeys);
        h.renderFrame();
        EXPECT_EQ(h.output(Printer::ResultOutputPortKey), c.expected);
    }
}

// Values that reach a placeholder through a connection arrive as the string port's text.
TEST(TKPatchStringFormat, ConnectedValuesAsText)
{
    auto h = TKValuePatchHarness::make<Printer>(formatSettings("%@/%@"));
    // The boolean arrives as "1" and the index 42 as "42".
    h.feed("String 1", true, C::TKPortTypeBoolean);
    h.feed("String 2", 42, C::TKPortTypeIndex);
    h.renderFrame();
    EXPECT_EQ(h.output(Printer::ResultOutputPortKey), "1/42");
    // The structure gives no text at the string port, so the second placeholder becomes empty and
    // the slash ends the result.
    h.feed("String 2", TKValue(std::make_shared<TKStructure>()), C::TKPortTypeStructure);
    h.renderFrame();
    EXPECT_EQ(h.output(Printer::ResultOutputPortKey), "1/");
}

// A format with more placeholders keeps what feeds the first inputs; one with fewer deletes the
// inputs past its count with their connections.
TEST(TKPatchStringFormat, FormatChangesKeepOrDropInputs)
{
    auto h = TKValuePatchHarness::make<Printer>();
    h.feed("String 1", "a");
    h.feed("String 2", "b");
    h.renderFrame();
    ASSERT_EQ(h.output(Printer::ResultOutputPortKey), "a and b");
    // Counted while both inputs are connected, as the baseline for the growing and the shrinking
    // format below.
    const size_t connectionsBefore = h.root()->connections().size();

    Printer& printer = h.patchAs<Printer>();
    printer.setFormatString("%@, %@ and %@");
    EXPECT_EQ(portKeys(printer.inputPorts()), (QStringList{"String 1", "String 2", "String 3"}));
    EXPECT_EQ(printer.componentCount(), 3);
    EXPECT_TRUE(printer.inputPortsByKey().at("String 1")->upstreamConnection());
    EXPECT_TRUE(printer.inputPortsByKey().at("String 2")->upstreamConnection());
    EXPECT_FALSE(printer.inputPortsByKey().at("String 3")->upstreamConnection());
    EXPECT_EQ(printer.getValueForInputKey("String 2"), "b");
    EXPECT_EQ(printer.getValueForInputKey("String 3"), "");
    h.renderFrame();
    EXPECT_EQ(h.output(Printer::ResultOutputPortKey), "a, b and ");
    // setInput() stores the value in the port without a connection, unlike feed(), which is why
    // the connection count below must still equal the baseline.
    h.setInput("String 3", "c");
    h.renderFrame();
    EXPECT_EQ(h.output(Printer::ResultOutputPortKey), "a, b and c");
    EXPECT_EQ(h.root()->connections().size(), connectionsBefore);

    // Going from three placeholders to one removes "String 2" and "String 3". Of these two,
    // "String 2" alone was connected, so the count falls by exactly one.
    printer.setFormatString("%@");
    EXPECT_EQ(portKeys(printer.inputPorts()), QStringList{"String 1"});
    EXPECT_EQ(h.root()->connections().size(), connectionsBefore - 1);
    // The count alone would not show which connection went, so the destinations of the remaining
    // ones are checked too.
    for (const TKConnectionPtr& connection : h.root()->connections())
        EXPECT_NE(connection->destinationPort()->key(), "String 2");
    h.renderFrame();
    EXPECT_EQ(h.output(Printer::ResultOutputPortKey), "a");

    // An equal format still generates the ports again; the result output stays bound.
    printer.setFormatString("%@");
    h.renderFrame(10);
    EXPECT_EQ(h.output(Printer::ResultOutputPortKey), "a");
}

// The first kMaximumComponentCount placeholders get inputs; those past them stay in the result as
// written, which error() and a file's import report say.
TEST(TKPatchStringFormat, PlaceholderCountIsBounded)
{
    const int64_t limit = Printer::kMaximumComponentCount;
    // The bar after each placeholder keeps the positions apart: three give "%@|%@|%@|", and an
    // empty input still shows as two bars in a row.
    const auto formatWith = [](int64_t placeholders) { return QStringLiteral("%@|").repeated(placeholders); };
    // String 1 and the last input get texts; the others stay empty.
    const auto expectedFor = [limit](int64_t placeholders) {
        QString text;
        for (int64_t i = 1; i <= placeholders; ++i) {
            // Positions past the limit are tested first, since they are literal text whatever was
            // fed. Three placeholders within the limit give "v1||v3|"; with limit + 1 the result
            // ends in the last input's text, a bar and "%@|".
            if (i > limit)
                text += QStringLiteral("%@");
            else if (i == 1 || i == std::min(placeholders, limit))
                text += QStringLiteral("v%1").arg(i);
            text += u'|';
        }
        return text;
    };
    const auto tooMany = [limit](int64_t placeholders) {
        // The first number is the full count of placeholders, not the surplus over the limit.
        return QStringLiteral("The format has %1 placeholders; only the first %2 get inputs, the others stay as written.")
            .arg(placeholders)
            .arg(limit);
    };
    for (const int64_t placeholders : {int64_t(3), limit, limit + 1, int64_t(3000)}) {
        SCOPED_TRACE(placeholders);
        const int64_t inputs = std::min(placeholders, limit);
        auto h = TKValuePatchHarness::make<Printer>(formatSettings(formatWith(placeholders)));
        const Printer& printer = h.patchAs<Printer>();
        EXPECT_EQ(printer.formatString(), formatWith(placeholders));
        EXPECT_EQ(printer.componentCount(), inputs);
        ASSERT_EQ(h.inputKeys().size(), inputs);
        EXPECT_EQ(h.inputKeys().back(), Printer::StringInputPortKeyForComponent(inputs));
        if (placeholders > limit) {
            // The same text is expected in two places: as the patch's error() after setup and as
            // an otherError in the import report.
            EXPECT_EQ(printer.error(), tooMany(placeholders));
            EXPECT_EQ(h.importErrors(), (std::vector<ImportReport>{{TKImportErrorType::otherError, tooMany(placeholders)}}));
        } else {
            EXPECT_EQ(printer.error(), std::nullopt);
            EXPECT_TRUE(h.importErrors().empty());
        }
        h.feed("String 1", "v1");
        h.setInput(Printer::StringInputPortKeyForComponent(inputs), QStringLiteral("v%1").arg(inputs));
        h.renderFrame();
        EXPECT_EQ(h.output(Printer::ResultOutputPortKey), expectedFor(placeholders));
        EXPECT_EQ(h.reread().patchAs<Printer>().formatString(), formatWith(placeholders)); // nothing lost
    }

    // A format within the bound clears the error.
    auto h = TKValuePatchHarness::make<Printer>(formatSettings(formatWith(limit + 1)));
    h.patchAs<Printer>().setFormatString("%@ and %@");
    EXPECT_EQ(h.patchAs<Printer>().error(), std::nullopt);
}

// The patch reads the ports it holds, also one put in place of an input outside a generation.
TEST(TKPatchStringFormat, ReadsTheInputsItHolds)
{
    auto h = TKValuePatchHarness::make<Printer>();
    h.setInput("String 1", "a");
    h.setInput("String 2", "b");
    h.renderFrame();
    ASSERT_EQ(h.output(Printer::ResultOutputPortKey), "a and b");
    const TKPortPtr old = h.patch().inputPortsByKey().at("String 2");
    // The new port has the same key and patch but is a different object, and no format is set
    // afterwards. A patch that kept pointers from its last port generation would still read "b"
    // from the old port.
    auto fresh = TKPortString::make(h.patchPointer(), "String 2");
    fresh->setValue("c");
    h.patch().replaceInputPort(old, fresh);
    h.renderFrame(1.0);
    EXPECT_EQ(h.output(Printer::ResultOutputPortKey), "a and c");
}

TEST(TKPatchStringFormat, SettingsReadAndWritten)
{
    // A stored connection-less value of the third input needs the stored format's ports first.
    TKDictionaryPtr settings = storedInputs({{"String 3", "z"}});
    // Both entries travel in one settings dictionary. If the inputs were restored while the two
    // ports of the default format exist, "String 3" would find no port and "z" would be lost.
    settings->insert(Printer::FormatSettingsKey, "%@-%@-%@");
    auto h = TKValuePatchHarness::make<Printer>(settings);
    EXPECT_TRUE(h.importErrors().empty());
    EXPECT_EQ(h.patch().getValueForInputKey("String 3"), "z");
    EXPECT_EQ(h.patch().stateDictionary()->value(Printer::FormatSettingsKey), "%@-%@-%@");

    auto again = h.reread();
    EXPECT_TRUE(again.importErrors().empty());
    EXPECT_EQ(again.patchAs<Printer>().formatString(), "%@-%@-%@");
    // The first two inputs have no stored value and stay empty, so "%@-%@-%@" gives "--z".
    again.renderFrame();
    EXPECT_EQ(again.output(Printer::ResultOutputPortKey), "--z");

    auto empty = TKValuePatchHarness::make<Printer>(formatSettings(""));
    EXPECT_TRUE(empty.patch().inputPorts().empty());
    const TKDictionaryPtr record = writeAndReadRecord(empty.patch());
    ASSERT_TRUE(record);
    const TKValue stored = record->value(C::TKCompositionPatchStateKey).dictionary()->value(Printer::FormatSettingsKey);
    // An empty format has to be written as text. Left out of the record, it would be reported as
    // missing on reading and replaced by the default "%@ and %@".
    EXPECT_TRUE(stored.isString());
    EXPECT_EQ(stored, "");

    // A format that is not text: reported, and the default kept.
    auto wrong = TKValuePatchHarness::make<Printer>(formatSettings(5));
    // The number is not turned into the text "5"; it is treated like an absent setting, with the
    // same report.
    EXPECT_EQ(wrong.importErrors(), (std::vector<ImportReport>{{TKImportErrorType::missingIvar, kMissingFormat}}));
    EXPECT_EQ(wrong.patchAs<Printer>().formatString(), "%@ and %@");
}

TEST(TKPatchStringComponents, ClassAndDefaults)
{
    EXPECT_EQ(Components::patchTypeIdentifier(), "teskComposer.patch.stringcomponents");
    EXPECT_EQ(Components::localizedName(), "String Components");
    EXPECT_EQ(Components::localizedDescription().count("\n\n"), 2);
    const auto patch = std::make_shared<Components>();
    EXPECT_EQ(patch->sortedPropertyInputPortKeys(), (QStringList{"String", "Separator"}));
    EXPECT_EQ(patch->inputPortAttributes("Separator")->value(C::TKPortAttributeDefaultValueKey), " ");
    EXPECT_EQ(patch->inputPortAttributes("Other"), nullptr);
    EXPECT_EQ(patch->outputPortAttributes("Any")->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeStructure);

    auto h = TKValuePatchHarness::make<Components>();
    // Rendered without feeding anything, so the default text is split at the default separator, a
    // single space. The full stop stays with "dog." because it is no separator.
    h.renderFrame();
    EXPECT_EQ(members(h.output(Components::ComponentsOutputPortKey)),
              (QStringList{"The", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog."}));
    EXPECT_TRUE(h.output(Components::ComponentsOutputPortKey).structure()->isArray());
    // A new structure every time: always a change.
    EXPECT_TRUE(h.lastFrameResult());
    EXPECT_TRUE(h.patch().execute(1, 0, TKDictionary::make()));
}

TEST(TKPatchStringComponents, SplitTable)
{
    // Two regional indicators, which together count as one character.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    // A separator is matched as a whole: "a-b--c" splits at "--" only, and neighbouring separators
    // leave an empty component between them. An empty separator splits into user-visible
    // characters, so "e" with its combining accent, "\r\n" and a flag stay whole. A given
    // separator can cut inside such a character: two flags split at the second indicator give the
    // first indicator twice and an empty rest. Empty text gives one empty component with a
    // separator and none without.
    const struct {
        QString text;
        QString separator;
        QStringList expected;
    } cases[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {",a,", ",", {"", "a", ""}},
        {"abc", ",", {"abc"}},
        {"", ",", {""}},
        {"a-b--c", "--", {"a-b", "c"}},
        {QStringLiteral("he\u0301llo"), "", {"h", QStringLiteral("e\u0301"), "l", "l", "o"}},
        {QStringLiteral("h\u00E9llo"), "", {"h", QStringLiteral("\u00E9"), "l", "l", "o"}},
        {"", "", {}},
        {"a\r\n" + flag, "", {"a", "\r\n", flag}},
        {flag + flag, QStringLiteral("\U0001F1EA"), {QStringLiteral("\U0001F1E9"), QStringLiteral("\U0001F1E9"), ""}},
    };
    // One patch serves all the rows. Each row feeds both inputs, so nothing is left over from the
    // row before.
    auto h = TKValuePatchHarness::make<Components>();
    for (const auto& c : cases) {
        SCOPED_TRACE((c.text + " / " + c.separator).toStdString());
        h.feed(Components::StringInputPortKey, c.text);
        h.feed(Components::SeparatorInputPortKey, c.separator);
        h.renderFrame();
        const TKValue output = h.output(Components::ComponentsOutputPortKey);
        EXPECT_EQ(members(output), c.expected);
        EXPECT_EQ(output.structure()->count(), c.expected.size());
    }
}

} // namespace
