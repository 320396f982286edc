/*
 * Exercises property-list reading and writing in XML and binary form, comparing values, key order
 * and error texts with what is expected. Input comes from fixtures, from XML bodies wrapped in a
 * plist element, or from binary data assembled object by object, which allows cycles, shared
 * objects and wrong lengths. One helper is for reads that must succeed and one for reads that must
 * fail, and both record a test failure when the outcome is the other one. The writer tests take a
 * function pointer as parameter, so one body checks both forms by reading the output back through
 * the same reader. No state is shared between tests.
 */
#include "TKFormatTestPatches.h"

#include "TKPropertyList.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tkformattest;

namespace {

// GoogleTest's ASSERT macros need a function returning void, so a failed read is recorded with
// EXPECT and a default value is returned. The test then runs on, which is why callers assert the
// container pointer before they dereference it.
TKValue readOrFail(const QByteArray& data)
{
    QString error;
    const std::optional<TKValue> value = TKPropertyList::read(data, &error);
    EXPECT_TRUE(value.has_value()) << qPrintable(error);
    return value.value_or(TKValue());
}

// The counterpart for input that must be refused. The format pointer is handed straight to the
// reader, so a caller can also check which form was recognised although the read failed.
QString readError(const QByteArray& data, TKPropertyListFormat* format = nullptr)
{
    QString error;
    const std::optional<TKValue> value = TKPropertyList::read(data, &error, format);
    EXPECT_FALSE(value.has_value());
    return error;
}

// The body goes in unescaped and unchecked, so tests can pass unclosed elements or unknown tags as
// easily as valid ones.
QByteArray xmlDocument(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Writes binary property lists object by object, for structures no writer would make.
class BinaryBuilder {
public:
    // The reference size is the width in bytes of each object number inside arrays and
    // dictionaries, and the trailer repeats it. Two bytes reach object 65535, so longer chains
    // must ask for four.
    explicit BinaryBuilder(int refSize = 2) : m_refSize(refSize) {}

    // The returned index is the number by which other objects refer to this one. References are
    // plain numbers, so an object may name one that is added later, or one that never is.
    int add(const QByteArray& object)
    {
        m_objects.push_back(object);
        return static_cast<int>(m_objects.size()) - 1;
    }
    void set(int index, const QByteArray& object) { m_objects[static_cast<size_t>(index)] = object; }

    QByteArray array(const std::vector<uint64_t>& refs) const { return container(0xA0, refs); }
    // The count in the marker is the number of pairs, not of references, and all key references
    // come before all value references. With two-byte references, keys {1} and values {2} give D1
    // 00 01 00 02. Both lists must have the same length, which is not checked here.
    QByteArray dictionary(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values) const
    {
        std::vector<uint64_t> refs = keys;
        refs.insert(refs.end(), values.begin(), values.end());
        QByteArray object = counted(0xD0, keys.size());
        for (uint64_t ref : refs)
            object += bigEndian(ref, m_refSize);
        return object;
    }
    // The length comes from the byte array, so a NUL inside the text is counted and written like
    // other characters. "shared" becomes 0x56 followed by its six bytes.
    static QByteArray ascii(const QByteArray& text) { return counted(0x50, static_cast<uint64_t>(text.size())) + text; }
    // In marker 0x13 the high half means integer and the low half gives the size as a power of
    // two: 2^3 = 8 bytes. A negative value is written in two's complement through the unsigned
    // cast.
    static QByteArray integer(int64_t value) { return QByteArray(1, char(0x13)) + bigEndian(static_cast<uint64_t>(value), 8); }

    // Lays out the header, the objects in index order, the offset table and the 32-byte trailer.
    // Nothing is validated, so damaged structures come out as asked. The root defaults to object
    // 0, which is why the tests add their outermost object first.
    QByteArray build(uint64_t root = 0) const
    {
        QByteArray data("bplist00");
        std::vector<uint64_t> offsets;
        for (const QByteArray& object : m_objects) {
            // Offsets count from the start of the data, header included, so the first object is at
            // 8.
            offsets.push_back(static_cast<uint64_t>(data.size()));
            data += object;
        }
        const uint64_t tableOffset = static_cast<uint64_t>(data.size());
        // Four bytes per entry must agree with the offset size written into the trailer below.
        for (uint64_t offset : offsets)
            data += bigEndian(offset, 4);
        // The trailer is found by its distance from the end, so its sizes must add up to 32: six
        // filler bytes, two one-byte widths, then object count, root index and table offset at
        // eight bytes each.
        data += QByteArray(6, '\0');
        data += char(4);
        data += char(m_refSize);
        data += bigEndian(m_objects.size(), 8);
        data += bigEndian(root, 8);
        data += bigEndian(tableOffset, 8);
        return data;
    }

private:
    // Fills from the last byte backwards while shifting the value down, so 258 in two bytes
    // becomes 01 02. Bits that do not fit into the size are dropped silently.
    static QByteArray bigEndian(uint64_t value, int size)
    {
        QByteArray bytes(size, '\0');
        for (int i = size - 1; i >= 0; --i, value >>= 8)
            bytes[i] = char(value & 0xFF);
        return bytes;
    }
    // Counts up to 14 fit into the low half of the marker, which must arrive as zero. The value 15
    // there announces that an integer object with the real count follows: an array of 20 starts AF
    // 13 and then holds 20 in eight bytes.
    static QByteArray counted(int marker, uint64_t count)
    {
        if (count < 15)
            return QByteArray(1, char(marker | int(count)));
        return QByteArray(1, char(marker | 0x0F)) + QByteArray(1, char(0x13)) + bigEndian(count, 8);
    }
    // Serves objects whose count equals their number of references. A dictionary has two
    // references per counted pair, so it builds its own.
    QByteArray container(int marker, const std::vector<uint64_t>& refs) const
    {
        QByteArray object = counted(marker, refs.size());
        for (uint64_t ref : refs)
            object += bigEndian(ref, m_refSize);
        return object;
    }

    int m_refSize;
    // The position in this vector is the object number that references use, and it is also the
    // order in the file.
    std::vector<QByteArray> m_objects;
};

} // namespace

// The same property list as XML and as binary: every kind, the file's key order, the integer
// edges and the date.
class TKPropertyListKinds : public ::testing::TestWithParam<const char*> {};

// The parameter is a fixture name. Both fixtures must satisfy the same expectations, so a
// difference between the XML and the binary path shows up as a failure of one of them.
TEST_P(TKPropertyListKinds, ReadsEveryKindInFileOrder)
{
    const TKValue value = readOrFail(readFixture(GetParam()));
    const TKDictionaryPtr top = value.dictionary();
    ASSERT_TRUE(top);
    // The lists are compared in order, so a reader that sorted its keys would fail here even with
    // all values right.
    EXPECT_EQ(top->keys(), QStringList({"zeta", "alpha", "big", "max", "real", "wholeReal", "yes", "no", "date",
                                        "data", "list", "nested"}));
    EXPECT_EQ(top->value("zeta").string(), QString::fromUtf8("Grüße & <tags>"));
    EXPECT_EQ(top->value("alpha").kind(), TKValue::Kind::Integer);
    EXPECT_EQ(top->value("alpha").toInt64(), -42);
    EXPECT_EQ(top->value("big").toInt64(), std::numeric_limits<int64_t>::max()); // clamped
    EXPECT_EQ(top->value("max").toInt64(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(top->value("real").kind(), TKValue::Kind::Double);
    EXPECT_EQ(top->value("real").toDouble(), 2.5);
    // A real without a fraction must stay a real and not turn into an integer.
    EXPECT_EQ(top->value("wholeReal").kind(), TKValue::Kind::Double);
    EXPECT_EQ(top->value("yes").kind(), TKValue::Kind::Boolean);
    EXPECT_TRUE(top->value("yes").toBool());
    EXPECT_FALSE(top->value("no").toBool());
    EXPECT_EQ(top->value("date").date(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC));
    // The explicit length is needed because the data begins with a NUL, at which a plain C string
    // would end.
    EXPECT_EQ(top->value("data").bytes(), QByteArray("\x00\x01\x02\xff", 4));
    const TKArrayPtr list = top->value("list").array();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[0].toInt64(), 1);
    EXPECT_EQ((*list)[1].string(), "two");
    // The pointer is tested first, so a wrong kind fails the expectation instead of dereferencing
    // null.
    EXPECT_TRUE((*list)[2].array() && (*list)[2].array()->empty());
    EXPECT_TRUE((*list)[3].dictionary() && (*list)[3].dictionary()->isEmpty());
    EXPECT_EQ(top->value("nested").dictionary()->keys(), QStringList({"m", "b"}));
}

INSTANTIATE_TEST_SUITE_P(Forms, TKPropertyListKinds, ::testing::Values("kinds.xml", "kinds.bplist"));

TEST(TKPropertyList, FormatFollowsTheMagic)
{
    // The reader gets the bytes alone, so the file name's extension cannot decide the result.
    EXPECT_EQ(TKPropertyList::detectFormat(readFixture("kinds.bplist")), TKPropertyListFormat::binary);
    EXPECT_EQ(TKPropertyList::detectFormat(readFixture("kinds.xml")), TKPropertyListFormat::xml);
    EXPECT_EQ(TKPropertyList::formatName(TKPropertyListFormat::binary), "binary");
    EXPECT_EQ(TKPropertyList::formatName(TKPropertyListFormat::xml), "XML");
}

TEST(TKPropertyList, IntegerAndDateEdges)
{
    // The first integer is the smallest int64 value and must come through exactly. The second is
    // one more than the largest, 9223372036854775807, and is clamped to it.
    const TKArrayPtr values = readOrFail(xmlDocument("<array><integer>-9223372036854775808</integer>"
                                                     "<integer>9223372036854775808</integer>"
                                                     "<date>2001-01-01T00:00:00Z</date>"
                                                     "<date>1800-01-01T00:00:00Z</date></array>"))
                                  .array();
    ASSERT_TRUE(values);
    EXPECT_EQ((*values)[0].toInt64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ((*values)[1].toInt64(), std::numeric_limits<int64_t>::max());
    // Property-list dates count from this moment, so it is stored as zero and must still read as a
    // valid date.
    EXPECT_EQ((*values)[2].date(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    // The value keeps its date kind although the date inside it is invalid, so callers have to
    // check both.
    EXPECT_TRUE((*values)[3].isDate());
    EXPECT_FALSE((*values)[3].date().isValid()); // beyond what libplist hands over
}

TEST(TKPropertyList, ReadsXMLWithAByteOrderMarkAndComments)
{
    // The three mark bytes stand before the XML declaration. The tag inside the comment must not
    // count as an element, and the markup inside CDATA must arrive as literal text.
    const TKValue value = readOrFail("\xEF\xBB\xBF" + xmlDocument("<!-- a comment with <dict> inside -->"
                                                                   "<array><string><![CDATA[<raw> & text]]></string></array>"));
    ASSERT_TRUE(value.isArray());
    EXPECT_EQ((*value.array())[0].string(), "<raw> & text");
}

// The input holds a=1, b=2, a=3. The later value replaces the earlier one in its place, so a
// neither moves behind b nor appears twice.
TEST(TKPropertyList, ARepeatedKeyKeepsItsFirstPlaceAndLastValue)
{
    const TKDictionaryPtr top =
        readOrFail(xmlDocument("<dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer>"
                               "<key>a</key><integer>3</integer></dict>"))
            .dictionary();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->keys(), QStringList({"a", "b"}));
    EXPECT_EQ(top->value("a").toInt64(), 3);
}

// Dictionaries under the same key with other keys, or the same keys in another order.
TEST(TKPropertyList, KeysOfSimilarDictionariesStayApart)
{
    const TKDictionaryPtr top = readOrFail(xmlDocument(
        "<dict><key>x</key><array>"
        "<dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer></dict>"
        "<dict><key>b</key><integer>3</integer><key>a</key><integer>4</integer></dict>"
        "<dict><key>a</key><integer>5</integer><key>c</key><integer>6</integer><key>b</key><integer>7</integer></dict>"
        "<dict/>"
        "<dict><key>x</key><dict><key>b</key><integer>8</integer></dict></dict>"
        "</array></dict>")).dictionary();
    ASSERT_TRUE(top);
    const TKArrayPtr list = top->value("x").array();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 5u);
    const QStringList expectedKeys[] = {{"a", "b"}, {"b", "a"}, {"a", "c", "b"}, {}, {"x"}};
    for (size_t i = 0; i < list->size(); ++i)
        EXPECT_EQ((*list)[i].dictionary()->keys(), expectedKeys[i]) << i;
    // The second record lists b before a. Had the first record's key order been applied by
    // position, a would read 3 instead of 4. In the third record the extra c pushes b to third
    // place, where the same mistake would give 6 instead of 7.
    EXPECT_EQ((*list)[1].dictionary()->value("a").toInt64(), 4);
    EXPECT_EQ((*list)[2].dictionary()->value("b").toInt64(), 7);
    EXPECT_EQ((*list)[4].dictionary()->value("x").dictionary()->keys(), QStringList{"b"});
}

// Records of more shapes than the reader remembers, in turn, sharing their first keys; some hold
// a record of yet another shape, read while theirs is half read: each reads back with its own
// keys and values, from XML and from binary.
TEST(TKPropertyList, KeysOfManyAlternatingShapesStayApart)
{
    QByteArray records;
    std::vector<QStringList> expectedKeys;
    // Three rounds of twelve shapes give 36 records, and equal shapes are always eleven others
    // apart.
    for (int round = 0; round < 3; ++round) {
        for (int shape = 0; shape < 12; ++shape) {
            QStringList keys{"class", "key"};
            // Each shape has one to five keys of its own after the two shared ones. Shape 7 gets
            // p7_0 to p7_2, since 7 % 5 is 2.
            for (int k = 0; k <= shape % 5; ++k)
                keys << QStringLiteral("p%1_%2").arg(shape).arg(k);
            QByteArray record = "<dict>";
            // Each value is its key's position in the list, so a value stored under a neighbouring
            // key is noticed below.
            for (qsizetype i = 0; i < keys.size(); ++i)
                record += "<key>" + keys[i].toUtf8() + "</key><integer>" + QByteArray::number(i) + "</integer>";
            // Shapes 0, 3, 6 and 9 also hold a record with the shared keys in reverse order. The
            // name is appended to the expected keys only after the integer loop, so it gets no
            // integer of its own.
            if (shape % 3 == 0) {
                record += "<key>nested</key><array><dict><key>key</key><integer>0</integer>"
                          "<key>class</key><integer>1</integer></dict></array>";
                keys << "nested";
            }
            records += record + "</dict>";
            expectedKeys.push_back(keys);
        }
    }
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        QByteArray data = xmlDocument("<dict><key>x</key><array>" + records + "</array></dict>");
        // The binary form is made from the XML just read, so the second pass also relies on the
        // XML reader and the binary writer.
        if (binary)
            data = *TKPropertyList::writeBinary(readOrFail(data));
        const TKDictionaryPtr top = readOrFail(data).dictionary();
        ASSERT_TRUE(top);
        const TKArrayPtr list = top->value("x").array();
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), expectedKeys.size());
        for (size_t r = 0; r < list->size(); ++r) {
            const TKDictionaryPtr record = (*list)[r].dictionary();
            ASSERT_TRUE(record) << r;
            EXPECT_EQ(record->keys(), expectedKeys[r]) << r;
            for (qsizetype i = 0; i < expectedKeys[r].size(); ++i) {
                if (expectedKeys[r][i] != "nested") {
                    EXPECT_EQ(record->value(expectedKeys[r][i]).toInt64(), i) << r << " " << qPrintable(expectedKeys[r][i]);
                }
            }
            // Records without this key yield no array, and the check is skipped for them.
            if (const TKArrayPtr nested = record->value("nested").array()) {
                EXPECT_EQ(nested->front().dictionary()->keys(), QStringList({"key", "class"})) << r;
            }
        }
    }
}

// A dictionary whose values hold dictionaries under many other keys, read twice so that its own
// keys are expected the second time: the key orders remembered for those many keys grow their
// table while the outer dictionary is still being read (AddressSanitizer saw its order freed).
TEST(TKPropertyList, ManyNestedKeysWhileADictionaryIsRead)
{
    QByteArray inner;
    for (int i = 0; i < 300; ++i)
        inner += "<key>k" + QByteArray::number(i) + "</key><dict><key>a</key><integer>" + QByteArray::number(i) + "</integer></dict>";
    const QByteArray outer = "<dict>" + inner + "<key>last</key><integer>1</integer></dict>";
    for (const bool binary : {false, true}) {
        // The same dictionary stands twice in one array, so the second copy is read when its key
        // order is already known.
        QByteArray data = xmlDocument("<dict><key>x</key><array>" + outer + outer + "</array></dict>");
        if (binary)
            data = *TKPropertyList::writeBinary(readOrFail(data));
        const TKDictionaryPtr top = readOrFail(data).dictionary();
        ASSERT_TRUE(top);
        for (const TKValue& element : *top->value("x").array()) {
            const TKDictionaryPtr read = element.dictionary();
            // 300 nested dictionaries plus the key "last", which comes after them all and so is
            // read once the nested ones are done.
            ASSERT_EQ(read->count(), 301);
            EXPECT_EQ(read->value("k299").dictionary()->value("a").toInt64(), 299);
            EXPECT_EQ(read->value("last").toInt64(), 1);
        }
    }
}

TEST(TKPropertyList, RefusesWhatIsNoPropertyList)
{
    // The error part is a fragment to be found in the message, so the rest of the wording may
    // change.
    struct Case {
        const char* name;
        QByteArray data;
        const char* errorPart;
        TKPropertyListFormat format;
    };
    // The truncated case has 9 bytes, too few for a 32-byte trailer. The version and trailer cases
    // have 48, so length alone does not explain their refusal.
    const Case cases[] = {
        {"empty", QByteArray(), "empty", TKPropertyListFormat::xml},
        {"text", "just some words", "not a well-formed XML property list", TKPropertyListFormat::xml},
        {"old text dictionary", "{ a = b; }", "old text property-list format", TKPropertyListFormat::xml},
        {"old text array", "  (1, 2)", "old text property-list format", TKPropertyListFormat::xml},
        {"unclosed", xmlDocument("<dict><key>a</key>"), "not a well-formed", TKPropertyListFormat::xml},
        {"unknown tag", xmlDocument("<dict><key>a</key><thing/></dict>"), "not a well-formed", TKPropertyListFormat::xml},
        {"binary truncated", QByteArray("bplist00\xd0", 9), "truncated", TKPropertyListFormat::binary},
        {"binary version", QByteArray("bplist17") + QByteArray(40, '\0'), "unsupported version", TKPropertyListFormat::binary},
        {"binary damaged trailer", QByteArray("bplist00") + QByteArray(40, '\0'), "damaged", TKPropertyListFormat::binary},
    };
    for (const Case& c : cases) {
        // Starts as XML, so the binary cases show that the reader reports the format even when it
        // refuses the data.
        TKPropertyListFormat format = TKPropertyListFormat::xml;
        const QString error = readError(c.data, &format);
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << c.name << ": " << qPrintable(error);
        EXPECT_EQ(format, c.format) << c.name;
    }
}

TEST(TKPropertyList, XMLNestingIsBounded)
{
    // The filler is repeated after every opening tag, which puts it at each level of the nesting.
    auto nested = [](int depth, const QByteArray& between = QByteArray()) {
        return xmlDocument((QByteArray("<array>") + between).repeated(depth) + QByteArray("</array>").repeated(depth));
    };
    // The limit itself is allowed, and one level more is refused with the limit named in the
    // message.
    EXPECT_TRUE(TKPropertyList::read(nested(TKPropertyList::maxNestingDepth)).has_value());
    EXPECT_TRUE(readError(nested(TKPropertyList::maxNestingDepth + 1)).contains("deeper than 1024 levels"));
    // Deeper than libplist's recursive free survives, also with closing tags hidden where libplist
    // does not see them.
    EXPECT_TRUE(readError(nested(1200000)).contains("deeper than"));
    // Each level opens one array and mentions two closing tags in a comment. A depth count that
    // included those would never grow, and the input would look shallow.
    EXPECT_TRUE(readError(nested(1000000, "<!-- </array></array> -->")).contains("deeper than"));
    // The first ?> stands inside quotes. A scan that ended the instruction there would take the
    // </array> for a real closing tag and return to the previous depth at every level.
    EXPECT_TRUE(readError(nested(1000000, "<?pi \"?>\" </array> ?>")).contains("deeper than"));
}

TEST(TKPropertyList, BinaryStructureIsCheckedBeforeParsing)
{
    // Nesting: a chain of arrays.
    auto chain = [](int depth) {
        // Four-byte references, because the longest chain below has 300000 objects and two bytes
        // end at 65535.
        BinaryBuilder builder(4);
        // Each array refers to the object after it, and the last one is empty. Depth 3 gives
        // object 0 holding 1, object 1 holding 2, and object 2 with nothing.
        for (int i = 0; i < depth - 1; ++i)
            builder.add(builder.array({uint64_t(i + 1)}));
        builder.add(builder.array({}));
        return builder.build();
    };
    const std::optional<TKValue> deepest = TKPropertyList::read(chain(TKPropertyList::maxNestingDepth));
    ASSERT_TRUE(deepest.has_value());
    EXPECT_TRUE(deepest->isArray());
    EXPECT_TRUE(readError(chain(TKPropertyList::maxNestingDepth + 1)).contains("deeper than 1024 levels"));
    EXPECT_TRUE(readError(chain(300000)).contains("deeper than")); // beyond libplist's recursion

    // A cycle.
    {
        // Two arrays that hold each other. Following the references without remembering the
        // current path would not end.
        BinaryBuilder builder;
        builder.add(builder.array({1}));
        builder.add(builder.array({0}));
        EXPECT_TRUE(readError(builder.build()).contains("cycle"));
    }
    // Shared containers that would expand to 2^40 objects.
    {
        // The data has just 41 objects, no cycle and a modest depth, so none of the other checks
        // would stop it. Each array names the next one twice, which doubles the expanded count at
        // every step.
        BinaryBuilder builder;
        for (int i = 0; i < 40; ++i)
            builder.add(builder.array({uint64_t(i + 1), uint64_t(i + 1)}));
        builder.add(BinaryBuilder::integer(1));
        EXPECT_TRUE(readError(builder.build()).contains("expand"));
    }
    // Moderate sharing is fine: the same string and array referenced twice.
    {
        // The string is reached four times: twice from the outer array and once through each of
        // the two references to the inner one.
        BinaryBuilder builder;
        builder.add(builder.array({1, 1, 2, 2}));
        builder.add(BinaryBuilder::ascii("shared"));
        builder.add(builder.array({1}));
        const TKArrayPtr top = readOrFail(builder.build()).array();
        ASSERT_TRUE(top);
        ASSERT_EQ(top->size(), 4u);
        EXPECT_EQ((*top)[1].string(), "shared");
        EXPECT_EQ((*top)[3].array()->size(), 1u);
    }
    // Damage: a reference past the last object, a dictionary key that is no string, an object
    // whose length runs into the offset table.
    {
        // Object 0 is the only one, so reference 7 has no entry in the offset table.
        BinaryBuilder builder;
        builder.add(builder.array({7}));
        EXPECT_TRUE(readError(builder.build()).contains("damaged"));
    }
    {
        // The integer serves as key and as value. It would be fine as a value, so the refusal is
        // about the key.
        BinaryBuilder builder;
        builder.add(builder.dictionary({1}, {1}));
        builder.add(BinaryBuilder::integer(5));
        EXPECT_TRUE(readError(builder.build()).contains("damaged"));
    }
    {
        BinaryBuilder builder;
        // Marker 0x5e is a string of 14 characters, but five follow before the offset table
        // begins.
        builder.add(QByteArray("\x5e" "short", 6)); // claims 14 characters
        EXPECT_TRUE(readError(builder.build()).contains("damaged"));
    }
    // A NUL inside a key is refused (libplist would abort on it); a string value ends there.
    {
        // Object 1 is the key and object 2 the value. The next block keeps the same value with a
        // plain key and is accepted, which ties this refusal to the key.
        BinaryBuilder builder;
        builder.add(builder.dictionary({1}, {2}));
        builder.add(BinaryBuilder::ascii(QByteArray("a\0b", 3)));
        builder.add(BinaryBuilder::ascii(QByteArray("c\0d", 3)));
        EXPECT_TRUE(readError(builder.build()).contains("damaged"));
    }
    {
        BinaryBuilder builder;
        builder.add(builder.dictionary({1}, {2}));
        builder.add(BinaryBuilder::ascii("key"));
        builder.add(BinaryBuilder::ascii(QByteArray("c\0d", 3)));
        const TKDictionaryPtr top = readOrFail(builder.build()).dictionary();
        ASSERT_TRUE(top);
        EXPECT_EQ(top->value("key").string(), "c");
    }
}

// Both writers, each with its form's name and the start of its output.
struct PropertyListWriter {
    const char* name;
    // A plain function pointer is enough because the writers are static. The error argument may be
    // null, as the special reals below are written without one.
    std::optional<QByteArray> (*write)(const TKValue&, QString*);
    TKPropertyListFormat format;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the struct.
// Without it, a failure would print the parameter as raw bytes.
void PrintTo(const PropertyListWriter& writer, std::ostream* os)
{
    *os << writer.name;
}

class TKPropertyListWriters : public ::testing::TestWithParam<PropertyListWriter> {};

TEST_P(TKPropertyListWriters, WrittenValuesReadBackEqual)
{
    const PropertyListWriter& writer = GetParam();
    auto inner = TKDictionary::make({{"empty list", TKValue(std::make_shared<TKArray>())}, {"empty dict", TKDictionary::make()}});
    // The checks below use fixed positions: 1 is the smallest integer, 3 the whole real and 8 the
    // largest integer. New entries belong at the end.
    auto list = TKMakeArray({TKValue(int64_t(-7)), TKValue(std::numeric_limits<int64_t>::min()), TKValue(0.1),
                             TKValue(3.0), TKValue(1e300), TKValue(-0.0), TKValue(true), TKValue(false),
                             TKValue(std::numeric_limits<int64_t>::max())});
    // The keys are deliberately unsorted, with "z before a" ahead of "a". In the control text, XML
    // 1.0 does not allow \x01 at all, and a raw carriage return is normally read back as a line
    // feed, so both need special care from the XML writer.
    auto top = TKDictionary::make({
        {"text", QString::fromUtf8("a & b < c > d \"quoted\" 'single' Grüße \xF0\x9F\x98\x80")},
        {"controls", QString::fromUtf8("line\nbreak\ttab\rreturn\x01one")},
        {"numbers", TKValue(list)},
        {"float", TKValue(0.25f)},
        {"bytes", QByteArray("\x00\xff\x10", 3)},
        {"date", QDateTime(QDate(2030, 12, 31), QTime(23, 59, 58), Qt::UTC)},
        {"z before a", TKValue(inner)},
        {"a", QString()},
    });
    QString error;
    const std::optional<QByteArray> written = writer.write(TKValue(top), &error);
    ASSERT_TRUE(written.has_value()) << qPrintable(error);
    EXPECT_EQ(TKPropertyList::detectFormat(*written), writer.format);
    const TKValue back = readOrFail(*written);
    EXPECT_TRUE(back.isEqual(TKValue(top))) << qPrintable(back.debugDescription());
    // Order is compared on its own, so this check does not depend on whether isEqual looks at it.
    EXPECT_EQ(back.dictionary()->keys(), top->keys());
    EXPECT_EQ(back.dictionary()->value("controls").string(), top->value("controls").string());
    const TKArrayPtr numbers = back.dictionary()->value("numbers").array();
    ASSERT_TRUE(numbers);
    // 3.0 must come back as a real, although its text or value could pass for an integer.
    EXPECT_EQ((*numbers)[3].kind(), TKValue::Kind::Double);
    EXPECT_EQ((*numbers)[1].kind(), TKValue::Kind::Integer);
    EXPECT_EQ((*numbers)[1].toInt64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ((*numbers)[8].toInt64(), std::numeric_limits<int64_t>::max());

    // Special reals survive too.
    const std::optional<QByteArray> specials = writer.write(
        TKValue(TKMakeArray({TKValue(std::numeric_limits<double>::infinity()), TKValue(-std::numeric_limits<double>::infinity()),
                             TKValue(std::numeric_limits<double>::quiet_NaN())})),
        nullptr);
    ASSERT_TRUE(specials.has_value());
    const TKArrayPtr specialValues = readOrFail(*specials).array();
    ASSERT_TRUE(specialValues);
    EXPECT_EQ((*specialValues)[0].toDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ((*specialValues)[1].toDouble(), -std::numeric_limits<double>::infinity());
    // NaN is unequal even to itself, so a comparison like the two above could never succeed.
    EXPECT_TRUE(std::isnan((*specialValues)[2].toDouble()));
}

TEST_P(TKPropertyListWriters, RefuseWhatAPropertyListCannotHold)
{
    struct Case {
        const char* name;
        TKValue value;
        const char* errorPart;
    };
    // The message must say where the unsupported value sits: the path of keys through
    // dictionaries, the position in a list counted from zero, or the top level when there is no
    // container. The colour is the second element and so is item 1.
    const Case cases[] = {
        {"none in a dictionary", TKValue(TKDictionary::make({{"outer", TKDictionary::make({{"gap", TKValue()}})}})),
         "\"outer\" / \"gap\""},
        {"colour in a list", TKValue(TKMakeArray({TKValue(int64_t(1)), TKValue(TKColor{1, 0, 0, 1})})), "item 1"},
        {"point", TKValue(QPointF(1, 2)), "top level"},
        {"date before 1933", TKValue(QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC)), "1933"},
        {"invalid date", TKValue(QDateTime()), "invalid"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(GetParam().write(c.value, &error).has_value()) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << c.name << ": " << qPrintable(error);
    }
}

// The last argument turns the writer's name into the test's suffix. GoogleTest accepts letters,
// digits and underscores there, and the names must differ from each other.
INSTANTIATE_TEST_SUITE_P(Forms, TKPropertyListWriters,
                         ::testing::Values(PropertyListWriter{"XML", &TKPropertyList::writeXML, TKPropertyListFormat::xml},
                                           PropertyListWriter{"binary", &TKPropertyList::writeBinary, TKPropertyListFormat::binary}),
                         [](const auto& info) { return std::string(info.param.name); });

// Compares the output byte for byte. Keys keep the order b, a, e, each level inside the outermost
// dictionary adds one tab, an empty dictionary becomes a single self-closing tag, and the text
// ends with a newline.
TEST(TKPropertyList, WritesTheStandardXMLForm)
{
    const auto value = TKDictionary::make({{"b", int64_t(1)}, {"a", TKValue(TKMakeArray({"x"}))}, {"e", TKDictionary::make()}});
    const std::optional<QByteArray> xml = TKPropertyList::writeXML(TKValue(value));
    ASSERT_TRUE(xml.has_value());
    EXPECT_EQ(*xml, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                               "<plist version=\"1.0\">\n"
                               "<dict>\n"
                               "\t<key>b</key>\n"
                               "\t<integer>1</integer>\n"
                               "\t<key>a</key>\n"
                               "\t<array>\n"
                               "\t\t<string>x</string>\n"
                               "\t</array>\n"
                               "\t<key>e</key>\n"
                               "\t<dict/>\n"
                               "</dict>\n"
                               "</plist>\n"));
}

