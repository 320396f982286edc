// String Truncate and String Replace.

#include "TKTestPrinters.h"
#include "TKNonFiniteNumbers.h"
#include "TKValuePatchTestSupport.h"

#include "Patches/String/TKPatchStringReplace.h"
#include "Patches/String/TKPatchStringTruncate.h"

#include <gtest/gtest.h>

using namespace tkvaluetest;

namespace {

using C = TKCompositionConstants;
using Truncate = TKPatchStringTruncate;
using Replace = TKPatchStringReplace;
using Direction = Truncate::TKStringTruncateDirectionTypes;
using Unit = Truncate::TKStringTruncateUnitTypes;

// Short names for the table rows. In this order the directions are the menu positions 0, 1 and 2
// of the "Direction" port, and the units below are 0 and 1 of "Units".
constexpr Direction kStart = Direction::start;
constexpr Direction kMiddle = Direction::middle;
constexpr Direction kEnd = Direction::end;
constexpr Unit kCharacters = Unit::characters;
constexpr Unit kWords = Unit::words;

TEST(TKPatchStringTruncate, ClassEnumsAndPorts)
{
    EXPECT_EQ(Truncate::patchTypeIdentifier(), "teskComposer.patch.stringtruncate");
    EXPECT_EQ(Truncate::localizedName(), "String Truncate");
    EXPECT_EQ(Truncate::rawValue(kStart), "From the start");
    EXPECT_EQ(Truncate::rawValue(kMiddle), "From the middle");
    EXPECT_EQ(Truncate::rawValue(kEnd), "From the end");
    EXPECT_EQ(Truncate::rawValue(kWords), "words");
    // The way there and back shows that each enum value has a raw text that leads to it again.
    for (const Direction direction : Truncate::allDirections)
        EXPECT_EQ(Truncate::directionFromRawValue(Truncate::rawValue(direction)), direction);
    for (const Unit unit : Truncate::allUnits)
        EXPECT_EQ(Truncate::unitFromRawValue(Truncate::rawValue(unit)), unit);
    // Raw texts are matched exactly, letter case included, and an unknown text gives nullopt
    // instead of a default.
    EXPECT_EQ(Truncate::directionFromRawValue("from the start"), std::nullopt);
    EXPECT_EQ(Truncate::unitFromRawValue(""), std::nullopt);

    const auto patch = std::make_shared<Truncate>();
    EXPECT_EQ(patch->sortedPropertyInputPortKeys(), (QStringList{"String", "Direction", "Units", "Maximum Length", "Token"}));
    EXPECT_EQ(patch->sortedPropertyOutputPortKeys(), QStringList{"String"});
    const TKDictionaryPtr direction = patch->inputPortAttributes("Direction");
    // The attribute is the number of menu entries, 3, while the last position is 2. The setInput()
    // calls at the end of this test rely on that difference.
    EXPECT_EQ(direction->value(C::TKPortAttributeMaximumValueKey).toInt64(), 3);
    EXPECT_EQ(*direction->value(C::TKPortAttributeMenuItemsKey).array(),
              *TKMakeArray({"From the start", "From the middle", "From the end"}));
    const TKDictionaryPtr units = patch->inputPortAttributes("Units");
    EXPECT_EQ(units->value(C::TKPortAttributeMaximumValueKey).toInt64(), 2);
    EXPECT_EQ(*units->value(C::TKPortAttributeMenuItemsKey).array(), *TKMakeArray({"characters", "words"}));
    const TKValue maximum = patch->inputPortAttributes("Maximum Length")->value(C::TKPortAttributeDefaultValueKey);
    EXPECT_EQ(maximum.kind(), TKValue::Kind::Integer);
    EXPECT_EQ(maximum.toInt64(), 10);
    EXPECT_EQ(patch->inputPortAttributes("Token")->value(C::TKPortAttributeDefaultValueKey), "...");
    EXPECT_EQ(patch->inputPortAttributes("Nope"), nullptr);
    EXPECT_EQ(patch->outputPortAttributes("Nope")->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeString);

    // The index ports hold only menu positions, whatever their maximum says.
    auto h = TKValuePatchHarness::make<Truncate>();
    // One past the last entry: 3 is held as 2, and below 2 is held as 1, so the patch receives a
    // position that has a menu entry.
    h.setInput(Truncate::DirectionInputPortKey, 3);
    h.setInput(Truncate::UnitsInputPortKey, 2);
    EXPECT_EQ(h.patch().getValueForInputKey(Truncate::DirectionInputPortKey).toInt64(), 2);
    EXPECT_EQ(h.patch().getValueForInputKey(Truncate::UnitsInputPortKey).toInt64(), 1);
}

TEST(TKPatchStringTruncate, TruncateTable)
{
    // This sample and the next are single characters made of several code units, so a cut that
    // counted units would split them.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    const QString e = QStringLiteral("e\u0301");
    const struct {
        const char* name;
        QString text;
        // The direction names the part that is kept. Start keeps the beginning and puts the token
        // after it, end puts the token before the last part, and middle puts it between a piece
        // from each side.
        Direction direction;
        // For characters a middle limit is halved and the remainder dropped: 5 keeps two per side
        // ("He...ld") and 1 keeps none. Words are split at spaces only, and each kept word is
        // followed by a space, so " a b" from the end with 2 gives "~a b ". Three words in the
        // middle give two per side, so "b" appears on both sides of the token.
        Unit unit;
        // The limit is capped at the length of the text: "abc" with 10 counts as 3 and keeps one
        // character per side, losing "b". Zero and negative limits keep nothing. The INT64_MAX
        // rows would show an overflow in arithmetic on the limit.
        int64_t maximum;
        // The token is added even when nothing was cut, so "Hi" becomes "Hi...". Its length does
        // not count towards the limit: the first row keeps ten characters and then adds three
        // dots.
        QString token;
        QString expected;
    } cases[] = {
        {"defaults", "Hello World", kStart, kCharacters, 10, "...", "Hello Worl..."},
        {"defaults from the end", "Hello World", kEnd, kCharacters, 10, "...", "...ello World"},
        {"defaults from the middle", "Hello World", kMiddle, kCharacters, 10, "...", "Hello...World"},
        {"short text, start", "Hi", kStart, kCharacters, 10, "...", "Hi..."},
        {"short text, end", "Hi", kEnd, kCharacters, 10, "...", "...Hi"},
        {"short text, middle", "Hi", kMiddle, kCharacters, 10, "...", "H...i"},
        {"odd short text drops its middle", "abc", kMiddle, kCharacters, 10, "...", "a...c"},
        {"even short text", "abcd", kMiddle, kCharacters, 10, "...", "ab...cd"},
        {"odd limit", "Hello World", kMiddle, kCharacters, 5, "...", "He...ld"},
        {"limit 1 in the middle", "Hello World", kMiddle, kCharacters, 1, "...", "..."},
        {"limit 0, start", "Hello World", kStart, kCharacters, 0, "...", "..."},
        {"limit 0, end", "Hello World", kEnd, kCharacters, 0, "...", "..."},
        {"limit 0, middle", "Hello World", kMiddle, kCharacters, 0, "...", "..."},
        {"limit 0, words", "Hello World", kStart, kWords, 0, "...", "..."},
        {"empty text", "", kStart, kCharacters, 4, "...", "..."},
        {"empty text, middle", "", kMiddle, kCharacters, 4, "...", "..."},
        {"empty text, words", "", kEnd, kWords, 4, "...", "..."},
        {"empty token", "Hello World", kStart, kCharacters, 5, "", "Hello"},
        {"negative limit, characters", "Hello World", kStart, kCharacters, -3, "...", "..."},
        {"negative limit, characters, end", "Hello World", kEnd, kCharacters, -3, "...", "..."},
        {"negative limit, characters, middle", "Hello World", kMiddle, kCharacters, -1, "...", "..."},
        {"negative limit, words", "Hello World", kStart, kWords, -1, "...", "..."},
        {"negative limit, words, middle", "Hello World", kMiddle, kWords, -7, "...", "..."},
        {"words, start", "The quick brown fox", kStart, kWords, 2, "...", "The quick ..."},
        {"words, end", "The quick brown fox", kEnd, kWords, 2, "...", "...brown fox "},
        {"words, middle", "The quick brown fox", kMiddle, kWords, 2, "...", "The ...fox "},
        {"empty word", "a  b", kStart, kWords, 2, "...", "a  ..."},
        {"words overlap", "a b c", kMiddle, kWords, 10, "...", "a b ...b c "},
        {"all words, start", "a b", kStart, kWords, 10, "...", "a b ..."},
        {"all words, end", "a b", kEnd, kWords, 10, "...", "...a b "},
        {"only spaces split words", "a\tb\nc d", kStart, kWords, 1, "~", "a\tb\nc ~"},
        {"leading space", " a b", kEnd, kWords, 2, "~", "~a b "},
        {"huge limit", "Hello", kMiddle, kCharacters, INT64_MAX, "~", "He~lo"},
        {"huge limit, words", "a b", kMiddle, kWords, INT64_MAX, "~", "a ~b "},
        {"characters, not code units", e + "x" + flag + "yz", kStart, kCharacters, 3, "~", e + "x" + flag + "~"},
        {"characters from the end", e + "x" + flag + "yz", kEnd, kCharacters, 3, "~", "~" + flag + "yz"},
        {"characters from both ends", e + "x" + flag + "yz" + e, kMiddle, kCharacters, 4, "~", e + "x~z" + e},
        {"short text of clusters", flag + e + flag, kMiddle, kCharacters, 8, "~", flag + "~" + flag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function depends on its arguments alone, so no patch or port is needed here. The
        // next test takes the way through the ports.
        EXPECT_EQ(Truncate::truncate(c.text, c.direction, c.unit, c.maximum, c.token), c.expected);
    }
}

// The ports: a maximum length of 2.9 counts as 2, the menus choose the direction and unit, and a
// second execution with the same inputs reports no change.
TEST(TKPatchStringTruncate, ThroughThePorts)
{
    auto h = TKValuePatchHarness::make<Truncate>();
    h.feed(Truncate::MaximumLengthInputPortKey, 2.9);
    h.renderFrame();
    EXPECT_EQ(h.output(Truncate::StringOutputPortKey), "He...");
    EXPECT_TRUE(h.lastFrameResult());
    EXPECT_FALSE(h.patch().execute(1, 0, TKDictionary::make()));

    h.feed(Truncate::MaximumLengthInputPortKey, -2.9);
    h.renderFrame();
    EXPECT_EQ(h.output(Truncate::StringOutputPortKey), "...");

    h.feed(Truncate::StringInputPortKey, kFox);
    h.feed(Truncate::MaximumLengthInputPortKey, 4);
    h.feed(Truncate::DirectionInputPortKey, 1);
    h.feed(Truncate::UnitsInputPortKey, 1);
    // The token brings its own trailing space, since the word pieces add one only after their
    // words. Four words in the middle are two per side: "The quick ", then "[...] ", then "lazy
    // dog. ".
    h.feed(Truncate::TokenInputPortKey, "[...] ");
    h.renderFrame();
    EXPECT_EQ(h.output(Truncate::StringOutputPortKey), "The quick [...] lazy dog. ");
}

// Maximum lengths that are not finite: -inf is no length (the token alone), +inf no limit (every
// character kept), NaN counts as 0.
TEST(TKPatchStringTruncate, NonFiniteMaximumLength)
{
    const struct {
        // Converting a non-finite double straight to an integer is undefined in C++, so these
        // values need a defined answer before any conversion. With +inf the limit is in effect the
        // length of the text: in the middle, 11 characters give five per side, and the space
        // between the words is dropped.
        double maximum;
        int64_t direction;
        int64_t units;
        QString expected;
    } cases[] = {
        {-tknumbers::inf, 0, 0, "..."},
        {-tknumbers::inf, 1, 0, "..."},
        {-tknumbers::inf, 2, 0, "..."},
        {-tknumbers::inf, 0, 1, "..."},
        {tknumbers::nan, 0, 0, "..."},
        {tknumbers::inf, 0, 0, "Hello World..."},
        {tknumbers::inf, 1, 0, "Hello...World"},
        {tknumbers::inf, 2, 0, "...Hello World"},
        {tknumbers::inf, 0, 1, "Hello World ..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maximum << " direction " << c.direction << " units " << c.units);
        auto h = TKValuePatchHarness::make<Truncate>();
        h.feed(Truncate::StringInputPortKey, "Hello World");
        h.feed(Truncate::DirectionInputPortKey, c.direction);
        h.feed(Truncate::UnitsInputPortKey, c.units);
        h.feed(Truncate::MaximumLengthInputPortKey, c.maximum);
        h.renderFrame();
        EXPECT_EQ(h.output(Truncate::StringOutputPortKey), c.expected);
    }
}

TEST(TKPatchStringTruncate, MegabyteText)
{
    // Nine characters in thirteen UTF-16 units.
    const QString word = QStringLiteral("w\u00F6rd e\u0301 \U0001F44D\U0001F3FD ");
    // Thirteen units go 80659 times into 2^20, so the text is just under 2^20 units long.
    const qsizetype repeats = (1 << 20) / word.size();
    const QString text = word.repeated(repeats);
    // Nine characters times an odd repeat count is odd. With an even count no character would be
    // dropped, and the cut expected below would be wrong.
    ASSERT_EQ(repeats % 2, 1); // an odd number of characters: the middle one is dropped
    const QString middle = Truncate::truncate(text, kMiddle, kCharacters, INT64_MAX, "|");
    // With repeats = 2k + 1 there are 18k + 9 characters, and half of them is 9k + 4. The left
    // part is therefore k whole words and four more characters, which are four units; k is 40329
    // here.
    const qsizetype cut = (repeats / 2) * word.size() + 4; // the space after the middle "w\u00F6rd"
    // mid(cut + 1) skips the dropped space, which is one unit long.
    EXPECT_EQ(middle, text.left(cut) + "|" + text.mid(cut + 1));
    // The text ends in a space, so splitting it leaves an empty last word. The three words from
    // the end are the accented "e", the emoji and that empty one, each followed by a space, hence
    // the two spaces at the end.
    EXPECT_EQ(Truncate::truncate(text, kEnd, kWords, 3, "|"), QStringLiteral("|e\u0301 \U0001F44D\U0001F3FD  "));
    EXPECT_EQ(Truncate::truncate(text, kStart, kWords, 2, "|"), QStringLiteral("w\u00F6rd e\u0301 |"));
}

TEST(TKPatchStringReplace, ClassAndPorts)
{
    EXPECT_EQ(Replace::patchTypeIdentifier(), "teskComposer.patch.stringreplace");
    EXPECT_EQ(Replace::localizedName(), "String Replace");
    EXPECT_EQ(Replace::localizedDescription(), "This patch replaces occurences of a substring within a string by another string.");
    const auto patch = std::make_shared<Replace>();
    EXPECT_EQ(patch->sortedPropertyInputPortKeys(), (QStringList{"String", "Search String", "Replace String", "Case Sensitive"}));
    EXPECT_EQ(patch->inputPortAttributes("Case Sensitive")->value(C::TKPortAttributeTypeKey).toString(), C::TKPortTypeBoolean);
    // Off by default, so a newly added patch ignores case.
    EXPECT_EQ(patch->inputPortAttributes("Case Sensitive")->value(C::TKPortAttributeDefaultValueKey), false);
    EXPECT_EQ(patch->inputPortAttributes("Search String")->value(C::TKPortAttributeDefaultValueKey), "brown");
    EXPECT_EQ(patch->inputPortAttributes("Nope"), nullptr);
}

TEST(TKPatchStringReplace, ReplaceTable)
{
    const QString redFox = QStringLiteral("The quick red fox jumps over the lazy dog.");
    // The replacement goes in as written and is not adapted to the case found: "The the THE" gives
    // "a a a". An empty search text finds nothing and leaves the text as it is, while an empty
    // replacement removes the matches. Ignoring case also covers letters beyond ASCII, so a small
    // accented "e" matches its capital.
    const struct {
        const char* name;
        QString text;
        QString search;
        QString replacement;
        bool caseSensitive;
        QString expected;
    } cases[] = {
        {"defaults", kFox, "brown", "red", false, redFox},
        {"BROWN ignoring case", kFox, "BROWN", "red", false, redFox},
        {"BROWN telling case", kFox, "BROWN", "red", true, kFox},
        {"brown telling case", kFox, "brown", "red", true, redFox},
        {"every occurrence", "a-b-c", "-", "+", false, "a+b+c"},
        {"empty replacement", "a-b-c", "-", "", true, "abc"},
        {"empty search", "a-b-c", "", "+", false, "a-b-c"},
        {"every case ignored", "The the THE", "the", "a", false, "a a a"},
        {"accented capitals", QStringLiteral("\u00C9T\u00C9"), QStringLiteral("\u00E9"), "e", false, "eTe"},
        {"emoji", QStringLiteral("a\U0001F600b\U0001F600"), QStringLiteral("\U0001F600"), ":)", true, "a:)b:)"},
    };
    // The patch is kept from row to row. The four inputs are fed anew each time, so no value of an
    // earlier row remains.
    auto h = TKValuePatchHarness::make<Replace>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.feed(Replace::StringInputPortKey, c.text);
        h.feed(Replace::SearchStringInputPortKey, c.search);
        h.feed(Replace::ReplaceStringInputPortKey, c.replacement);
        h.feed(Replace::CaseSensitiveInputPortKey, c.caseSensitive);
        h.renderFrame();
        EXPECT_EQ(h.output(Replace::StringOutputPortKey), c.expected);
        // Executed again with the row's own inputs, the patch arrives at the same text and reports
        // no change.
        EXPECT_FALSE(h.patch().execute(99, 0, TKDictionary::make()));
    }
}

} // namespace
