/*
 * Pins down how the value type and its ordered dictionary behave: which number kinds a value
 * answers to, what numbers read as, and when two values are equal. Tables of cases drive the first
 * two tests, and a trace of the row's name or text tells which row failed. The container tests
 * hold the same dictionary or list through several handles and change it between comparisons, so
 * their statements depend on their order. The last tests cover wrapped objects, which come back by
 * type, and the release of very deep nesting.
 */
#include "TKValue.h"
#include "TKStructure.h"
#include "TKTestPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The flags are not exclusive: they say which forms the number fits, not how the value was made.
// An integer 42 is expected to be a number, an integer, a double and a float at once, but not a
// boolean, which takes 0 or 1.
struct KindCase {
    const char* name;
    TKValue value;
    bool number, integer, boolean, isDouble, isFloat;
};

TEST(TKValue, KindTestsFollowNumberBridging)
{
    // A form counts when converting to it loses nothing. 0.1 changes when narrowed to float, so it
    // is a double but no float. 9007199254740993 needs 54 significant bits where a double has 53,
    // so it is an integer but no double. 1e300 is whole yet beyond int64, so it is no integer. NaN
    // and infinity exist in both floating forms and count as both, although NaN would fail a plain
    // round-trip comparison.
    const KindCase cases[] = {
        // name                 value                      num    int    bool   dbl    flt
        {"none", TKValue(), false, false, false, false, false},
        {"double 2.5", TKValue(2.5), true, false, false, true, true},
        {"double 3.0 whole", TKValue(3.0), true, true, false, true, true},
        {"double 1.0", TKValue(1.0), true, true, true, true, true},
        {"double 0.0", TKValue(0.0), true, true, true, true, true},
        {"double 0.1 not float-exact", TKValue(0.1), true, false, false, true, false},
        {"double 1e300 whole, beyond int64", TKValue(1e300), true, false, false, true, false},
        {"double NaN", TKValue(std::nan("")), true, false, false, true, true},
        {"double inf", TKValue(std::numeric_limits<double>::infinity()), true, false, false, true, true},
        {"float 0.5", TKValue(0.5f), true, false, false, true, true},
        {"float 7", TKValue(7.0f), true, true, false, true, true},
        {"integer 42", TKValue(42), true, true, false, true, true},
        {"integer 1", TKValue(1), true, true, true, true, true},
        {"integer 2^53+1 not double-exact", TKValue(int64_t(9007199254740993)), true, true, false, false, false},
        {"boolean true", TKValue(true), true, true, true, true, true},
        {"string", TKValue("1"), false, false, false, false, false},
        {"bytes", TKValue(QByteArray("ab")), false, false, false, false, false},
        {"color", TKValue(TKColor::white()), false, false, false, false, false},
        {"dictionary", TKValue(TKDictionary::make()), false, false, false, false, false},
        {"array", TKValue(TKMakeArray({1, 2})), false, false, false, false, false},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.isNumber(), c.number);
        EXPECT_EQ(c.value.isInteger(), c.integer);
        EXPECT_EQ(c.value.isBoolean(), c.boolean);
        EXPECT_EQ(c.value.isDouble(), c.isDouble);
        EXPECT_EQ(c.value.isFloat(), c.isFloat);
    }
}

TEST(TKValue, NumberReadings)
{
    // The text is both the expected numberText and the trace for the row.
    struct Case {
        TKValue value;
        double asDouble;
        int64_t asInt;
        bool asBool;
        const char* text;
    };
    // Integer readings cut toward zero, so -2.7 gives -2, and stop at the int64 limits where a
    // plain cast would be undefined, so 1e300 gives the maximum. NaN reads as integer 0 but as
    // true. The text is rounded: 0.1 + 0.2 is slightly above 0.3 as a double and still prints as
    // "0.3".
    const Case cases[] = {
        {TKValue(2.7), 2.7, 2, true, "2.7"},
        {TKValue(-2.7), -2.7, -2, true, "-2.7"},
        {TKValue(2.0), 2.0, 2, true, "2"},
        {TKValue(0.5f), 0.5, 0, true, "0.5"},
        {TKValue(true), 1.0, 1, true, "1"},
        {TKValue(false), 0.0, 0, false, "0"},
        {TKValue(-42), -42.0, -42, true, "-42"},
        {TKValue(1e300), 1e300, std::numeric_limits<int64_t>::max(), true, "1e+300"},
        {TKValue(-1e300), -1e300, std::numeric_limits<int64_t>::min(), true, "-1e+300"},
        {TKValue(std::nan("")), std::nan(""), 0, true, "nan"},
        {TKValue(0.1 + 0.2), 0.1 + 0.2, 0, true, "0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // NaN is unequal to itself, so the equality check in the other branch would fail for a
        // correct reading.
        if (std::isnan(c.asDouble))
            EXPECT_TRUE(std::isnan(c.value.toDouble()));
        else
            EXPECT_EQ(c.value.toDouble(), c.asDouble);
        EXPECT_EQ(c.value.toInt64(), c.asInt);
        EXPECT_EQ(c.value.toBool(), c.asBool);
        EXPECT_EQ(c.value.numberText(), QString::fromLatin1(c.text));
    }
}

TEST(TKValue, NonNumbersReadAsZero)
{
    // A string of digits is not parsed into a number: "12" reads as 0.0, not 12.
    EXPECT_EQ(TKValue("12").toDouble(), 0.0);
    EXPECT_EQ(TKValue().toInt64(), 0);
    EXPECT_TRUE(TKValue(TKColor::black()).numberText().isEmpty());
}

TEST(TKValue, EqualityComparesNumbersAcrossForms)
{
    EXPECT_EQ(TKValue(1), TKValue(1.0));
    EXPECT_EQ(TKValue(true), TKValue(1));
    EXPECT_EQ(TKValue(0.5f), TKValue(0.5));
    EXPECT_NE(TKValue(1), TKValue("1"));
    // As doubles both sides would round to 9007199254740992 and look equal, so two integers have
    // to be compared as integers.
    EXPECT_NE(TKValue(int64_t(9007199254740993)), TKValue(int64_t(9007199254740992)));
    EXPECT_EQ(TKValue(), TKValue());
    // No value and zero stay different, even though both read as 0 through toInt64.
    EXPECT_NE(TKValue(), TKValue(0));
}

TEST(TKValue, ContainersAreSharedAndCompareByContent)
{
    auto dict = TKDictionary::make({{"a", 1}, {"b", "x"}});
    TKValue v(dict);
    TKValue alias = v;
    // Inserted after v and alias were made: both must see a count of 3, since they point at this
    // dictionary and hold no copy of it.
    dict->insert("c", 3.5);
    EXPECT_EQ(alias.dictionary()->count(), 3);
    EXPECT_EQ(alias.dictionary().get(), dict.get());

    // Other insertion order, and 1.0 in place of 1: neither makes the dictionaries unequal.
    auto other = TKDictionary::make({{"b", "x"}, {"a", 1.0}, {"c", 3.5}});
    EXPECT_EQ(v, TKValue(other));

    TKValue copy = v.deepCopy();
    EXPECT_NE(copy.dictionary().get(), dict.get());
    EXPECT_EQ(copy, v);
    // The copy keeps 1 under "a" while the original moves to 2, which shows that the entries are
    // separate too.
    dict->insert("a", 2);
    EXPECT_NE(copy, v);

    // The write below goes to the inner list of the original. A copy that duplicated just the
    // outer list would share that inner one, change with it and still compare equal.
    TKValue arr(TKMakeArray({1, TKValue(TKMakeArray({"x"}))}));
    TKValue arrCopy = arr.deepCopy();
    EXPECT_EQ(arr, arrCopy);
    (*(*arr.array())[1].array())[0] = TKValue("y");
    EXPECT_NE(arr, arrCopy);
}

TEST(TKDictionary, KeepsInsertionOrderAndReplacesInPlace)
{
    TKDictionary d;
    // Neither sorted nor reverse sorted, so a container that ordered its keys would fail the
    // position checks below.
    const char* keys[] = {"z", "a", "m", "b", "y", "c", "x", "d", "w", "e", "v", "f"};
    int i = 0;
    for (const char* k : keys)
        d.insert(QString::fromLatin1(k), i++);
    // "m" already sits at position 2 with the value 2. The second insert changes the value to 100
    // and leaves position and count alone.
    d.insert("m", 100);
    ASSERT_EQ(d.count(), 12);
    EXPECT_EQ(d.keys().first(), "z");
    EXPECT_EQ(d.keys()[2], "m");
    EXPECT_EQ(d.value("m").toInt64(), 100);
    // Removing position 1 moves the later keys down by one: "m" goes from 2 to 1, and "f" must
    // still be found with its 11 after the shift.
    EXPECT_TRUE(d.remove("a"));
    EXPECT_FALSE(d.remove("a"));
    EXPECT_EQ(d.keys()[1], "m");
    EXPECT_EQ(d.value("f").toInt64(), 11);
    EXPECT_TRUE(d.value("missing").isNone());
    EXPECT_EQ(d.find("missing"), nullptr);
}

// Appending known-unique keys gives what inserting them gives, below and past the size at which
// lookups go through an index, and later inserts still find the appended keys.
TEST(TKDictionary, AppendedUniqueKeysMatchInsertedOnes)
{
    for (const int size : {0, 3, 8, 9, 40}) {
        TKDictionary inserted;
        TKDictionary appended;
        appended.reserve(size);
        for (int i = 0; i < size; ++i) {
            // Keys count down, so size 3 gives k3, k2, k1. For sizes above zero, k1 is the last
            // key appended.
            const QString key = QStringLiteral("k%1").arg(size - i);
            inserted.insert(key, i);
            appended.appendUnique(key, i);
        }
        SCOPED_TRACE(size);
        EXPECT_TRUE(appended.isEqual(inserted));
        EXPECT_EQ(appended.keys(), inserted.keys());
        for (int i = 0; i < size; ++i)
            EXPECT_EQ(appended.value(QStringLiteral("k%1").arg(size - i)).toInt64(), i);
        // Replaces the existing k1, except at size 0, where there is none and the insert adds it.
        // That is why the expected count is max(size, 1).
        appended.insert(QStringLiteral("k1"), -1);
        EXPECT_EQ(appended.count(), std::max(size, 1));
        EXPECT_EQ(appended.value(QStringLiteral("k1")).toInt64(), -1);
    }
}

} // namespace

namespace {

struct Opaque {
    int n = 0;
};
struct Other {};

TEST(TKValue, OpaqueObjectsComeBackOnlyAsTheirType)
{
    auto object = std::make_shared<Opaque>();
    object->n = 7;
    const TKValue value = TKValue::fromObject(object);
    EXPECT_TRUE(value.isObject());
    EXPECT_FALSE(value.isNumber());
    // Wrapping keeps the identity of the object: the very same pointer comes back, not a copy.
    ASSERT_EQ(value.object<Opaque>(), object);
    EXPECT_EQ(value.object<Other>(), nullptr);
    EXPECT_EQ(TKValue(3).object<Opaque>(), nullptr);
    EXPECT_EQ(value, TKValue::fromObject(object));
    EXPECT_NE(value, TKValue::fromObject(std::make_shared<Opaque>()));
    // A null pointer becomes a value of no kind rather than an object value holding null.
    EXPECT_TRUE(TKValue::fromObject(std::shared_ptr<Opaque>()).isNone());
}

// 300,000 levels of dictionaries, lists and structures in turn: releasing the value does not
// recurse once per level. A level that something else still holds stays whole.
TEST(TKValue, DeeplyNestedValuesAreReleasedWithoutRecursion)
{
    const TKDictionaryPtr kept = TKDictionary::make({{"leaf", 1}});
    TKValue nested(kept);
    // Level 0 is a dictionary around kept, level 1 a list around that, level 2 a structure around
    // the list, and so on. The last level, 299999, is a structure.
    for (int level = 0; level < 300000; ++level) {
        switch (level % 3) {
        case 0: nested = TKValue(TKDictionary::make({{"inner", nested}, {"n", level}})); break;
        case 1: nested = TKValue(TKMakeArray({level, nested})); break;
        default: {
            auto structure = std::make_shared<TKStructure>();
            structure->setStructure(nested.isDictionary() || nested.isArray() ? nested : TKValue(TKMakeArray({nested})));
            nested = TKValue(std::move(structure));
        }
        }
    }
    // Steps inward 1000 times from level 299999 and so holds level 298999, a list. The steps have
    // to mirror the way the levels were built: key "inner", list index 1, the structure's content.
    const TKValue sharedHalf = [&] {
        TKValue level = nested;
        for (int k = 0; k < 1000; ++k)
            level = level.isDictionary() ? level.dictionary()->value("inner")
                    : level.isArray()    ? level.array()->at(1)
                                         : level.structure()->structure();
        return level;
    }();
    // Frees the 1000 levels outside sharedHalf. The 299,000 from there inward go when sharedHalf
    // leaves scope, so the deep release happens at the end of the test. One nested destructor call
    // per level could exhaust the stack there.
    nested = TKValue();
    EXPECT_FALSE(sharedHalf.isNone()) << "a level held elsewhere stays";
    EXPECT_EQ(kept->value("leaf"), 1);
}

} // namespace
