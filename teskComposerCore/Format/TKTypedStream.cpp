#include "TKTypedStream.h"

#include <QPointF>
#include <QRectF>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace {

// The streamer version 4, then the signature with its length byte: "streamtyped" for
// little-endian archives, "typedstream" for big-endian ones.
constexpr uint8_t kStreamerVersion = 4;
constexpr std::string_view kLittleEndianSignature("\x0bstreamtyped", 12);
constexpr std::string_view kBigEndianSignature("\x0btypedstream", 12);

// A head byte read as a signed byte: -128...-111 are tags, -110...127 stand for themselves.
// References to earlier strings, classes and objects count from -110.
constexpr int kLastTag = -111;
constexpr uint8_t kTagInt16 = 0x81;
constexpr uint8_t kTagInt32 = 0x82;
constexpr uint8_t kTagReal = 0x83;
constexpr uint8_t kTagNew = 0x84;
constexpr uint8_t kTagNil = 0x85;
constexpr uint8_t kTagEndOfObject = 0x86;
constexpr uint8_t kTagInt64 = 0x87;
constexpr int64_t kFirstReference = -110;

enum class ArchivedClass : uint8_t { Object, String, Number, Dictionary, Array, Data, Value, Color };

struct ClassEntry {
    std::string_view name;
    ArchivedClass archivedClass;
};

// Every class an archive may name.
constexpr std::array kClasses{
    ClassEntry{"NSObject", ArchivedClass::Object},
    ClassEntry{"NSString", ArchivedClass::String},
    ClassEntry{"NSMutableString", ArchivedClass::String},
    ClassEntry{"NSNumber", ArchivedClass::Number},
    ClassEntry{"NSDictionary", ArchivedClass::Dictionary},
    ClassEntry{"NSMutableDictionary", ArchivedClass::Dictionary},
    ClassEntry{"NSArray", ArchivedClass::Array},
    ClassEntry{"NSMutableArray", ArchivedClass::Array},
    ClassEntry{"NSData", ArchivedClass::Data},
    ClassEntry{"NSMutableData", ArchivedClass::Data},
    ClassEntry{"NSValue", ArchivedClass::Value},
    ClassEntry{"NSColor", ArchivedClass::Color},
};

// The structures an NSValue may hold: points and rects of 64-bit and of 32-bit systems.
struct GeometryType {
    std::string_view encoding;
    char realType;
    int componentCount; // 2: a point, 4: a rect
};

constexpr std::array kGeometryTypes{
    GeometryType{"{CGPoint=dd}", 'd', 2},
    GeometryType{"{_NSPoint=ff}", 'f', 2},
    GeometryType{"{CGRect={CGPoint=dd}{CGSize=dd}}", 'd', 4},
    GeometryType{"{_NSRect={_NSPoint=ff}{_NSSize=ff}}", 'f', 4},
};

// The colour kinds of NSColor that are read.
constexpr uint8_t kColorCalibratedRGB = 1;
constexpr uint8_t kColorDeviceRGB = 2;
constexpr uint8_t kColorCalibratedWhite = 3;
constexpr uint8_t kColorDeviceWhite = 4;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const uchar* s, qsizetype length)
{
    qsizetype i = 0;
    while (i < length) {
        const uchar lead = s[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int continuation;
        uint32_t codePoint;
        uint32_t smallest;
        if ((lead & 0xE0) == 0xC0) {
            continuation = 1, codePoint = lead & 0x1Fu, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2, codePoint = lead & 0x0Fu, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3, codePoint = lead & 0x07u, smallest = 0x10000;
        } else {
            return false;
        }
        if (length - i <= continuation)
            return false;
        for (int k = 1; k <= continuation; ++k) {
            const uchar next = s[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += continuation + 1;
    }
    return true;
}

// Archive bytes for a message: printable ASCII, at most 40 characters.
QString printable(const QByteArray& bytes)
{
    QString text;
    for (qsizetype i = 0; i < std::min<qsizetype>(bytes.size(), 40); ++i) {
        const char c = bytes[i];
        text += (c >= 0x20 && c < 0x7F) ? QChar::fromLatin1(c) : QChar(u'?');
    }
    return bytes.size() > 40 ? text + QStringLiteral("...") : text;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// A decoded object with the room it takes when shared references are followed.
struct Decoded {
    TKValue value;
    int height = 1;        // levels of objects it spans, itself included
    uint64_t expanded = 1; // objects it expands to
};

class Decoder {
public:
    explicit Decoder(const QByteArray& data)
        : m_begin(reinterpret_cast<const uchar*>(data.constData()))
        , m_pos(m_begin)
        , m_end(m_begin + data.size())
        // Shared objects may expand to twice as many objects as the archive has bytes.
        , m_expandedLimit(uint64_t(data.size()) * 2 + 65536)
    {
    }

    std::optional<TKValue> decode()
    {
        if (!readHeader())
            return std::nullopt;
        Decoded root;
        if (!expectType("@") || !readObject(1, root))
            return std::nullopt;
        return std::move(root.value);
    }

    const QString& error() const { return m_error; }

private:
    // A class, an object or a C string, numbered in the order they begin. An object is numbered
    // before its class and stays pending until its end-of-object tag.
    struct Shared {
        enum class State : uint8_t { Class, Pending, Complete, CString };
        State state = State::Pending;
        ArchivedClass archivedClass = ArchivedClass::Object;
        Decoded object;
        QByteArray cString;
    };

    // --- Failure

    bool fail(const QString& message)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1 (byte %2).").arg(message).arg(m_pos - m_begin);
        return false;
    }

    bool failDepth()
    {
        return fail(QStringLiteral("The archive nests objects deeper than %1 levels").arg(TKTypedStream::maxNestingDepth));
    }

    qsizetype bytesLeft() const { return m_end - m_pos; }

    // --- Header

    bool readHeader()
    {
        const qsizetype size = bytesLeft();
        const auto signatureIs = [this, size](std::string_view signature) {
            return size >= 1 + qsizetype(signature.size()) && std::memcmp(m_begin + 1, signature.data(), signature.size()) == 0;
        };
        if (signatureIs(kBigEndianSignature))
            m_bigEndian = true;
        else if (!signatureIs(kLittleEndianSignature))
            return fail(QStringLiteral("The data is not a typedstream archive"));
        if (m_begin[0] != kStreamerVersion)
            return fail(QStringLiteral("The archive is a version %1 typedstream; only version 4 is read").arg(m_begin[0]));
        m_pos += 1 + kLittleEndianSignature.size();
        int64_t systemVersion;
        return readInteger(systemVersion);
    }

    // --- Primitives

    bool readByte(uint8_t& byte)
    {
        if (m_pos == m_end)
            return fail(QStringLiteral("The archive ends early"));
        byte = *m_pos++;
        return true;
    }

    // The bits of a 2-, 4- or 8-byte integer or real in the archive's byte order.
    bool readMultiByte(int size, uint64_t& value)
    {
        if (bytesLeft() < size)
            return fail(QStringLiteral("The archive ends early"));
        value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | m_pos[m_bigEndian ? i : size - 1 - i];
        m_pos += size;
        return true;
    }

    // An integer whose head byte is read: the byte itself, or a tag and 2, 4 or 8 bytes.
    bool readIntegerAfterHead(uint8_t head, int64_t& value)
    {
        uint64_t bits = 0;
        switch (head) {
        case kTagInt16:
            if (!readMultiByte(2, bits))
                return false;
            value = int16_t(uint16_t(bits));
            return true;
        case kTagInt32:
            if (!readMultiByte(4, bits))
                return false;
            value = int32_t(uint32_t(bits));
            return true;
        case kTagInt64:
            if (!readMultiByte(8, bits))
                return false;
            value = std::bit_cast<int64_t>(bits);
            return true;
        default:
            if (int8_t(head) <= kLastTag) {
                --m_pos;
                return fail(QStringLiteral("The archive has the tag 0x%1 where an integer belongs").arg(head, 2, 16, QLatin1Char('0')));
            }
            value = int8_t(head);
            return true;
        }
    }

    bool readInteger(int64_t& value)
    {
        uint8_t head = 0;
        return readByte(head) && readIntegerAfterHead(head, value);
    }

    // An integer of a C type ('s', 'S', 'i', 'I', 'l', 'L', 'q', 'Q'): it must fit the type's
    // width; unsigned types take its bits in that width. 64-bit unsigned values above the
    // largest signed one saturate.
    bool readTypedInteger(char type, int64_t& value)
    {
        const int bits = (type == 's' || type == 'S') ? 16 : (type == 'q' || type == 'Q') ? 64 : 32;
        int64_t read;
        if (!readInteger(read))
            return false;
        if (bits < 64) {
            const int64_t limit = int64_t(1) << (bits - 1);
            if (read < -limit || read >= limit)
                return fail(QStringLiteral("The integer %1 does not fit its type \"%2\"").arg(read).arg(QLatin1Char(type)));
        }
        if (type == 's' || type == 'i' || type == 'l' || type == 'q') {
            value = read;
        } else {
            const uint64_t unsignedValue = bits < 64 ? uint64_t(read) & ((uint64_t(1) << bits) - 1) : uint64_t(read);
            value = int64_t(std::min<uint64_t>(unsignedValue, uint64_t(std::numeric_limits<int64_t>::max())));
        }
        return true;
    }

    // A real of type 'f' or 'd': the real tag and its IEEE bytes, or a whole number as an integer.
    bool readReal(char type, double& value)
    {
        uint8_t head = 0;
        if (!readByte(head))
            return false;
        if (head != kTagReal) {
            int64_t whole = 0;
            if (!readIntegerAfterHead(head, whole))
                return false;
            value = type == 'f' ? double(float(whole)) : double(whole);
            return true;
        }
        uint64_t bits = 0;
        if (!readMultiByte(type == 'f' ? 4 : 8, bits))
            return false;
        value = type == 'f' ? double(std::bit_cast<float>(uint32_t(bits))) : std::bit_cast<double>(bits);
        return true;
    }

    // The next length bytes, checked against the bytes left before anything is allocated.
    bool readBytes(int64_t length, QByteArray& bytes)
    {
        if (length < 0)
            return fail(QStringLiteral("The archive has the negative length %1").arg(length));
        if (length > bytesLeft())
            return fail(QStringLiteral("The archive claims %1 bytes where %2 are left").arg(length).arg(bytesLeft()));
        bytes = QByteArray(reinterpret_cast<const char*>(m_pos), qsizetype(length));
        m_pos += length;
        return true;
    }

    // A byte count and that many bytes.
    bool readCountedBytes(QByteArray& bytes)
    {
        int64_t length = 0;
        return readInteger(length) && readBytes(length, bytes);
    }

    // An index into a table of size entries, from a reference whose head byte is read.
    bool readReference(uint8_t head, size_t size, size_t& index, const char* what)
    {
        int64_t number = 0;
        if (!readIntegerAfterHead(head, number))
            return false;
        // In unsigned arithmetic: the largest integers are references too.
        const uint64_t entry = uint64_t(number) - uint64_t(kFirstReference);
        if (number < kFirstReference || entry >= size)
            return fail(QStringLiteral("The archive refers to %1 %2, which comes later or not at all")
                            .arg(QLatin1String(what))
                            .arg(number < kFirstReference ? QString::number(number - kFirstReference) : QString::number(entry)));
        index = size_t(entry);
        return true;
    }

    // A shared string (class names, type strings, C strings): new with its bytes, nil, or a
    // reference to an earlier one.
    bool readSharedString(QByteArray& string, bool& isNil)
    {
        uint8_t head = 0;
        if (!readByte(head))
            return false;
        isNil = head == kTagNil;
        if (isNil)
            return true;
        if (head == kTagNew) {
            if (!readCountedBytes(string))
                return false;
            m_strings.push_back(string);
            return true;
        }
        size_t index;
        if (!readReference(head, m_strings.size(), index, "string"))
            return false;
        string = m_strings[index];
        return true;
    }

    bool readTypeString(QByteArray& type)
    {
        bool isNil;
        if (!readSharedString(type, isNil))
            return false;
        return !isNil || fail(QStringLiteral("A type string is missing"));
    }

    // The type string of the next values, which must be expected.
    bool expectType(std::string_view expected)
    {
        QByteArray type;
        if (!readTypeString(type))
            return false;
        if (std::string_view(type.constData(), size_t(type.size())) != expected)
            return fail(QStringLiteral("The archive has values of type \"%1\" where \"%2\" belongs")
                            .arg(printable(type), QLatin1String(expected.data(), qsizetype(expected.size()))));
        return true;
    }

    // A value of type '*': new (the new tag and a shared string), which takes the next number
    // among classes and objects, or a reference to a C string read before.
    bool readCString(QByteArray& string)
    {
        uint8_t head = 0;
        if (!readByte(head))
            return false;
        if (head == kTagNil)
            return fail(QStringLiteral("A C string is missing"));
        if (head == kTagNew) {
            bool isNil;
            if (!readSharedString(string, isNil))
                return false;
            if (isNil)
                return fail(QStringLiteral("A C string is missing"));
            m_shared.push_back({Shared::State::CString, ArchivedClass::Object, {}, string});
            return true;
        }
        size_t index;
        if (!readReference(head, m_shared.size(), index, "C string"))
            return false;
        if (m_shared[index].state != Shared::State::CString)
            return fail(QStringLiteral("The archive refers to a class or an object where a C string belongs"));
        string = m_shared[index].cString;
        return true;
    }

    // --- Classes and objects

    static std::optional<ArchivedClass> findClass(const QByteArray& name)
    {
        for (const ClassEntry& entry : kClasses) {
            if (std::string_view(name.constData(), size_t(name.size())) == entry.name)
                return entry.archivedClass;
        }
        return std::nullopt;
    }

    // A class with its chain of superclasses, each new one with its name and version, ending in
    // nil or in a reference to a class read before. Gives the first class of the chain.
    bool readClassChain(ArchivedClass& objectClass)
    {
        for (bool first = true;; first = false) {
            uint8_t head = 0;
            if (!readByte(head))
                return false;
            if (head == kTagNil)
                return !first || fail(QStringLiteral("An object has no class"));
            if (head == kTagNew) {
                QByteArray name;
                bool isNil;
                if (!readSharedString(name, isNil))
                    return false;
                if (isNil)
                    return fail(QStringLiteral("A class has no name"));
                const std::optional<ArchivedClass> archivedClass = findClass(name);
                if (!archivedClass)
                    return fail(QStringLiteral("The archive names the class \"%1\", which is not read").arg(printable(name)));
                int64_t version;
                if (!readInteger(version))
                    return false;
                m_shared.push_back({Shared::State::Class, *archivedClass, {}, {}});
                if (first)
                    objectClass = *archivedClass;
                continue;
            }
            size_t index;
            if (!readReference(head, m_shared.size(), index, "class"))
                return false;
            if (m_shared[index].state == Shared::State::CString)
                return fail(QStringLiteral("The archive refers to a C string where a class belongs"));
            if (m_shared[index].state != Shared::State::Class)
                return fail(QStringLiteral("The archive refers to an object where a class belongs"));
            if (first)
                objectClass = m_shared[index].archivedClass;
            return true;
        }
    }

    // An object that is not nil at the given level (the root is at level 1).
    bool readObject(int level, Decoded& object)
    {
        uint8_t head = 0;
        if (!readByte(head))
            return false;
        if (head == kTagNil)
            return fail(QStringLiteral("An object is nil"));
        if (head == kTagNew)
            return readNewObject(level, object);
        size_t index;
        if (!readReference(head, m_shared.size(), index, "object"))
            return false;
        const Shared& shared = m_shared[index];
        if (shared.state == Shared::State::Class)
            return fail(QStringLiteral("The archive refers to a class where an object belongs"));
        if (shared.state == Shared::State::CString)
            return fail(QStringLiteral("The archive refers to a C string where an object belongs"));
        if (shared.state == Shared::State::Pending)
            return fail(QStringLiteral("The archive refers to an object that is not complete"));
        if (level + shared.object.height - 1 > TKTypedStream::maxNestingDepth)
            return failDepth();
        object = shared.object;
        return true;
    }

    bool readNewObject(int level, Decoded& object)
    {
        if (level > TKTypedStream::maxNestingDepth)
            return failDepth();
        const size_t index = m_shared.size();
        m_shared.push_back({});
        ArchivedClass objectClass;
        if (!readClassChain(objectClass) || !readContent(objectClass, level, object))
            return false;
        uint8_t end;
        if (!readByte(end))
            return false;
        if (end != kTagEndOfObject) {
            --m_pos;
            return fail(QStringLiteral("An object does not end where its content ends"));
        }
        m_shared[index].state = Shared::State::Complete;
        m_shared[index].object = object;
        return true;
    }

    bool readContent(ArchivedClass objectClass, int level, Decoded& object)
    {
        switch (objectClass) {
        case ArchivedClass::Object:
            return fail(QStringLiteral("An object of class NSObject holds no value"));
        case ArchivedClass::String:
            return readString(object.value);
        case ArchivedClass::Number:
            return readNumber(object.value);
        case ArchivedClass::Dictionary:
            return readDictionary(level, object);
        case ArchivedClass::Array:
            return readArray(level, object);
        case ArchivedClass::Data:
            return readData(object.value);
        case ArchivedClass::Value:
            return readGeometry(object.value);
        case ArchivedClass::Color:
            return readColor(object.value);
        }
        return false;
    }

    // Adds a child's room to its container's, within the limit.
    bool addChild(Decoded& container, const Decoded& child)
    {
        container.height = std::max(container.height, child.height + 1);
        container.expanded = saturatingAdd(container.expanded, child.expanded);
        if (container.expanded > m_expandedLimit)
            return fail(QStringLiteral("The archive shares objects so often that it would expand beyond reason"));
        return true;
    }

    // The "i" count of a collection whose elements take at least bytesEach bytes.
    bool readCount(qsizetype bytesEach, int64_t& count)
    {
        if (!expectType("i") || !readTypedInteger('i', count))
            return false;
        if (count < 0)
            return fail(QStringLiteral("The archive has the negative count %1").arg(count));
        if (count > bytesLeft() / bytesEach)
            return fail(QStringLiteral("The archive claims %1 elements where %2 bytes are left").arg(count).arg(bytesLeft()));
        return true;
    }

    bool readString(TKValue& value)
    {
        QByteArray bytes;
        if (!expectType("+") || !readCountedBytes(bytes))
            return false;
        if (!isValidUtf8(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size()))
            return fail(QStringLiteral("A string is not valid UTF-8"));
        // QString::fromUtf8 would drop a leading byte order mark, which is part of the string here.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        value = QString(decoder.decode(bytes));
        return true;
    }

    // What NSValue and NSNumber begin with: the C type of their value as a C string, then the
    // type string of the value's group, which must be the same.
    bool readValueType(QByteArray& type)
    {
        QByteArray encoding;
        if (!expectType("*") || !readCString(encoding) || !readTypeString(type))
            return false;
        return type == encoding ||
               fail(QStringLiteral("A value of type \"%1\" holds a value of type \"%2\"").arg(printable(encoding), printable(type)));
    }

    bool readNumber(TKValue& value)
    {
        QByteArray type;
        if (!readValueType(type))
            return false;
        if (type.size() != 1)
            return fail(QStringLiteral("A number of type \"%1\" is not read").arg(printable(type)));
        const char code = type[0];
        switch (code) {
        case 'c':
        case 'C': {
            uint8_t byte;
            if (!readByte(byte))
                return false;
            // A signed char 0 or 1 is how a Boolean is archived.
            if (code == 'c' && byte <= 1)
                value = byte == 1;
            else
                value = code == 'c' ? int64_t(int8_t(byte)) : int64_t(byte);
            return true;
        }
        case 's':
        case 'S':
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'q':
        case 'Q': {
            int64_t integer;
            if (!readTypedInteger(code, integer))
                return false;
            value = integer;
            return true;
        }
        case 'f':
        case 'd': {
            double real;
            if (!readReal(code, real))
                return false;
            value = code == 'f' ? TKValue(float(real)) : TKValue(real);
            return true;
        }
        default:
            return fail(QStringLiteral("A number of type \"%1\" is not read").arg(printable(type)));
        }
    }

    bool readDictionary(int level, Decoded& object)
    {
        int64_t count;
        if (!readCount(4, count))
            return false;
        auto dictionary = TKDictionary::make();
        for (int64_t i = 0; i < count; ++i) {
            Decoded key;
            Decoded item;
            if (!expectType("@") || !readObject(level + 1, key))
                return false;
            if (!key.value.isString())
                return fail(QStringLiteral("A dictionary key is not a string"));
            if (!expectType("@") || !readObject(level + 1, item) || !addChild(object, key) || !addChild(object, item))
                return false;
            dictionary->insert(key.value.string(), std::move(item.value));
        }
        object.value = dictionary;
        return true;
    }

    bool readArray(int level, Decoded& object)
    {
        int64_t count;
        if (!readCount(2, count))
            return false;
        auto array = std::make_shared<TKArray>();
        array->reserve(size_t(std::min<int64_t>(count, 1024)));
        for (int64_t i = 0; i < count; ++i) {
            Decoded element;
            if (!expectType("@") || !readObject(level + 1, element) || !addChild(object, element))
                return false;
            array->push_back(std::move(element.value));
        }
        object.value = array;
        return true;
    }

    // The length as an "i", then the bytes as an array of that many chars.
    bool readData(TKValue& value)
    {
        int64_t length = 0;
        QByteArray bytes;
        if (!expectType("i") || !readTypedInteger('i', length) || !expectType("[" + std::to_string(length) + "c]") ||
            !readBytes(length, bytes))
            return false;
        value = bytes;
        return true;
    }

    bool readFiniteReals(char type, int count, std::array<double, 4>& reals)
    {
        for (int i = 0; i < count; ++i) {
            if (!readReal(type, reals[size_t(i)]))
                return false;
            if (!std::isfinite(reals[size_t(i)]))
                return fail(QStringLiteral("A point, rect or colour has a component that is not finite"));
        }
        return true;
    }

    // A point or a rect.
    bool readGeometry(TKValue& value)
    {
        QByteArray type;
        if (!readValueType(type))
            return false;
        const auto geometry = std::find_if(kGeometryTypes.begin(), kGeometryTypes.end(), [&type](const GeometryType& candidate) {
            return std::string_view(type.constData(), size_t(type.size())) == candidate.encoding;
        });
        if (geometry == kGeometryTypes.end())
            return fail(QStringLiteral("A value of type \"%1\" is not read; only points and rects are").arg(printable(type)));
        std::array<double, 4> reals{};
        if (!readFiniteReals(geometry->realType, geometry->componentCount, reals))
            return false;
        if (geometry->componentCount == 2)
            value = QPointF(reals[0], reals[1]);
        else
            value = QRectF(reals[0], reals[1], reals[2], reals[3]);
        return true;
    }

    // The colour kind as a char, then red, green, blue and alpha, or white and alpha, as floats.
    bool readColor(TKValue& value)
    {
        uint8_t kind;
        if (!expectType("c") || !readByte(kind))
            return false;
        std::array<double, 4> reals{};
        switch (kind) {
        case kColorCalibratedRGB:
        case kColorDeviceRGB:
            if (!expectType("ffff") || !readFiniteReals('f', 4, reals))
                return false;
            value = TKColor(reals[0], reals[1], reals[2], reals[3]);
            return true;
        case kColorCalibratedWhite:
        case kColorDeviceWhite:
            if (!expectType("ff") || !readFiniteReals('f', 2, reals))
                return false;
            value = TKColor::grey(reals[0], reals[1]);
            return true;
        default:
            return fail(QStringLiteral("A colour of kind %1 is not read; only RGB and grey colours are").arg(kind));
        }
    }

    const uchar* m_begin;
    const uchar* m_pos;
    const uchar* m_end;
    uint64_t m_expandedLimit;
    bool m_bigEndian = false;
    std::vector<QByteArray> m_strings;
    std::vector<Shared> m_shared;
    QString m_error;
};

} // namespace

std::optional<TKValue> TKTypedStream::decode(const QByteArray& data, QString* errorDescription)
{
    if (data.size() > maxInputSize) {
        if (errorDescription)
            *errorDescription = QStringLiteral("The archive is larger than %1 MiB.").arg(maxInputSize / (1024 * 1024));
        return std::nullopt;
    }
    Decoder decoder(data);
    std::optional<TKValue> value = decoder.decode();
    if (errorDescription)
        *errorDescription = value ? QString() : decoder.error();
    return value;
}
