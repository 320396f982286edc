// Number Formatter and Date Formatter. Every test pins the locale (en_US) and the zone (UTC);
// the formatters take the locale when they are made.

#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/String/TKPatchDateFormatter.h"
#include "Patches/String/TKPatchNumberFormatter.h"
#include "TKLocaleSettings.h"
#include "TKPortString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;
using Number = TKPatchNumberFormatter;
using Type = TKPatchNumberFormatter::NumberFormatType;
using Date = TKPatchDateFormatter;
using Style = TKPatchDateFormatter::TKFormattingStyleType;

// The import tests compare whole reports, so this text has to match the patch's message to the
// letter. One message covers both keys, because a record needs only one of them.
const QString kMissingFormatOrStyle = QStringLiteral("Can't find ivar 'format' or 'style' for Number Format patch.");
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// en_US and UTC for the test's lifetime.
class Pinned : public ::testing::Test {
    // As a fixture member the scope opens before the test body and closes after it. Harnesses made
    // inside a body therefore create their formatters under en_US and UTC, whatever the machine is
    // set to.
    TKLocaleSettings::Scope m_scope{QStringLiteral("en_US"), QStringLiteral("UTC")};
};

using TKPatchNumberFormatterTest = Pinned;
using TKPatchDateFormatterTest = Pinned;

// Converts the port value to text for the comparison. Tests that expect an empty text compare
// h.output() directly instead, so that this conversion plays no part in the result.
QString numberText(TKValuePatchHarness& h)
{
    return h.output(Number::StringOutputPortKey).toString();
}

QString dateText(TKValuePatchHarness& h)
{
    return h.output(Date::DateStringOutputPortKey).toString();
}

// ---- Number Formatter

TEST_F(TKPatchNumberFormatterTest, ClassAndTypes)
{
    EXPECT_EQ(Number::patchTypeIdentifier(), "teskComposer.patch.numberformatter");
    EXPECT_EQ(Number::localizedName(), "Number Formatter");
    EXPECT_EQ(Number::localizedDescription().split('\n').size(), 3);
    EXPECT_TRUE(Number::localizedDescription().startsWith("Given a numerical value, this patch creates a string representation.\n"));

    // The rows stand in the order of Number::allCases, as the loop below pairs them by index. The
    // raw value is what a saved record holds and the description is what allCaseName() lists. They
    // differ for none ("format" against "None") and for spellOut ("SpellOut" against "Spell Out").
    const struct {
        Type type;
        QString raw;
        QString description;
        QString format;
    } types[] = {
        {Type::none, "format", "None", "#,##0.###"},
        {Type::currency, "Currency", "Currency", QStringLiteral("\u00A4#,##0.00")},
        {Type::decimal, "Decimal", "Decimal", "#,##0.##"},
        {Type::percent, "Percent", "Percent", "#,##0%"},
        {Type::scientific, "Scientific", "Scientific", "#E0"},
        {Type::spellOut, "SpellOut", "Spell Out", ""},
    };
    // An assertion that ends the test, because the loop indexes allCases with positions of this
    // table.
    ASSERT_EQ(std::size(types), Number::allCases.size());
    QStringList names;
    for (size_t k = 0; k < std::size(types); ++k) {
        const auto& t = types[k];
        SCOPED_TRACE(t.raw.toStdString());
        EXPECT_EQ(Number::allCases[k], t.type);
        EXPECT_EQ(Number::rawValue(t.type), t.raw);
        EXPECT_EQ(Number::numberFormatTypeFromRawValue(t.raw), t.type);
        EXPECT_EQ(Number::description(t.type), t.description);
        EXPECT_EQ(Number::format(t.type), t.format);
        names << t.description;
    }
    // The currency sign U+00A4 takes two bytes in UTF-8 and the other eight characters of the
    // pattern take one each, which makes 10. A wrongly decoded literal would change the count.
    EXPECT_EQ(Number::format(Type::currency).toUtf8().size(), 10);
    EXPECT_EQ(Number::allCaseName(), names);
    // Raw values match exactly, case included. "None" and "Spell Out" are descriptions, so they
    // find no type either.
    for (const char* raw : {"None", "currency", "Spell Out", "", "FORMAT"})
        EXPECT_EQ(Number::numberFormatTypeFromRawValue(QString::fromLatin1(raw)), std::nullopt) << raw;

    const auto patch = std::make_shared<Number>();
    EXPECT_EQ(patch->formatString(), "#,##0.###");
    EXPECT_EQ(patch->numberFormatType(), Type::none);
    // One table for any key, named by it.
    const TKDictionaryPtr input = patch->inputPortAttributes("Anything");
    EXPECT_EQ(input->value(C::TKPortAttributeNameKey), "Anything");
    EXPECT_EQ(input->value(C::TKPortAttributeTypeKey), C::TKPortTypeNumber);
    // The default has to be stored as an integer, not merely as a value that equals one.
    EXPECT_TRUE(input->value(C::TKPortAttributeDefaultValueKey).isInteger());
    EXPECT_EQ(patch->outputPortAttributes("Other")->value(C::TKPortAttributeTypeKey), C::TKPortTypeString);
    EXPECT_FALSE(patch->outputPortAttributes("Other")->contains(C::TKPortAttributeDefaultValueKey));
}

TEST_F(TKPatchNumberFormatterTest, CanEditFormatForNoneOnly)
{
    const auto patch = std::make_shared<Number>();
    for (Type type : Number::allCases) {
        patch->setNumberFormatType(type);
        EXPECT_EQ(patch->canEditFormat(), type == Type::none) << Number::rawValue(type).toStdString();
    }
}

TEST_F(TKPatchNumberFormatterTest, DefaultPatternAndUnconnectedInput)
{
    auto h = TKValuePatchHarness::make<Number>();
    // Made without a record, the patch reports the same error as for a record that lacks both
    // keys, and it keeps its default pattern and type.
    EXPECT_EQ(h.importErrors(), (std::vector<ImportReport>{{TKImportErrorType::missingIvar, kMissingFormatOrStyle}}));
    EXPECT_EQ(portKeys(h.patch().inputPorts()), QStringList{"Number"});
    EXPECT_EQ(portKeys(h.patch().outputPorts()), QStringList{"String"});
    h.renderFrame();
    // Nothing is connected yet, so the input's default reaches the formatter. Going from no text
    // to "0" counts as a change, hence the true frame result.
    EXPECT_EQ(numberText(h), "0");
    EXPECT_TRUE(h.lastFrameResult());

    h.feed(Number::NumberInputPortKey, 1234.5678);
    h.renderFrame();
    // The default pattern allows at most three fraction digits, so 1234.5678 is rounded to
    // 1,234.568. The fraction digits are optional, which is why -0.5 below gets no trailing zeros.
    EXPECT_EQ(numberText(h), "1,234.568");
    h.feed(Number::NumberInputPortKey, -0.5);
    h.renderFrame();
    EXPECT_EQ(numberText(h), "-0.5");
    // The same text again is no change.
    h.feed(Number::NumberInputPortKey, -0.50001);
    h.renderFrame();
    // The new input does cause an execution, but -0.50001 rounds to -0.500 and is written as
    // "-0.5" again. The frame result follows the output text, not the fact that the patch ran.
    EXPECT_TRUE(h.executedInLastFrame());
    EXPECT_FALSE(h.lastFrameResult());
}

// Each style of a record puts its preset pattern in place; spell-out has none.
TEST_F(TKPatchNumberFormatterTest, PresetStyles)
{
    // The numbers are picked so that the preset shows in the result: two fraction digits round
    // 1234.5678 to 1,234.57, percent multiplies 0.256 by 100 and rounds 25.6 to 26, and the
    // scientific pattern keeps all the digits.
    const struct {
        const char* style;
        Type type;
        double number;
        QString expected;
    } cases[] = {
        {"Currency", Type::currency, 1234.5678, "$1,234.57"},
        {"Decimal", Type::decimal, 1234.5678, "1,234.57"},
        {"Percent", Type::percent, 0.256, "26%"},
        {"Scientific", Type::scientific, 1234.5678, "1.2345678E3"},
        {"SpellOut", Type::spellOut, 42.5, "forty-two point five"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        auto h = TKValuePatchHarness::make<Number>(settings({{Number::StyleSettingsKey, c.style}}));
        EXPECT_TRUE(h.importErrors().empty());
        EXPECT_EQ(h.patchAs<Number>().numberFormatType(), c.type);
        // The preset is already in place after the import, before a frame has been rendered.
        EXPECT_EQ(h.patchAs<Number>().formatString(), Number::format(c.type));
        h.feed(Number::NumberInputPortKey, c.number);
        h.renderFrame();
        EXPECT_EQ(numberText(h), c.expected);
    }
}

TEST_F(TKPatchNumberFormatterTest, SpellOutIgnoresThePattern)
{
    auto h = TKValuePatchHarness::make<Number>(settings({{Number::StyleSettingsKey, "SpellOut"}}));
    Number& patch = h.patchAs<Number>();
    h.feed(Number::NumberInputPortKey, 3);
    // "0#" is a pattern that gives the empty text under a pattern type, as
    // UnusablePatternGivesTheEmptyText shows. Here it must not matter. Each assignment also causes
    // the execution that the following frame needs, since the input stays at 3.
    for (const char* pattern : {"", "0.00", "0#"}) {
        patch.setFormatString(QString::fromLatin1(pattern));
        h.renderFrame();
        EXPECT_EQ(numberText(h), "three") << pattern;
    }
    // Back to a pattern type: the pattern counts again, at the next execution something causes.
    patch.setNumberFormatType(Type::none);
    // This assignment is what makes the next frame execute. The change of type before it would not
    // do so alone, and "three" would stay on the port.
    patch.setFormatString("0.00");
    h.renderFrame();
    EXPECT_EQ(numberText(h), "3.00");
}

TEST_F(TKPatchNumberFormatterTest, UnusablePatternGivesTheEmptyText)
{
    // Two decimal separators make the pattern unusable. The text is still taken over from the
    // record, and the failure shows only in the output.
    auto h = TKValuePatchHarness::make<Number>(settings({{Number::FormatSettingsKey, "#.#.#"}}));
    h.feed(Number::NumberInputPortKey, 12.5);
    h.renderFrame();
    EXPECT_EQ(h.output(Number::StringOutputPortKey), "");
    // A usable pattern brings the patch back without a new input value, so the failure leaves no
    // lasting state behind.
    h.patchAs<Number>().setFormatString("0.0");
    h.renderFrame();
    EXPECT_EQ(numberText(h), "12.5");
    // An optional digit may not follow a required one in the integer part, so this pattern is
    // unusable too. The text must be cleared rather than left at "12.5", and that clearing counts
    // as a change of output.
    h.patchAs<Number>().setFormatString("0#");
    h.renderFrame();
    EXPECT_EQ(h.output(Number::StringOutputPortKey), "");
    EXPECT_TRUE(h.lastFrameResult());
}

TEST_F(TKPatchNumberFormatterTest, NotANumberAndInfinities)
{
    auto h = TKValuePatchHarness::make<Number>();
    // 1e300 is written as a 1 and 300 zeros, that is 100 groups of three. The double nearest to
    // 1e300 is not that round number, so the expected text also pins that the formatter writes the
    // short decimal form and not the exact binary value.
    const struct {
        double number;
        QString expected;
    } cases[] = {
        {std::nan(""), "NaN"},
        {kInfinity, QStringLiteral("\u221E")},
        {-kInfinity, QStringLiteral("-\u221E")},
        {1e300, "1" + QString(",000").repeated(100)},
    };
    for (const auto& c : cases) {
        h.feed(Number::NumberInputPortKey, c.number);
        h.renderFrame();
        EXPECT_EQ(numberText(h), c.expected) << c.number;
    }
}

// "format" wins over "style"; an unusable record reports once and keeps the values.
TEST_F(TKPatchNumberFormatterTest, SettingsRead)
{
    // Both keys are usable here, so this shows precedence and not a fallback. The type ends as
    // none although "Currency" is a valid style.
    auto both = TKValuePatchHarness::make<Number>(
        settings({{Number::FormatSettingsKey, "0.0"}, {Number::StyleSettingsKey, "Currency"}}));
    EXPECT_TRUE(both.importErrors().empty());
    EXPECT_EQ(both.patchAs<Number>().numberFormatType(), Type::none);
    EXPECT_EQ(both.patchAs<Number>().formatString(), "0.0");

    const std::vector<ImportReport> once{{TKImportErrorType::missingIvar, kMissingFormatOrStyle}};
    // The style "format" is the raw value of none, yet it is refused: a custom pattern is stored
    // under the format key and not as a style. The other rows cover a description used as raw
    // value, wrong case, wrong value types, a foreign key and an empty record.
    const TKDictionaryPtr unusable[] = {
        settings({{Number::StyleSettingsKey, "format"}}),
        settings({{Number::StyleSettingsKey, "None"}}),
        settings({{Number::StyleSettingsKey, "currency"}}),
        settings({{Number::StyleSettingsKey, 2}}),
        settings({{Number::FormatSettingsKey, 5}}),
        settings({{"something", "else"}}),
        settings({}),
    };
    for (const TKDictionaryPtr& record : unusable) {
        auto h = TKValuePatchHarness::make<Number>(record);
        // The whole list is compared, so a second report, for instance one for each key, would
        // fail as well.
        EXPECT_EQ(h.importErrors(), once);
        EXPECT_EQ(h.patchAs<Number>().numberFormatType(), Type::none);
        EXPECT_EQ(h.patchAs<Number>().formatString(), "#,##0.###");
    }
}

// Every assignment of the pattern, of the same text too, runs exactly one execution more.
TEST_F(TKPatchNumberFormatterTest, PatternAssignmentExecutesOnce)
{
    auto h = TKValuePatchHarness::make<Number>();
    h.feed(Number::NumberInputPortKey, 2.5);
    h.renderFrame();
    // The first frame handles the new input and the second has nothing to do. Without this idle
    // frame, the execution counted below could not be put down to the assignment.
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());

    Number& patch = h.patchAs<Number>();
    // Assigns the pattern already held, which shows that the setter does not skip equal values.
    patch.setFormatString(patch.formatString());
    h.renderFrame();
    EXPECT_EQ(h.lastFrameExecutions().size(), 1u);
    EXPECT_FALSE(h.lastFrameResult()); // the same text
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());

    // The type alone triggers nothing; it counts at the next execution.
    patch.setNumberFormatType(Type::spellOut);
    h.renderFrame();
    EXPECT_FALSE(h.executedInLastFrame());
    EXPECT_EQ(numberText(h), "2.5");
    // The new input causes the execution in which the type set earlier takes effect, so the output
    // goes from "2.5" straight to "two".
    h.feed(Number::NumberInputPortKey, 2);
    h.renderFrame();
    EXPECT_EQ(numberText(h), "two");
}

TEST_F(TKPatchNumberFormatterTest, LocaleOfTheUser)
{
    // Opened inside the fixture's scope and before the patch is made, because the formatter takes
    // its locale at creation. With the two lines swapped, the text would follow en_US.
    TKLocaleSettings::Scope german(QStringLiteral("de_DE"));
    auto h = TKValuePatchHarness::make<Number>();
    h.feed(Number::NumberInputPortKey, 1234.5678);
    h.renderFrame();
    EXPECT_EQ(numberText(h), "1.234,568");
}

TEST_F(TKPatchNumberFormatterTest, SavedAndReopened)
{
    auto custom = TKValuePatchHarness::make<Number>(settings({{Number::FormatSettingsKey, "0.00##"}}));
    // A custom pattern is saved under the format key alone. The missing style is what makes the
    // type none again when the record is read.
    EXPECT_EQ(custom.patch().stateDictionary()->keys(), QStringList{"format"});
    auto customAgain = custom.reread();
    EXPECT_TRUE(customAgain.importErrors().empty());
    EXPECT_EQ(customAgain.patchAs<Number>().numberFormatType(), Type::none);
    EXPECT_EQ(customAgain.patchAs<Number>().formatString(), "0.00##");

    for (Type type : Number::allCases) {
        // The type none is saved as a pattern, which the part above covers.
        if (type == Type::none)
            continue;
        SCOPED_TRACE(Number::rawValue(type).toStdString());
        auto h = TKValuePatchHarness::make<Number>();
        h.patchAs<Number>().setNumberFormatType(type);
        h.patchAs<Number>().setFormatString("0"); // not written for a preset style
        const TKDictionaryPtr state = h.patch().stateDictionary();
        EXPECT_EQ(state->keys(), QStringList{"style"});
        EXPECT_EQ(state->value("style"), Number::rawValue(type));
        auto again = h.reread();
        EXPECT_TRUE(again.importErrors().empty());
        EXPECT_EQ(again.patchAs<Number>().numberFormatType(), type);
        // The "0" assigned above is gone after reopening, because the record holds only the style
        // and the pattern is derived from it again.
        EXPECT_EQ(again.patchAs<Number>().formatString(), Number::format(type));
    }
}

// ---- Date Formatter

TEST_F(TKPatchDateFormatterTest, ClassAndDefaults)
{
    EXPECT_EQ(Date::patchTypeIdentifier(), "teskComposer.patch.dateformatter");
    EXPECT_EQ(Date::localizedName(), "Date Formatter");
    EXPECT_TRUE(Date::localizedDescription().endsWith("as string representation"));

    // One entry for each of Date::allCases and in the same order, as the loop runs over allCases
    // and uses its index here. A new style needs a new entry.
    const QString raws[] = {"Custom", "Short", "Medium", "Long", "Full"};
    for (size_t k = 0; k < Date::allCases.size(); ++k) {
        EXPECT_EQ(Date::rawValue(Date::allCases[k]), raws[k]);
        EXPECT_EQ(Date::formattingStyleFromRawValue(raws[k]), Date::allCases[k]);
    }
    for (const char* raw : {"long", "custom", "LONG", ""})
        EXPECT_EQ(Date::formattingStyleFromRawValue(QString::fromLatin1(raw)), std::nullopt) << raw;

    const auto patch = std::make_shared<Date>();
    EXPECT_EQ(patch->dateFormattingStyleType(), Style::Long);
    EXPECT_EQ(patch->timeFormattingStyleType(), Style::Long);
    EXPECT_EQ(patch->customFormattingStyleType(), "d.MMMM yyyy 'at' HH:mm:ss");
    EXPECT_FALSE(patch->timeZoneActivityFlag());
    // No zone was chosen, so the selection starts as the current zone, which the fixture pins to
    // UTC.
    EXPECT_EQ(patch->selectedTimeZone().identifier(), "UTC");
    EXPECT_EQ(patch->inputPortAttributes("Time")->value(C::TKPortAttributeTypeKey), C::TKPortTypeNumber);
    // Unlike the Number Formatter, this patch gives its input no default value, and it answers
    // null for a key that is not one of its own ports.
    EXPECT_FALSE(patch->inputPortAttributes("Time")->contains(C::TKPortAttributeDefaultValueKey));
    EXPECT_EQ(patch->inputPortAttributes("String"), nullptr);
    EXPECT_EQ(patch->outputPortAttributes("String")->value(C::TKPortAttributeTypeKey), C::TKPortTypeString);
    EXPECT_EQ(patch->outputPortAttributes("Time"), nullptr);

    // Added in the editor: every setting reported, in order, and the defaults kept.
    auto h = TKValuePatchHarness::make<Date>();
    // The name in the report for the flag is "timeZoneSelectionActive", while the saved record
    // uses the key "timeZoneSelectionActivityFlag". The tests pin both spellings.
    const auto missing = [](const char* ivar) {
        return ImportReport{TKImportErrorType::missingIvar,
                            QStringLiteral("Can't find ivar '%1' for Date Formatter patch.").arg(QLatin1String(ivar))};
    };
    EXPECT_EQ(h.importErrors(), (std::vector<ImportReport>{missing("dateStyle"), missing("timeStyle"), missing("format"),
                                                           missing("timeZoneSelectionActive"), missing("timeZone")}));
    h.renderFrame();
    // The unconnected input counts as 0 seconds, which is the reference date, midnight on January
    // 1, 2001 UTC. The space before AM is the narrow no-break space U+202F, so an ordinary space
    // would not match.
    EXPECT_EQ(dateText(h), "January 1, 2001 at 12:00:00\u202FAM UTC");
    EXPECT_TRUE(h.lastFrameResult());
}

// Whole seconds toward zero, on either side of the reference date.
TEST_F(TKPatchDateFormatterTest, WholeSeconds)
{
    auto h = TKValuePatchHarness::make<Date>(
        settings({{Date::DateStyleSettingsKey, "Custom"}, {Date::TimeStyleSettingsKey, "Custom"}}));
    // The custom pattern is used only when both styles are Custom, which the record above sees to.
    h.patchAs<Date>().setCustomFormattingStyleType("yyyy-MM-dd HH:mm:ss");
    // The negative rows tell truncation from rounding down: -1.9 becomes -1 and gives 23:59:59,
    // where rounding down would give 23:59:58. -0.99 becomes 0 and stays on the reference date.
    // The last row is 31 days and one hour, which lands on February 1 at 01:00.
    const struct {
        double time;
        QString expected;
    } cases[] = {
        {1.9, "2001-01-01 00:00:01"},
        {-1.9, "2000-12-31 23:59:59"},
        {0.99, "2001-01-01 00:00:00"},
        {-0.99, "2001-01-01 00:00:00"},
        {86400 * 31 + 3600, "2001-02-01 01:00:00"},
    };
    for (const auto& c : cases) {
        h.feed(Date::SecondsInputPortKey, c.time);
        h.renderFrame();
        EXPECT_EQ(dateText(h), c.expected) << c.time;
    }
}

TEST_F(TKPatchDateFormatterTest, StylesAndCustomPattern)
{
    // One Custom style merely leaves its half out of the text: Custom with Short shows the time
    // alone. The "yyyy" in the first four rows must have no effect, as the pattern counts only
    // when both styles are Custom. An empty pattern then gives an empty text, not the default
    // pattern.
    const struct {
        const char* date;
        const char* time;
        QString pattern;
        QString expected;
    } cases[] = {
        {"Custom", "Short", "yyyy", "12:00\u202FAM"},
        {"Short", "Custom", "yyyy", "1/1/01"},
        {"Medium", "Medium", "yyyy", "Jan 1, 2001, 12:00:00\u202FAM"},
        {"Full", "Custom", "yyyy", "Monday, January 1, 2001"},
        {"Custom", "Custom", "d.MMMM yyyy 'at' HH:mm:ss", "1.January 2001 at 00:00:00"},
        {"Custom", "Custom", "EEE", "Mon"},
        {"Custom", "Custom", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + "/" + c.time);
        auto h = TKValuePatchHarness::make<Date>(settings({{Date::DateStyleSettingsKey, c.date},
                                                           {Date::TimeStyleSettingsKey, c.time},
                                                           {Date::FormatSettingsKey, c.pattern}}));
        h.renderFrame();
        EXPECT_EQ(h.output(Date::DateStringOutputPortKey), c.expected);
    }
}

// A style word in the wrong case is reported like a missing one; the others are still read.
TEST_F(TKPatchDateFormatterTest, UnusableSettingsReported)
{
    // Each kind of fault appears once: a wrong case, a number in place of the pattern and a string
    // in place of the flag. The valid entries between them show that reading goes on after a
    // fault.
    auto h = TKValuePatchHarness::make<Date>(settings({{Date::DateStyleSettingsKey, "long"},
                                                       {Date::TimeStyleSettingsKey, "Short"},
                                                       {Date::FormatSettingsKey, 12},
                                                       {Date::TimeZoneSelectionActivityFlagSettingsKey, "yes"},
                                                       {Date::TimeZoneSettingsKey, "Asia/Tokyo"}}));
    const auto missing = [](const char* ivar) {
        return ImportReport{TKImportErrorType::missingIvar,
                            QStringLiteral("Can't find ivar '%1' for Date Formatter patch.").arg(QLatin1String(ivar))};
    };
    EXPECT_EQ(h.importErrors(),
              (std::vector<ImportReport>{missing("dateStyle"), missing("format"), missing("timeZoneSelectionActive")}));
    const Date& patch = h.patchAs<Date>();
    EXPECT_EQ(patch.dateFormattingStyleType(), Style::Long);
    EXPECT_EQ(patch.timeFormattingStyleType(), Style::Short);
    EXPECT_EQ(patch.customFormattingStyleType(), Date::DefaultCustomFormat);
    // The zone is read even though the flag was refused and stays off. No frame has been rendered
    // yet; the first configuration with the flag off would replace Tokyo by the current zone, as
    // ChosenZone shows.
    EXPECT_EQ(patch.selectedTimeZone().identifier(), "Asia/Tokyo");

    // An unknown zone is no error: the current zone is taken.
    auto unknown = TKValuePatchHarness::make<Date>(settings({{Date::DateStyleSettingsKey, "Long"},
                                                             {Date::TimeStyleSettingsKey, "Long"},
                                                             {Date::FormatSettingsKey, ""},
                                                             {Date::TimeZoneSelectionActivityFlagSettingsKey, true},
                                                             {Date::TimeZoneSettingsKey, "Mars/Olympus"}}));
    EXPECT_TRUE(unknown.importErrors().empty());
    EXPECT_EQ(unknown.patchAs<Date>().selectedTimeZone().identifier(), "UTC");
    EXPECT_TRUE(unknown.patchAs<Date>().timeZoneActivityFlag());
}

TEST_F(TKPatchDateFormatterTest, ChosenZone)
{
    auto h = TKValuePatchHarness::make<Date>(settings({{Date::DateStyleSettingsKey, "Custom"},
                                                       {Date::TimeStyleSettingsKey, "Custom"},
                                                       {Date::FormatSettingsKey, "yyyy-MM-dd HH:mm"},
                                                       {Date::TimeZoneSelectionActivityFlagSettingsKey, true},
                                                       {Date::TimeZoneSettingsKey, "Asia/Tokyo"}}));
    h.renderFrame();
    // Time 0 is midnight UTC and Tokyo is nine hours ahead, hence 09:00. New York is five hours
    // behind in January, which gives 19:00 on the day before.
    EXPECT_EQ(dateText(h), "2001-01-01 09:00");
    EXPECT_EQ(h.patchAs<Date>().selectedTimeZone().identifier(), "Asia/Tokyo");

    Date& patch = h.patchAs<Date>();
    patch.setSelectedTimeZoneIdentifier("America/New_York");
    h.renderFrame();
    EXPECT_EQ(dateText(h), "2000-12-31 19:00");
    // An unknown identifier does not keep New York. The setter falls back to the current zone at
    // once, before the next frame.
    patch.setSelectedTimeZoneIdentifier("Nowhere/Special");
    EXPECT_EQ(patch.selectedTimeZone().identifier(), "UTC");
    h.renderFrame();
    EXPECT_EQ(dateText(h), "2001-01-01 00:00");

    // With the flag off the selection becomes the current zone at the next configuration.
    patch.setSelectedTimeZone(*TKTimeZone::withIdentifier("Asia/Tokyo"));
    patch.setTimeZoneActivityFlag(false);
    // Switching the flag off leaves the selection alone for now. The frame that follows configures
    // the formatter and overwrites the selection with the current zone.
    EXPECT_EQ(patch.selectedTimeZone().identifier(), "Asia/Tokyo");
    h.renderFrame();
    EXPECT_EQ(patch.selectedTimeZone().identifier(), "UTC");
    EXPECT_EQ(dateText(h), "2001-01-01 00:00");
    // The overwritten selection is also what gets saved, so Tokyo would not come back after
    // reopening.
    EXPECT_EQ(patch.stateDictionary()->value(Date::TimeZoneSettingsKey), "UTC");
}

// The formatter is configured only after a setting was assigned: with the flag off a change of
// the current zone shows after the next assignment, which executes once even with an unchanged
// input, also when it assigns the value already held.
TEST_F(TKPatchDateFormatterTest, AssignmentReconfiguresOnce)
{
    // The record has no flag and no zone, so the flag stays off and the formatter follows the
    // current zone whenever it is configured. The first frame does that under UTC.
    auto h = TKValuePatchHarness::make<Date>(settings({{Date::DateStyleSettingsKey, "Custom"},
                                                       {Date::TimeStyleSettingsKey, "Custom"},
                                                       {Date::FormatSettingsKey, "HH:mm"}}));
    h.renderFrame();
    EXPECT_EQ(dateText(h), "00:00");

    TKLocaleSettings::Scope tokyo(QStringLiteral("en_US"), QStringLiteral("Asia/Tokyo"));
    // The changed input makes the patch execute but does not configure the formatter. The text
    // moves on by one minute and still shows UTC, although the current zone is now Tokyo.
    h.feed(Date::SecondsInputPortKey, 60);
    h.renderFrame();
    EXPECT_EQ(dateText(h), "00:01");

    Date& patch = h.patchAs<Date>();
    using Setter = std::function<void()>;
    // Each setter assigns the value already held, so it can only be the assignment itself that
    // triggers the new configuration. The last one even hands over the zone of the previous round,
    // which the configuration then replaces, as the flag is off.
    const Setter setters[] = {
        [&] { patch.setDateFormattingStyleType(patch.dateFormattingStyleType()); },
        [&] { patch.setTimeFormattingStyleType(patch.timeFormattingStyleType()); },
        [&] { patch.setCustomFormattingStyleType(patch.customFormattingStyleType()); },
        [&] { patch.setTimeZoneActivityFlag(patch.timeZoneActivityFlag()); },
        [&] { patch.setSelectedTimeZone(patch.selectedTimeZone()); },
    };
    // Each zone differs from the one configured before it, starting from UTC, so a skipped
    // configuration would show in the text. The input stays at 60 seconds: 00:01 UTC is 09:01 in
    // Tokyo, 05:31 in Kolkata with its half hour, and 19:01 of the previous day in New York.
    const char* zones[] = {"Asia/Tokyo", "Europe/Berlin", "UTC", "Asia/Kolkata", "America/New_York"};
    const QString expected[] = {"09:01", "01:01", "00:01", "05:31", "19:01"};
    for (size_t k = 0; k < std::size(setters); ++k) {
        SCOPED_TRACE(k);
        // Lasts for one round and has to be open before the frame is rendered, as the current zone
        // is read when the formatter is configured.
        TKLocaleSettings::Scope zone(QStringLiteral("en_US"), QString::fromLatin1(zones[k]));
        setters[k]();
        h.renderFrame();
        EXPECT_EQ(h.lastFrameExecutions().size(), 1u);
        EXPECT_EQ(dateText(h), expected[k]);
        // The assignment is used up by one execution, so a second frame must find nothing to do.
        h.renderFrame();
        EXPECT_FALSE(h.executedInLastFrame());
    }
}

TEST_F(TKPatchDateFormatterTest, TimesBeyondTheCalendar)
{
    auto h = TKValuePatchHarness::make<Date>(settings({{Date::DateStyleSettingsKey, "Custom"},
                                                       {Date::TimeStyleSettingsKey, "Custom"},
                                                       {Date::FormatSettingsKey, "y-MM-dd HH:mm:ss"}}));
    // Not a number counts as 0 seconds. Values too large in either direction are held at a fixed
    // date instead of overflowing: 9.3e18 lies just beyond the largest signed 64-bit integer,
    // about 9.22e18, and ends on the same date as infinity. The pattern letter y gives the year
    // within its era, so the negative limit shows no minus sign.
    const struct {
        double time;
        QString expected;
    } cases[] = {
        {std::nan(""), "2001-01-01 00:00:00"},
        {kInfinity, "5828963-12-20 00:00:00"},
        {1e300, "5828963-12-20 00:00:00"},
        {9.3e18, "5828963-12-20 00:00:00"},
        {-kInfinity, "5838270-09-20 00:00:00"}, // year 5838270 before the common era
        {-1e300, "5838270-09-20 00:00:00"},
    };
    for (const auto& c : cases) {
        h.feed(Date::SecondsInputPortKey, c.time);
        h.renderFrame();
        EXPECT_EQ(dateText(h), c.expected) << c.time;
    }
}

TEST_F(TKPatchDateFormatterTest, ZoneListIsOneList)
{
    const QStringList& identifiers = Date::timeZoneIdentifiers();
    // Addresses are compared, not contents: the patch has to hand out the zone class's own list by
    // reference, without building a copy for each call.
    EXPECT_EQ(&identifiers, &Date::timeZoneIdentifiers());
    EXPECT_EQ(&identifiers, &TKTimeZone::knownIdentifiers());
    EXPECT_TRUE(identifiers.contains("Asia/Tokyo"));
}

TEST_F(TKPatchDateFormatterTest, SavedAndReopened)
{
    auto fresh = TKValuePatchHarness::make<Date>();
    const TKDictionaryPtr defaults = fresh.patch().stateDictionary();
    // All five settings are written even when they still hold their defaults, so a reopened patch
    // reports nothing as missing.
    EXPECT_EQ(defaults->keys(), (QStringList{"dateStyle", "timeStyle", "format", "timeZoneSelectionActivityFlag", "timeZone"}));
    EXPECT_EQ(defaults->value("dateStyle"), "Long");
    EXPECT_EQ(defaults->value("timeStyle"), "Long");
    EXPECT_EQ(defaults->value("format"), "d.MMMM yyyy 'at' HH:mm:ss");
    // The type is checked apart from the value because reading refuses a flag that is not a
    // boolean, such as the "yes" in UnusableSettingsReported.
    EXPECT_TRUE(defaults->value("timeZoneSelectionActivityFlag").isBoolean());
    EXPECT_EQ(defaults->value("timeZoneSelectionActivityFlag"), false);
    EXPECT_EQ(defaults->value("timeZone"), "UTC");

    auto h = TKValuePatchHarness::make<Date>();
    Date& patch = h.patchAs<Date>();
    // Each setting gets a value other than its default, so one that was lost on the way could not
    // pass unnoticed. The empty pattern has to come back as empty and not turn into the default.
    patch.setDateFormattingStyleType(Style::Short);
    patch.setTimeFormattingStyleType(Style::Custom);
    patch.setCustomFormattingStyleType("");
    patch.setTimeZoneActivityFlag(true);
    patch.setSelectedTimeZoneIdentifier("Europe/Berlin");
    auto again = h.reread();
    EXPECT_TRUE(again.importErrors().empty());
    const Date& read = again.patchAs<Date>();
    EXPECT_EQ(read.dateFormattingStyleType(), Style::Short);
    EXPECT_EQ(read.timeFormattingStyleType(), Style::Custom);
    EXPECT_EQ(read.customFormattingStyleType(), "");
    EXPECT_TRUE(read.timeZoneActivityFlag());
    EXPECT_EQ(read.selectedTimeZone().identifier(), "Europe/Berlin");
    // Saves and reads a second time and compares with the first state, which shows that a round
    // trip changes nothing further.
    EXPECT_TRUE(again.reread().patch().stateDictionary()->isEqual(*h.patch().stateDictionary()));
}

} // namespace
