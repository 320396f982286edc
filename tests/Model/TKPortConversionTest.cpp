// The conversion of incoming values by each scalar port class: one table of
// (port class, preparation, incoming value) -> (result, stored value).

#include "TKTestPrinters.h"

#include "TKColorForms.h"
#include "TKCompositionConstants.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortData.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortString.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// The enumerator order matters: Matrix casts a PortClass to int to pick the expected kind from its
// kinds array, so a new class needs its entry at the same position there, as well as a case in
// name() and makePort().
enum class PortClass { Number, Index, Boolean, String, Data, Color };

// Gives the class part of the trace text in Matrix, so that a failing row reads like "Index:
// choice by name". The switch has no default, which lets a compiler warn about an enumerator left
// out.
const char* name(PortClass c)
{
    switch (c) {
    case PortClass::Number: return "Number";
    case PortClass::Index: return "Index";
    case PortClass::Boolean: return "Boolean";
    case PortClass::String: return "String";
    case PortClass::Data: return "Data";
    case PortClass::Color: return "Color";
    }
    // Reached only by a value that matches no enumerator, since each case returns.
    return "?";
}

// Makes a fresh port for one row, so that no value, bound or choice list leaks from one row into
// the next.
TKPortPtr makePort(PortClass c)
{
    // An empty weak pointer: these ports belong to no patch, and the conversion is tested without
    // one.
    const std::weak_ptr<TKPatch> noOwner;
    switch (c) {
    case PortClass::Number: return TKPortNumber::make(noOwner, "n");
    case PortClass::Index: return TKPortIndex::make(noOwner, "i");
    case PortClass::Boolean: return TKPortBoolean::make(noOwner, "b");
    case PortClass::String: return TKPortString::make(noOwner, "s");
    case PortClass::Data: return TKPortData::make(noOwner, "d");
    case PortClass::Color: return TKPortColor::make(noOwner, "c");
    }
    // A null port here would be dereferenced at once by Matrix, so a new enumerator must get its
    // case above.
    return nullptr;
}

using Prepare = std::function<void(TKPort&)>;

// Preparations.
Prepare set(TKValue v)
{
    // The seed goes through the port's own conversion: set("x") on a Data port leaves the bytes of
    // "x", and set(3) on an Index port leaves the integer 3. The value is captured by copy because
    // the closure is stored in the row and runs after set() has returned.
    return [v](TKPort& p) { p.setValue(v); };
}
// For Number rows only, because the cast below is unchecked and the row's port class must match
// it. An empty optional means no bound on that side.
Prepare numberBounds(std::optional<double> lo, std::optional<double> hi)
{
    return [=](TKPort& p) {
        auto& n = static_cast<TKPortNumber&>(p);
        // The minimum goes in first, so a maximum below it would be stored as the minimum, as
        // NumberBoundWrites shows. With -90 and 90 neither bound alters the other.
        n.setMin(lo);
        n.setMax(hi);
    };
}
// The counterpart for Index rows, with the same unchecked cast.
Prepare indexBounds(std::optional<int64_t> lo, std::optional<int64_t> hi)
{
    return [=](TKPort& p) {
        auto& n = static_cast<TKPortIndex&>(p);
        // With (2, 5) on a fresh port holding 0, the maximum 5 changes nothing and the minimum 2
        // then lifts the value to 2. That is why the row "bounds: below min" expects false: the
        // incoming 0 is clamped to 2, which the port already holds.
        n.setMax(hi);
        n.setMin(lo);
    };
}
// For Index rows only. The optional start value lets a row that ends at choice 0 still count as a
// change, since a fresh Index port already holds 0.
Prepare options(QStringList items, std::optional<int64_t> start = std::nullopt)
{
    return [=](TKPort& p) {
        auto& n = static_cast<TKPortIndex&>(p);
        n.setInputOptions(items);
        // The start is written after the choices are in place, so it must be a valid position
        // among them: 1 for two choices, 2 for three.
        if (start)
            n.setIndexValue(*start);
    };
}

// Returns the dictionary pointer, which the rows wrap in a TKValue themselves.
TKDictionaryPtr dict(std::initializer_list<TKDictionary::Entry> entries)
{
    return TKDictionary::make(entries);
}

constexpr TKColor red{1.0, 0.0, 0.0, 1.0};
// NaN compares unequal to itself, so rows that use it depend on the special case in sameStored().
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One row of the table. Rows are independent of each other, so their order has no effect on the
// outcome.
struct Case {
    const char* what;
    PortClass port;
    Prepare prepare; // may be empty
    // Handed to setValue() as it stands, so its kind is part of the test: 7, 7.0 and "7" take
    // different paths through the conversion.
    TKValue incoming;
    // Serves two checks: the return value of setValue() and the state of the outside-change flag
    // afterwards. False stands both for a refused value and for an accepted one that equals what
    // the port holds.
    bool result;
    // What getValue() must give afterwards. For a refused value this is the seed, or the class's
    // initial value when there is no preparation.
    TKValue stored;
};

// A default-constructed value, used for the rows where nothing comes in.
const TKValue none;
const TKValue someArray = TKValue(TKMakeArray({1, 2}));
const TKValue somePoint = TKValue(QPointF(1, 2));
// A fixed instant in UTC, so the row depends neither on the clock nor on the local time zone.
const TKValue someDate = TKValue(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
// The length is passed explicitly, so the array holds exactly the two bytes and is not measured by
// a terminator.
const TKValue someBytes = TKValue(QByteArray("\x01\x02", 2));

// Builds the table on each call. Refusal rows for Number, Index, Boolean and Data start from a
// value other than the initial one, so a conversion that wrongly fell back to 0, false or empty
// would show up in the stored value. The refusal rows for Color need no seed: a fresh Color port
// is white, whereas a fallback to black or clear would differ from it.
std::vector<Case> cases()
{
    using P = PortClass;
    // Some rows turn on rounding. "16777217" is 2^24 + 1, which a 32-bit float cannot hold, so the
    // Index port gets 16777216. 0.99999999 is nearer to 1.0 than to the next lower float, so the
    // Boolean port sees 1.0 and stores true. With an empty choice list the upper bound is 0 - 1 =
    // -1 and takes precedence over the lower bound 0, so 0 becomes -1. A String port reports a
    // change for bytes even though it was empty before and stays empty.
    return {
        // ---- Number: numbers as doubles, colour brightness, leading number of text.
        {"double", P::Number, {}, 2.5, true, 2.5},
        {"float widened", P::Number, {}, 1.5f, true, 1.5},
        {"integer", P::Number, {}, 7, true, 7.0},
        {"boolean", P::Number, {}, true, true, 1.0},
        {"text leading number", P::Number, {}, "  3.5 apples", true, 3.5},
        {"text without number", P::Number, set(4.0), "apples", true, 0.0},
        {"text without number, already 0", P::Number, {}, "apples", false, 0.0},
        {"colour brightness", P::Number, {}, TKColor(0.2, 0.7, 0.4, 1.0), true, 0.7},
        {"same value", P::Number, set(2.0), 2, false, 2.0},
        {"dictionary refused", P::Number, set(1.0), TKValue(dict({{"a", 1}})), false, 1.0},
        {"bytes refused", P::Number, set(1.0), someBytes, false, 1.0},
        {"none refused", P::Number, set(1.0), none, false, 1.0},
        {"array refused", P::Number, set(1.0), someArray, false, 1.0},
        {"point refused", P::Number, set(1.0), somePoint, false, 1.0},
        {"below minimum", P::Number, numberBounds(-90.0, 90.0), -120.0, true, -90.0},
        {"above maximum", P::Number, numberBounds(-90.0, 90.0), 200, true, 90.0},
        {"infinity", P::Number, {}, kInf, true, kInf},
        {"NaN", P::Number, {}, kNaN, true, kNaN},
        {"NaN again", P::Number, set(kNaN), kNaN, false, kNaN},
        {"NaN past the bounds", P::Number, numberBounds(-90.0, 90.0), kNaN, true, kNaN},

        // ---- Index: numbers truncated, choices by name, text as 32-bit float, then clamped.
        {"double truncated", P::Index, {}, 2.7, true, 2},
        {"negative double", P::Index, set(3), -2.7, true, 0},
        {"float truncated", P::Index, {}, 3.9f, true, 3},
        {"integer", P::Index, {}, 7, true, 7},
        {"negative integer", P::Index, set(3), -4, true, 0},
        {"negative integer, already 0", P::Index, {}, -4, false, 0},
        {"boolean", P::Index, {}, true, true, 1},
        {"text number", P::Index, {}, "4.9", true, 4},
        {"text without number", P::Index, set(2), "x", true, 0},
        {"text beyond 24 bits loses low digits", P::Index, {}, "16777217", true, 16777216},
        {"huge double saturates", P::Index, {}, 1e300, true, std::numeric_limits<int64_t>::max()},
        {"NaN gives 0", P::Index, set(2), kNaN, true, 0},
        {"colour refused", P::Index, set(2), red, false, 2},
        {"dictionary refused", P::Index, set(2), TKValue(dict({})), false, 2},
        {"bytes refused", P::Index, set(2), someBytes, false, 2},
        {"none refused", P::Index, set(2), none, false, 2},
        {"bounds: above max", P::Index, indexBounds(2, 5), 9, true, 5},
        {"bounds: below min", P::Index, indexBounds(2, 5), 0, false, 2},
        {"choice by name", P::Index, options({"Off", "On"}), "On", true, 1},
        {"choice names are case-sensitive", P::Index, options({"Off", "On"}, 1), "on", true, 0},
        {"text number clamped to last choice", P::Index, options({"Off", "On"}), "3", true, 1},
        {"integer clamped to last choice", P::Index, options({"Off", "On"}), 9, true, 1},
        {"choice before number", P::Index, options({"2", "0", "1"}, 2), "2", true, 0},
        {"empty choice list: upper bound -1 wins", P::Index, options({}), 0, true, -1},

        // ---- Boolean: booleans, numbers >= 1 in 32 bits, text reading, any colour.
        {"boolean", P::Boolean, {}, true, true, true},
        {"0.99", P::Boolean, set(true), 0.99, true, false},
        {"0.99999999 reads 1.0 in 32 bits", P::Boolean, {}, 0.99999999, true, true},
        {"2.0", P::Boolean, {}, 2.0, true, true},
        {"-1", P::Boolean, set(true), -1, true, false},
        {"integer 2", P::Boolean, {}, 2, true, true},
        {"0.5 float", P::Boolean, {}, 0.5f, false, false},
        {"NaN", P::Boolean, set(true), kNaN, true, false},
        {"text yes", P::Boolean, {}, "yes", true, true},
        {"text no", P::Boolean, set(true), "no", true, false},
        {"text sign and zeros", P::Boolean, {}, " +001", true, true},
        {"any colour", P::Boolean, {}, TKColor::clear(), true, true},
        {"dictionary refused", P::Boolean, set(true), TKValue(dict({})), false, true},
        {"bytes refused", P::Boolean, set(true), someBytes, false, true},
        {"none refused", P::Boolean, set(true), none, false, true},

        // ---- String: texts, "1"/"0", digits, standard text, colour form; else empty and changed.
        {"text", P::String, {}, "abc", true, "abc"},
        {"same text", P::String, set("abc"), "abc", false, "abc"},
        {"empty text when empty", P::String, {}, "", false, ""},
        {"true", P::String, {}, true, true, "1"},
        {"false", P::String, {}, false, true, "0"},
        {"double 1.0 as boolean", P::String, {}, 1.0, true, "1"},
        {"integer", P::String, {}, 42, true, "42"},
        {"negative integer", P::String, {}, -7, true, "-7"},
        {"whole double", P::String, {}, 3.0, true, "3"},
        {"double", P::String, {}, 2.5, true, "2.5"},
        {"float", P::String, {}, 0.5f, true, "0.5"},
        {"colour", P::String, {}, red, true, "R=1.000 G=0.000 B=0.000 A=1.000"},
        {"dictionary empties", P::String, set("x"), TKValue(dict({{"a", 1}})), true, ""},
        {"bytes empty, counted as a change", P::String, {}, someBytes, true, ""},
        {"none empties", P::String, set("x"), none, true, ""},
        {"array empties", P::String, {}, someArray, true, ""},
        {"date empties", P::String, {}, someDate, true, ""},

        // ---- Data: bytes, UTF-8 of text; every accepted value is a change.
        {"text as UTF-8", P::Data, {}, "abc", true, QByteArray("abc")},
        {"same text again", P::Data, set("abc"), "abc", true, QByteArray("abc")},
        {"bytes", P::Data, {}, someBytes, true, someBytes},
        {"number refused", P::Data, set("x"), 1, false, QByteArray("x")},
        {"colour refused", P::Data, set("x"), red, false, QByteArray("x")},
        {"none refused", P::Data, set("x"), none, false, QByteArray("x")},

        // ---- Color: colours, dictionary and string forms, booleans, integers, grey levels.
        {"colour", P::Color, {}, red, true, red},
        {"same colour", P::Color, set(red), red, false, red},
        {"NaN components held as 0", P::Color, {}, TKColor(kNaN, 0.5, kNaN, kNaN), true, TKColor(0, 0.5, 0, 0)},
        {"NaN components again", P::Color, set(TKColor(0, 0.5, 0, 0)), TKColor(kNaN, 0.5, kNaN, kNaN), false, TKColor(0, 0.5, 0, 0)},
        {"dictionary form", P::Color, {}, TKValue(dict({{"red", 1}, {"green", 0.5}, {"blue", 0}, {"alpha", 1}})), true, TKColor(1, 0.5, 0, 1)},
        {"empty dictionary", P::Color, {}, TKValue(dict({})), true, TKColor(0, 0, 0, 0)},
        {"string form", P::Color, {}, "R=1 G=0 B=0 A=1", true, red},
        {"true", P::Color, set(red), true, true, TKColor::white()},
        {"false", P::Color, {}, false, true, TKColor::black()},
        {"integer 0", P::Color, {}, 0, true, TKColor::black()},
        {"integer 5", P::Color, set(red), 5, true, TKColor::white()},
        {"whole double as integer", P::Color, {}, -3.0, true, TKColor::black()},
        {"double grey", P::Color, {}, 0.5, true, TKColor(0.5, 0.5, 0.5, 1)},
        {"float grey", P::Color, {}, 0.25f, true, TKColor(0.25, 0.25, 0.25, 1)},
        {"grey level clamped", P::Color, {}, -0.5, true, TKColor::black()},
        {"bytes refused", P::Color, {}, someBytes, false, TKColor::white()},
        {"none refused", P::Color, {}, none, false, TKColor::white()},
        {"array refused", P::Color, {}, someArray, false, TKColor::white()},
    };
}

// Compares strictly enough that a value of a foreign kind fails instead of being converted for the
// comparison: a stored text "1" does not match an expected number 1.
bool sameStored(const TKValue& actual, const TKValue& expected)
{
    if (expected.kind() == TKValue::Kind::Double && std::isnan(expected.toDouble()))
        return actual.isNumber() && std::isnan(actual.toDouble());
    // The conditional applies to the whole "or" expression: isEqual() decides when the kinds agree
    // or both sides are numbers, and other pairs are unequal. Letting mixed number kinds through
    // is harmless here because Matrix checks the exact kind separately.
    return actual.kind() == expected.kind() || (actual.isNumber() && expected.isNumber())
               ? actual.isEqual(expected)
               : false;
}

} // namespace

// Runs each row on its own port in a fixed sequence: prepare, clear the flag, set the incoming
// value, then check the result, the flag, the stored value and its kind. The checks are EXPECT, so
// one failing row does not hide the ones after it.
TEST(TKPortConversion, Matrix)
{
    // The loop keeps the returned vector alive until it ends, so the reference to the row stays
    // valid.
    for (const Case& c : cases()) {
        // Several rows share a description such as "boolean", so the class name is needed to tell
        // them apart in a failure message. The trace lasts for one pass of the loop.
        SCOPED_TRACE(std::string(name(c.port)) + ": " + c.what);
        const TKPortPtr port = makePort(c.port);
        // Calling an empty std::function throws, so rows written with {} must skip this step.
        if (c.prepare)
            c.prepare(*port);
        // The preparation may itself have changed the value and raised the flag. Clearing it here
        // makes the later check speak for the incoming value alone.
        port->setValueChangedFromOutsideRenderCycle(false);
        const bool changed = port->setValue(c.incoming);
        // For the row "same value", a Number port holding 2.0 receives the integer 2, converts it
        // to 2.0, finds nothing new and must return false.
        EXPECT_EQ(changed, c.result);
        // Every change is recorded as made outside evaluation; a refusal records nothing.
        EXPECT_EQ(port->valueChangedFromOutsideRenderCycle(), c.result);
        // The message prints the value actually stored, since the boolean result of sameStored()
        // would not reveal it.
        EXPECT_TRUE(sameStored(port->getValue(), c.stored)) << port->getValue().debugDescription().toStdString();
        // getValue() hands out the port's own kind.
        const TKValue::Kind kinds[] = {TKValue::Kind::Double, TKValue::Kind::Integer, TKValue::Kind::Boolean,
                                       TKValue::Kind::String, TKValue::Kind::Bytes, TKValue::Kind::Color};
        // The array is indexed by the enumerator: Number is 0 and expects Double, Index is 1 and
        // expects Integer, up to Color at 5. This catches a port that stores the right number
        // under the wrong kind, which sameStored() lets pass.
        EXPECT_EQ(port->getValue().kind(), kinds[static_cast<int>(c.port)]);
    }
}

// Follows one port through a series of writes, where Matrix makes a single write per port. A plain
// != comparison would report a change on each write of NaN.
TEST(TKPortConversion, NaNAgainIsNoChange)
{
    auto port = TKPortNumber::make({}, "n");
    EXPECT_TRUE(port->setValue(kNaN));
    EXPECT_FALSE(port->setValue(kNaN));
    // Asks for a NaN with a payload of its own and writes it through the typed setter, so neither
    // the bit pattern nor the route may make it count as new.
    EXPECT_FALSE(port->setDoubleValue(std::nan("1")));
    // NaN has no integer value, and converting it with a plain cast would be undefined, so the
    // port reads it as 0.
    EXPECT_EQ(port->getIntValue(), 0);
    // Leaving NaN for an ordinary number is a change again; the port is not stuck on it.
    EXPECT_TRUE(port->setValue(1.0));
}

// Checks how a stored double is read back as a 64-bit integer when it has a fraction or does not
// fit.
TEST(TKPortConversion, NumberIntegerReading)
{
    struct Row {
        double number;
        int64_t expected;
    };
    // Fractions are cut toward zero, so -2.9 gives -2 and not -3. Finite values out of range go to
    // the limit on their own side, while both infinities are expected to give the largest integer.
    const Row rows[] = {
        {2.9, 2},
        {-2.9, -2},
        {kNaN, 0},
        {kInf, std::numeric_limits<int64_t>::max()},
        {-kInf, std::numeric_limits<int64_t>::max()},
        {1e300, std::numeric_limits<int64_t>::max()},
        {-1e300, std::numeric_limits<int64_t>::min()},
    };
    for (const Row& row : rows) {
        auto port = TKPortNumber::make({}, "n");
        // Written with the typed setter on a port without bounds, so the number arrives unclamped
        // and only the reading is under test.
        port->setDoubleValue(row.number);
        EXPECT_EQ(port->getIntValue(), row.expected) << row.number;
    }
}

// Each bound is limited by the one already set, so the order of the two writes decides which one
// gives way, and the minimum does not end up above the maximum.
TEST(TKPortConversion, NumberBoundWrites)
{
    auto port = TKPortNumber::make({}, "n");
    port->setMax(3.0);
    port->setMin(5.0); // above the maximum: stored as the maximum
    EXPECT_EQ(port->min(), 3.0);
    // Both bounds are removed before the second half. With the old maximum of 3 still in place,
    // the minimum 4 would be stored as 3 and the last check would test something else.
    port->setMin(std::nullopt);
    port->setMax(std::nullopt);
    port->setMin(4.0);
    port->setMax(1.0); // below the minimum: stored as the minimum
    // The minimum 4 was there first, so the later maximum of 1 is raised to 4.
    EXPECT_EQ(port->max(), 4.0);

    // A new bound clamps the current value at once and records the change.
    auto held = TKPortNumber::make({}, "n");
    held->setValue(5.0);
    // Writing 5.0 records a change of its own, so the flag is cleared to make sure that the next
    // one comes from setMax().
    held->setValueChangedFromOutsideRenderCycle(false);
    held->setMax(3.0);
    EXPECT_EQ(held->getDoubleValue(), 3.0);
    EXPECT_TRUE(held->valueChangedFromOutsideRenderCycle());
}

// Feeds the attributes through setUp(), where the kinds of the entries matter as well as their
// values.
TEST(TKPortConversion, NumberSetUpReadsDoubleBounds)
{
    auto port = TKPortNumber::make({}, "n");
    port->setUp(TKDictionary::make({{TKCompositionConstants::TKPortAttributeDefaultValueKey, 200},
                                    {TKCompositionConstants::TKPortAttributeMinimumValueKey, -90},
                                    {TKCompositionConstants::TKPortAttributeMaximumValueKey, 90.0},
                                    {TKCompositionConstants::TKPortAttributeDisplayNameKey, "Latitude"}}));
    // The minimum was given as the integer -90, which is accepted for a double bound.
    EXPECT_EQ(port->min(), -90.0);
    EXPECT_EQ(port->max(), 90.0);
    // The default of 200 lies above the maximum of 90, so the port ends at 90 once default and
    // bounds have been applied.
    EXPECT_EQ(port->getDoubleValue(), 90.0);
    EXPECT_EQ(port->displayName(), "Latitude");

    // A bound of the wrong kind is ignored; the others still apply.
    auto other = TKPortNumber::make({}, "n");
    other->setUp(TKDictionary::make({{TKCompositionConstants::TKPortAttributeMinimumValueKey, "1"},
                                     {TKCompositionConstants::TKPortAttributeMaximumValueKey, 2.0}}));
    // The text "1" is not parsed as a bound, although the same port class would read a number from
    // text that arrives as a value.
    EXPECT_EQ(other->min(), std::nullopt);
    EXPECT_EQ(other->max(), 2.0);
    other->setUp(nullptr); // nothing happens
}

// The final value depends on which keys are present, because setUp() applies them in a fixed
// sequence and only some of them clamp the value again.
TEST(TKPortConversion, IndexSetUpOrder)
{
    // Three choices, so the valid positions are 0 to 2 and the default of 5 used below lies
    // outside them.
    const auto menu = TKValue(TKMakeArray({"a", "b", "c"}));
    // Choices come after the default and do not apply the value again.
    auto port = TKPortIndex::make({}, "i");
    port->setUp(TKDictionary::make({{TKCompositionConstants::TKPortAttributeDefaultValueKey, 5},
                                    {TKCompositionConstants::TKPortAttributeMenuItemsKey, menu}}));
    // The default stays at 5, beyond the last choice, because nothing after the choices writes the
    // value again.
    EXPECT_EQ(port->getIntValue(), 5);
    // A maximum key applies the value again, against the choices.
    auto bounded = TKPortIndex::make({}, "i");
    bounded->setUp(TKDictionary::make({{TKCompositionConstants::TKPortAttributeDefaultValueKey, 5},
                                       {TKCompositionConstants::TKPortAttributeMenuItemsKey, menu},
                                       {TKCompositionConstants::TKPortAttributeMaximumValueKey, 10}}));
    // The maximum of 10 would allow 5, but the value is now also held against the three choices,
    // whose last position is 2.
    EXPECT_EQ(bounded->getIntValue(), 2);
    // A list holding anything but texts is ignored.
    auto mixed = TKPortIndex::make({}, "i");
    mixed->setUp(TKDictionary::make({{TKCompositionConstants::TKPortAttributeMenuItemsKey, TKValue(TKMakeArray({"a", 1}))}}));
    // One number among the texts discards the whole list; "a" is not kept on its own.
    EXPECT_EQ(mixed->inputOptions(), std::nullopt);
    // Bounds: a negative minimum is raised to 0; no maximum.
    auto plain = TKPortIndex::make({}, "i");
    plain->setUp(TKDictionary::make({{TKCompositionConstants::TKPortAttributeMinimumValueKey, -3}}));
    EXPECT_EQ(plain->min(), 0);
    EXPECT_EQ(plain->max(), std::nullopt);
}

// Checks the dictionary that describes a port, first for an Index port with choices and then for a
// Number port without bounds.
TEST(TKPortConversion, PortInformation)
{
    auto index = TKPortIndex::make({}, "Mode");
    index->setInputOptions(QStringList{"a", "b", "c"});
    const TKDictionaryPtr info = index->getPortInformation();
    EXPECT_EQ(info->value(TKCompositionConstants::TKPortMinValue), TKValue(0));
    // No maximum was set, so it follows from the choices: 3 - 1 = 2.
    EXPECT_EQ(info->value(TKCompositionConstants::TKPortMaxValue), TKValue(2));
    EXPECT_EQ(info->value(TKCompositionConstants::TKPortInputOptions), TKValue(TKMakeArray({"a", "b", "c"})));
    EXPECT_EQ(info->value(TKCompositionConstants::TKPortType), TKValue(TKCompositionConstants::TKPortTypeIndex));
    // No display name was set on this port, so its key "Mode" is reported in that place.
    EXPECT_EQ(info->value(TKCompositionConstants::TKPortAttributeDisplayNameKey), TKValue("Mode"));

    auto number = TKPortNumber::make({}, "Radius");
    number->setDisplayName("Größe");
    const TKDictionaryPtr numberInfo = number->getPortInformation();
    // A missing bound leaves its key out of the dictionary, so readers have to test for the key
    // before using the value.
    EXPECT_FALSE(numberInfo->contains(TKCompositionConstants::TKPortMinValue));
    EXPECT_FALSE(numberInfo->contains(TKCompositionConstants::TKPortMaxValue));
    EXPECT_EQ(numberInfo->value(TKCompositionConstants::TKPortValue), TKValue(0.0));
    // The display name set explicitly replaces the key "Radius", and its non-ASCII letters must
    // come through unchanged.
    EXPECT_EQ(numberInfo->value(TKCompositionConstants::TKPortAttributeDisplayNameKey), TKValue("Größe"));
}

// Ties each class record to the ports it creates. The identifiers are the strings that attribute
// tables use to name a port type, so changing one breaks the tables that hold it.
TEST(TKPortConversion, ClassIdentity)
{
    struct Row {
        const TKPortClass& record;
        const char* identifier;
        const char* name;
    };
    const Row rows[] = {
        {TKPortNumber::staticPortClass(), "teskComposer.portType.number", "Number"},
        {TKPortIndex::staticPortClass(), "teskComposer.portType.index", "Index"},
        {TKPortBoolean::staticPortClass(), "teskComposer.portType.boolean", "Boolean"},
        {TKPortString::staticPortClass(), "teskComposer.portType.string", "String"},
        {TKPortData::staticPortClass(), "teskComposer.portType.data", "Data"},
        {TKPortColor::staticPortClass(), "teskComposer.portType.color", "Color"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.record.portTypeIdentifier, row.identifier);
        EXPECT_EQ(row.record.localizedName, row.name);
        // Creates the port through the record instead of the class's own make(). The id and the
        // direction are given explicitly to show that both reach the new port.
        const TKPortPtr port = row.record.create({}, "k", QStringLiteral("ID"), TKPortDirection::output);
        // The port must report the same identifier as the record that made it.
        EXPECT_EQ(port->portType(), row.identifier);
        EXPECT_EQ(port->id(), "ID");
        EXPECT_EQ(port->direction(), TKPortDirection::output);
    }
    // The base class has a record too, but an empty identifier, since it is not a port type of its
    // own.
    EXPECT_EQ(TKPort::staticPortClass().portTypeIdentifier, "");
}
