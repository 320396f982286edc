// The mathematical expression language: lexer, parser, program, evaluator and parse cache.

#include "TKTestPrinters.h"
#include "TKValuePatchTestSupport.h"
#include "fuzz/TKExpressionFuzzing.h"

#include "Patches/Numeric/TKExpressionCache.h"
#include "Patches/Numeric/TKExpressionEvaluator.h"
#include "Patches/Numeric/TKExpressionLexer.h"
#include "Patches/Numeric/TKExpressionParser.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include "TKNonFiniteNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

using namespace tkvaluetest;

namespace {

using tknumbers::inf;
constexpr double pi = std::numbers::pi;

// What a text gives: a value, an evaluation failure (no value, no error) or a parse error.
struct Outcome {
    // A text that parses but has no result is kept apart from one that does not parse; only the
    // latter carries a message.
    enum class Kind { value, fails, error };
    Kind kind = Kind::fails;
    double value = 0.0;
    QString error;

    // The factories leave the unused fields at zero or empty, which lets the table test compare
    // the error text for all kinds alike.
    static Outcome number(double value) { return {Kind::value, value, {}}; }
    static Outcome failure() { return {Kind::fails, 0.0, {}}; }
    static Outcome parseError(const char* message) { return {Kind::error, 0.0, QString::fromUtf8(message)}; }
};

// Runs the whole path from text to result: parse, stop at a parse error, bind the variables,
// evaluate. An empty result from the evaluator becomes the failure kind.
Outcome outcome(const QString& text, const std::vector<std::pair<QString, double>>& variables)
{
    const TKExpressionProgramPtr program = TKExpressionParser::parse(text);
    if (program->error())
        return {Outcome::Kind::error, 0.0, *program->error()};
    TKExpressionEvaluator::Bindings bindings;
    // The loop has to bind by reference: the provider keeps the address of value and reads it
    // during evaluate(), so a per-iteration copy would be gone by then.
    for (const auto& [name, value] : variables)
        bindings.insert(name, TKExpressionEvaluator::Provider::reading(&value));
    const std::optional<double> value = TKExpressionEvaluator(program, bindings).evaluate();
    return value ? Outcome::number(*value) : Outcome::failure();
}

struct Row {
    const char* text;
    std::vector<std::pair<QString, double>> variables;
    Outcome expected;
};

// Every text maps to its value, its evaluation failure or its parse error.
const std::vector<Row>& table()
{
    using O = Outcome;
    // Spacing decides an operator's role: `a-b` and `a - b` subtract, `a -b` is a parse error, and
    // `a--b` parses but has no value. Some rows pack several checks into one number: with halves
    // rounded away from zero, round(2.5) + round(-2.5) * 10 is 3 - 30 = -27, and max and min pass
    // over a NaN argument, giving 1 + 1 * 10 = 11. The twenty hex digits stand for 2^80 - 1, which
    // rounds to 2^80 as a double.
    static const std::vector<Row> rows{
        // Numbers
        {"0x10 + 0.5", {}, O::number(16.5)},
        {"0x1F", {}, O::number(31)},
        {"0xffFFffFFffFFffFFffFF", {}, O::number(std::ldexp(1.0, 80))},
        {"1e3", {}, O::number(1000)},
        {"1E3 + 1e+3 + 1.5e-3", {}, O::number(1e3 + 1e3 + 1.5e-3)},
        {".5", {}, O::number(0.5)},
        {"0.1", {}, O::number(0.1)},
        {"1e999", {}, O::number(inf)},
        {"1e-999", {}, O::number(0)},
        {"4.9e-324", {}, O::number(4.9e-324)},
        {"123456789012345678901234567890", {}, O::number(1.2345678901234568e29)},
        // Arithmetic, its precedence and grouping
        {"5 % 3", {}, O::number(2)},
        {"-5 % 3", {}, O::number(-2)},
        {"1 / 0", {}, O::number(inf)},
        {"-1 / 0", {}, O::number(-inf)},
        {"sqrt(-1)", {}, O::number(std::nan(""))},
        {"a * -b", {{"a", 2}, {"b", 3}}, O::number(-6)},
        {"a*-b", {{"a", 2}, {"b", 3}}, O::number(-6)},
        {"-a + b", {{"a", 2}, {"b", 3}}, O::number(1)},
        {"a-b", {{"a", 5}, {"b", 3}}, O::number(2)},
        {"a - b - c", {{"a", 10}, {"b", 3}, {"c", 2}}, O::number(5)},
        {"a / b * c", {{"a", 8}, {"b", 2}, {"c", 4}}, O::number(16)},
        {"a + b * c", {{"a", 1}, {"b", 2}, {"c", 3}}, O::number(7)},
        {"(a + b) * c", {{"a", 1}, {"b", 2}, {"c", 3}}, O::number(9)},
        {"2 * 3 % 4", {}, O::number(2)},
        {"- - 2", {}, O::number(2)},
        {"(-b)", {{"b", 3}}, O::number(-3)},
        {"\t1\n+\r2 ", {}, O::number(3)},
        // Functions
        {"max(a, b, c)", {{"a", 1}, {"b", 5}, {"c", 3}}, O::number(5)},
        {"min(3, 1, 2, 4)", {}, O::number(1)},
        {"max(0 / 0, 1) + min(1, 0 / 0) * 10", {}, O::number(11)},
        {"max(-0, 0)", {}, O::number(-0.0)},
        {"max(1, 2)", {}, O::number(2)},
        {"pow(2, 10)", {}, O::number(1024)},
        {"atan2(1, 0)", {}, O::number(pi / 2)},
        {"mod(-5, 3)", {}, O::number(-2)},
        {"floor(-1.5) + ceil(1.2) * 10", {}, O::number(18)},
        {"round(2.5) + round(-2.5) * 10", {}, O::number(-27)},
        {"abs(-2)", {}, O::number(2)},
        {"sin(0) + cos(0) + tan(0) + asin(0) + acos(1) + atan(0)", {}, O::number(1)},
        {"a * (1 + sin(b))", {{"a", 0}, {"b", 0}}, O::number(0)},
        {"a * (1 + sin(b))", {{"a", 2}, {"b", pi / 2}}, O::number(4)},
        // Names and the constant
        {"pi * r", {{"pi", 0}, {"r", 2}}, O::number(0)},
        {"pi * r", {{"pi", 3}, {"r", 2}}, O::number(6)},
        {"pi * r", {{"r", 2}}, O::number(2 * pi)},
        {"light.x", {{"light.x", 4}}, O::number(4)},
        {"a.b.c", {{"a.b.c", 5}}, O::number(5)},
        {"x'", {{"x'", 6}}, O::number(6)},
        {"#a + $b + @c + _d", {{"#a", 1}, {"$b", 2}, {"@c", 3}, {"_d", 4}}, O::number(10)},
        {"é + n\u0303 + 𝑥", {{"é", 1}, {"n\u0303", 2}, {"𝑥", 4}}, O::number(7)},
        // Parses, does not evaluate
        {"2 ^ 3", {}, O::failure()},
        {"+a", {{"a", 1}}, O::failure()},
        {"!a", {{"a", 1}}, O::failure()},
        {"a < b", {{"a", 1}, {"b", 2}}, O::failure()},
        {"a and b", {{"a", 1}, {"b", 2}}, O::failure()},
        {"a ? b : c", {{"a", 1}, {"b", 2}, {"c", 3}}, O::failure()},
        {"a, b", {{"a", 1}, {"b", 2}}, O::failure()},
        {"max(a)", {{"a", 1}}, O::failure()},
        {"sin(a, b)", {{"a", 1}, {"b", 2}}, O::failure()},
        {"f(a)", {{"a", 1}}, O::failure()},
        {"sin()", {}, O::failure()},
        {"a[1]", {}, O::failure()},
        {"a!", {{"a", 1}}, O::failure()},
        {"a--b", {{"a", 1}, {"b", 2}}, O::failure()},
        {"a × b", {{"a", 1}, {"b", 2}}, O::failure()},
        {"a", {}, O::failure()}, // unbound
        // Parse errors
        {"", {}, O::parseError("Empty expression")},
        {" \t\r\n", {}, O::parseError("Empty expression")},
        {"a + (b", {}, O::parseError("Missing `)`")},
        {"(", {}, O::parseError("Missing `)`")},
        {"max(a,", {}, O::parseError("Missing `)`")},
        {"a[1", {}, O::parseError("Missing `]`")},
        {"a b", {}, O::parseError("Unexpected token `b`")},
        {"a 2+b", {}, O::parseError("Unexpected token `2+b`")},
        {"a +", {}, O::parseError("Unexpected token `+`")},
        {"a -b", {}, O::parseError("Unexpected token `-b`")},
        {"()", {}, O::parseError("Unexpected token `)`")},
        {"a)", {}, O::parseError("Unexpected token `)`")},
        {"max(a,)", {}, O::parseError("Unexpected token `)`")},
        {"0x", {}, O::parseError("Unexpected token `x`")},
        {"a ; b", {}, O::parseError("Unexpected token `;`")},
        {"🔴", {}, O::parseError("Unexpected token `🔴`")},
        {"a + \"b\"", {}, O::parseError("Unexpected token `\"b\"`")},
    };
    return rows;
}

TEST(TKExpressionLanguage, Table)
{
    for (const Row& row : table()) {
        const QString text = QString::fromUtf8(row.text);
        SCOPED_TRACE(row.text);
        const Outcome actual = outcome(text, row.variables);
        // Stops at a wrong kind, because the value below means nothing then, and prints the
        // parser's message to show what went wrong.
        ASSERT_EQ(int(actual.kind), int(row.expected.kind)) << actual.error.toStdString();
        if (actual.kind == Outcome::Kind::value) {
            // NaN is an expected result, for instance of sqrt(-1), and would never equal itself
            // under a plain comparison.
            EXPECT_TRUE(sameDouble(actual.value, row.expected.value));
        }
        // Also holds for values and failures, where both sides have to be empty.
        EXPECT_EQ(actual.error, row.expected.error);
    }
}

// The fuzz corpus starts from the table's texts.
TEST(TKExpressionLanguage, TableSeedsTheFuzzCorpus)
{
    // Files are matched by their content, not their names.
    QSet<QByteArray> seeds;
    const QDir corpus(QStringLiteral(TK_FIXTURES_DIR "/expression/corpus"));
    for (const QString& name : corpus.entryList(QDir::Files)) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        seeds.insert(file.readAll());
    }
    // A new row in the table needs a corpus file with exactly its bytes, without a trailing
    // newline. Corpus files that match no row are allowed, and a missing directory fails every
    // row.
    for (const Row& row : table())
        EXPECT_TRUE(seeds.contains(QByteArray(row.text))) << row.text;
}

QStringList variablesOf(const char* text)
{
    return TKExpressionParser::parse(QString::fromUtf8(text))->variables();
}

// Each name is listed once however often it occurs: `b + a + b * a` gives a, b. Upper case comes
// before lower case because B is U+0042 and a is U+0061.
TEST(TKExpressionLanguage, VariablesSortByScalarValue)
{
    EXPECT_EQ(variablesOf("B + a"), (QStringList{"B", "a"}));
    EXPECT_EQ(variablesOf("b + a + b * a"), (QStringList{"a", "b"}));
    // U+FF58 sorts before U+1D465, whose UTF-16 form (D835 DC65) sorts first.
    EXPECT_EQ(variablesOf("𝑥 + ｘ"), (QStringList{QString::fromUtf8("ｘ"), QString::fromUtf8("𝑥")}));
    // Function names, operators and subscripted names are no variables.
    EXPECT_EQ(variablesOf("sin(a) + v[b] and c"), (QStringList{"a", "b", "c"}));
}

// Symbols come in the order the program needs them, operands before their operator, and a repeated
// one is listed only where it first occurs: a is used three times here but appears once. The
// number is the argument count of a function and 0 for the other kinds. Prefix and infix minus
// count as different symbols, and `-c!` lists the postfix operator first because it binds tighter.
// Literals such as the 1 in v[1] are not listed.
TEST(TKExpressionLanguage, Symbols)
{
    using S = TKExpressionProgram::Symbol;
    using K = S::Kind;
    const TKExpressionProgramPtr program = TKExpressionParser::parse(u"max(a, b, a) + sin(a) - v[1] * -c! and x");
    ASSERT_FALSE(program->error());
    const std::vector<S> expected{
        {K::variable, "a", 0},       {K::variable, "b", 0},        {K::function, "max", 3},
        {K::function, "sin", 1},     {K::infixOperator, "+", 0},   {K::subscript, "v", 0},
        {K::variable, "c", 0},       {K::postfixOperator, "!", 0}, {K::prefixOperator, "-", 0},
        {K::infixOperator, "*", 0},  {K::infixOperator, "-", 0},   {K::variable, "x", 0},
        {K::infixOperator, "and", 0},
    };
    EXPECT_EQ(program->symbols(), expected);
}

TEST(TKExpressionLanguage, PrecedenceLevels)
{
    using P = TKExpressionParser::Precedence;
    // Compares both fields, since two operators on the same level may still group in opposite
    // directions.
    const auto same = [](P a, P b) { return a.level == b.level && a.rightAssociative == b.rightAssociative; };
    // A higher level binds tighter, from subscripts at 100 down to the comma at -100. The last
    // entry, xor, comes out at level 0, the same as +.
    const std::vector<std::pair<const char16_t*, P>> levels{
        {u"[]", {100, false}}, {u">>>", {2, false}},  {u"&", {1, false}},   {u"+", {0, false}},   {u"^", {0, false}},
        {u"|", {0, false}},    {u"..<", {-1, false}}, {u"isa", {-2, false}}, {u"?:", {-3, false}}, {u"<>", {-4, true}},
        {u"gte", {-4, true}},  {u"and", {-5, false}}, {u"||", {-6, false}}, {u":", {-7, false}},  {u"|=", {-8, true}},
        {u":=", {-8, true}},   {u",", {-100, false}}, {u"xor", {0, false}},
    };
    for (const auto& [op, expected] : levels)
        EXPECT_TRUE(same(TKExpressionParser::precedence(op), expected)) << QString::fromUtf16(op).toStdString();

    // Right-grouping operators nest to the right: the symbols of a = b = c list the second "=" first.
    const TKExpressionProgramPtr assignment = TKExpressionParser::parse(u"a = b += c");
    // Using two different operators makes the nesting visible, as a repeated symbol would be
    // listed only once. The variables a, b and c take places 0 to 2, so the inner += stands at 3
    // and the outer = at 4.
    ASSERT_FALSE(assignment->error());
    EXPECT_EQ(assignment->symbols()[3].name, "+=");
    EXPECT_EQ(assignment->symbols()[4].name, "=");
}

TEST(TKExpressionLanguage, Lexer)
{
    using K = TKExpressionLexer::Kind;
    // Packs the boundary cases into one text. A name keeps its inner dots but not a trailing one,
    // so `a.b.` gives `a.b` and `.`; a hex number ends at the first character that is no hex
    // digit, so `0x1G` gives `0x1` and `G`; and `1.e2` is not one number but `1`, `.` and `e2`.
    const QString text = QStringLiteral("light.x'+a.b. ..< -- 0x1G 1.e2 é·");
    TKExpressionLexer lexer(text);
    struct Expected {
        K kind;
        const char* text;
        // The start and the end of the text count as space: the first name has space before it,
        // and the last character has space after it.
        bool spaceBefore, spaceAfter;
    };
    const std::vector<Expected> expected{
        {K::name, "light.x'", true, false}, {K::op, "+", false, false},  {K::name, "a.b", false, false},
        {K::op, ".", false, true},          {K::op, "..<", true, true},  {K::op, "--", true, true},
        {K::number, "0x1", true, false},    {K::name, "G", false, true}, {K::number, "1", true, false},
        {K::op, ".", false, false},         {K::name, "e2", false, true}, {K::name, "é", true, false},
        {K::invalid, "·", false, true},     {K::end, "", false, true},
    };
    // Each call to next() moves the lexer on, so the expected tokens have to be listed in text
    // order, with the end token last.
    for (const Expected& e : expected) {
        const TKExpressionLexer::Token token = lexer.next();
        SCOPED_TRACE(e.text);
        EXPECT_EQ(token.kind, e.kind);
        EXPECT_EQ(lexer.text(token).toString(), QString::fromUtf8(e.text));
        EXPECT_EQ(token.spaceBefore, e.spaceBefore);
        EXPECT_EQ(token.spaceAfter, e.spaceAfter);
    }
}

// Wraps the name a in the given number of openings and closings: two levels of `(` and `)` give
// `((a))`. With an empty closing it builds prefix chains such as `- - a`.
QString nested(int levels, const char* open, const char* close)
{
    return QString::fromUtf8(open).repeated(levels) + QStringLiteral("a") + QString::fromUtf8(close).repeated(levels);
}

TEST(TKExpressionLanguage, NestingLimit)
{
    const int limit = TKExpressionParser::kMaximumNesting;
    // Other tests here lean on this number: the deep right-hand expression in
    // EvaluatorMatchesTheStackCode nests 240 levels and must parse, while SeededStream repeats its
    // openings 300 times to go past the limit.
    EXPECT_EQ(limit, 256);
    struct Case {
        const char* open;
        const char* close;
    };
    // Covers the different ways to nest: plain parentheses, calls, prefix operators, a
    // parenthesized right operand and a right-grouping operator. For each, 256 levels parse and
    // 257 do not.
    for (const Case& c : {Case{"(", ")"}, Case{"abs(", ")"}, Case{"- ", ""}, Case{"(b + ", ")"}, Case{"b = ", ""}}) {
        SCOPED_TRACE(c.open);
        EXPECT_FALSE(TKExpressionParser::parse(nested(limit, c.open, c.close))->error());
        EXPECT_EQ(TKExpressionParser::parse(nested(limit + 1, c.open, c.close))->error(), "Expression nested too deeply");
        // Far past the limit the parser has to answer with the same error instead of descending
        // through every level.
        EXPECT_EQ(TKExpressionParser::parse(nested(100000, c.open, c.close))->error(), "Expression nested too deeply");
    }
    // Long flat texts are no nesting.
    QString sum = QStringLiteral("a");
    // The length grows by 20000 terms while the depth stays the same, so the limit must not count
    // operators.
    for (int k = 0; k < 20000; ++k)
        sum += QStringLiteral(" + a * b");
    EXPECT_FALSE(TKExpressionParser::parse(sum)->error());
}

// A token that cannot stand where it stands is quoted up to a bounded number of characters,
// whole characters only, however long it runs.
TEST(TKExpressionLanguage, UnexpectedTokenQuotesAnExcerpt)
{
    // The limit counts characters as a reader sees them, not UTF-16 units: the red circle takes
    // two units and so does the e with its combining accent, yet each counts as one.
    const qsizetype limit = TKExpressionParser::kMaximumQuotedCharacters;
    const QString red = QString::fromUtf8("🔴");
    const QString accented = QString::fromUtf8("e\u0301");
    struct Case {
        QString token;
        QString quoted;
    };
    // A token of exactly the limit is quoted whole; one character more adds the ellipsis. The
    // cases of 100 repeats need the limit to stay below 100.
    const Case cases[] = {
        {QString(limit, u'b'), QString(limit, u'b')},
        {QString(limit + 1, u'b'), QString(limit, u'b') + QStringLiteral("…")},
        {QString(1000000, u'b'), QString(limit, u'b') + QStringLiteral("…")},
        {red.repeated(limit), red.repeated(limit)},
        {red.repeated(100), red.repeated(limit) + QStringLiteral("…")},
        {accented.repeated(100), accented.repeated(limit) + QStringLiteral("…")},
    };
    for (const Case& c : cases) {
        // Only the start of the token goes into the trace, as one of them is a million characters
        // long.
        SCOPED_TRACE(c.token.left(8).toStdString());
        // The leading `a ` leaves the token standing where only an operator could follow, which
        // makes it the unexpected one.
        const auto program = TKExpressionParser::parse(QStringLiteral("a ") + c.token);
        EXPECT_EQ(program->error(), QStringLiteral("Unexpected token `") + c.quoted + QStringLiteral("`"));
    }
}

TEST(TKExpressionLanguage, ManyArguments)
{
    QString text = QStringLiteral("max(0");
    // The remainder peaks at 976, first at k = 976, and the last argument is 5000 % 977 = 115, so
    // neither the first nor the last argument is the maximum.
    for (int k = 1; k <= 5000; ++k)
        text += QStringLiteral(", %1").arg(k % 977);
    text += QLatin1Char(')');
    const std::optional<double> value = TKExpressionEvaluator(text, {}).evaluate();
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 976);
}

// Providers are read at every evaluation, never folded.
TEST(TKExpressionLanguage, ProvidersAreReadEachTime)
{
    double a = 1.0;
    double b = 0.0;
    // The evaluator is built once and holds the addresses of a and b, so both variables have to
    // outlive it.
    TKExpressionEvaluator evaluator(QStringLiteral("a * (1 + sin(b))"), {{"a", TKExpressionEvaluator::Provider::reading(&a)},
                                                                        {"b", TKExpressionEvaluator::Provider::reading(&b)}});
    for (int k = 0; k < 10; ++k) {
        // New values are stored without telling the evaluator: at k = 4 it has to see a = 4 and b
        // = 1.
        a = k;
        b = k * 0.25;
        EXPECT_TRUE(sameDouble(*evaluator.evaluate(), a * (1 + std::sin(b))));
    }
    // Unbound variables fail; a failed parse fails.
    EXPECT_FALSE(TKExpressionEvaluator(QStringLiteral("a * b"), {{"a", TKExpressionEvaluator::Provider::reading(&a)}}).evaluate());
    // A text that does not parse can be handed to the evaluator directly; the result is simply
    // empty.
    EXPECT_FALSE(TKExpressionEvaluator(QStringLiteral("a +"), {}).evaluate());
}

// A random expression over a, b, c, pi and constants, fully parenthesized.
QString randomExpression(std::mt19937& random, int depth)
{
    static const char* const leaves[] = {"a", "b", "c", "pi", "0", "2", "0.5", "3e2", "0x10"};
    // Holds only operators that evaluate. `^`, for one, would parse and then give no value, which
    // the caller's check on evaluates() does not allow.
    static const char* const infix[] = {"+", "-", "*", "/", "%"};
    static const char* const unary[] = {"sqrt", "floor", "ceil", "round", "abs", "sin", "cos", "tan", "asin", "acos", "atan"};
    static const char* const pair[] = {"pow", "atan2", "mod"};
    // Depth 0 ends the recursion. Stopping early one time in four gives trees with branches of
    // uneven length.
    if (depth == 0 || random() % 4 == 0)
        return QString::fromUtf8(leaves[random() % std::size(leaves)]);
    switch (random() % 5) {
    case 0: return QStringLiteral("-(%1)").arg(randomExpression(random, depth - 1));
    case 1:
        return QStringLiteral("%1(%2)").arg(QString::fromUtf8(unary[random() % std::size(unary)]), randomExpression(random, depth - 1));
    case 2:
        return QStringLiteral("%1(%2, %3)")
            .arg(QString::fromUtf8(pair[random() % std::size(pair)]), randomExpression(random, depth - 1),
                 randomExpression(random, depth - 1));
    case 3: {
        QString call = QString::fromUtf8(random() % 2 ? "max(" : "min(") + randomExpression(random, depth - 1);
        // Adds one to three arguments to the first, so a call has two to four; max with a single
        // argument does not evaluate.
        for (int k = 1 + int(random() % 3); k > 0; --k)
            call += QStringLiteral(", ") + randomExpression(random, depth - 1);
        return call + QLatin1Char(')');
    }
    default:
        return QStringLiteral("(%1 %2 %3)")
            .arg(randomExpression(random, depth - 1), QString::fromUtf8(infix[random() % std::size(infix)]),
                 randomExpression(random, depth - 1));
    }
}

// The evaluator's translated code gives exactly what the stack code gives, whatever the shape of
// the expression and however its variables are read.
TEST(TKExpressionLanguage, EvaluatorMatchesTheStackCode)
{
    // The fixed seed makes the generator deliver the same sequence in every run.
    std::mt19937 random(11);
    std::vector<QString> texts;
    // Depths run from 1 to 7.
    for (int k = 0; k < 3000; ++k)
        texts.push_back(randomExpression(random, 1 + int(k % 7)));
    // Deep right-hand nesting keeps many values on the stack (two levels of nesting each); a chain
    // keeps none.
    QString right = QStringLiteral("a");
    QString chain = QStringLiteral("a");
    for (int k = 0; k < 120; ++k) {
        // Each round leaves b * c and a waiting for the inner result, and adds two levels of
        // parentheses. After 120 rounds that is 240 levels, still under the nesting limit of 256;
        // more than 128 rounds would no longer parse.
        right = QStringLiteral("(b * c - (a %1 %2))").arg(k % 2 ? "/" : "-", right);
        // Grows on the left instead, so each inner result is used at once and nothing piles up.
        chain = QStringLiteral("(%1 * b - c)").arg(chain);
    }
    texts.push_back(right);
    texts.push_back(chain);

    // One slot each for a, b and c. The providers hold addresses into this vector, so it must not
    // be resized while an evaluator uses it.
    std::vector<double> values(3);
    for (const QString& text : texts) {
        // The trace shows the generated text, so a failing expression can be tried on its own.
        SCOPED_TRACE(text.toStdString());
        const TKExpressionProgramPtr program = TKExpressionParser::parse(text);
        ASSERT_FALSE(program->error()) << program->error()->toStdString();
        for (double& value : values)
            value = std::uniform_real_distribution<double>(-3.0, 3.0)(random);
        TKExpressionEvaluator::Bindings bindings;
        std::vector<std::optional<double>> reference;
        // Half the time pi is left unbound and falls back to the constant; otherwise it reads the
        // same slot as a.
        const bool bindPi = random() % 2;
        for (const QString& name : program->variables()) {
            if (name == QLatin1String("pi") && !bindPi) {
                // The reference list runs parallel to program->variables(), so an unbound pi still
                // needs its empty entry; without it the later values would shift by one.
                reference.push_back(std::nullopt);
                continue;
            }
            // The first letter gives the slot: a is 0, b is 1, c is 2. This works only because
            // randomExpression uses no other names besides pi.
            const double* value = name == QLatin1String("pi") ? &values[0] : &values[size_t(name[0].unicode() - u'a')];
            TKExpressionEvaluator::Provider provider = TKExpressionEvaluator::Provider::reading(value);
            // Swaps in a different read function that returns the same number, so the evaluator
            // meets both the providers made by reading() and ones with a function of their own.
            if (random() % 2)
                provider.read = [](const void* source) { return *static_cast<const double*>(source); };
            bindings.insert(name, provider);
            reference.push_back(*value);
        }
        TKExpressionEvaluator evaluator(program, bindings);
        EXPECT_TRUE(evaluator.evaluates());
        EXPECT_TRUE(tkexpressionfuzzing::sameValue(evaluator.evaluate(), tkexpressionfuzzing::referenceValue(*program, reference)));
    }
}

// The counts follow from the calls: a, b, c and d are parsed once each, which makes 4 parses, and
// the two repeated requests for a are the 2 hits. Storing d in the full cache drops b.
TEST(TKExpressionCache, KeepsTheMostRecentlyUsed)
{
    TKExpressionCache cache(3);
    const TKExpressionProgramPtr a = cache.parse(QStringLiteral("a"));
    // A hit returns the very same program object, not an equal one.
    EXPECT_EQ(cache.parse(QStringLiteral("a")), a);
    cache.parse(QStringLiteral("b"));
    cache.parse(QStringLiteral("c"));
    cache.parse(QStringLiteral("a")); // a is now the most recent: b goes first
    cache.parse(QStringLiteral("d"));
    TKExpressionCache::Statistics statistics = cache.statistics();
    EXPECT_EQ(statistics.entries, 3u);
    EXPECT_EQ(statistics.parses, 4u);
    EXPECT_EQ(statistics.hits, 2u);
    EXPECT_EQ(cache.parse(QStringLiteral("a")), a);
    cache.parse(QStringLiteral("b"));
    // Asking for a was another hit, so only the dropped b had to be parsed again.
    EXPECT_EQ(cache.statistics().parses, 5u);

    // Thousands of texts stay within the bounds.
    for (int k = 0; k < 5000; ++k)
        cache.parse(QStringLiteral("x + %1").arg(k));
    EXPECT_EQ(cache.statistics().entries, 3u);
    cache.clear();
    EXPECT_EQ(cache.statistics().entries, 0u);
    EXPECT_EQ(cache.statistics().bytes, 0u);
}

TEST(TKExpressionCache, ByteBudget)
{
    // With room for 1000 entries, the 200 texts below can only run into the byte limit.
    TKExpressionCache cache(1000, 1 << 20);
    // A text larger than a quarter of the budget is parsed every time and never kept.
    const QString large = QStringLiteral("a + ").repeated(100000) + QStringLiteral("a");
    // The text has 400001 characters, which is more than a quarter of the budget (262144) even at
    // one byte each. The caller still gets a working program.
    const TKExpressionProgramPtr program = cache.parse(large);
    EXPECT_EQ(program->variables(), QStringList{"a"});
    EXPECT_EQ(cache.statistics().entries, 0u);
    // The texts differ only in their final number. Each has just over 4000 characters, so as
    // UTF-16 all 200 together take about 1.6 million bytes, more than the budget of 1048576.
    for (int k = 0; k < 200; ++k)
        cache.parse(QStringLiteral("b * ").repeated(1000) + QString::number(k));
    const TKExpressionCache::Statistics statistics = cache.statistics();
    EXPECT_LE(statistics.bytes, size_t(1 << 20));
    // Bounds instead of an exact count keep the test independent of how many bytes an entry is
    // charged.
    EXPECT_LT(statistics.entries, 200u);
    EXPECT_GT(statistics.entries, 0u);
}

// The fuzz target's checks over a seeded stream: the table's texts with bytes flipped, inserted and
// deleted, random Unicode, nesting past the limit and texts of a megabyte.
TEST(TKExpressionLanguage, SeededStream)
{
    std::mt19937 random(20240601);
    // Small on purpose of turnover: with eight entries shared by all checks, programs are
    // continually dropped and parsed again.
    TKExpressionCache cache(8, 1 << 20);
    const auto check = [&cache](const QString& text) {
        // Records the fault and carries on with the stream, quoting at most 200 characters because
        // some texts are a megabyte long.
        if (const std::optional<std::string> fault = tkexpressionfuzzing::checkExpression(text, cache))
            ADD_FAILURE() << *fault << " for " << text.left(200).toStdString();
    };
    // One byte string can stand for several texts, and each of them is checked.
    const auto checkBytes = [&check](const QByteArray& bytes) {
        for (const QString& text : tkexpressionfuzzing::textsOfBytes(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                                     size_t(bytes.size())))
            check(text);
    };

    const std::vector<Row>& rows = table();
    for (int k = 0; k < 3000; ++k) {
        QByteArray bytes(rows[random() % rows.size()].text);
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The table has an empty text and deletions can empty others, so the remainder by size
            // needs this guard. On an empty string only the insertion has an effect.
            const qsizetype at = bytes.isEmpty() ? 0 : qsizetype(random() % size_t(bytes.size()));
            switch (random() % 3) {
            case 0:
                // Flips a single bit: bit 1 turns `a` (0x61) into `c` (0x63), and bit 7 leaves the
                // ASCII range.
                if (!bytes.isEmpty())
                    bytes[at] = char(bytes[at] ^ char(1 << (random() % 8)));
                break;
            case 1: bytes.insert(at, char(random() % 256)); break;
            default:
                if (!bytes.isEmpty())
                    bytes.remove(at, 1);
                break;
            }
        }
        checkBytes(bytes);
    }
    for (int k = 0; k < 1000; ++k) {
        QString text;
        const int length = int(random() % 24);
        for (int c = 0; c < length; ++c) {
            // Three characters in four are ASCII, so that digits, names and operators turn up
            // often; the rest come from the whole Unicode range.
            const char32_t scalar = random() % 4 == 0 ? char32_t(random() % 0x110000) : char32_t(random() % 0x80);
            if (scalar >= 0xD800 && scalar < 0xE000)
                text += QChar(char16_t(scalar)); // an unpaired surrogate
            else
                text += QString::fromUcs4(&scalar, 1);
        }
        check(text);
    }
    // The openings are never closed, so these texts are incomplete as well as deep.
    for (const char* open : {"(", "sin(", "-", "a[", "a = "})
        check(QString::fromUtf8(open).repeated(300) + QStringLiteral("a"));
    check(QStringLiteral("a + ").repeated(250000) + QStringLiteral("b"));
    check(QStringLiteral("1").repeated(1 << 20));
    check(QStringLiteral("(").repeated(1 << 20));
    // A megabyte-scale run of NUL characters checks that the text's length is followed, not a
    // terminator.
    check(QString(1 << 20, QChar(0)));
    // Four characters repeated 2^18 times make 2^20 operator characters with no operand among
    // them.
    check(QStringLiteral("+-*/").repeated(1 << 18));
}

} // namespace
