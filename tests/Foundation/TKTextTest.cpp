/*
 * Checks text operations that work on whole user-visible characters rather than UTF-16 code units,
 * and the locale and time zone settings around them. Tables fix the results for accents, flags,
 * joined emoji, unpaired surrogates and NULs. Case mapping and comparison are repeated under
 * several locale scopes and must not change with them. A random test then plays the operations
 * against each other, for instance splitting against replacing. The settings tests rely on scopes
 * ending in reverse order, each putting back what it found.
 */
#include "TKCharacterBoundaries.h"
#include "TKLocaleSettings.h"
#include "TKText.h"
#include "TKTestPrinters.h"
#include "TKTextTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

// The same letter as kDecomposedE, but one code unit instead of two.
const QString kPrecomposedE = QStringLiteral("\u00e9");
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // joined by ZWJ
const QString kThumbsUp = QStringLiteral("\U0001F44D\U0001F3FD");                     // with a skin tone

// Takes the length in code units, since a NUL inside the text would otherwise end it. It also lets
// a test build unpaired surrogates. The terminator is not counted: u"a\0b" has size 3. The units
// are copied into the new string.
QString withNul(const char16_t* text, qsizetype size)
{
    return QString(reinterpret_cast<const QChar*>(text), size);
}

// The count, the list of characters and the list joined again must agree for each row, so no code
// unit may be dropped or repaired, not even an unpaired surrogate.
TEST(TKText, CharacterCount)
{
    const struct {
        const char* name;
        QString text;
        qsizetype characters;
    } cases[] = {
        {"empty", QString(), 0},
        {"ascii", QStringLiteral("hello"), 5},
        {"precomposed accent", QStringLiteral("h\u00e9llo"), 5},
        {"decomposed accent", QStringLiteral("he\u0301llo"), 5},
        {"two marks on one letter", QStringLiteral("e\u0301\u0302"), 1},
        {"flag", kFlag, 1},
        {"two flags", kFlag + kFlag, 2},
        {"ZWJ family", kFamily, 1},
        {"skin tone", kThumbsUp, 1},
        {"CR LF", QStringLiteral("\r\n"), 1},
        {"LF CR", QStringLiteral("\n\r"), 2},
        {"lone combining mark", QStringLiteral("\u0301"), 1},
        {"mark after a space", QStringLiteral(" \u0301"), 1},
        {"unpaired high surrogate", withNul(u"a\xD800" u"b", 3), 3},
        {"unpaired low surrogate", withNul(u"\xDC00\xDC00", 2), 2},
        {"NULs", withNul(u"a\0\0b", 4), 4},
        {"hangul jamo", QStringLiteral("\u1100\u1161\u11A8"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TKText::characterCount(c.text), c.characters);
        EXPECT_EQ(TKText::characters(c.text).size(), c.characters);
        EXPECT_EQ(TKText::characters(c.text).join(QString()), c.text);
    }
}

// Equal characters share one string.
TEST(TKText, EqualCharactersShareTheirString)
{
    // The characters are a, b, flag, a, flag, so 0 and 3 must share storage, and so must 2 and 4.
    const QStringList characters = TKText::characters(QStringLiteral("ab") + kFlag + QStringLiteral("a") + kFlag);
    ASSERT_EQ(characters.size(), 5);
    EXPECT_TRUE(characters[0].isSharedWith(characters[3]));
    EXPECT_TRUE(characters[2].isSharedWith(characters[4]));
    EXPECT_FALSE(characters[0].isSharedWith(characters[1]));
}

// Walking forward and backward meets the same boundaries; following() finds the next one from any
// offset, also from inside a character.
TEST(TKCharacterBoundaries, WalksBothWays)
{
    const QString text = QStringLiteral("a") + kDecomposedE + kFlag + QStringLiteral("\r\n") + kFamily + QStringLiteral("z");
    // next() does not report the start, so 0 is put in by hand. The pieces are 1, 2, 4, 2, 8 and 1
    // code units long, which gives the boundaries 1, 3, 7, 9, 17 and 18.
    std::vector<qsizetype> forward{0};
    TKCharacterBoundaries walker(text);
    EXPECT_EQ(walker.end(), text.size());
    for (qsizetype at = walker.next(); at >= 0; at = walker.next())
        forward.push_back(at);
    EXPECT_EQ(forward, (std::vector<qsizetype>{0, 1, 3, 7, 9, 17, 18}));
    EXPECT_EQ(walker.position(), text.size());
    // Stepping past either end returns -1 and leaves the walker where it is.
    EXPECT_EQ(walker.next(), -1);

    std::vector<qsizetype> backward{text.size()};
    for (qsizetype at = walker.previous(); at >= 0; at = walker.previous())
        backward.insert(backward.begin(), at);
    EXPECT_EQ(backward, forward);
    EXPECT_EQ(walker.previous(), -1);
    EXPECT_EQ(walker.position(), 0);

    // following() also moves the walker: offset 4 lies in the flag at 3 to 7, so the walker lands
    // on 7 and the next step reaches 9.
    EXPECT_EQ(walker.following(4), 7); // inside the flag
    EXPECT_EQ(walker.next(), 9);
    // Nothing follows the end, and a failed search leaves the position at 9.
    EXPECT_EQ(walker.following(text.size()), -1);
    EXPECT_EQ(walker.position(), 9);

    walker.toEnd();
    // advance() and retreat() return the steps really taken, here 18 to 17 to 9.
    EXPECT_EQ(walker.retreat(2), 2);
    EXPECT_EQ(walker.position(), 9);
    walker.toStart();
    // An oversized count stops at the end after the text's 6 characters, and a negative one moves
    // nothing.
    EXPECT_EQ(walker.advance(INT64_MAX), 6);
    EXPECT_EQ(walker.advance(-5), 0);
    EXPECT_EQ(walker.retreat(0), 0);
}

// Qt tells a null string from an empty one, but the walker must treat both as having no boundary
// to step to.
TEST(TKCharacterBoundaries, EmptyAndNullTexts)
{
    for (const QString& text : {QString(), QString(QLatin1String(""))}) {
        TKCharacterBoundaries walker(text);
        EXPECT_EQ(walker.next(), -1);
        EXPECT_EQ(walker.previous(), -1);
        EXPECT_EQ(walker.advance(3), 0);
        EXPECT_EQ(walker.following(0), -1);
    }
}

// One input with the results expected from the three case mappings.
struct CaseMapping {
    const char* name;
    QString text;
    QString upper;
    QString lower;
    QString capitalized;
};

// Mappings may change the length, as when ß becomes SS. Capitalizing maps the first character of
// each word to full uppercase, so "ßa" gives "SSa" and not "Ssa", and lowercases the rest. Only
// white space, the no-break space included, starts a new word: "x-ray" becomes "X-ray", and "(hi)"
// stays as it is because its first character has no case.
std::vector<CaseMapping> caseMappings()
{
    const QString fox = QStringLiteral("The quick brown fox jumps over the lazy dog.");
    // In the sigma row, the rest of a word must be lowercased with its first letter in view. A
    // capital sigma after a letter at the end of a word becomes the final form ς, but lowercased
    // on its own it would become σ.
    return {
        {"empty", QString(), QString(), QString(), QString()},
        {"sentence", fox, QStringLiteral("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG."),
         QStringLiteral("the quick brown fox jumps over the lazy dog."),
         QStringLiteral("The Quick Brown Fox Jumps Over The Lazy Dog.")},
        {"mixed words", QStringLiteral("hELLO wORLD"), QStringLiteral("HELLO WORLD"), QStringLiteral("hello world"),
         QStringLiteral("Hello World")},
        {"sharp s grows", QStringLiteral("straße"), QStringLiteral("STRASSE"), QStringLiteral("straße"),
         QStringLiteral("Straße")},
        {"sharp s first", QStringLiteral("ßa"), QStringLiteral("SSA"), QStringLiteral("ßa"), QStringLiteral("SSa")},
        {"ligature", QStringLiteral("\uFB01x"), QStringLiteral("FIX"), QStringLiteral("\uFB01x"), QStringLiteral("FIx")},
        // Root mappings, whatever the locale: no dotted capital I for i, and İ lowers to i + dot.
        {"turkish letters", QStringLiteral("i\u0130\u0131I"), QStringLiteral("I\u0130II"),
         QStringLiteral("ii\u0307\u0131i"), QStringLiteral("Ii\u0307\u0131i")},
        {"final sigma", QStringLiteral("\u039F\u0394\u039F\u03A3 \u0391\u03A3"), QStringLiteral("\u039F\u0394\u039F\u03A3 \u0391\u03A3"),
         QStringLiteral("\u03BF\u03B4\u03BF\u03C2 \u03B1\u03C2"), QStringLiteral("\u039F\u03B4\u03BF\u03C2 \u0391\u03C2")},
        {"decomposed first letter", QStringLiteral("e\u0301COLE"), QStringLiteral("E\u0301COLE"),
         QStringLiteral("e\u0301cole"), QStringLiteral("E\u0301cole")},
        {"white space kinds", QStringLiteral("a\tb\nc\r\nd\u00A0e  f"), QStringLiteral("A\tB\nC\r\nD\u00A0E  F"),
         QStringLiteral("a\tb\nc\r\nd\u00A0e  f"), QStringLiteral("A\tB\nC\r\nD\u00A0E  F")},
        {"punctuation and digits stay in the word", QStringLiteral("(hi) 2nd x-ray"), QStringLiteral("(HI) 2ND X-RAY"),
         QStringLiteral("(hi) 2nd x-ray"), QStringLiteral("(hi) 2nd X-ray")},
        {"emoji and flags", kFlag + QStringLiteral("ab ") + kFamily, kFlag + QStringLiteral("AB ") + kFamily,
         kFlag + QStringLiteral("ab ") + kFamily, kFlag + QStringLiteral("ab ") + kFamily},
        {"unpaired surrogate and NUL", withNul(u"\xD800x\0y", 4), withNul(u"\xD800X\0Y", 4), withNul(u"\xD800x\0y", 4),
         withNul(u"\xD800x\0y", 4)},
    };
}

TEST(TKText, CaseMappingsOfTheRootLocale)
{
    for (const char* locale : {"C", "de_DE", "tr_TR"}) {
        TKLocaleSettings::Scope scope(QString::fromLatin1(locale));
        for (const CaseMapping& c : caseMappings()) {
            SCOPED_TRACE(std::string(locale) + ": " + c.name);
            EXPECT_EQ(TKText::uppercase(c.text), c.upper);
            EXPECT_EQ(TKText::lowercase(c.text), c.lower);
            EXPECT_EQ(TKText::capitalizedWords(c.text), c.capitalized);
        }
    }
}

TEST(TKText, CompareIgnoringCase)
{
    // Only the sign of the comparison is tested, so its size is free to vary.
    const auto sign = [](int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; };
    // Digits compare as characters, so "10" comes before "9". Precomposed and decomposed accents
    // are equal. U+10000 is stored as D800 DC00, and D800 is below FF61, so comparing code units
    // would turn that row's result round.
    const struct {
        QString a;
        QString b;
        int expected;
    } cases[] = {
        {"A", "B", -1},
        {"b", "A", 1},
        {"Abc", "aBC", 0},
        {"10", "9", -1},
        {"", "a", -1},
        {"a", "", 1},
        {"", "", 0},
        {kPrecomposedE, kDecomposedE, 0},
        {QStringLiteral("\u00C9COLE"), QStringLiteral("e\u0301cole"), 0},
        {QStringLiteral("STRASSE"), QStringLiteral("strasse"), 0},
        {QStringLiteral("\u00DF"), QStringLiteral("ss"), 1},              // ß is not folded to ss
        {QStringLiteral("\uFF61"), QStringLiteral("\U00010000"), -1},     // code point order, not UTF-16 order
        {QStringLiteral("\u03A3"), QStringLiteral("\u03C3"), 0},
        {withNul(u"a\0b", 3), withNul(u"a\0c", 3), -1},
    };
    for (const char* locale : {"C", "de_DE", "tr_TR"}) {
        TKLocaleSettings::Scope scope(QString::fromLatin1(locale));
        for (const auto& c : cases) {
            SCOPED_TRACE(locale + (": " + c.a + " / " + c.b).toStdString());
            EXPECT_EQ(sign(TKText::compareIgnoringCase(c.a, c.b)), c.expected);
            // Swapping the arguments must turn the sign round, as sorting needs.
            EXPECT_EQ(sign(TKText::compareIgnoringCase(c.b, c.a)), -c.expected);
        }
    }
}

// Each occurrence adds one part, even at the ends, so ",a," gives three parts. Matches are taken
// from the left without overlap: "aaa" split by "aa" leaves "" and "a". An empty separator gives
// the whole text as one part.
TEST(TKText, SplitKeepsEmptyParts)
{
    // Stored as D83D DE00, so its second half equals the lone DE00 used as a separator below. Only
    // the DE00 standing after the emoji may match.
    const QString emoji = QStringLiteral("\U0001F600");
    const struct {
        QString text;
        QString separator;
        QStringList parts;
    } cases[] = {
        {"a,b,,c", ",", {"a", "b", "", "c"}},
        {",a,", ",", {"", "a", ""}},
        {"abc", ",", {"abc"}},
        {"", ",", {""}},
        {"a-b--c", "--", {"a-b", "c"}},
        {"aaa", "aa", {"", "a"}},
        {"abc", "", {"abc"}},
        {"abc", "abcd", {"abc"}},
        {"abababx", "abx", {"abab", ""}},
        // The second half of a surrogate pair is not an occurrence of a lone low surrogate.
        {emoji + withNul(u"\xDE00", 1), withNul(u"\xDE00", 1), {emoji, ""}},
        {withNul(u"x\0y", 3), withNul(u"\0", 1), {"x", "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.text + " / " + c.separator).toStdString());
        EXPECT_EQ(TKText::split(c.text, c.separator), c.parts);
    }
}

// The scan goes on behind each match and never reads what it has put in, so "aXa" with a replaced
// by aa ends as "aaXaa". Ignoring case folds one letter to one letter: the Kelvin sign matches k,
// but ß does not match ss.
TEST(TKText, ReplaceAll)
{
    const QString fox = QStringLiteral("The quick brown fox jumps over the lazy dog.");
    const QString redFox = QStringLiteral("The quick red fox jumps over the lazy dog.");
    const struct {
        const char* name;
        QString text;
        QString search;
        QString replacement;
        bool ignoringCase;
        QString expected;
    } cases[] = {
        {"defaults", fox, "brown", "red", true, redFox},
        {"other case, ignoring case", fox, "BROWN", "red", true, redFox},
        {"other case, telling case", fox, "BROWN", "red", false, fox},
        {"same case, telling case", fox, "brown", "red", false, redFox},
        {"every occurrence", "a-b-c", "-", "+", false, "a+b+c"},
        {"empty replacement deletes", "a-b-c", "-", "", false, "abc"},
        {"empty search changes nothing", "abc", "", "x", true, "abc"},
        {"empty text", "", "a", "b", true, ""},
        {"search longer than the text", "ab", "abc", "x", false, "ab"},
        {"non-overlapping from the left", "aaaaa", "aa", "b", false, "bba"},
        {"replacement holding the search", "aXa", "a", "aa", false, "aaXaa"},
        {"longer replacement", "x.y.z", ".", "<->", false, "x<->y<->z"},
        {"kelvin sign folds to k", QStringLiteral("\u212A and k and K"), "k", "m", true, "m and m and m"},
        {"capital sharp s folds to sharp s", QStringLiteral("\u1E9E"), QStringLiteral("\u00DF"), "x", true, "x"},
        {"sharp s does not find ss", QStringLiteral("stra\u00DFe"), "ss", "x", true, QStringLiteral("stra\u00DFe")},
        {"accented letters ignoring case", QStringLiteral("\u00C9t\u00E9"), QStringLiteral("\u00E9"), "e", true, "ete"},
        {"surrogate halves are not cut", QStringLiteral("\U0001F600"), withNul(u"\xDE00", 1), "x", false,
         QStringLiteral("\U0001F600")},
        {"unpaired surrogates match themselves", withNul(u"a\xD800" u"b", 3), withNul(u"\xD800", 1), "-", false, "a-b"},
        {"NULs", withNul(u"a\0b\0", 4), withNul(u"\0", 1), "_", false, "a_b_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TKText::replaceAll(c.text, c.search, c.replacement, c.ignoringCase), c.expected);
    }
}

// A text of one repeated letter searched for that letter run ending in another letter: a naive
// search compares the whole pattern at every position.
TEST(TKText, SearchIsLinearOnRepetitiveText)
{
    // Comparing 4096 letters at each of about a million positions would take over four billion
    // steps. No time limit is checked, so a slow search shows only as a long run.
    const QString text(1 << 20, QLatin1Char('a'));
    const QString pattern = QString(1 << 12, QLatin1Char('a')) + QLatin1Char('b');
    EXPECT_EQ(TKText::replaceAll(text, pattern, QStringLiteral("x"), false), text);
    EXPECT_EQ(TKText::replaceAll(text, pattern, QStringLiteral("x"), true), text);
    EXPECT_EQ(TKText::split(text, pattern).size(), 1);
    // The added b completes one match at the very end. It takes the last 4096 letters with it, so
    // 1048576 - 4096 = 1044480 remain before the x.
    const QString hit = text + QLatin1Char('b');
    EXPECT_EQ(TKText::replaceAll(hit, pattern, QStringLiteral("x"), false), QString((1 << 20) - (1 << 12), QLatin1Char('a')) + "x");
}

// Random texts of well-formed and malformed pieces: every operation answers, and its results agree
// with each other.
TEST(TKText, RandomMalformedTexts)
{
    // Several pieces change meaning next to each other: "\r" and "\n" become one character, D800
    // and DC00 become a valid pair, and the two jamo join into one syllable.
    const QString pieces[] = {
        "a", "Z", " ", "\t", "\r", "\n", "\r\n", ".", "ss", QStringLiteral("\u00DF"), QStringLiteral("\u0130"), QStringLiteral("\u03A3"),
        QStringLiteral("\uFB01"), QStringLiteral("\u0301"), QStringLiteral("\u200D"), QStringLiteral("\u0600"), QStringLiteral("\U0001F1E9"),
        QStringLiteral("\U0001F44D"), QStringLiteral("\U0001F3FD"), kPrecomposedE, withNul(u"\0", 1), withNul(u"\xD800", 1),
        withNul(u"\xDC00", 1), QStringLiteral("\u1100"), QStringLiteral("\u1161"),
    };
    // The fixed start value makes each run produce the same texts, so a failing round can be
    // repeated.
    uint32_t state = 2024;
    const auto random = [&state](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are shifted out.
        return (state >> 8) % bound;
    };
    const auto randomText = [&](uint32_t maximumPieces) {
        QString text;
        // The number of pieces can be 0, so empty texts are tried as well.
        for (uint32_t n = random(maximumPieces + 1); n > 0; --n)
            text += pieces[random(std::size(pieces))];
        return text;
    };
    for (int round = 0; round < 1500; ++round) {
        const QString text = randomText(24);
        const QString other = randomText(3);
        SCOPED_TRACE(round);

        const QStringList characters = TKText::characters(text);
        EXPECT_EQ(characters.join(QString()), text);
        EXPECT_EQ(TKText::characterCount(text), characters.size());
        std::vector<qsizetype> forward;
        std::vector<qsizetype> backward;
        {
            TKCharacterBoundaries walker(text);
            for (qsizetype at = walker.next(); at >= 0; at = walker.next())
                forward.push_back(at);
            // Begins at the end position that the forward walk left, and stops before 0 because
            // the forward list does not hold it either.
            for (qsizetype at = walker.position(); at > 0; at = walker.previous())
                backward.insert(backward.begin(), at);
        }
        EXPECT_EQ(forward, backward);

        if (!other.isEmpty()) {
            const QStringList parts = TKText::split(text, other);
            EXPECT_EQ(parts.join(other), text);
            // Splitting and replacing must find the same occurrences, so joining the parts with
            // the replacement gives the replaced text.
            EXPECT_EQ(TKText::replaceAll(text, other, QStringLiteral("<>"), false), parts.join(QStringLiteral("<>")));
            EXPECT_EQ(TKText::replaceAll(text, other, other, false), text);
            const QString folded = TKText::replaceAll(text, other, QStringLiteral("#"), true);
            EXPECT_LE(folded.size(), text.size() + text.size());
        }
        EXPECT_EQ(TKText::compareIgnoringCase(text, text), 0);
        // Compares with the uppercase text and not the original, because ß becomes SS, which does
        // not compare equal to ß.
        EXPECT_EQ(TKText::compareIgnoringCase(TKText::uppercase(text), TKText::lowercase(TKText::uppercase(text))), 0);
        const int order = TKText::compareIgnoringCase(text, other);
        const int reverse = TKText::compareIgnoringCase(other, text);
        // Only the signs have to mirror each other, so the two results are not compared as
        // numbers.
        EXPECT_EQ(order < 0, reverse > 0);
        EXPECT_EQ(order == 0, reverse == 0);
        EXPECT_EQ(TKText::capitalizedWords(text).isEmpty(), text.isEmpty());
    }
}

// Takes a whole code point, so letters beyond U+FFFF work. U+01C5 is a titlecase letter, neither
// upper nor lower case, and a lone surrogate is no letter at all.
TEST(TKText, UppercaseOrTitlecaseLetters)
{
    EXPECT_TRUE(TKText::isUppercaseOrTitlecase(U'A'));
    EXPECT_TRUE(TKText::isUppercaseOrTitlecase(U'\u01C5'));
    EXPECT_TRUE(TKText::isUppercaseOrTitlecase(U'\U0001D400')); // mathematical bold capital A
    EXPECT_FALSE(TKText::isUppercaseOrTitlecase(U'a'));
    EXPECT_FALSE(TKText::isUppercaseOrTitlecase(U'1'));
    EXPECT_FALSE(TKText::isUppercaseOrTitlecase(U'\xD800'));
}

TEST(TKLocaleSettings, ScopesNestAndRestore)
{
    EXPECT_EQ(TKLocaleSettings::localeIdentifier("C"), "en_US_POSIX");
    EXPECT_EQ(TKLocaleSettings::localeIdentifier("POSIX"), "en_US_POSIX");
    EXPECT_EQ(TKLocaleSettings::localeIdentifier("de_DE"), "de_DE");

    // The starting values depend on the machine, so they are remembered and compared at the end.
    const QString userLocale = TKLocaleSettings::currentLocale();
    const QString userZone = TKLocaleSettings::currentTimeZone();
    EXPECT_FALSE(userLocale.isEmpty());
    EXPECT_FALSE(userZone.isEmpty());
    {
        TKLocaleSettings::Scope german("de_DE", QStringLiteral("Europe/Berlin"));
        EXPECT_EQ(TKLocaleSettings::currentLocale(), "de_DE");
        EXPECT_EQ(TKLocaleSettings::currentTimeZone(), "Europe/Berlin");
        {
            // A scope given only a locale leaves the zone of the scope around it in force.
            TKLocaleSettings::Scope turkish("tr_TR");
            EXPECT_EQ(TKLocaleSettings::currentLocale(), "tr_TR");
            EXPECT_EQ(TKLocaleSettings::currentTimeZone(), "Europe/Berlin");
        }
        EXPECT_EQ(TKLocaleSettings::currentLocale(), "de_DE");
        // Shares a block with the German scope and is destroyed before it, so the settings unwind
        // step by step to the user's own.
        TKLocaleSettings::Scope posix("C", QStringLiteral("America/New_York"));
        EXPECT_EQ(TKLocaleSettings::currentLocale(), "en_US_POSIX");
        EXPECT_EQ(TKLocaleSettings::currentTimeZone(), "America/New_York");
    }
    EXPECT_EQ(TKLocaleSettings::currentLocale(), userLocale);
    EXPECT_EQ(TKLocaleSettings::currentTimeZone(), userZone);
}

// Sets TZ for its lifetime, then puts back what was there.
class ScopedZoneVariable {
public:
    // The old value is copied before setenv(), which may invalidate the pointer getenv() returned.
    // tzset() then makes the C library read the new zone.
    explicit ScopedZoneVariable(const char* zone)
    {
        if (const char* previous = std::getenv("TZ"))
            m_previous = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was not set is removed again, since an empty TZ does not mean the same as
    // none.
    ~ScopedZoneVariable()
    {
        if (m_previous)
            ::setenv("TZ", m_previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would put the old zone back a second time, possibly while another scope is active.
    ScopedZoneVariable(const ScopedZoneVariable&) = delete;
    ScopedZoneVariable& operator=(const ScopedZoneVariable&) = delete;

private:
    // Empty when TZ was not set at all.
    std::optional<std::string> m_previous;
};

// Tests run with LC_ALL=C.UTF-8; the zone is the machine's, whatever it is, unless a scope sets one.
TEST(TKLocaleSettings, UserLocaleAndHostZone)
{
    EXPECT_EQ(TKLocaleSettings::currentLocale(), "en_US_POSIX");
    for (const char* zone : {"UTC", "Asia/Kolkata", "America/New_York"}) {
        const ScopedZoneVariable machineZone(zone);
        EXPECT_EQ(TKLocaleSettings::hostTimeZone(), zone);
        EXPECT_EQ(TKLocaleSettings::currentTimeZone(), zone);
        // Overrides the current zone but not the host's. It is declared after the variable, so it
        // ends first in each round.
        const TKLocaleSettings::Scope scope("de_DE", QStringLiteral("Europe/Berlin"));
        EXPECT_EQ(TKLocaleSettings::currentTimeZone(), "Europe/Berlin");
        EXPECT_EQ(TKLocaleSettings::hostTimeZone(), zone);
    }
}

} // namespace
