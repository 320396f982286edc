/*
 * Checks the conversion between TKValue and JSON text in both directions. roundTrip writes a value
 * and reads the text back, which shows what survives and what the writer drops, while the last
 * test feeds text straight to the reader. Both directions report failure as an empty optional,
 * which is distinct from a null TKValue.
 */
#include "TKJSON.h"
#include "TKTestPrinters.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <limits>

namespace {

// A failed write and a failed read both come back as a null TKValue, so comparing with a non-null
// value catches either.
TKValue roundTrip(const TKValue& value)
{
    const std::optional<QByteArray> json = TKJSONDataFromValue(value);
    if (!json)
        return TKValue();
    return TKValueFromJSONData(*json).value_or(TKValue());
}

TEST(TKJSON, ValuesKeepTheirKindThroughText)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the count survives only if
    // integers never pass through floating point.
    const TKValue nested = TKDictionary::make({
        {"flag", true},
        {"count", int64_t{9007199254740993}},
        {"ratio", 0.25},
        {"name", QStringLiteral("Grüße \"quoted\"")},
        {"list", TKValue(TKMakeArray({false, int64_t{-3}, QStringLiteral("x")}))},
        {"inner", TKValue(TKDictionary::make({{"empty", TKValue(TKDictionary::make())}}))},
    });
    const TKValue back = roundTrip(nested);
    ASSERT_TRUE(back.isDictionary());
    EXPECT_EQ(back, nested);
    const TKDictionaryPtr dictionary = back.dictionary();
    EXPECT_TRUE(dictionary->value("flag").isBoolean());
    EXPECT_TRUE(dictionary->value("count").isInteger());
    EXPECT_EQ(dictionary->value("count").toInt64(), int64_t{9007199254740993});
    EXPECT_FALSE(dictionary->value("ratio").isInteger());
    EXPECT_TRUE(dictionary->value("list").array()->at(0).isBoolean());
}

TEST(TKJSON, ValuesWithoutJSONFormAreLeftOut)
{
    // The dropped list element leaves no null in its place: two elements become the one-element
    // list [2].
    const TKValue value = TKDictionary::make({
        {"data", QByteArray("\x00\x01", 2)},
        {"date", QDateTime::fromSecsSinceEpoch(0)},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"kept", int64_t{1}},
        {"list", TKValue(TKMakeArray({QByteArray("z"), int64_t{2}}))},
    });
    const TKValue expected = TKDictionary::make({{"kept", int64_t{1}}, {"list", TKValue(TKMakeArray({int64_t{2}}))}});
    EXPECT_EQ(roundTrip(value), expected);
    EXPECT_FALSE(TKJSONDataFromValue(TKValue(QByteArray("raw"))));
}

TEST(TKJSON, ReadingText)
{
    struct Case {
        const char* name;
        QByteArray text;
        std::optional<TKValue> expected;
    };
    // The two-fragment rows would parse if the reader merely wrapped its input in brackets: "1, 2"
    // would become [1, 2]. For "null" the expected optional holds a null value, while nullopt
    // means the text was refused.
    const Case cases[] = {
        {"fragment number", "3", TKValue(int64_t{3})},
        {"fragment string", "\"a\"", TKValue(QStringLiteral("a"))},
        {"null", "null", TKValue()},
        {"array", "[true, 1.5]", TKValue(TKMakeArray({true, 1.5}))},
        {"two fragments", "1, 2", std::nullopt},
        {"bracket break-out", "1],[2", std::nullopt},
        {"not JSON", "{\"a\":", std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid UTF-8", "\"\xC3\x28\"", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::optional<TKValue> read = TKValueFromJSONData(test.text);
        ASSERT_EQ(read.has_value(), test.expected.has_value());
        if (read) {
            EXPECT_EQ(*read, *test.expected);
        }
    }
}

} // namespace
