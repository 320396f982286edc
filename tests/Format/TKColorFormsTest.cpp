#include "TKColorForms.h"
#include "TKTestPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct StringCase {
    const char* text;
    TKColor expected;
};

TEST(TKColorForms, ReadsStringForm)
{
    const StringCase cases[] = {
        {"", TKColor(1, 1, 1, 1)},
        {"some words", TKColor(1, 1, 1, 1)},
        {"R = 0.5", TKColor(1, 1, 1, 1)},
        {"r=0 g=0 b=0 a=1", TKColor(0, 0, 0, 1)},
        {"R=1 G=0 B=0 A=1", TKColor(1, 0, 0, 1)},
        {"R=2 G=-1 B=x A=1", TKColor(1, 0, 0, 1)},
        {"R=0.2=0.7", TKColor(0.7f, 1, 1, 1)},
        {"RED=0.5", TKColor(1, 1, 1, 1)},
        {"R=0.2 R=0.8", TKColor(0.8f, 1, 1, 1)},
        {"R=0.5  G=0.25", TKColor(0.5, 0.25, 1, 1)},
        // Only spaces separate tokens: the tab stays inside one token, whose last piece wins.
        {"R=0.5\tG=0.25", TKColor(0.25, 1, 1, 1)},
        {"A=0.5", TKColor(1, 1, 1, 0.5)},
        {"R=0.123", TKColor(0.123f, 1, 1, 1)},
        {"R=nan G=0.5", TKColor(0, 0.5, 1, 1)},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<TKColor> color = TKColorFromString(std::optional<QString>(QString::fromLatin1(c.text)));
        ASSERT_TRUE(color.has_value());
        EXPECT_EQ(*color, c.expected);
    }
    EXPECT_FALSE(TKColorFromString(std::optional<QString>()).has_value());
}

TEST(TKColorForms, WritesStringForm)
{
    EXPECT_EQ(TKColorAsString(TKColor(1, 1, 1, 1)), "R=1.000 G=1.000 B=1.000 A=1.000");
    EXPECT_EQ(TKColorAsString(TKColor(0.25, 0.25, 0.25, 0.5)), "R=0.250 G=0.250 B=0.250 A=0.500");
    EXPECT_EQ(TKColorAsString(TKColor(1, 0, 0, 1)), "R=1.000 G=0.000 B=0.000 A=1.000");
    EXPECT_EQ(TKColorAsString(TKColor(0.12345, 0, 0, 1)), "R=0.123 G=0.000 B=0.000 A=1.000");
}

TEST(TKColorForms, StringFormRoundTrips)
{
    const TKColor red(1, 0, 0, 1);
    EXPECT_EQ(TKColorFromString(TKColorAsString(red)), red);
    const TKColor odd(0.12345, 0.5, 0.999, 0.3);
    const TKColor back = TKColorFromString(TKColorAsString(odd));
    EXPECT_EQ(back.red, static_cast<double>(0.123f));
    EXPECT_EQ(back.blue, static_cast<double>(0.999f));
}

TEST(TKColorForms, ReadsDictionaryForm)
{
    struct Case {
        const char* name;
        TKDictionaryPtr dictionary;
        TKColor expected;
    };
    const Case cases[] = {
        {"empty", TKDictionary::make(), TKColor(0, 0, 0, 0)},
        {"no alpha", TKDictionary::make({{"red", 1}, {"green", 1}, {"blue", 1}}), TKColor(1, 1, 1, 0)},
        {"texts", TKDictionary::make({{"red", "0.5"}, {"green", " 0.25x"}, {"blue", "no"}, {"alpha", "1"}}),
         TKColor(0.5, 0.25, 0, 1)},
        {"clamped", TKDictionary::make({{"red", 1.5}, {"green", -2}, {"blue", true}, {"alpha", 0.5f}}), TKColor(1, 0, 1, 0.5)},
        {"other kinds read 0", TKDictionary::make({{"red", TKValue(TKColor::white())}, {"green", TKValue(QByteArray("1"))},
                                                   {"blue", TKValue(TKMakeArray({1}))}, {"alpha", 1}}),
         TKColor(0, 0, 0, 1)},
        {"extra keys ignored", TKDictionary::make({{"red", 0.25}, {"hue", 1}, {"alpha", 1}}), TKColor(0.25, 0, 0, 1)},
        {"64-bit value narrowed", TKDictionary::make({{"red", 0.1}, {"alpha", 1}}), TKColor(0.1f, 0, 0, 1)},
        // NaN reads 0, so the colour equals itself and a port fed it sees no change at every set.
        {"NaN reads 0", TKDictionary::make({{"red", std::nan("")}, {"green", "nan"}, {"blue", 0.5}, {"alpha", 1}}),
         TKColor(0, 0, 0.5, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TKColor> color = TKColorFromDictionary(c.dictionary);
        ASSERT_TRUE(color.has_value());
        EXPECT_EQ(*color, c.expected);
    }
    EXPECT_FALSE(TKColorFromDictionary(nullptr).has_value());
}

TEST(TKColorForms, DictionaryFormRoundTripsToFloatPrecision)
{
    const TKColor color(0.2, 0.4, 0.6, 0.8);
    const TKDictionaryPtr dict = TKColorAsDictionary(color);
    EXPECT_EQ(dict->keys(), (QStringList{"red", "green", "blue", "alpha"}));
    EXPECT_EQ(dict->value("red").kind(), TKValue::Kind::Float);
    const TKColor back = *TKColorFromDictionary(dict);
    EXPECT_EQ(back, TKColor(0.2f, 0.4f, 0.6f, 0.8f));
}

} // namespace
