/*
 * Pins down how TKColor is read from and written to three forms: a string of R=, G=, B= and A=
 * tokens, a dictionary of component values, and hex digits. The reading tests walk tables of
 * inputs and expected colours, the writing tests compare exact text, and the round trips show what
 * precision survives: three decimals, a float or 8 bits. The readers fill gaps differently: a
 * component missing from the string reads 1, one missing from the dictionary reads 0. The tests
 * share no state.
 */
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
    // Every component starts at 1 and a token replaces only its own. "R = 0.5" falls into three
    // tokens, none of which sets anything; "B=x" does set blue, to 0. Numbers are narrowed to
    // float, hence 0.7f: as a double it is about 0.69999999, not 0.7.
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
        // Wrapping the text in an optional gets an optional back; the round-trip test passes the
        // written form bare and gets a plain TKColor.
        const std::optional<TKColor> color = TKColorFromString(std::optional<QString>(QString::fromLatin1(c.text)));
        ASSERT_TRUE(color.has_value());
        EXPECT_EQ(*color, c.expected);
    }
    // An absent string gives no colour, unlike the empty string above, which gives opaque white.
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
    // 0.12345 is written as "0.123" and read as a float, so the result is 0.123f widened to
    // double, not the double 0.123.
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
    // Texts count by their leading number (" 0.25x" is 0.25, "no" is 0) and true counts as 1, but
    // the byte array "1" reads 0. Without an alpha key the colour is fully transparent.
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
    // A null dictionary gives no colour, while an empty one gives transparent black.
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

TEST(TKColorForms, ReadsHexForm)
{
    const auto c = [](int r, int g, int b, int a) { return TKColor(r / 255.0, g / 255.0, b / 255.0, a / 255.0); };
    // With exactly one "#" the part after it is read as one number whose lowest byte is alpha, so
    // "#12G4" stops at 0x12 and sets alpha alone. "a#b#FF" has two, so reading starts at the "a"
    // and stops at the first "#", leaving 0x0A.
    const struct {
        QString text;
        TKColor expected;
    } cases[] = {
        {"#FF000080", c(255, 0, 0, 128)},
        {"#ff000080", c(255, 0, 0, 128)},
        {"#00000000", TKColor::clear()},
        {"#FFFFFFFF", TKColor::white()},
        // Six digits shift: red comes from nothing, alpha from the blue digits.
        {"#336699", c(0, 0x33, 0x66, 0x99)},
        // Without a "#" the whole text is read; with two neither part is cut off.
        {"FF000080", c(255, 0, 0, 128)},
        {"##FF000080", TKColor::clear()},
        {"a#b#FF", c(0, 0, 0, 0x0A)},
        {"Color #FF0000FF", c(255, 0, 0, 255)},
        {"#FF0000FF trailing words", c(255, 0, 0, 255)},
        // The digits are read from the start: white space is skipped, "0x" taken, anything else stops.
        {"#  FF0000FF", c(255, 0, 0, 255)},
        {"#0x11223344", c(0x11, 0x22, 0x33, 0x44)},
        {"#0xZZ", TKColor::clear()},
        {"#12G4", c(0, 0, 0, 0x12)},
        {"#", TKColor::clear()},
        {"", TKColor::clear()},
        {"#Red", TKColor::clear()},
        {"no digits", TKColor::clear()},
        {"#\u0661\u0662", TKColor::clear()}, // Arabic-Indic digits are no hex digits
        // Only the low 32 bits count; more than 64 bits read as all ones.
        {"#AABBCCDD11223344", c(0x11, 0x22, 0x33, 0x44)},
        {"#FFFFFFFFFFFFFFFFFF00", TKColor::white()},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text.toStdString());
        // This reader has no empty result: text without usable digits gives the same clear colour
        // as "#00000000".
        EXPECT_EQ(TKColorFromHexString(k.text), k.expected);
    }
}

TEST(TKColorForms, WritesHexFormIn8Bits)
{
    EXPECT_EQ(TKColorAsHexString(TKColor(1, 0, 0, 128 / 255.0)), "#FF000080");
    EXPECT_EQ(TKColorAsHexString(TKColor::clear()), "#00000000");
    // Components round to the nearest step: 0.5 * 255 = 127.5 becomes 0x80, 63.75 becomes 0x40 and
    // 0.51 becomes 0x01.
    EXPECT_EQ(TKColorAsHexString(TKColor(0.5, 0.25, 0.002, 1)), "#804001FF");
    // Out-of-range components are clamped before scaling, and NaN is written as 00.
    EXPECT_EQ(TKColorAsHexString(TKColor(2, -1, std::nan(""), 1)), "#FF0000FF");

    // The quantised colour is what the hex form gives back, and quantising twice changes nothing.
    const TKColor pastel = TKColor::fromHSB(0.33, 0.6, 0.9, 0.8);
    const TKColor quantised = TKColorQuantized(pastel);
    EXPECT_EQ(quantised, TKColorFromHexString(TKColorAsHexString(pastel)));
    EXPECT_EQ(TKColorQuantized(quantised), quantised);
    // Each component must be a whole number of 255ths; the tolerance only absorbs floating-point
    // error.
    for (double component : {quantised.red, quantised.green, quantised.blue, quantised.alpha}) {
        EXPECT_NEAR(component * 255.0, std::round(component * 255.0), 1e-9);
    }
    // Rounding moves a component by at most half a step, 0.5 / 255 or about 0.002.
    EXPECT_NEAR(quantised.alpha, 0.8, 0.5 / 255.0);
    // At hue 0.33 green is the largest component, so it equals the brightness of 0.9.
    EXPECT_NEAR(quantised.green, 0.9, 0.5 / 255.0);
}

} // namespace
