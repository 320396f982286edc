// The rule-driven highlighter and its four themes, read as runs: which colour and font each
// character ends up with once later runs have overridden earlier ones.

#include "TKInspectorTestSupport.h"

#include "Inspectors/CodeEditors/SyntaxHighlighter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tkinspectortest;

namespace {

// The colour the last run covering the unit gives it, or an invalid colour.
QColor highlightColorAt(const ZRAttributedText& text, qsizetype unit)
{
    // A default QColor is invalid, so this is also the answer for a unit that no coloured run
    // covers.
    QColor color;
    for (const ZRTextRange& run : text.ranges) {
        // The end is exclusive: a run at 5 of length 2 covers units 5 and 6. Runs that carry only
        // a font are passed over and leave the earlier colour in place.
        if (run.color.isValid() && unit >= run.location && unit < run.location + run.length)
            color = run.color;
    }
    return color;
}

// The same walk for fonts, kept apart from colours because a run may set just one of them. A
// keyword inside a comment can thus keep the bold font of one run under the green of another.
// Without any font run the result is empty.
std::optional<QFont> highlightFontAt(const ZRAttributedText& text, qsizetype unit)
{
    std::optional<QFont> font;
    for (const ZRTextRange& run : text.ranges) {
        if (run.font && unit >= run.location && unit < run.location + run.length)
            font = run.font;
    }
    return font;
}

enum class Language { metal, lua, kernel, expression };

// A highlighter remembers the names declared in texts it has formatted, so each case needs a new
// one to stay independent of the cases before it.
std::unique_ptr<SyntaxHighlighter> freshHighlighter(Language language)
{
    switch (language) {
    case Language::metal:
        return std::make_unique<MetalShaderSyntaxHighlighter>();
    case Language::lua:
        return std::make_unique<LUASyntaxHighlighter>();
    case Language::kernel:
        return std::make_unique<CoreImageKernelSyntaxHighlighter>();
    case Language::expression:
        return std::make_unique<MathematicalExpressionSyntaxHighlighter>();
    }
    // Reached only by a value outside the four enumerators. Leaving out a default label lets
    // compilers warn when a new language is not handled.
    return nullptr;
}

// The expected colours are compared with ==, which for QColor covers alpha and the colour model as
// well as the three components.
const QColor kBlack = QColor::fromRgbF(0, 0, 0, 1);
const QColor kRed = QColor::fromRgbF(1, 0, 0, 1);
const QColor kGreen = QColor::fromRgbF(0, 1, 0, 1);
const QColor kBlue = QColor::fromRgbF(0, 0, 1, 1);
const QColor kTurquois = QColor::fromRgbF(0, 1, 1, 1);
const QColor kPurple = QColor::fromRgbF(1, 0, 1, 1);

// A stretch of the text with the colour and boldness every unit of it has.
struct Span {
    // Counted in UTF-16 units, not characters. Each emoji takes two units, so in the text with two
    // emoji, a space and a keyword, the keyword starts at 5.
    qsizetype location;
    qsizetype length;
    QColor color;
    // False also covers units that have no font at all.
    bool bold;
};

// Units that no span mentions are not checked, so a row can name just the part it is about.
struct SpanCase {
    const char* name;
    Language language;
    QString text;
    std::vector<Span> spans;
};

// Several rows fix limits of the rules that are easy to take for mistakes: comment tokens count
// even inside a string, a closing block token is not coloured, and a Lua block comment colours its
// first line only.
const std::vector<SpanCase>& spanCases()
{
    // In "a // if" followed by a line break, the comment starts at 2 and the keyword at 5 turns
    // green but stays bold; the break at 7 is black again. In "float4 color; color = c;" the word
    // after float4 counts as declared, so both uses, at 7 and 14, are red. In the Lua loop the
    // word after "in" is treated alike: pairs is red at 9 and again at 33. The expression theme
    // does not split at * or +, so "a*b" stays one plain word.
    static const std::vector<SpanCase> cases = {
        {"keyword only as a whole word", Language::metal, QStringLiteral("iffy if"), {{0, 4, kBlack, false}, {5, 2, kRed, true}}},
        {"skip set splits a+b", Language::metal, QStringLiteral("if+if"), {{0, 2, kRed, true}, {2, 1, kBlack, false}, {3, 2, kRed, true}}},
        {"include is one word", Language::metal, QStringLiteral("#include x #pragma"),
         {{0, 8, kPurple, true}, {9, 1, kBlack, false}, {11, 7, kBlack, false}}},
        {"struct", Language::metal, QStringLiteral("struct S"), {{0, 6, kTurquois, true}, {7, 1, kBlack, false}}},
        {"vertex and fragment", Language::metal, QStringLiteral("vertex fragment"), {{0, 6, kBlue, true}, {7, 8, kBlue, true}}},
        {"declared name everywhere, type word plain", Language::metal, QStringLiteral("float4 color; color = c;"),
         {{0, 6, kBlack, false}, {7, 5, kRed, false}, {14, 5, kRed, false}, {22, 1, kBlack, false}}},
        {"declared keyword loses its keyword style", Language::metal, QStringLiteral("float if"), {{6, 2, kRed, false}}},
        {"line comment stops before the line break", Language::metal, QStringLiteral("a // if\nb"),
         {{0, 2, kBlack, false}, {2, 3, kGreen, false}, {5, 2, kGreen, true}, {7, 2, kBlack, false}}},
        {"line comment on the last line", Language::metal, QStringLiteral("a // c"), {{2, 4, kGreen, false}}},
        {"comment tokens inside strings", Language::metal, QStringLiteral("s = \"// x\" y"), {{5, 7, kGreen, false}}},
        {"block comment up to its end token", Language::metal, QStringLiteral("/* a */b"), {{0, 5, kGreen, false}, {5, 3, kBlack, false}}},
        {"unterminated block comment", Language::metal, QStringLiteral("x /* never\nclosed"), {{0, 2, kBlack, false}, {2, 15, kGreen, false}}},
        {"emoji before a keyword", Language::metal, QStringLiteral("😀😀 if"), {{0, 5, kBlack, false}, {5, 2, kRed, true}}},
        {"unpaired surrogate before a keyword", Language::metal, QString(QChar(0xD800)) + QStringLiteral(" if x"),
         {{0, 2, kBlack, false}, {2, 2, kRed, true}, {5, 1, kBlack, false}}},

        {"lua keywords", Language::lua, QStringLiteral("function main() if x then end"),
         {{0, 8, kBlue, true}, {9, 4, kBlue, true}, {16, 2, kRed, true}, {19, 1, kBlack, false}, {21, 4, kBlack, false}}},
        {"lua in prefix and the word after in", Language::lua, QStringLiteral("for k in pairs(inside, index) do pairs end"),
         {{4, 1, kBlack, false}, {6, 2, kPurple, false}, {9, 5, kRed, false}, {15, 6, kPurple, false}, {23, 5, kPurple, false},
          {33, 5, kRed, false}}},
        {"lua block comment on its first line only", Language::lua, QStringLiteral("--[[ if\nif ]]"),
         {{0, 5, kGreen, false}, {5, 2, kGreen, true}, {8, 2, kRed, true}, {10, 3, kBlack, false}}},

        {"kernel words", Language::kernel, QStringLiteral("kernel vec4 f(sampler s) { if return s; }"),
         {{0, 6, kRed, false}, {7, 4, kBlue, false}, {12, 1, kBlack, false}, {14, 7, kBlue, false}, {22, 1, kBlack, false},
          {27, 2, kRed, true}, {30, 6, kGreen, false}}},

        {"expression without spaces is one word", Language::expression, QStringLiteral("a*b a+b"), {{0, 7, kBlack, false}}},
        {"expression operators between spaces", Language::expression, QStringLiteral("a * b + c / d"),
         {{0, 1, kBlack, false}, {2, 1, kBlue, true}, {6, 1, kBlue, true}, {10, 1, kBlue, true}}},
        {"lone minus red and bold, -2 red", Language::expression, QStringLiteral("a - -2 -x"),
         {{2, 1, kRed, true}, {4, 2, kRed, false}, {7, 2, kRed, false}}},
        {"sin and cos", Language::expression, QStringLiteral("sin(x) + cos(y)"),
         {{0, 3, kPurple, true}, {3, 1, kBlack, false}, {4, 1, kBlack, false}, {9, 3, kPurple, true}, {13, 1, kBlack, false}}},
    };
    return cases;
}

class SyntaxHighlighterTest : public ::testing::Test {
protected:
    // Formatting creates fonts, and QFont needs the application object to exist.
    void SetUp() override { ensureApplication(); }
};

} // namespace

TEST_F(SyntaxHighlighterTest, SpansOfEachTheme)
{
    for (const SpanCase& testCase : spanCases()) {
        SCOPED_TRACE(testCase.name);
        const auto highlighter = freshHighlighter(testCase.language);
        const ZRAttributedText result = highlighter->formatted(testCase.text);
        // The text must come back unchanged, or the units of the table would no longer point at
        // the same characters.
        EXPECT_EQ(result.text, testCase.text);
        for (const ZRTextRange& run : result.ranges) {
            EXPECT_GE(run.location, 0);
            EXPECT_LE(run.location + run.length, testCase.text.size());
        }
        for (const Span& span : testCase.spans) {
            // Goes unit by unit instead of comparing runs, because runs may overlap and may be
            // divided in several ways with the same visible result.
            for (qsizetype unit = span.location; unit < span.location + span.length; ++unit) {
                SCOPED_TRACE(unit);
                EXPECT_EQ(highlightColorAt(result, unit), span.color);
                const std::optional<QFont> font = highlightFontAt(result, unit);
                EXPECT_EQ(font.has_value() && font->bold(), span.bold);
            }
        }
    }
}

TEST_F(SyntaxHighlighterTest, BoldIsTenPointsAndTwelveInTheExpressionTheme)
{
    // Each theme is given one of its own bold words, "if" or "sin", so unit 0 is certain to lie in
    // a bold run.
    for (const auto& [language, size] : {std::pair{Language::metal, 10.0}, std::pair{Language::expression, 12.0}}) {
        const auto highlighter = freshHighlighter(language);
        const ZRAttributedText result = highlighter->formatted(language == Language::metal ? QStringLiteral("if") : QStringLiteral("sin"));
        const std::optional<QFont> font = highlightFontAt(result, 0);
        ASSERT_TRUE(font.has_value());
        EXPECT_DOUBLE_EQ(font->pointSizeF(), size);
    }
}

// Empty text must not even get the run with the default colour that ordinary words receive.
TEST_F(SyntaxHighlighterTest, EmptyTextGetsNothingAndRecordsNothing)
{
    for (Language language : {Language::metal, Language::lua, Language::kernel, Language::expression}) {
        const auto highlighter = freshHighlighter(language);
        EXPECT_TRUE(highlighter->formatted(QString()).ranges.empty());
        EXPECT_TRUE(highlighter->variableNames().empty());
    }
}

// One highlighter is used for several texts on purpose, since the names it collects are meant to
// carry over from call to call.
TEST_F(SyntaxHighlighterTest, DeclaredNamesStayForLaterTextsAndAreKeptOnce)
{
    MetalShaderSyntaxHighlighter highlighter;
    // The words after float and half2 are recorded. The returned runs are dropped, as only the
    // memory left behind matters here.
    highlighter.formatted(QStringLiteral("float x = 1.0; half2 y;"));
    EXPECT_EQ(highlighter.variableNames(), (CodeWordSet{QStringLiteral("x"), QStringLiteral("y")}));

    // A later text without the declaration still shows x as a variable.
    const ZRAttributedText later = highlighter.formatted(QStringLiteral("a = x;"));
    // In "a = x;" unit 4 is the x, which is red only because of the earlier text; the a at unit 0
    // was never declared.
    EXPECT_EQ(highlightColorAt(later, 4), kRed);
    EXPECT_EQ(highlightColorAt(later, 0), kBlack);

    // The same text again records nothing new.
    const QString text = QStringLiteral("float x; float z; float z;");
    highlighter.formatted(text);
    // A copy, not a reference, so that names added by the second pass would show up as a
    // difference.
    const CodeWordSet once = highlighter.variableNames();
    highlighter.formatted(text);
    EXPECT_EQ(highlighter.variableNames(), once);
    // x and y come from the first text and z from this one. The repeated x and the second z add
    // nothing.
    EXPECT_EQ(once.size(), 3u);

    // A declaring word that ends the text records nothing.
    MetalShaderSyntaxHighlighter trailing;
    // Needs a new highlighter, because the one above already holds three names.
    trailing.formatted(QStringLiteral("x float"));
    EXPECT_TRUE(trailing.variableNames().empty());
}

// setTheme turns style names into attributes by looking them up among the theme's fonts, and
// leaves out names it does not find.
TEST_F(SyntaxHighlighterTest, ThemeResolvesNamedStylesAndSkipsUnknownOnes)
{
    SyntaxHighlighter highlighter;
    EXPECT_TRUE(highlighter.formatted(QStringLiteral("anything")).ranges.empty()); // no theme

    Theme theme;
    // Only a space separates words here, so "a k" falls into a at unit 0 and k at unit 2.
    theme.skipCharacterSet = CodeCharacterSet(u" ");
    theme.fonts = {{QStringLiteral("blue"), FontAttribute::color(kBlue)}};
    theme.defaultFontAttributes = {QStringLiteral("missing")};
    // The unknown name comes first, so the single attribute expected below also shows that a
    // failed lookup does not stop the names after it.
    theme.keywordsAndAttributes = {{QStringLiteral("k"), {QStringLiteral("missing"), QStringLiteral("blue")}}};
    highlighter.setTheme(theme);

    // The constructor's red default stays first and nothing overrides it.
    ASSERT_EQ(highlighter.defaultAttributes().size(), 1u);
    ASSERT_EQ(highlighter.keywordAttributes().at(QStringLiteral("k")).size(), 1u);
    const ZRAttributedText result = highlighter.formatted(QStringLiteral("a k"));
    EXPECT_EQ(highlightColorAt(result, 0), kRed);
    // k first gets the red default like any other word, and its own attribute then overrides it.
    EXPECT_EQ(highlightColorAt(result, 2), kBlue);
}

// Hostile texts: long lines, long texts, open comments, broken UTF-16. Runs stay inside the text.
TEST_F(SyntaxHighlighterTest, HostileTextsStayInBounds)
{
    // Makes 100002 units on one line. The repeats join up, so after the first float come thousands
    // of afloat, a name which that float declares in the Metal theme.
    const QString longLine = QStringLiteral("float a").repeated(14286);
    // Holds a low surrogate without its partner and ends in a lone high one, all inside a block
    // comment that never closes.
    QString broken = QStringLiteral("/* ") + QString(QChar(0xDC00)) + QStringLiteral("😀 -- // if ") + QString(QChar(0xD800));
    const std::vector<QString> texts = {
        longLine,
        QStringLiteral("x /* open\n").repeated(100000),
        QStringLiteral("-- line\n").repeated(131072),
        broken,
        QStringLiteral("/*/"),
        QString(100000, QLatin1Char(' ')),
    };
    for (Language language : {Language::metal, Language::lua, Language::kernel, Language::expression}) {
        // Shared by all the texts of a language, so names recorded from the first one are still
        // known while the others are formatted.
        const auto highlighter = freshHighlighter(language);
        for (const QString& text : texts) {
            const ZRAttributedText result = highlighter->formatted(text);
            // ASSERT stops at the first failure; with this many runs, EXPECT could flood the
            // output.
            ASSERT_EQ(result.text, text);
            for (const ZRTextRange& run : result.ranges) {
                ASSERT_GE(run.location, 0);
                // Stricter than the check in SpansOfEachTheme: an empty run is not accepted
                // either.
                ASSERT_GT(run.length, 0);
                ASSERT_LE(run.location + run.length, text.size());
            }
        }
    }
}
