#include "TKTypedStreamTestWriter.h"

#include "TKTestPrinters.h"
#include "TKSanitizers.h"
#include "TKTypedStream.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string_view>

namespace {

enum class ByteOrder { Little, Big };

void PrintTo(ByteOrder order, std::ostream* out)
{
    *out << (order == ByteOrder::Big ? "big-endian" : "little-endian");
}

// Bytes written as in docs/typedstream.md: hexadecimal pairs and 'text' for the text's bytes. A
// run of 4, 8 or 16 hexadecimal digits is one multi-byte integer or real, written little-endian:
// its bytes are reversed for a big-endian archive.
QByteArray bytes(std::string_view notation, ByteOrder order = ByteOrder::Little)
{
    QByteArray out;
    for (size_t i = 0; i < notation.size();) {
        const char c = notation[i];
        if (c == ' ' || c == '\n') {
            ++i;
        } else if (c == '\'') {
            const size_t end = notation.find('\'', i + 1);
            if (end == std::string_view::npos) {
                ADD_FAILURE() << "Unterminated text in byte notation";
                return out;
            }
            out.append(notation.data() + i + 1, qsizetype(end - i - 1));
            i = end + 1;
        } else {
            size_t end = i;
            while (end < notation.size() && std::isxdigit(static_cast<unsigned char>(notation[end])))
                ++end;
            const size_t digits = end - i;
            if (digits != 2 && digits != 4 && digits != 8 && digits != 16) {
                ADD_FAILURE() << "Bad byte in byte notation at " << i;
                return out;
            }
            const QByteArray run = QByteArray::fromHex(QByteArray(notation.data() + i, qsizetype(digits)));
            if (order == ByteOrder::Big)
                std::copy(run.crbegin(), run.crend(), std::back_inserter(out));
            else
                out += run;
            i = end;
        }
    }
    return out;
}

// Version 4, the signature of the byte order, system version 1000.
QByteArray header(ByteOrder order)
{
    return bytes(order == ByteOrder::Big ? "04 0b 'typedstream' 81 e803" : "04 0b 'streamtyped' 81 e803", order);
}

const QByteArray kHeader = header(ByteOrder::Little);

TKValue decodeOrFail(const QByteArray& data)
{
    QString error;
    const std::optional<TKValue> value = TKTypedStream::decode(data, &error);
    EXPECT_TRUE(value.has_value()) << qPrintable(error);
    EXPECT_TRUE(error.isEmpty());
    return value.value_or(TKValue());
}

QString decodeError(const QByteArray& data)
{
    QString error;
    const std::optional<TKValue> value = TKTypedStream::decode(data, &error);
    EXPECT_FALSE(value.has_value()) << "decoded " << qPrintable(value->debugDescription());
    EXPECT_FALSE(error.isEmpty());
    return error;
}

// Equal values of the same kinds all the way down (a Boolean is not an integer 1, a float not a
// double).
::testing::AssertionResult sameValue(const TKValue& actual, const TKValue& expected)
{
    if (actual.kind() != expected.kind())
        return ::testing::AssertionFailure() << qPrintable(actual.debugDescription()) << " is not of the kind of "
                                             << qPrintable(expected.debugDescription());
    if (actual.isArray()) {
        const TKArray& a = *actual.array();
        const TKArray& e = *expected.array();
        if (a.size() != e.size())
            return ::testing::AssertionFailure() << "array of " << a.size() << " instead of " << e.size();
        for (size_t i = 0; i < a.size(); ++i) {
            if (auto result = sameValue(a[i], e[i]); !result)
                return result << " at [" << i << "]";
        }
        return ::testing::AssertionSuccess();
    }
    if (actual.isDictionary()) {
        const TKDictionary& a = *actual.dictionary();
        const TKDictionary& e = *expected.dictionary();
        if (a.keys() != e.keys())
            return ::testing::AssertionFailure() << "keys " << qPrintable(a.keys().join(',')) << " instead of "
                                                 << qPrintable(e.keys().join(','));
        for (const auto& [key, item] : e.entries()) {
            if (auto result = sameValue(a.value(key), item); !result)
                return result << " under \"" << qPrintable(key) << '"';
        }
        return ::testing::AssertionSuccess();
    }
    if (!actual.isEqual(expected))
        return ::testing::AssertionFailure() << qPrintable(actual.debugDescription()) << " instead of "
                                             << qPrintable(expected.debugDescription());
    return ::testing::AssertionSuccess();
}

// A case's name as a test name.
std::string testName(std::string name)
{
    for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

struct Fixture {
    const char* name;
    std::string_view body; // the notation of what follows the header
    TKValue expected;

    QByteArray data(ByteOrder order) const { return header(order) + bytes(body, order); }
};

// Assembled by hand after docs/typedstream.md. Comments number the shared strings (s) and the
// classes, objects and C strings (o) as the decoder's tables do.
const std::vector<Fixture>& fixtures()
{
    static const std::vector<Fixture> all = {
        {"patch user info",
         "84 01 '@'"                                                   // s0 "@"
         "84 84 84 13 'NSMutableDictionary' 00"                        // o0 root, o1 class (s1)
         "   84 84 0c 'NSDictionary' 00 84 84 08 'NSObject' 00 85"      // o2 (s2), o3 (s3)
         " 84 01 'i' 05"                                               // s4 "i", 5 entries
         " 92 84 84 84 08 'NSString' 01 95 84 01 '+' 08 'position' 86" // o4, o5 NSString (s5), s6 "+"
         " 92 84 84 84 07 'NSValue' 00 95"                             // o6 point, o7 NSValue (s7)
         "   84 01 '*' 84 84 0c '{CGPoint=dd}'"                        // s8 "*", o8 the C string (s9)
         "   9b 83 0000000000205e40 d8 86"                             // type s9: 120.5, -40
         " 92 84 97 98 04 'name' 86"                                   // o9
         " 92 84 97 98 08 'Blur ' e2 9c 93 86"                         // o10 "Blur ✓"
         " 92 84 97 98 0a 'isExpanded' 86"                             // o11
         " 92 84 84 84 08 'NSNumber' 00 99"                            // o12, o13 NSNumber (s10)
         "   9a 84 84 01 'c' 9d 01 86"                                 // o14 the C string "c" (s11); true
         " 92 84 97 98 08 'noteList' 86"                               // o15
         " 92 84 84 84 07 'NSArray' 00 95 96 01"                       // o16, o17 NSArray (s12); 1 note
         "   92 84 94 96 03"                                           // o18 NSDictionary, 3 entries
         "     92 84 97 98 06 'bounds' 86"                             // o19
         "     92 84 99 9a 84 84 20 '{CGRect={CGPoint=dd}{CGSize=dd}}'" // o20 NSValue, o21 (s13)
         "       9f 0a 14 81 c800 64 86"                               // 10, 20, 200, 100
         "     92 84 97 98 05 'color' 86"                              // o22
         "     92 84 84 84 07 'NSColor' 00 95 9d 01"                   // o23, o24 NSColor (s14); RGB
         "       84 04 'ffff' 01 83 0000003f 83 0000803e 01 86"        // s15: 1, 0.5, 0.25, 1
         "     92 84 97 98 06 'string' 86"                             // o25
         "     92 84 97 98 05 'Hello' 86"                              // o26
         "   86"                                                       // end o18
         " 86"                                                         // end o16
         " 92 84 97 98 11 'portLocalizations' 86"                      // o27
         " 92 84 94 96 00 86"                                          // o28 empty NSDictionary
         " 86",                                                        // end o0
         TKDictionary::make({
             {"position", QPointF(120.5, -40)},
             {"name", QStringLiteral("Blur ✓")},
             {"isExpanded", true},
             {"noteList", TKMakeArray({TKDictionary::make({
                              {"bounds", QRectF(10, 20, 200, 100)},
                              {"color", TKColor(1, 0.5, 0.25, 1)},
                              {"string", "Hello"},
                          })})},
             {"portLocalizations", TKDictionary::make()},
         })},

        // A macro's editor state: the second point's C string is a reference to the first's.
        {"macro user info with two points",
         "84 01 '@'"                                                   // s0 "@"
         "84 84 84 13 'NSMutableDictionary' 00"                        // o0 root, o1 class (s1)
         "   84 84 0c 'NSDictionary' 00 84 84 08 'NSObject' 00 85"      // o2 (s2), o3 (s3)
         " 84 01 'i' 04"                                               // s4 "i", 4 entries
         " 92 84 84 84 08 'NSString' 01 95 84 01 '+' 0a 'zoomFactor' 86" // o4, o5 NSString (s5), s6 "+"
         " 92 84 84 84 08 'NSNumber' 00 84 84 07 'NSValue' 00 95"      // o6, o7 NSNumber (s7), o8 NSValue (s8)
         "   84 01 '*' 84 84 01 'd' 9c 83 000000000000f43f 86"         // s9 "*", o9 "d" (s10): 1.25
         " 92 84 97 98 09 'scrolling' 86"                              // o10
         " 92 84 9a 9b 84 84 0c '{CGPoint=dd}'"                        // o11 NSValue, o12 the C string (s11)
         "   9d 81 2cff 0a 86"                                         // type s11: -212, 10
         " 92 84 97 98 08 'position' 86"                               // o13
         " 92 84 9a 9b 9e 9d 81 4001 81 a0fe 86"                       // o14 NSValue, C string o12: 320, -352
         " 92 84 97 98 04 'name' 86"                                   // o15
         " 92 84 97 98 05 'Macro' 86"                                  // o16
         " 86",                                                        // end o0
         TKDictionary::make({
             {"zoomFactor", 1.25},
             {"scrolling", QPointF(-212, 10)},
             {"position", QPointF(320, -352)},
             {"name", "Macro"},
         })},

        // A number's C string takes a number among the objects: "b" after it is o9, not o8.
        {"a string after a number referred to",
         "84 01 '@' 84 84 84 07 'NSArray' 00 84 84 08 'NSObject' 00 85" // o0, o1 (s1), o2 (s2)
         " 84 01 'i' 05"                                              // s3 "i", 5 elements
         " 92 84 84 84 08 'NSString' 01 94 84 01 '+' 01 'a' 86"       // o3, o4 NSString (s4), s5 "+"
         " 92 84 84 84 08 'NSNumber' 00 84 84 07 'NSValue' 00 94"     // o5, o6 (s6), o7 (s7)
         "   84 01 '*' 84 95 95 07 86"                                // s8 "*", o8 "i" (s3): 7
         " 92 84 96 97 01 'b' 86"                                     // o9
         " 92 84 96 97 01 'c' 86"                                     // o10
         " 92 9b"                                                     // o9 again
         " 86",
         TKMakeArray({"a", 7, "b", "c", "b"})},

        {"grey colour as root",
         "84 01 '@' 84 84 84 07 'NSColor' 00 84 84 08 'NSObject' 00 85"
         " 84 01 'c' 03 84 02 'ff' 83 0000003f 01 86",
         TKColor::grey(0.5)},

        {"device RGB colour as root",
         "84 01 '@' 84 84 84 07 'NSColor' 00 84 84 08 'NSObject' 00 85"
         " 84 01 'c' 02 84 04 'ffff' 00 83 0000403f 01 83 0000003f 86",
         TKColor(0, 0.75, 1, 0.5)},

        {"nested arrays and dictionaries",
         "84 01 '@'"
         " 84 84 84 0e 'NSMutableArray' 00 84 84 07 'NSArray' 00" // o0, o1 (s1), o2 (s2)
         "   84 84 08 'NSObject' 00 85"                             // o3 (s3)
         " 84 01 'i' 02"                                            // s4, 2 elements
         " 92 84 94 96 01"                                          // o4 NSArray, 1 element
         "   92 84 84 84 0c 'NSDictionary' 00 95 96 01"             // o5, o6 (s5); 1 entry
         "     92 84 84 84 08 'NSString' 01 95 84 01 '+' 01 'k' 86" // o7, o8 (s6), s7
         "     92 84 94 96 00 86"                                   // o9 empty NSArray
         "   86"                                                    // end o5
         " 86"                                                      // end o4
         " 92 84 98 96 00 86"                                       // o10 empty NSDictionary
         " 86",
         TKMakeArray({TKMakeArray({TKDictionary::make({{"k", TKMakeArray()}})}), TKDictionary::make()})},

        {"a string shared twice",
         "84 01 '@' 84 84 84 07 'NSArray' 00 84 84 08 'NSObject' 00 85" // o0, o1 (s1), o2 (s2)
         " 84 01 'i' 03"                                              // s3, 3 elements
         " 92 84 84 84 08 'NSString' 01 94 84 01 '+' 05 'twice' 86"   // o3, o4 (s4), s5
         " 92 95"                                                     // o3 again
         " 92 84 84 84 0c 'NSDictionary' 00 94 95 01"                 // o5, o6 (s6); 1 entry
         "   92 95 92 95"                                             // o3 as key and value
         " 86 86",
         TKMakeArray({"twice", "twice", TKDictionary::make({{"twice", "twice"}})})},

        {"a key repeated",
         "84 01 '@' 84 84 84 0c 'NSDictionary' 00 84 84 08 'NSObject' 00 85" // o0, o1 (s1), o2 (s2)
         " 84 01 'i' 03"                                                   // s3, 3 entries
         " 92 84 84 84 08 'NSString' 01 94 84 01 '+' 01 'a' 86"            // o3, o4 (s4), s5
         " 92 84 84 84 08 'NSNumber' 00 84 84 07 'NSValue' 00 94"          // o5, o6 (s6), o7 (s7)
         "   84 01 '*' 84 95 95 01 86"                                     // s8; o8 "i" (s3): 1
         " 92 84 96 97 01 'b' 86"                                          // o9
         " 92 84 98 9a 9a 95 02 86"                                        // o10, C string o8: 2
         " 92 95"                                                          // o3 "a" again
         " 92 84 98 9a 9a 95 03 86"                                        // o11: 3
         " 86",
         TKDictionary::make({{"a", 3}, {"b", 2}})},

        {"numbers of every width",
         "84 01 '@' 84 84 84 07 'NSArray' 00 84 84 08 'NSObject' 00 85" // o0, o1 (s1), o2 (s2)
         " 84 01 'i' 14"                                              // s3 "i", 20 elements
         " 92 84 84 84 08 'NSNumber' 00 84 84 07 'NSValue' 00 94"     // o3, o4 (s4), o5 (s5)
         "   84 01 '*' 84 84 01 'c' 99 00 86"                         // s6 "*", o6 "c" (s7): false
         " 92 84 96 98 98 99 01 86"                                   // o7, C string o6: c 1, true
         " 92 84 96 98 98 99 fb 86"                                   // o8: c -5
         " 92 84 96 98 84 84 01 'C' 9a c8 86"                         // o9, o10 "C" (s8): 200
         " 92 84 96 98 84 84 01 's' 9b 81 d4fe 86"                    // o11, o12 "s" (s9): -300
         " 92 84 96 98 84 84 01 'S' 9c ff 86"                         // o13, o14 "S" (s10): 65535
         " 92 84 96 98 a0 9c 81 409c 86"                              // o15, o14: S 40000
         " 92 84 96 98 84 95 95 82 a0860100 86"                       // o16, o17 "i" (s3): 100000
         " 92 84 96 98 a3 95 ff 86"                                   // o18, o17: i -1
         " 92 84 96 98 84 84 01 'I' 9d 82 005ed0b2 86"                // o19, o20 "I" (s11): 3000000000
         " 92 84 96 98 84 84 01 'l' 9e fe 86"                         // o21, o22 "l" (s12): -2
         " 92 84 96 98 84 84 01 'L' 9f 07 86"                         // o23, o24 "L" (s13): 7
         " 92 84 96 98 84 84 01 'q' a0 87 0000000000010000 86"        // o25, o26 "q" (s14): 2^40
         " 92 84 96 98 ac a0 87 0000000000000080 86"                  // o27, o26: q -2^63
         " 92 84 96 98 84 84 01 'Q' a1 ff 86"                         // o28, o29 "Q" (s15): 2^64-1
         " 92 84 96 98 84 84 01 'f' a2 83 0000c03f 86"                // o30, o31 "f" (s16): 1.5
         " 92 84 96 98 b1 a2 03 86"                                   // o32, o31: f 3
         " 92 84 96 98 84 84 01 'd' a3 83 00000000000002c0 86"        // o33, o34 "d" (s17): -2.25
         " 92 84 96 98 b4 a3 07 86"                                   // o35, o34: d 7
         " 92 84 96 98 b4 a3 81 38ff 86"                              // o36, o34: d -200
         " 86",
         TKMakeArray({false,
                      true,
                      -5,
                      200,
                      -300,
                      65535,
                      40000,
                      100000,
                      -1,
                      int64_t(3000000000),
                      -2,
                      7,
                      int64_t(1) << 40,
                      std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max(),
                      1.5f,
                      3.0f,
                      -2.25,
                      7.0,
                      -200.0})},

        {"bytes",
         "84 01 '@' 84 84 84 0d 'NSMutableData' 00 84 84 06 'NSData' 00"
         " 84 84 08 'NSObject' 00 85 84 01 'i' 04 84 04 '[4c]' 00 ff 84 86 86",
         QByteArray("\x00\xff\x84\x86", 4)},

        {"32-bit point and rect",
         "84 01 '@' 84 84 84 07 'NSArray' 00 84 84 08 'NSObject' 00 85" // o0, o1 (s1), o2 (s2)
         " 84 01 'i' 02"                                              // s3
         " 92 84 84 84 07 'NSValue' 00 94 84 01 '*'"                  // o3, o4 (s4), s5
         "   84 84 0d '{_NSPoint=ff}' 98 83 0000003f 02 86"            // o5 (s6): 0.5, 2
         " 92 84 96 97 84 84 23 '{_NSRect={_NSPoint=ff}{_NSSize=ff}}'" // o6, o7 (s7)
         "   99 01 02 03 04 86"
         " 86",
         TKMakeArray({QPointF(0.5, 2), QRectF(1, 2, 3, 4)})},
    };
    return all;
}

} // namespace

// The hand-assembled archives decode to what they hold, in either byte order.
class TKTypedStreamFixtures : public ::testing::TestWithParam<std::tuple<size_t, ByteOrder>> {
protected:
    const Fixture& fixture() const { return fixtures()[std::get<0>(GetParam())]; }
    QByteArray data() const { return fixture().data(std::get<1>(GetParam())); }
};

TEST_P(TKTypedStreamFixtures, DecodesToTheExpectedValue)
{
    EXPECT_TRUE(sameValue(decodeOrFail(data()), fixture().expected)) << fixture().name;
}

TEST_P(TKTypedStreamFixtures, BytesAfterTheRootObjectAreIgnored)
{
    EXPECT_TRUE(sameValue(decodeOrFail(data() + bytes("86 00 ff")), fixture().expected)) << fixture().name;
}

// Every archive cut short fails: the root object ends with the last byte.
TEST_P(TKTypedStreamFixtures, EveryTruncationFails)
{
    const QByteArray archive = data();
    for (qsizetype length = 0; length < archive.size(); ++length) {
        QString error;
        EXPECT_FALSE(TKTypedStream::decode(archive.left(length), &error).has_value()) << "cut at " << length;
        EXPECT_FALSE(error.isEmpty());
    }
}

// Every single-byte change gives a value or a reason, never both, never a crash.
TEST_P(TKTypedStreamFixtures, EverySingleByteChangeGivesAValueOrAReason)
{
    QByteArray archive = data();
    for (qsizetype position = 0; position < archive.size(); ++position) {
        const char original = archive[position];
        for (int byte = 0; byte < 256; ++byte) {
            archive[position] = char(byte);
            QString error;
            const std::optional<TKValue> value = TKTypedStream::decode(archive, &error);
            ASSERT_NE(value.has_value(), !error.isEmpty()) << "byte " << position << " set to " << byte;
        }
        archive[position] = original;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, TKTypedStreamFixtures,
                         ::testing::Combine(::testing::Range<size_t>(0, fixtures().size()),
                                            ::testing::Values(ByteOrder::Little, ByteOrder::Big)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, ByteOrder>>& info) {
                             return testName(fixtures()[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) == ByteOrder::Big ? "_big_endian" : "_little_endian");
                         });

namespace {

// The root array of most failure cases: o0 the array, o1 NSArray, o2 NSObject; s0 "@", s1
// "NSArray", s2 "NSObject", s3 "i". Its count follows.
const QByteArray kRootArray = kHeader + bytes("84 01 '@' 84 84 84 07 'NSArray' 00 84 84 08 'NSObject' 00 85 84 01 'i'");
// A new string element of that array: o3, o4 NSString (s4), s5 "+". Its length and bytes follow.
const QByteArray kStringElement = bytes("92 84 84 84 08 'NSString' 01 94 84 01 '+'");

// A new number element of that array: o3, o4 NSNumber (s4), o5 NSValue (s5), s6 "*", o6 its C
// string "i" (s3), then 1.
const QByteArray kNumberElement = bytes("92 84 84 84 08 'NSNumber' 00 84 84 07 'NSValue' 00 94 84 01 '*' 84 95 95 01 86");

struct FailureCase {
    const char* name;
    QByteArray data;
    const char* reason; // part of the error
};

const std::vector<FailureCase>& failureCases()
{
    static const std::vector<FailureCase> all = {
        {"empty", QByteArray(), "not a typedstream archive"},
        {"a binary property list", bytes("'bplist00' d0 08"), "not a typedstream archive"},
        {"big-endian header alone", header(ByteOrder::Big), "ends early"},
        {"signature cut short", bytes("04 0b 'typedstrea'"), "not a typedstream archive"},
        {"version 3", bytes("03 0b 'streamtyped' 81 e8 03 84 01 '@' 85"), "version 3"},
        {"header alone", kHeader, "ends early"},
        {"root of another type", kHeader + bytes("84 01 'i' 01"), "\"i\" where \"@\" belongs"},
        {"nil root", kHeader + bytes("84 01 '@' 85"), "is nil"},
        {"unknown class", kHeader + bytes("84 01 '@' 84 84 84 06 'NSFont' 00 84 84 08 'NSObject' 00 85 86"),
         "names the class \"NSFont\""},
        {"unknown superclass", kHeader + bytes("84 01 '@' 84 84 84 08 'NSString' 01 84 84 04 'Evil' 00 85 84 01 '+' 00 86"),
         "names the class \"Evil\""},
        {"plain object", kHeader + bytes("84 01 '@' 84 84 84 08 'NSObject' 00 85 86"), "NSObject holds no value"},
        {"object without class", kHeader + bytes("84 01 '@' 84 85 86"), "has no class"},
        {"class without name", kHeader + bytes("84 01 '@' 84 84 85 00 85 86"), "class has no name"},
        {"self reference", kRootArray + bytes("01 92 92 86"), "not complete"},
        {"forward reference", kRootArray + bytes("01 92 9f 86"), "comes later or not at all"},
        {"tag where a reference belongs", kRootArray + bytes("01 92 91 86"), "tag 0x91"},
        {"class where an object belongs", kRootArray + bytes("01 92 93 86"), "class where an object belongs"},
        {"object where a class belongs", kRootArray + bytes("01 92 84 92 86"), "object where a class belongs"},
        {"string reference to nothing", kHeader + bytes("84 01 '@' 84 84 a0 00 85 86"), "string 14"},
        {"reference at the end of the 64-bit range", kRootArray + bytes("01 92 87 ff ff ff ff ff ff ff 7f 86"),
         "object 9223372036854775917"},
        {"reference below the first entry", kRootArray + bytes("01 92 81 00 80 86"), "object -32658"},
        {"key that is not a string",
         kHeader + bytes("84 01 '@' 84 84 84 0c 'NSDictionary' 00 84 84 08 'NSObject' 00 85 84 01 'i' 01"
                         " 92 84 84 84 08 'NSNumber' 00 84 84 07 'NSValue' 00 94 84 01 '*' 84 95 95 01 86"
                         " 92 84 84 84 08 'NSString' 01 94 84 01 '+' 01 'v' 86 86"),
         "key is not a string"},
        {"nil element", kRootArray + bytes("01 92 85 86"), "is nil"},
        {"overlong UTF-8", kRootArray + bytes("01") + kStringElement + bytes("02 c0 80 86 86"), "not valid UTF-8"},
        {"surrogate in UTF-8", kRootArray + bytes("01") + kStringElement + bytes("03 ed a0 80 86 86"), "not valid UTF-8"},
        {"UTF-8 cut short", kRootArray + bytes("01") + kStringElement + bytes("02 e2 9c 86 86"), "not valid UTF-8"},
        {"negative string length", kRootArray + bytes("01") + kStringElement + bytes("ff 86 86"), "negative length"},
        {"tag where an integer belongs", kRootArray + bytes("01") + kStringElement + bytes("80 86 86"), "tag 0x80"},
        {"object that does not end", kRootArray + bytes("01") + kStringElement + bytes("01 'a' 85 86"), "does not end"},
        {"negative count", kRootArray + bytes("ff 86"), "negative count"},
        {"point with a NaN",
         kHeader + bytes("84 01 '@' 84 84 84 07 'NSValue' 00 84 84 08 'NSObject' 00 85"
                         " 84 01 '*' 84 84 0c '{CGPoint=dd}' 96 83 00 00 00 00 00 00 f8 7f 00 86"),
         "not finite"},
        {"rect with an infinity",
         kHeader + bytes("84 01 '@' 84 84 84 07 'NSValue' 00 84 84 08 'NSObject' 00 85"
                         " 84 01 '*' 84 84 20 '{CGRect={CGPoint=dd}{CGSize=dd}}' 96 00 00 83 00 00 00 00 00 00 f0 7f 00 86"),
         "not finite"},
        {"colour with an infinity",
         kHeader + bytes("84 01 '@' 84 84 84 07 'NSColor' 00 84 84 08 'NSObject' 00 85"
                         " 84 01 'c' 01 84 04 'ffff' 83 00 00 80 7f 00 00 00 86"),
         "not finite"},
        {"CMYK colour",
         kHeader + bytes("84 01 '@' 84 84 84 07 'NSColor' 00 84 84 08 'NSObject' 00 85"
                         " 84 01 'c' 05 84 05 'fffff' 00 00 00 00 01 86"),
         "kind 5"},
        {"value holding a size",
         kHeader + bytes("84 01 '@' 84 84 84 07 'NSValue' 00 84 84 08 'NSObject' 00 85"
                         " 84 01 '*' 84 84 0b '{CGSize=dd}' 96 01 02 86"),
         "only points and rects"},
        {"value holding another type than it names",
         kHeader + bytes("84 01 '@' 84 84 84 07 'NSValue' 00 84 84 08 'NSObject' 00 85"
                         " 84 01 '*' 84 84 0c '{CGPoint=dd}' 84 0d '{_NSPoint=ff}' 01 02 86"),
         "holds a value of type"},
        {"C string that refers to a class",
         kHeader + bytes("84 01 '@' 84 84 84 07 'NSValue' 00 84 84 08 'NSObject' 00 85 84 01 '*' 93 01 02 86"),
         "class or an object where a C string belongs"},
        {"C string that refers to nothing",
         kHeader + bytes("84 01 '@' 84 84 84 07 'NSValue' 00 84 84 08 'NSObject' 00 85 84 01 '*' 95 01 02 86"),
         "C string 3"},
        {"object that refers to a C string", kRootArray + bytes("02") + kNumberElement + bytes("92 98 86"),
         "C string where an object belongs"},
        {"class that refers to a C string", kRootArray + bytes("02") + kNumberElement + bytes("92 84 98 86"),
         "C string where a class belongs"},
        {"value without its C string",
         kHeader + bytes("84 01 '@' 84 84 84 07 'NSValue' 00 84 84 08 'NSObject' 00 85 84 01 '*' 85 86"),
         "C string is missing"},
        {"number holding another type than it names",
         kHeader + bytes("84 01 '@' 84 84 84 08 'NSNumber' 00 84 84 07 'NSValue' 00 84 84 08 'NSObject' 00 85"
                         " 84 01 '*' 84 84 01 'i' 84 01 'q' 01 86"),
         "holds a value of type"},
        {"number of an object type",
         kHeader + bytes("84 01 '@' 84 84 84 08 'NSNumber' 00 84 84 07 'NSValue' 00 84 84 08 'NSObject' 00 85"
                         " 84 01 '*' 84 92 92 85 86"),
         "number of type \"@\" is not read"},
        {"integer too wide for its type",
         kHeader + bytes("84 01 '@' 84 84 84 08 'NSNumber' 00 84 84 07 'NSValue' 00 84 84 08 'NSObject' 00 85"
                         " 84 01 '*' 84 84 01 's' 97 82 a0 86 01 00 86"),
         "does not fit"},
        {"data whose array type differs from its length",
         kHeader + bytes("84 01 '@' 84 84 84 06 'NSData' 00 84 84 08 'NSObject' 00 85 84 01 'i' 04 84 04 '[5c]' 01 02 03 04 05 86"),
         "\"[5c]\" where \"[4c]\" belongs"},
    };
    return all;
}

} // namespace

class TKTypedStreamFailures : public ::testing::TestWithParam<size_t> {};

TEST_P(TKTypedStreamFailures, FailWithTheirReason)
{
    const FailureCase& failure = failureCases()[GetParam()];
    const QString error = decodeError(failure.data);
    EXPECT_TRUE(error.contains(QLatin1String(failure.reason))) << failure.name << ": " << qPrintable(error);
}

INSTANTIATE_TEST_SUITE_P(Archives, TKTypedStreamFailures, ::testing::Range<size_t>(0, failureCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return testName(failureCases()[info.param].name); });

// The byte after the class name: where reading stopped.
TEST(TKTypedStreamFailures, ErrorsNameTheByteWhereReadingStopped)
{
    EXPECT_EQ(decodeError(kHeader + bytes("84 01 '@' 84 84 84 06 'NSFont' 00")).toStdString(),
              "The archive names the class \"NSFont\", which is not read (byte 29).");
}

TEST(TKTypedStreamFailures, InputOverTheSizeLimitIsRefused)
{
    QByteArray data = fixtures()[0].data(ByteOrder::Little);
    data.resize(TKTypedStream::maxInputSize + 1, '\0');
    EXPECT_EQ(decodeError(data).toStdString(), "The archive is larger than 16 MiB.");
    data.resize(TKTypedStream::maxInputSize);
    EXPECT_TRUE(sameValue(decodeOrFail(data), fixtures()[0].expected));
}

namespace {

// Arrays nested levels deep, the innermost empty: o0 the root, o1 NSArray, o2 NSObject.
QByteArray nestedArrays(int levels)
{
    QByteArray data = kRootArray + bytes(levels > 1 ? "01" : "00");
    const QByteArray inner = bytes("92 84 93 95 01");
    data.reserve(data.size() + qsizetype(levels) * (inner.size() + 1));
    for (int level = 2; level < levels; ++level)
        data += inner;
    if (levels > 1)
        data += bytes("92 84 93 95 00");
    return data + QByteArray(levels, char(0x86));
}

int nestingOf(const TKValue& value)
{
    int deepest = 0;
    if (value.isArray()) {
        for (const TKValue& element : *value.array())
            deepest = std::max(deepest, nestingOf(element));
    }
    return deepest + 1;
}

// The reference of the object numbered n (up to 109).
QByteArray reference(int n)
{
    return QByteArray(1, char(0x92 + n));
}

// n arrays A(n) = [A(n-1), A(n-1)], the second of each pair a reference to the first, A(0) empty:
// A(n) expands to 2^(n+1) - 1 arrays. A(n) is o0; A(k) for k < n is o(3 + n - 1 - k).
QByteArray doublingArrays(int n)
{
    QByteArray inner = bytes("84 93 95 00 86");
    for (int k = 1; k < n; ++k)
        inner = bytes("84 93 95 02 92") + inner + bytes("92") + reference(3 + n - k) + bytes("86");
    return kRootArray + bytes("02 92") + inner + bytes("92") + reference(3) + bytes("86");
}

} // namespace

TEST(TKTypedStreamLimits, NestingStopsAtTheDepthLimit)
{
    EXPECT_EQ(nestingOf(decodeOrFail(nestedArrays(1))), 1);
    EXPECT_EQ(nestingOf(decodeOrFail(nestedArrays(TKTypedStream::maxNestingDepth))), TKTypedStream::maxNestingDepth);
    for (int levels : {TKTypedStream::maxNestingDepth + 1, 100000})
        EXPECT_TRUE(decodeError(nestedArrays(levels)).startsWith("The archive nests objects deeper than 64 levels")) << levels;
}

// A reference puts the whole of its object at the place of the reference.
TEST(TKTypedStreamLimits, ASharedObjectCountsWithItsDepth)
{
    // The root holds X, a chain of height arrays, and Y = [X]: X's levels start at 2 in the root
    // and at 3 in Y.
    const auto sharedChain = [](int height) {
        QByteArray data = kRootArray + bytes("02");
        for (int level = 1; level < height; ++level)
            data += bytes("92 84 93 95 01");
        data += bytes("92 84 93 95 00 86") + QByteArray(height - 1, char(0x86));
        return data + bytes("92 84 93 95 01 92 95 86 86");
    };
    const TKValue value = decodeOrFail(sharedChain(TKTypedStream::maxNestingDepth - 2));
    EXPECT_EQ(nestingOf(value), TKTypedStream::maxNestingDepth);
    EXPECT_EQ(value.array()->at(1).array()->at(0).array(), value.array()->at(0).array());
    EXPECT_TRUE(decodeError(sharedChain(TKTypedStream::maxNestingDepth - 1)).contains("deeper than 64 levels"));
}

TEST(TKTypedStreamLimits, SharingThatWouldExpandBeyondReasonFails)
{
    const TKValue value = decodeOrFail(doublingArrays(10));
    const TKArrayPtr root = value.array();
    ASSERT_EQ(root->size(), 2u);
    EXPECT_EQ(root->at(0).array(), root->at(1).array());
    EXPECT_EQ(nestingOf(value), 11);

    EXPECT_TRUE(decodeError(doublingArrays(40)).contains("would expand beyond reason"));
}

namespace {

// The largest single allocation made while work runs, where AddressSanitizer can tell.
#if defined(TK_ADDRESS_SANITIZER)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
std::atomic<bool> gWatchingAllocations{false};
std::atomic<size_t> gLargestAllocation{0};

void watchAllocation(const volatile void*, size_t size)
{
    if (!gWatchingAllocations.load(std::memory_order_relaxed))
        return;
    size_t largest = gLargestAllocation.load(std::memory_order_relaxed);
    while (size > largest && !gLargestAllocation.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
}

void ignoreFree(const volatile void*) {}

template <typename Work>
std::optional<size_t> largestAllocationDuring(Work&& work)
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(watchAllocation, ignoreFree) != 0;
    gLargestAllocation = 0;
    gWatchingAllocations = installed;
    work();
    gWatchingAllocations = false;
    return installed ? std::optional<size_t>(gLargestAllocation.load()) : std::nullopt;
}
#else
template <typename Work>
std::optional<size_t> largestAllocationDuring(Work&& work)
{
    work();
    return std::nullopt;
}
#endif

} // namespace

// Counts of elements, bytes or characters beyond what the bytes left can hold fail before
// anything is allocated for them.
TEST(TKTypedStreamLimits, HugeCountsFailWithoutALargeAllocation)
{
    const std::vector<std::pair<QByteArray, const char*>> cases = {
        {kRootArray + bytes("82 ff ff ff 7f"), "claims 2147483647 elements"},
        {kHeader + bytes("84 01 '@' 84 84 84 0c 'NSDictionary' 00 84 84 08 'NSObject' 00 85 84 01 'i' 82 00 00 00 40"),
         "claims 1073741824 elements"},
        {kRootArray + bytes("01") + kStringElement + bytes("87 00 00 00 80 00 00 00 00"), "claims 2147483648 bytes"},
        {kHeader + bytes("84 01 '@' 84 84 84 06 'NSData' 00 84 84 08 'NSObject' 00 85 84 01 'i' 82 ff ff ff 7f"
                         " 84 0d '[2147483647c]' 00"),
         "claims 2147483647 bytes"},
        {kHeader + bytes("84 01 '@' 84 84 84 87 00 00 00 00 00 00 00 40"), "claims 4611686018427387904 bytes"},
    };
    for (const auto& [data, reason] : cases) {
        QString error;
        const std::optional<size_t> largest = largestAllocationDuring([&] { error = decodeError(data); });
        EXPECT_TRUE(error.contains(QLatin1String(reason))) << qPrintable(error);
        if (largest) {
            EXPECT_GT(*largest, 0u) << "the allocation watch saw nothing";
            EXPECT_LT(*largest, size_t(64 * 1024)) << reason;
        }
    }
}

// The writer lays an archive out as the hand-made one: a repeated C string is a reference.
TEST(TKTypedStreamWriter, WritesTheLayoutOfTheHandMadeArchives)
{
    const auto macro = std::find_if(fixtures().begin(), fixtures().end(), [](const Fixture& fixture) {
        return std::string_view(fixture.name) == "macro user info with two points";
    });
    ASSERT_NE(macro, fixtures().end());
    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        const QByteArray written =
            TKTypedStreamTestWriter::archive(macro->expected, {.mutableClasses = true, .bigEndian = order == ByteOrder::Big});
        EXPECT_EQ(written.toHex(' ').toStdString(), macro->data(order).toHex(' ').toStdString());
    }
}

// References past the 110 that fit the head byte take the integer tags.
TEST(TKTypedStreamWriter, ReferencesBeyondOneByteDecode)
{
    auto array = std::make_shared<TKArray>();
    for (int i = 0; i < 300; ++i)
        array->push_back(QStringLiteral("s%1").arg(i));
    array->push_back(QStringLiteral("s299"));
    const QByteArray archive = TKTypedStreamTestWriter::archive(array, {.shareEqualStrings = true});
    // "s299" is o303 (o3 "s0", o4 NSString, o5 "s1", ...): the reference 303 - 110 = 193.
    EXPECT_TRUE(archive.endsWith(bytes("92 81 c1 00 86")));
    EXPECT_TRUE(sameValue(decodeOrFail(archive), array));
}

namespace {

// Values of every kind the archive holds, from a seed.
class RandomValues {
public:
    explicit RandomValues(uint32_t seed) : m_random(seed) {}

    TKValue value(int depth)
    {
        switch (below(depth > 0 ? 11 : 9)) {
        case 0:
            return string();
        case 1:
            return below(2) == 1;
        case 2: {
            const int bits = 1 + below(63);
            const int64_t limit = int64_t(1) << (bits - 1);
            return std::uniform_int_distribution<int64_t>(-limit, limit - 1)(m_random);
        }
        case 3:
            return float(real());
        case 4:
            return real();
        case 5: {
            QByteArray data(below(40), '\0');
            for (char& byte : data)
                byte = char(below(256));
            return data;
        }
        case 6:
            return QPointF(real(), real());
        case 7:
            return QRectF(real(), real(), real(), real());
        case 8: {
            const auto component = [this] { return double(std::uniform_real_distribution<float>(0, 1)(m_random)); };
            const double red = component();
            return below(3) == 0 ? TKColor::grey(red, component()) : TKColor(red, component(), component(), component());
        }
        case 9: {
            auto array = std::make_shared<TKArray>();
            for (int i = below(7); i > 0; --i)
                array->push_back(value(depth - 1));
            return array;
        }
        default: {
            auto dictionary = TKDictionary::make();
            for (int i = below(7); i > 0; --i) {
                const QString key = string();
                if (!dictionary->contains(key))
                    dictionary->insert(key, value(depth - 1));
            }
            return dictionary;
        }
        }
    }

private:
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    // Text from every plane, now and then one of a few that recur.
    QString string()
    {
        static const QStringList recurring = {"position", "name", "", "✓ done", QStringLiteral("\uFEFF byte order mark")};
        if (below(4) == 0)
            return recurring[below(int(recurring.size()))];
        QString text;
        for (int i = below(12); i > 0; --i) {
            static const std::array<std::pair<char32_t, char32_t>, 4> ranges{
                {{0x20, 0x7E}, {0xA0, 0x7FF}, {0x800, 0xD7FF}, {0x10000, 0x10FFFF}}};
            const auto [low, high] = ranges[size_t(below(4))];
            const char32_t codePoint = std::uniform_int_distribution<char32_t>(low, high)(m_random);
            text += QString::fromUcs4(&codePoint, 1);
        }
        return text;
    }

    // Whole numbers (written as integers), fractions and finite doubles of any size.
    double real()
    {
        switch (below(3)) {
        case 0:
            return double(std::uniform_int_distribution<int32_t>()(m_random));
        case 1:
            return std::uniform_real_distribution<double>(-1000, 1000)(m_random);
        default: {
            double value;
            do {
                value = std::bit_cast<double>(std::uniform_int_distribution<uint64_t>()(m_random));
            } while (!std::isfinite(value));
            return value;
        }
        }
    }

    std::mt19937 m_random;
};

} // namespace

TEST(TKTypedStreamWriter, RandomValuesOfEveryKindDecodeToThemselves)
{
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        RandomValues random(seed);
        const TKValue value = random.value(3);
        const TKTypedStreamTestWriter::Options options{
            .shareEqualStrings = seed % 2 == 0, .mutableClasses = seed % 3 == 0, .bigEndian = seed % 4 >= 2};
        EXPECT_TRUE(sameValue(decodeOrFail(TKTypedStreamTestWriter::archive(value, options)), value)) << "seed " << seed;
    }
}

// The fuzz corpus seeds are the fixtures in both byte orders and the failure cases. With
// TK_WRITE_TYPEDSTREAM_CORPUS set the files are written instead of compared.
TEST(TKTypedStreamCorpus, HoldsEveryFixtureAndFailureCase)
{
    std::vector<std::pair<QString, QByteArray>> seeds;
    const auto fileName = [](const char* name) { return QString::fromStdString(testName(name)).replace(u'_', u'-'); };
    for (const Fixture& fixture : fixtures()) {
        seeds.emplace_back(fileName(fixture.name), fixture.data(ByteOrder::Little));
        seeds.emplace_back(fileName(fixture.name) + QStringLiteral("-big-endian"), fixture.data(ByteOrder::Big));
    }
    for (const FailureCase& failure : failureCases())
        seeds.emplace_back(QStringLiteral("bad-") + fileName(failure.name), failure.data);
    const QDir corpus(QStringLiteral(TK_FIXTURES_DIR "/typedstream/corpus"));
    const bool write = qEnvironmentVariableIsSet("TK_WRITE_TYPEDSTREAM_CORPUS");
    // Written archives of random values join them, not compared: they follow the library's
    // random distributions.
    for (uint32_t seed = 11; write && seed <= 16; ++seed) {
        const QByteArray archive =
            TKTypedStreamTestWriter::archive(RandomValues(seed).value(3), {.shareEqualStrings = true, .bigEndian = seed % 2 == 1});
        seeds.emplace_back(QStringLiteral("random-%1").arg(seed), archive);
    }
    for (const auto& [name, data] : seeds) {
        QFile file(corpus.filePath(name));
        if (write) {
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(file.fileName());
            file.write(data);
            continue;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName()) << " is missing";
        EXPECT_EQ(file.readAll(), data) << qPrintable(name);
    }
}
