/*
 * Pins the exact text that numbers turn into and the values that text reads back to. Most tests
 * run a table of inputs through one conversion, so a changed rule shows up as a single failing
 * row. Lenient readers take the number a text begins with, while the strict one wants nothing else
 * in it. The last test repeats some conversions under a German locale and has to put the
 * process-wide settings back.
 */
#include "TKNumberText.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

// Each row is checked twice, against a written literal and against the C library's own "%.*f".
// Exact ties go to the even digit, so 2.5 gives "2" and 3.5 gives "4". 0.0005 is no tie: the
// nearest double lies slightly above it, so it rounds up to "0.001".
TEST(TKNumberText, FormatsFixedLikePrintf)
{
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    const Case cases[] = {
        {0.5, 3, "0.500"},      {1.0, 3, "1.000"},       {0.12345, 3, "0.123"}, {0.0005, 3, "0.001"},
        {0.0015, 3, "0.002"},   {-0.25, 3, "-0.250"},    {-0.0, 3, "-0.000"},   {-0.0001, 3, "-0.000"},
        {1234567.891, 3, "1234567.891"}, {2.5, 0, "2"},  {3.5, 0, "4"},          {1e20, 1, "100000000000000000000.0"},
    };
    for (const Case& c : cases) {
        char expectedPrintf[128];
        std::snprintf(expectedPrintf, sizeof expectedPrintf, "%.*f", c.decimals, c.value);
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(TKFormatFixed(c.value, c.decimals), QString::fromLatin1(c.expected));
        EXPECT_EQ(TKFormatFixed(c.value, c.decimals), QString::fromLatin1(expectedPrintf));
    }
}

// Here a whole double loses its fraction, so 2.0 gives "2". The float version must pick digits for
// float precision: 0.1f widened to double would need 0.10000000149011612.
TEST(TKNumberText, NumberObjectText)
{
    EXPECT_EQ(TKNumberText(2.5), "2.5");
    EXPECT_EQ(TKNumberText(2.0), "2");
    EXPECT_EQ(TKNumberText(-0.125), "-0.125");
    EXPECT_EQ(TKNumberText(1.0 / 3.0), "0.3333333333333333");
    EXPECT_EQ(TKNumberText(int64_t(-9)), "-9");
    EXPECT_EQ(TKNumberTextFloat(0.1f), "0.1");
}

// In contrast to TKNumberText, whole values keep ".0", and the sign of negative zero survives.
TEST(TKNumberText, ShortestRoundTripText)
{
    const std::pair<double, const char*> cases[] = {
        {2.0, "2.0"},
        {-3.0, "-3.0"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {-0.0, "-0.0"},
        {1e16, "1e+16"},
        {123456.0, "123456.0"},
        {0.00001, "1e-05"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(TKShortestNumberText(value), QString::fromLatin1(text)) << text;
        // NaN is unequal even to itself, so only finite rows are read back.
        if (std::isfinite(value)) {
            EXPECT_EQ(std::strtod(text, nullptr), value) << text;
        }
    }
}

// Leading white space is skipped and reading stops where the number ends. An exponent without
// digits is not part of it, so "1e" gives 1. Text that starts with no number gives 0.
TEST(TKNumberText, LeadingNumberReaders)
{
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"  3.5 word", 3.5}, {"word", 0.0},    {"", 0.0},       {"-2", -2.0},   {"+7.25x", 7.25},
        {".5", 0.5},         {"5.", 5.0},      {"1e3", 1000.0}, {"1e", 1.0},    {"2E-2", 0.02},
        {"\t\n 42", 42.0},   {"- 3", 0.0},     {".", 0.0},      {"0x10", 0.0},  {"12,5", 12.0},
        {"1e400", std::numeric_limits<double>::infinity()},      {"-1e400", -std::numeric_limits<double>::infinity()},
        {"1e-400", 0.0},
        // Exponents at the edge of a 64-bit integer.
        {"1e+9223372036854775807", std::numeric_limits<double>::infinity()},
        {"1e-9223372036854775808", 0.0},
        {"0.001e9223372036854775807", std::numeric_limits<double>::infinity()},
        {"1000e-9223372036854775807", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TKLeadingDouble(QString::fromLatin1(c.text)), c.expected);
    }
    EXPECT_EQ(TKLeadingFloat(u"0.1"), 0.1f);
    // 16777217 is 2^24 + 1, halfway between two floats, and the tie goes to the even one,
    // 16777216.
    EXPECT_EQ(TKLeadingFloat(u"16777217"), 16777216.0f);
    EXPECT_EQ(TKLeadingInteger(u" -12.9"), -12);
    // Too many digits clamp to the largest value instead of wrapping.
    EXPECT_EQ(TKLeadingInteger(u"99999999999999999999"), std::numeric_limits<int64_t>::max());
}

// The result is an optional, so a failed parse can be told from a parsed 0.
TEST(TKNumberText, StrictParse)
{
    EXPECT_EQ(TKParseDouble(u" 2.5 "), 2.5);
    EXPECT_EQ(TKParseDouble(u"+1"), 1.0);
    EXPECT_FALSE(TKParseDouble(u"2.5x").has_value());
    EXPECT_FALSE(TKParseDouble(u"").has_value());
    EXPECT_FALSE(TKParseDouble(u"abc").has_value());
}

TEST(TKNumberText, BooleanReading)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // Sign and leading zeros are passed over before a character decides: " +001" reaches the 1 and
    // is true, "00" reaches nothing and is false.
    const Case cases[] = {
        {"yes", true}, {"YES", true}, {"no", false}, {"true", true}, {"T", true}, {"false", false},
        {" +001", true}, {"0", false}, {"-0009", true}, {"", false}, {"  ", false}, {"x1", false},
        {"10", true}, {"00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TKTextBoolValue(QString::fromLatin1(c.text)), c.expected);
    }
}

// Coordinates that cannot be read become 0, so "{7}" gives (7, 0).
TEST(TKNumberText, PointReading)
{
    EXPECT_EQ(TKPointFromString(u"{3, 4}"), QPointF(3, 4));
    EXPECT_EQ(TKPointFromString(u"{-1.5,2e1}"), QPointF(-1.5, 20));
    EXPECT_EQ(TKPointFromString(u"garbage"), QPointF(0, 0));
    EXPECT_EQ(TKPointFromString(u"{7}"), QPointF(7, 0));
    EXPECT_EQ(TKStringFromPoint(QPointF(1.5, -2)), "{1.5, -2}");
}

// Casting NaN or an out-of-range double to an integer is undefined in C++, so these inputs need
// answers of their own.
TEST(TKNumberText, SaturatingConversion)
{
    EXPECT_EQ(TKSaturatingInt64(std::nan("")), 0);
    EXPECT_EQ(TKSaturatingInt64(1e19), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(TKSaturatingInt64(-1e19), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(TKSaturatingInt64(-2.9), -2);
}

// Number text must not follow the process or Qt locale.
TEST(TKNumberText, SameUnderGermanLocale)
{
    const QString fixedC = TKFormat3(0.5);
    const QString textC = TKNumberText(2.5);
    const double readC = TKLeadingDouble(u"0.500");

    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 locale missing (scripts/install-deps makes it)";
    // Copies the default locale, so it has to come before setDefault().
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    EXPECT_EQ(TKFormat3(0.5), fixedC);
    EXPECT_EQ(TKFormat3(0.5), "0.500");
    EXPECT_EQ(TKNumberText(2.5), textC);
    EXPECT_EQ(TKLeadingDouble(u"0.500"), readC);
    // A reader that followed the German locale would return 0.5 here.
    EXPECT_EQ(TKLeadingDouble(u"0,500"), 0.0);
    EXPECT_EQ(TKStringFromPoint(QPointF(0.5, 1.25)), "{0.5, 1.25}");

    // Both settings belong to the whole process, and later tests would inherit them.
    QLocale::setDefault(previous);
    std::setlocale(LC_ALL, "C");
}

} // namespace
