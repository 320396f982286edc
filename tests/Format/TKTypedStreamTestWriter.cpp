/*
 * Turns a TKValue tree into typedstream bytes in one recursive descent that appends to a single
 * buffer. Values follow shared type strings that tell how to read them, while integers, lengths
 * and references use one variable-length coding. Repeats become references, which works only if
 * the numbers are taken in the order a reader counts them: one count for shared strings, another
 * for objects, classes and C strings together.
 */
#include "TKTypedStreamTestWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace {

// As signed bytes the tags are -127 to -121. writeInteger keeps its one-byte form at -110 or
// above, so the first byte tells a tag from a value.
constexpr char kTagInt16 = char(0x81);
constexpr char kTagInt32 = char(0x82);
constexpr char kTagReal = char(0x83);
constexpr char kTagNew = char(0x84);
constexpr char kTagNil = char(0x85);
constexpr char kTagEndOfObject = char(0x86);
constexpr char kTagInt64 = char(0x87);

constexpr const char* kPointType = "{CGPoint=dd}";
constexpr const char* kRectType = "{CGRect={CGPoint=dd}{CGSize=dd}}";

} // namespace

QByteArray TKTypedStreamTestWriter::archive(const TKValue& root, Options options)
{
    TKTypedStreamTestWriter writer(options);
    writer.m_out = options.bigEndian ? QByteArray("\x04\x0btypedstream", 13) : QByteArray("\x04\x0bstreamtyped", 13);
    writer.writeInteger(1000);
    writer.writeSharedString("@");
    writer.writeObject(root);
    return writer.m_out;
}

void TKTypedStreamTestWriter::writeMultiByte(uint64_t bits, int size)
{
    // 1000 is 0x03E8: in two bytes, little-endian gives E8 03 and big-endian, with shifts 8 and 0,
    // gives 03 E8.
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (m_options.bigEndian ? size - 1 - i : i);
        m_out += char((bits >> shift) & 0xFF);
    }
}

void TKTypedStreamTestWriter::writeInteger(int64_t value)
{
    if (value >= -110 && value <= 127) {
        m_out += char(value);
    } else if (value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max()) {
        m_out += kTagInt16;
        writeMultiByte(uint64_t(value), 2);
    } else if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
        m_out += kTagInt32;
        writeMultiByte(uint64_t(value), 4);
    } else {
        m_out += kTagInt64;
        writeMultiByte(uint64_t(value), 8);
    }
}

// The offset puts number 0 at -110, the lowest one-byte integer. Numbers 0 to 237 thus fit in one
// byte, and 238, coded as 128, takes three.
void TKTypedStreamTestWriter::writeReference(int number)
{
    writeInteger(int64_t(number) - 110);
}

void TKTypedStreamTestWriter::writeSharedString(const QByteArray& string)
{
    if (const auto found = m_strings.constFind(string); found != m_strings.constEnd()) {
        writeReference(found.value());
        return;
    }
    m_out += kTagNew;
    writeInteger(string.size());
    m_out += string;
    // The size is read before the insertion, so the first string gets 0. This count is separate
    // from m_nextShared.
    m_strings.insert(string, int(m_strings.size()));
}

void TKTypedStreamTestWriter::writeCString(const QByteArray& string)
{
    if (const auto found = m_cStrings.constFind(string); found != m_cStrings.constEnd()) {
        writeReference(found.value());
        return;
    }
    m_out += kTagNew;
    writeSharedString(string);
    m_cStrings.insert(string, m_nextShared++);
}

void TKTypedStreamTestWriter::writeReal(char type, double value)
{
    // Whole numbers in the 32-bit range are written as integers; -0 keeps its sign as a real.
    const bool whole = value == std::trunc(value) && value >= -2147483648.0 && value <= 2147483647.0 &&
                       !(value == 0 && std::signbit(value));
    // NaN differs from its own truncation and infinity is out of range, so both are written as
    // reals. 3.0 becomes the single byte 3, while 0.5 takes the tag and four or eight bytes.
    if (whole) {
        writeInteger(int64_t(value));
    } else {
        m_out += kTagReal;
        if (type == 'f')
            writeMultiByte(std::bit_cast<uint32_t>(float(value)), 4);
        else
            writeMultiByte(std::bit_cast<uint64_t>(value), 8);
    }
}

// Goes from the class up through its superclasses. After a string, a number writes NSNumber and
// NSValue as new but NSObject as a reference. The reference ends the chain, as everything above it
// is already known; only a chain of new classes ends in nil.
void TKTypedStreamTestWriter::writeClass(std::initializer_list<std::pair<const char*, int>> chain)
{
    for (const auto& [name, version] : chain) {
        if (const auto found = m_classes.constFind(name); found != m_classes.constEnd()) {
            writeReference(found.value());
            return;
        }
        m_out += kTagNew;
        // The number is taken before the loop reaches the superclass: for a root string the object
        // is 0, NSString 1 and NSObject 2.
        m_classes.insert(name, m_nextShared++);
        writeSharedString(name);
        writeInteger(version);
    }
    m_out += kTagNil;
}

void TKTypedStreamTestWriter::writeNumber(const TKValue& value)
{
    QByteArray type;
    switch (value.kind()) {
    case TKValue::Kind::Boolean:
        type = "c";
        break;
    case TKValue::Kind::Integer:
        // The cast changes a value that needs more than 32 bits, so 2147483648 gets "q".
        type = value.toInt64() == int32_t(value.toInt64()) ? "i" : "q";
        break;
    case TKValue::Kind::Float:
        type = "f";
        break;
    default:
        type = "d";
        break;
    }
    // The type goes out twice: as a C string that is part of the object, then as the shared type
    // string for the number after it.
    writeSharedString("*");
    writeCString(type);
    writeSharedString(type);
    if (type == "c")
        m_out += char(value.toBool() ? 1 : 0);
    else if (type == "i" || type == "q")
        writeInteger(value.toInt64());
    else
        writeReal(type[0], value.toDouble());
}

void TKTypedStreamTestWriter::writeObject(const TKValue& value)
{
    if (value.isString() && m_options.shareEqualStrings) {
        if (const auto found = m_stringObjects.constFind(value.string()); found != m_stringObjects.constEnd()) {
            writeReference(found.value());
            return;
        }
        // This must be the number that the increment below takes for the object, so it is stored
        // before the class chain moves m_nextShared on.
        m_stringObjects.insert(value.string(), m_nextShared);
    }
    m_out += kTagNew;
    ++m_nextShared;
    switch (value.kind()) {
    case TKValue::Kind::String: {
        writeClass({{"NSString", 1}, {"NSObject", 0}});
        const QByteArray utf8 = value.string().toUtf8();
        writeSharedString("+");
        writeInteger(utf8.size());
        m_out += utf8;
        break;
    }
    case TKValue::Kind::Boolean:
    case TKValue::Kind::Integer:
    case TKValue::Kind::Float:
    case TKValue::Kind::Double:
        writeClass({{"NSNumber", 0}, {"NSValue", 0}, {"NSObject", 0}});
        writeNumber(value);
        break;
    case TKValue::Kind::Dictionary: {
        if (m_options.mutableClasses)
            writeClass({{"NSMutableDictionary", 0}, {"NSDictionary", 0}, {"NSObject", 0}});
        else
            writeClass({{"NSDictionary", 0}, {"NSObject", 0}});
        const TKDictionaryPtr dictionary = value.dictionary();
        writeSharedString("i");
        writeInteger(dictionary->count());
        for (const auto& [key, item] : dictionary->entries()) {
            writeSharedString("@");
            writeObject(key);
            writeSharedString("@");
            writeObject(item);
        }
        break;
    }
    case TKValue::Kind::Array: {
        if (m_options.mutableClasses)
            writeClass({{"NSMutableArray", 0}, {"NSArray", 0}, {"NSObject", 0}});
        else
            writeClass({{"NSArray", 0}, {"NSObject", 0}});
        const TKArrayPtr array = value.array();
        writeSharedString("i");
        writeInteger(qsizetype(array->size()));
        for (const TKValue& element : *array) {
            writeSharedString("@");
            writeObject(element);
        }
        break;
    }
    case TKValue::Kind::Bytes: {
        writeClass({{"NSData", 0}, {"NSObject", 0}});
        writeSharedString("i");
        writeInteger(value.bytes().size());
        // The length is part of the type: three bytes get "[3c]", and data of another length needs
        // another shared string.
        writeSharedString(QByteArray("[") + QByteArray::number(value.bytes().size()) + "c]");
        m_out += value.bytes();
        break;
    }
    case TKValue::Kind::Point:
    case TKValue::Kind::Rect: {
        writeClass({{"NSValue", 0}, {"NSObject", 0}});
        const QByteArray type = value.isPoint() ? kPointType : kRectType;
        writeSharedString("*");
        writeCString(type);
        writeSharedString(type);
        if (value.isPoint()) {
            writeReal('d', value.point().x());
            writeReal('d', value.point().y());
        } else {
            const QRectF rect = value.rect();
            // The one type string covers all four numbers, so they follow in its order, origin
            // before size, with no types between them.
            for (double component : {rect.x(), rect.y(), rect.width(), rect.height()})
                writeReal('d', component);
        }
        break;
    }
    case TKValue::Kind::Color: {
        writeClass({{"NSColor", 0}, {"NSObject", 0}});
        const TKColor color = value.color();
        // Exact equality chooses the form. The type string must have one "f" for each real that
        // follows: grey and alpha make "ff", three components and alpha "ffff".
        const bool grey = color.red == color.green && color.green == color.blue;
        writeSharedString("c");
        m_out += char(grey ? 3 : 1);
        writeSharedString(grey ? "ff" : "ffff");
        if (grey) {
            writeReal('f', color.red);
        } else {
            writeReal('f', color.red);
            writeReal('f', color.green);
            writeReal('f', color.blue);
        }
        writeReal('f', color.alpha);
        break;
    }
    default:
        ADD_FAILURE() << "The test writer cannot archive " << value.debugDescription().toStdString();
        break;
    }
    m_out += kTagEndOfObject;
}
