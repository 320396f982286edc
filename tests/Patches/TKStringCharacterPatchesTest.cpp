// String Case, String Compare, String Length and String Subrange.

#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/String/TKPatchStringCase.h"
#include "Patches/String/TKPatchStringCompare.h"
#include "Patches/String/TKPatchStringLength.h"
#include "Patches/String/TKPatchStringSubRange.h"
#include "TKLocaleSettings.h"
#include "TKText.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;
using Case = TKPatchStringCase;
using Compare = TKPatchStringCompare;
using Length = TKPatchStringLength;
using SubRange = TKPatchStringSubRange;

// Two regional indicators, four UTF-16 units in all, that form one user-perceived character.
const QString kFlag = QStringLiteral("\U0001F1E9\U0001F1EA");
// A thumb and its skin tone modifier: again two code points and four UTF-16 units, but one
// character. Code that cuts by unit or code point would split either constant.
const QString kThumbsUp = QStringLiteral("\U0001F44D\U0001F3FD");

// The string patches answer in the root locale whatever the user's locale is.
const char* const kLocales[] = {"C", "de_DE", "tr_TR"};

// A null table yields an empty value, so a patch that rejects a key fails the expectation instead
// of crashing the test.
TKValue attribute(const TKDictionaryPtr& table, const QString& key)
{
    return table ? table->value(key) : TKValue();
}

TEST(TKStringCharacterPatches, ClassIdentity)
{
    EXPECT_EQ(Case::patchTypeIdentifier(), "teskComposer.patch.stringcase");
    EXPECT_EQ(Case::localizedName(), "String Case");
    EXPECT_TRUE(Case::localizedDescription().startsWith("This patch changes all the characters of a string to uppercase"));
    EXPECT_EQ(Compare::patchTypeIdentifier(), "teskComposer.patch.stringcompare");
    EXPECT_EQ(Compare::localizedName(), "String Compare");
    EXPECT_EQ(Compare::localizedDescription(),
              "This patch compares two strings and returns the result as an index: \"0\" if the strings are equal, \"1\" "
              "if the first string precedes the second one, \"2\" otherwise.\n\nNote that the comparison is "
              "case-insensitive.");
    EXPECT_EQ(Length::patchTypeIdentifier(), "teskComposer.patch.stringlength");
    EXPECT_EQ(Length::localizedName(), "String Length");
    EXPECT_EQ(SubRange::patchTypeIdentifier(), "teskComposer.patch.stringsubrange");
    EXPECT_EQ(SubRange::localizedName(), "String Subrange");
    EXPECT_EQ(SubRange::localizedDescription(), "This patch extracts substring from a string.");
    // The class records are checked in one loop because the four patches share these traits: each
    // is a processor, run for its inputs rather than as a source or a sink.
    for (const TKPatchClass* cls : {&Case::staticPatchClass(), &Compare::staticPatchClass(), &Length::staticPatchClass(),
                                    &SubRange::staticPatchClass()}) {
        EXPECT_EQ(cls->defaultExecutionMode, TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
        EXPECT_EQ(cls->create()->stateDictionary(), nullptr); // no settings
    }
}

TEST(TKStringCharacterPatches, PortTables)
{
    const auto stringCase = std::make_shared<Case>();
    EXPECT_EQ(stringCase->sortedPropertyInputPortKeys(), (QStringList{"String", "Mode"}));
    EXPECT_EQ(stringCase->sortedPropertyOutputPortKeys(), QStringList{"Result"});
    const TKDictionaryPtr mode = stringCase->inputPortAttributes("Mode");
    EXPECT_EQ(attribute(mode, C::TKPortAttributeTypeKey).toString(), C::TKPortTypeIndex);
    EXPECT_EQ(attribute(mode, C::TKPortAttributeDefaultValueKey).toInt64(), 1);
    EXPECT_EQ(attribute(mode, C::TKPortAttributeMaximumValueKey).toInt64(), 2);
    // The table states a maximum but no minimum; that negative modes still end at 0 is checked
    // through the port in CaseModes.
    EXPECT_TRUE(attribute(mode, C::TKPortAttributeMinimumValueKey).isNone());
    ASSERT_TRUE(attribute(mode, C::TKPortAttributeMenuItemsKey).isArray());
    EXPECT_EQ(*attribute(mode, C::TKPortAttributeMenuItemsKey).array(), *TKMakeArray({"Capitalize", "UPPERCASE", "lowercase"}));
    EXPECT_EQ(attribute(stringCase->inputPortAttributes("String"), C::TKPortAttributeDefaultValueKey).toString(), kFox);
    // Inputs and outputs treat unknown keys differently here: an unknown input key has no table,
    // while an unknown output key gets a string port named after the key. Length, below, returns
    // null for an unknown output key.
    EXPECT_EQ(stringCase->inputPortAttributes("Other"), nullptr);
    EXPECT_EQ(attribute(stringCase->outputPortAttributes("Other"), C::TKPortAttributeNameKey).toString(), "Other");
    EXPECT_EQ(attribute(stringCase->outputPortAttributes("Other"), C::TKPortAttributeTypeKey).toString(), C::TKPortTypeString);

    const auto compare = std::make_shared<Compare>();
    EXPECT_EQ(compare->sortedPropertyInputPortKeys(), (QStringList{"String 1", "String 2"}));
    EXPECT_EQ(attribute(compare->inputPortAttributes("String 1"), C::TKPortAttributeDefaultValueKey).toString(), "A");
    EXPECT_EQ(attribute(compare->inputPortAttributes("String 2"), C::TKPortAttributeDefaultValueKey).toString(), "B");
    EXPECT_EQ(attribute(compare->outputPortAttributes("x"), C::TKPortAttributeTypeKey).toString(), C::TKPortTypeIndex);

    const auto length = std::make_shared<Length>();
    EXPECT_EQ(length->sortedPropertyOutputPortKeys(), QStringList{"Length"});
    // Only the type of the default is fixed here; that its text has length 0 follows from the
    // first result in DefaultsAndUnchangedInputs.
    EXPECT_TRUE(attribute(length->inputPortAttributes("String"), C::TKPortAttributeDefaultValueKey).isString());
    EXPECT_EQ(attribute(length->outputPortAttributes("Length"), C::TKPortAttributeTypeKey).toString(), C::TKPortTypeIndex);
    EXPECT_EQ(length->outputPortAttributes("Other"), nullptr);

    const auto subRange = std::make_shared<SubRange>();
    EXPECT_EQ(subRange->sortedPropertyInputPortKeys(), (QStringList{"String", "Index", "Length"}));
    EXPECT_EQ(subRange->sortedPropertyOutputPortKeys(), QStringList{"String"});
    EXPECT_EQ(attribute(subRange->inputPortAttributes("Index"), C::TKPortAttributeDefaultValueKey).toInt64(), 2);
    EXPECT_EQ(attribute(subRange->inputPortAttributes("Length"), C::TKPortAttributeDefaultValueKey).toInt64(), 1);
    // Without a maximum the port can pass on lengths up to INT64_MAX, which
    // SubrangeFromConnections relies on.
    EXPECT_TRUE(attribute(subRange->inputPortAttributes("Length"), C::TKPortAttributeMaximumValueKey).isNone());
}

// A new patch in a composition: its defaults give the first results, and a second
// execution with the same inputs reports no change.
TEST(TKStringCharacterPatches, DefaultsAndUnchangedInputs)
{
    auto stringCase = TKValuePatchHarness::make<Case>();
    auto compare = TKValuePatchHarness::make<Compare>();
    auto length = TKValuePatchHarness::make<Length>();
    auto subRange = TKValuePatchHarness::make<SubRange>();
    // The table points at the harnesses above, so their recorded executions can still be read
    // after the loop. Compare expects 1 because its default \"A\" precedes its default \"B\".
    const struct {
        TKValuePatchHarness* harness;
        QString output;
        TKValue expected;
    } patches[] = {
        {&stringCase, "Result", "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG."},
        {&compare, "Result", 1},
        {&length, "Length", 0},
        {&subRange, "String", "l"},
    };
    for (const auto& p : patches) {
        SCOPED_TRACE(p.harness->patch().title().toStdString());
        EXPECT_TRUE(p.harness->importErrors().empty());
        // As the renderer does in a composition's first frame.
        p.harness->patch().setNeedsExecution(true);
        p.harness->renderFrame();
        // An assertion, since the output and the second frame mean nothing if the patch did not
        // run in the first.
        ASSERT_TRUE(p.harness->executedInLastFrame());
        EXPECT_EQ(p.harness->output(p.output), p.expected);
        // Nothing was fed in between, so the patch must be skipped in this frame. The direct
        // execute call after it bypasses that decision and tests the patch's own report: same
        // inputs, no change.
        p.harness->renderFrame();
        EXPECT_FALSE(p.harness->executedInLastFrame());
        EXPECT_FALSE(p.harness->patch().execute(1, 0, TKDictionary::make()));
    }
    // Length's output already held 0: its first execution changed nothing either.
    EXPECT_TRUE(stringCase.executions().front().result);
    // The front entry is the execution from the first frame, the one that replaced the outputs'
    // initial values.
    EXPECT_TRUE(compare.executions().front().result);
    EXPECT_FALSE(length.executions().front().result);
    EXPECT_TRUE(subRange.executions().front().result);
}

TEST(TKStringCharacterPatches, CaseModes)
{
    // Expected texts can be longer than their input: sharp s becomes \"SS\" in upper case, and
    // also as the first letter of a capitalized word, hence \"SSa\". A tab or line feed starts a
    // new word. Accents keep their form, precomposed or decomposed, while the letter changes.
    // Modes outside 0 to 2 go to the nearest end: 9 acts as lower case, -4 as Capitalize.
    const struct {
        QString text;
        int64_t mode;
        QString expected;
    } cases[] = {
        {kFox, 0, "The Quick Brown Fox Jumps Over The Lazy Dog."},
        {kFox, 1, "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG."},
        {kFox, 2, "the quick brown fox jumps over the lazy dog."},
        {"hELLO wORLD", 0, "Hello World"},
        {"", 0, ""},
        {"", 1, ""},
        {"", 2, ""},
        {QStringLiteral("stra\u00DFe"), 1, "STRASSE"},
        {QStringLiteral("\u00DFa b"), 0, "SSa B"},
        {QStringLiteral("istanbul \u0130ZM\u0130R"), 1, QStringLiteral("ISTANBUL \u0130ZM\u0130R")},
        {QStringLiteral("ISTANBUL"), 2, "istanbul"},
        {QStringLiteral("\u00C9T\u00C9 e\u0301t\u00E9"), 0, QStringLiteral("\u00C9t\u00E9 E\u0301t\u00E9")},
        {"tab\tnew\nline", 0, "Tab\tNew\nLine"},
        {"clamped", 9, "clamped"},
        {"CLAMPED", -4, "Clamped"},
    };
    // Turkish is the telling locale: its rules would turn \"istanbul\" into a word with a dotted
    // capital I, and \"ISTANBUL\" into one with a dotless small i. The expected values hold
    // neither, so a conversion that followed the user's locale would fail here.
    for (const char* locale : kLocales) {
        TKLocaleSettings::Scope scope(QString::fromLatin1(locale));
        for (const auto& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1: %2 in mode %3").arg(locale, c.text).arg(c.mode).toStdString());
            EXPECT_EQ(Case::changeCase(c.text, c.mode), c.expected);
        }
    }

    // Through the ports: the index port keeps the mode within the menu.
    auto h = TKValuePatchHarness::make<Case>();
    h.feed(Case::StringInputPortKey, "hELLO wORLD");
    // Sent from a number port, so the value is converted on its way: 7 is held at the menu's last
    // entry, 2, which gives lower case.
    h.feed(Case::ModeInputPortKey, 7, C::TKPortTypeNumber);
    h.renderFrame();
    EXPECT_EQ(h.output(Case::ResultOutputPortKey), "hello world");
    // The text stays connected from before; -3 is held at 0, so the same text now comes out
    // capitalized and the output must count as changed.
    h.feed(Case::ModeInputPortKey, -3, C::TKPortTypeNumber);
    h.renderFrame();
    EXPECT_EQ(h.output(Case::ResultOutputPortKey), "Hello World");
    EXPECT_TRUE(h.outputChanged(Case::ResultOutputPortKey));
}

TEST(TKStringCharacterPatches, CompareTable)
{
    // Results are 0 for equal, 1 if the first text comes first, 2 if the second does. Digits
    // compare as characters, so \"10\" precedes \"9\", and a prefix precedes the longer text.
    // Precomposed and decomposed accents are equal. Sharp s is not expanded to \"ss\": it sorts
    // after the S of \"STRASSE\", which gives 2.
    const struct {
        QString first;
        QString second;
        int64_t expected;
    } cases[] = {
        {"A", "B", 1},
        {"b", "A", 2},
        {"Abc", "aBC", 0},
        {"10", "9", 1},
        {"", "a", 1},
        {"a", "", 2},
        {"", "", 0},
        {QStringLiteral("\u00E9"), QStringLiteral("e\u0301"), 0},
        {QStringLiteral("\u00C9cole"), QStringLiteral("E\u0301COLE"), 0},
        {QStringLiteral("Stra\u00DFe"), "STRASSE", 2},
        {"I", QStringLiteral("\u0131"), 1}, // dotless i is no lower-case I in the root locale
        {"abc", "abcd", 1},
    };
    for (const char* locale : kLocales) {
        TKLocaleSettings::Scope scope(QString::fromLatin1(locale));
        for (const auto& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1: %2 / %3").arg(locale, c.first, c.second).toStdString());
            EXPECT_EQ(Compare::compare(c.first, c.second), c.expected);
        }
    }
    // The fed texts must replace the defaults \"A\" and \"B\", which would give 1; a result of 2
    // also shows that the two inputs are not swapped.
    auto h = TKValuePatchHarness::make<Compare>();
    h.feed(Compare::String1InputPortKey, "b");
    h.feed(Compare::String2InputPortKey, "A");
    h.renderFrame();
    EXPECT_EQ(h.output(Compare::ResultOutputPortKey), 2);
}

TEST(TKStringCharacterPatches, LengthCountsCharacters)
{
    // The unit of counting is the grapheme cluster, not the UTF-16 unit. CR LF is one cluster, and
    // two combining marks without a base join into one. An unpaired surrogate counts as a
    // character of its own, and NUL does not end the text.
    const struct {
        const char* name;
        QString text;
        int64_t expected;
    } cases[] = {
        {"empty", "", 0},
        {"precomposed", QStringLiteral("h\u00E9llo"), 5},
        {"decomposed", QStringLiteral("he\u0301llo"), 5},
        {"flag", kFlag, 1},
        {"CR LF", "\r\n", 1},
        {"emoji sequences", kThumbsUp + kFlag + "x", 3},
        {"lone mark", QStringLiteral("\u0301\u0301"), 1},
        {"unpaired surrogate", QString(QChar(0xD800)) + "a", 2},
        {"NUL", QString(QChar(0)) + QString(QChar(0)), 2},
    };
    for (const char* locale : kLocales) {
        TKLocaleSettings::Scope scope(QString::fromLatin1(locale));
        // One harness serves all cases of a locale, so each case also checks that the length
        // follows a changed input, down from 5 to 1 for instance.
        auto h = TKValuePatchHarness::make<Length>();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locale) + ": " + c.name);
            h.feed(Length::StringInputPortKey, c.text);
            h.renderFrame();
            EXPECT_EQ(h.output(Length::LengthOutputPortKey), c.expected);
        }
    }
}

TEST(TKStringCharacterPatches, SubrangeTable)
{
    // Six characters in 13 UTF-16 units: a, a face, b, the thumb, c and the flag. Index 5
    // therefore means the flag, which starts at unit 9, and index 6 is already the end.
    const QString emoji = QStringLiteral("a\U0001F600b") + kThumbsUp + "c" + kFlag;
    // Added to any index above 0, this length exceeds the int64_t range, so the end of the piece
    // cannot be found by a plain index + length. For \"hello\" from index 1 the answer must be the
    // remaining four characters.
    const int64_t huge = INT64_MAX;
    // An index at or past the end gives an empty text, and a length that reaches too far is cut.
    // Cuts fall between whole characters, so a decomposed accent or a CR LF pair is never split.
    const struct {
        QString text;
        int64_t index;
        int64_t length;
        QString expected;
    } cases[] = {
        {"hello", 2, 1, "l"},
        {"hello", 2, 10, "llo"},
        {"hello", 0, 5, "hello"},
        {"hello", 5, 1, ""},
        {"hello", 6, 1, ""},
        {"hello", 2, 0, ""},
        {"hello", 1, huge, "ello"},
        {"hello", huge, huge, ""},
        {"hello", huge, 1, ""},
        {"", 0, huge, ""},
        {emoji, 1, 3, QStringLiteral("\U0001F600b") + kThumbsUp},
        {emoji, 4, huge, "c" + kFlag},
        {emoji, 5, 1, kFlag},
        {emoji, 6, 1, ""},
        {QStringLiteral("e\u0301\u00E9e\u0301"), 1, 1, QStringLiteral("\u00E9")},
        {"a\r\nb", 1, 1, "\r\n"},
    };
    for (const char* locale : kLocales) {
        TKLocaleSettings::Scope scope(QString::fromLatin1(locale));
        for (const auto& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1: %2 [%3, %4]").arg(locale, c.text).arg(c.index).arg(c.length).toStdString());
            EXPECT_EQ(SubRange::substring(c.text, c.index, c.length), c.expected);
        }
    }
}

// The largest index and length arrive through connections: the piece is cut at the end of the
// text, without overflow.
TEST(TKStringCharacterPatches, SubrangeFromConnections)
{
    auto h = TKValuePatchHarness::make<SubRange>();
    h.feed(SubRange::StringInputPortKey, "hello");
    h.feed(SubRange::IndexInputPortKey, 1);
    h.feed(SubRange::LengthInputPortKey, TKValue(INT64_MAX), C::TKPortTypeGeneric);
    h.renderFrame();
    EXPECT_EQ(h.output(SubRange::ResultOutputPortKey), "ello");
    // 1e300 lies far outside int64_t, and a plain cast of such a double is undefined in C++. The
    // length has to arrive as a large number all the same, so that the result still reaches the
    // end of the text.
    h.feed(SubRange::LengthInputPortKey, 1e300, C::TKPortTypeNumber);
    h.renderFrame();
    EXPECT_EQ(h.output(SubRange::ResultOutputPortKey), "ello");
    // The length is still the huge one from the step before, so index and length are both extreme
    // now; the start lies past the end and the result is empty.
    h.feed(SubRange::IndexInputPortKey, TKValue(INT64_MAX), C::TKPortTypeGeneric);
    h.renderFrame();
    EXPECT_EQ(h.output(SubRange::ResultOutputPortKey), "");
    // Negative numbers are held as 0 by the index ports.
    h.feed(SubRange::IndexInputPortKey, -5, C::TKPortTypeNumber);
    // With the index also held at 0, the empty result comes from the length alone.
    h.feed(SubRange::LengthInputPortKey, -5, C::TKPortTypeNumber);
    h.renderFrame();
    EXPECT_EQ(h.output(SubRange::ResultOutputPortKey), "");
    // The index keeps its -5 from above. Getting the first two characters shows that it was held
    // as 0 and not counted from the end.
    h.feed(SubRange::LengthInputPortKey, 2);
    h.renderFrame();
    EXPECT_EQ(h.output(SubRange::ResultOutputPortKey), "he");
}

// A megabyte of mixed text goes through every patch.
TEST(TKStringCharacterPatches, LargeMixedText)
{
    // The low surrogate stays unpaired: the thumb before it ends in a low surrogate too, and CR
    // follows. The unit is 17 UTF-16 units long, which gives 61680 repeats and 1048560 units of
    // text.
    const QString unit = QStringLiteral("ab\u00E9e\u0301 ") + kFlag + kThumbsUp + QString(QChar(0xDC00)) + "\r\n";
    const qsizetype repeats = (1 << 20) / unit.size();
    const QString text = unit.repeated(repeats);
    // a, b, two accented letters, space, flag, thumb, the surrogate and CR LF. A change to the
    // unit needs a new count here; no character may merge with its neighbour where two units meet.
    const int64_t perUnit = 9;
    const int64_t characters = perUnit * repeats;
    EXPECT_EQ(TKText::characterCount(text), characters);
    // The last two characters are three UTF-16 units, the surrogate and CR LF, so a cut that
    // counted units would lose the surrogate.
    EXPECT_EQ(SubRange::substring(text, characters - 2, INT64_MAX), QString(QChar(0xDC00)) + "\r\n");
    EXPECT_EQ(Compare::compare(text, Case::changeCase(text, Case::Uppercase)), 0);
    // The sizes match only because no letter in the unit grows when capitalized; a sharp s at the
    // start of a word would add one unit per repeat.
    EXPECT_EQ(Case::changeCase(text, Case::Capitalize).size(), text.size());
}

} // namespace
