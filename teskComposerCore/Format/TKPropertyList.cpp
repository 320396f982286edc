#include "TKPropertyList.h"

#include "TKNumberText.h"

#include <QHash>
#include <QTimeZone>

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr char kBinaryMagic[] = "bplist";
constexpr qsizetype kBinaryMagicSize = 6;
constexpr qsizetype kBinaryHeaderSize = 8; // "bplist00"
constexpr qsizetype kBinaryTrailerSize = 32;

// Seconds between 1970-01-01 and 2001-01-01, the reference date of property-list dates.
constexpr int64_t kReferenceDateOffset = 978307200;

// Dates are written as seconds from the reference date that fit 32 bits.
bool dateFits(const QDateTime& date)
{
    if (!date.isValid())
        return false;
    const int64_t seconds = date.toSecsSinceEpoch() - kReferenceDateOffset;
    return seconds >= std::numeric_limits<int32_t>::min() + 1 && seconds <= std::numeric_limits<int32_t>::max();
}

QDateTime referenceDate()
{
    return QDateTime::fromSecsSinceEpoch(kReferenceDateOffset, Qt::UTC);
}

// ---------------------------------------------------------------------------------------------
// Checks made before libplist sees the bytes. libplist 2.2 parses binary property lists and frees
// every tree recursively, so nesting beyond the stack's reach, reference cycles and shared
// containers that expand exponentially would crash or exhaust it; these scans refuse such input.

// The deepest nesting of <array> and <dict> elements that libplist can build from the text,
// following its lexing: processing instructions, comments, CDATA and DOCTYPE declarations are
// skipped, double-quoted attribute values inside tags are skipped, an element written "<x/>" is
// empty. Where the text is malformed, libplist stops at that point; the count up to there bounds
// what it has built. Returns false (and stops) once the depth passes the limit.
class XMLDepthScan {
public:
    XMLDepthScan(const char* begin, const char* end) : m_pos(begin), m_end(end) {}

    bool withinLimit(int limit)
    {
        int depth = 0;
        while (findChar('<')) {
            if (startsWith("<!--")) {
                m_pos += 4;
                if (!findString("-->", false))
                    return true;
                m_pos += 3;
            } else if (startsWith("<![CDATA[")) {
                m_pos += 9;
                if (!findString("]]>", false))
                    return true;
                m_pos += 3;
            } else if (startsWith("<?")) {
                m_pos += 2;
                if (!findString("?>", true))
                    return true;
                m_pos += 2;
            } else if (startsWith("<!")) {
                m_pos += 2;
                const char* stop = findAnyOf("[>", true);
                if (!stop)
                    return true;
                if (*stop == '[') {
                    if (!findString("]>", true))
                        return true;
                    m_pos += 2;
                } else {
                    ++m_pos;
                }
            } else {
                ++m_pos;
                const char* nameBegin = m_pos;
                while (m_pos < m_end && !isNameEnd(*m_pos))
                    ++m_pos;
                const char* nameEnd = m_pos;
                if (m_pos >= m_end)
                    return true;
                if (*m_pos != '>') {
                    if (!findAnyOf("<>", true) || *m_pos != '>')
                        return true;
                }
                const bool empty = *(m_pos - 1) == '/';
                if (empty && nameEnd > nameBegin && *(nameEnd - 1) == '/')
                    --nameEnd;
                ++m_pos;
                const std::string_view name(nameBegin, static_cast<size_t>(nameEnd - nameBegin));
                if (!empty && (name == "array" || name == "dict")) {
                    if (++depth > limit)
                        return false;
                } else if (name == "/array" || name == "/dict") {
                    if (depth > 0)
                        --depth;
                }
            }
        }
        return true;
    }

private:
    static bool isNameEnd(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '<' || c == '>'; }

    bool startsWith(const char* text) const
    {
        const size_t length = std::strlen(text);
        return static_cast<size_t>(m_end - m_pos) >= length && std::memcmp(m_pos, text, length) == 0;
    }

    bool findChar(char c)
    {
        const void* found = std::memchr(m_pos, c, static_cast<size_t>(m_end - m_pos));
        m_pos = found ? static_cast<const char*>(found) : m_end;
        return found != nullptr;
    }

    // Moves to the start of text; with skipQuotes, double-quoted stretches are passed over.
    bool findString(const char* text, bool skipQuotes)
    {
        while (m_pos < m_end) {
            if (startsWith(text))
                return true;
            if (skipQuotes && *m_pos == '"') {
                ++m_pos;
                if (!findChar('"'))
                    return false;
            }
            ++m_pos;
        }
        return false;
    }

    const char* findAnyOf(const char* characters, bool skipQuotes)
    {
        while (m_pos < m_end) {
            if (skipQuotes && *m_pos == '"') {
                ++m_pos;
                if (!findChar('"'))
                    return nullptr;
                ++m_pos;
                continue;
            }
            if (std::strchr(characters, *m_pos))
                return m_pos;
            ++m_pos;
        }
        return nullptr;
    }

    const char* m_pos;
    const char* m_end;
};

// The structure of a binary property list, checked the way libplist will walk it: the trailer,
// the offset table, every object reachable from the root with its size inside the object area,
// every reference to an existing object, dictionary keys that are strings, no reference cycle,
// nesting within the limit and an expanded object count within the limit.
class BinaryStructureScan {
public:
    BinaryStructureScan(const uchar* data, size_t length) : m_data(data), m_length(length) {}

    // Empty when the structure is sound, else what is wrong.
    QString check(int depthLimit, uint64_t expandedLimit)
    {
        if (m_length < static_cast<size_t>(kBinaryHeaderSize + kBinaryTrailerSize))
            return QStringLiteral("The binary property list is truncated.");
        if (std::memcmp(m_data, "bplist00", 8) != 0)
            return QStringLiteral("The binary property list has an unsupported version.");
        const uchar* trailer = m_data + m_length - kBinaryTrailerSize;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        const uint64_t objectCount = readBigEndian(trailer + 8, 8);
        const uint64_t root = readBigEndian(trailer + 16, 8);
        const uint64_t tableOffset = readBigEndian(trailer + 24, 8);
        const uint64_t tableLimit = m_length - kBinaryTrailerSize;
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || objectCount == 0 ||
            root >= objectCount || tableOffset < static_cast<uint64_t>(kBinaryHeaderSize) || tableOffset >= tableLimit ||
            objectCount > (tableLimit - tableOffset) / m_offsetSize)
            return QStringLiteral("The binary property list has a damaged trailer or offset table.");
        m_objectCount = objectCount;
        m_objectAreaEnd = tableOffset;
        m_offsetTable = m_data + tableOffset;

        // Depth-first walk with an explicit stack; every object is examined once.
        m_state.assign(objectCount, 0);
        m_expanded.assign(objectCount, 0);
        struct Frame {
            uint64_t object;
            uint64_t nextChild;
            uint64_t childCount;
            const uchar* refs;
            uint64_t dictionaryKeys; // a dictionary's keys come first among its children
            uint64_t expanded;
            bool isKeyAt(uint64_t child) const { return child < dictionaryKeys; }
        };
        std::vector<Frame> stack;
        Object rootObject;
        if (!examine(root, rootObject))
            return damaged();
        if (!rootObject.isContainer) {
            m_state[root] = 2;
            return QString();
        }
        m_state[root] = 1;
        stack.push_back({root, 0, rootObject.childCount, rootObject.refs, rootObject.dictionaryKeys, 1});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.nextChild == frame.childCount) {
                m_state[frame.object] = 2;
                m_expanded[frame.object] = frame.expanded;
                const uint64_t expanded = frame.expanded;
                stack.pop_back();
                if (!stack.empty())
                    stack.back().expanded = saturatingAdd(stack.back().expanded, expanded);
                else if (expanded > expandedLimit)
                    return expansionTooLarge();
                continue;
            }
            const uint64_t child = readBigEndian(frame.refs + frame.nextChild * m_refSize, m_refSize);
            const bool isKey = frame.isKeyAt(frame.nextChild);
            ++frame.nextChild;
            if (child >= m_objectCount)
                return damaged();
            if (m_state[child] == 1)
                return QStringLiteral("The binary property list refers to itself in a cycle.");
            if (m_state[child] == 2) {
                if (isKey && !m_isString[child])
                    return damaged();
                frame.expanded = saturatingAdd(frame.expanded, m_expanded[child]);
                if (frame.expanded > expandedLimit)
                    return expansionTooLarge();
                continue;
            }
            Object object;
            if (!examine(child, object) || (isKey && !object.isString))
                return damaged();
            if (!object.isContainer) {
                m_state[child] = 2;
                m_expanded[child] = 1;
                frame.expanded = saturatingAdd(frame.expanded, 1);
                continue;
            }
            if (static_cast<int>(stack.size()) >= depthLimit)
                return QStringLiteral("The property list nests containers deeper than %1 levels.").arg(depthLimit);
            m_state[child] = 1;
            stack.push_back({child, 0, object.childCount, object.refs, object.dictionaryKeys, 1});
        }
        return QString();
    }

private:
    struct Object {
        bool isContainer = false;
        bool isString = false; // a string without NUL characters, fit to be a key
        uint64_t childCount = 0;
        uint64_t dictionaryKeys = 0; // the first this many children of a dictionary are its keys
        const uchar* refs = nullptr;
    };

    static QString damaged() { return QStringLiteral("The binary property list is damaged."); }
    static QString expansionTooLarge()
    {
        return QStringLiteral("The binary property list shares containers so often that it would expand beyond reason.");
    }
    static uint64_t saturatingAdd(uint64_t a, uint64_t b)
    {
        return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
    }

    static uint64_t readBigEndian(const uchar* p, size_t size)
    {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i)
            value = (value << 8) | p[i];
        return value;
    }

    // Reads the object's marker and checks that all of it lies inside the object area.
    bool examine(uint64_t index, Object& object)
    {
        if (m_isString.empty())
            m_isString.assign(m_objectCount, false);
        const uint64_t offset = readBigEndian(m_offsetTable + index * m_offsetSize, m_offsetSize);
        if (offset < static_cast<uint64_t>(kBinaryHeaderSize) || offset >= m_objectAreaEnd)
            return false;
        const uchar* p = m_data + offset;
        const uchar* end = m_data + m_objectAreaEnd;
        const uchar marker = *p++;
        const int type = marker >> 4;
        uint64_t size = marker & 0x0F;
        const bool sized = type == 0x4 || type == 0x5 || type == 0x6 || type == 0xA || type == 0xC || type == 0xD;
        if (sized && size == 0x0F) {
            if (p >= end || (*p & 0xF0) != 0x10)
                return false;
            const uint64_t bytes = uint64_t(1) << (*p & 0x0F);
            ++p;
            if (bytes > 8 || bytes > static_cast<uint64_t>(end - p))
                return false;
            size = readBigEndian(p, bytes);
            p += bytes;
        }
        const uint64_t available = static_cast<uint64_t>(end - p);
        uint64_t payload = 0;
        switch (type) {
        case 0x0:
            return marker == 0x08 || marker == 0x09;
        case 0x1:
            if (size > 4)
                return false;
            payload = uint64_t(1) << size;
            break;
        case 0x2:
            if (size != 2 && size != 3)
                return false;
            payload = uint64_t(1) << size;
            break;
        case 0x3:
            if (marker != 0x33)
                return false;
            payload = 8;
            break;
        case 0x4:
        case 0x5:
            payload = size;
            break;
        case 0x6:
            if (size > available / 2)
                return false;
            payload = size * 2;
            break;
        case 0x8:
            if (size > 7)
                return false;
            payload = size + 1;
            break;
        case 0xA:
        case 0xC:
        case 0xD: {
            const uint64_t refs = type == 0xD ? 2 : 1;
            if (size > available / m_refSize / refs)
                return false;
            payload = size * refs * m_refSize;
            object.isContainer = true;
            object.childCount = size * refs;
            object.dictionaryKeys = type == 0xD ? size : 0;
            object.refs = p;
            break;
        }
        default:
            return false;
        }
        if (payload > available)
            return false;
        // Strings that can serve as dictionary keys: libplist hands keys over as C strings and
        // aborts on one with a NUL character inside.
        bool hasNul = false;
        if (type == 0x5) {
            hasNul = std::memchr(p, 0, payload) != nullptr;
        } else if (type == 0x6) {
            for (uint64_t i = 0; i + 1 < payload && !hasNul; i += 2)
                hasNul = p[i] == 0 && p[i + 1] == 0;
        }
        object.isString = (type == 0x5 || type == 0x6) && !hasNul;
        m_isString[index] = object.isString;
        return true;
    }

    const uchar* m_data;
    size_t m_length;
    uint8_t m_offsetSize = 0;
    uint8_t m_refSize = 0;
    uint64_t m_objectCount = 0;
    uint64_t m_objectAreaEnd = 0;
    const uchar* m_offsetTable = nullptr;
    std::vector<uint8_t> m_state; // 0 not seen, 1 on the walk's path, 2 done
    std::vector<uint64_t> m_expanded;
    std::vector<bool> m_isString;
};

// ---------------------------------------------------------------------------------------------
// libplist tree -> TKValue

class Converter {
public:
    // None when the tree nests deeper than the limit.
    std::optional<TKValue> convert(plist_t node) { return convert(node, 0, -1); }

private:
    struct Key {
        QByteArray utf8; // NUL-terminated
        QString text;
    };

    // parent: the key under which the node stands in its dictionary (an index into m_keys), -1 for
    // array items and the top.
    std::optional<TKValue> convert(plist_t node, int depth, int parent)
    {
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return TKValue(value != 0);
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return TKValue(static_cast<int64_t>(value));
            // libplist keeps negative integers in two's complement; an unsigned integer beyond the
            // signed range is the one that does not compare equal to a new node of its bits.
            plist_t probe = plist_new_uint(value);
            const bool negative = plist_compare_node_value(node, probe) != 0;
            plist_free(probe);
            if (negative)
                return TKValue(static_cast<int64_t>(value));
            return TKValue(std::numeric_limits<int64_t>::max());
        }
        case PLIST_REAL: {
            double value = 0.0;
            plist_get_real_val(node, &value);
            return TKValue(value);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            return TKValue(text ? textOf(text, static_cast<qsizetype>(length)) : QString());
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            return TKValue(bytes ? QByteArray(bytes, static_cast<qsizetype>(length)) : QByteArray());
        }
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            // Outside the 32-bit range libplist hands over INT32_MIN.
            if (seconds == std::numeric_limits<int32_t>::min())
                return TKValue(QDateTime());
            return TKValue(referenceDate().addMSecs(int64_t(seconds) * 1000 + microseconds / 1000));
        }
        case PLIST_UID: {
            uint64_t value = 0;
            plist_get_uid_val(node, &value);
            return TKValue(static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max())));
        }
        case PLIST_ARRAY: {
            if (depth >= TKPropertyList::maxNestingDepth)
                return std::nullopt;
            auto array = std::make_shared<TKArray>();
            array->reserve(plist_array_get_size(node));
            // The iterator walks the items in order; indexed access is linear per item on arrays
            // that libplist parsed from binary data.
            plist_array_iter iterator = nullptr;
            plist_array_new_iter(node, &iterator);
            for (;;) {
                plist_t item = nullptr;
                plist_array_next_item(node, iterator, &item);
                if (!item)
                    break;
                std::optional<TKValue> value = convert(item, depth + 1, -1);
                if (!value) {
                    std::free(iterator);
                    return std::nullopt;
                }
                array->push_back(std::move(*value));
            }
            std::free(iterator);
            return TKValue(array);
        }
        case PLIST_DICT: {
            if (depth >= TKPropertyList::maxNestingDepth)
                return std::nullopt;
            auto dictionary = TKDictionary::make();
            KeyShapes& shapes = m_keyShapes[parent];
            size_t shape = shapes.lastUsed;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            for (size_t position = 0;; ++position) {
                plist_t item = nullptr;
                plist_dict_next_item(node, iterator, nullptr, &item);
                if (!item)
                    break;
                const int key = keyOf(plist_dict_item_get_key(item), shapes, shape, position);
                std::optional<TKValue> value = convert(item, depth + 1, key);
                if (!value) {
                    std::free(iterator);
                    return std::nullopt;
                }
                dictionary->insert(key >= 0 ? m_keys[static_cast<size_t>(key)].text : QString(), std::move(*value));
            }
            std::free(iterator);
            shapes.lastUsed = shape;
            return TKValue(dictionary);
        }
        default:
            return TKValue();
        }
    }

    // Most texts of a composition are ASCII, which converts faster than the general UTF-8 path.
    static QString textOf(const char* text, qsizetype length)
    {
        for (qsizetype i = 0; i < length; ++i) {
            if (static_cast<unsigned char>(text[i]) >= 0x80)
                return QString::fromUtf8(text, length);
        }
        return QString::fromLatin1(text, length);
    }

    // The keys of the dictionaries under one parent key, in order, in the few shapes they come in
    // (one per patch class under "state", node and connection records in arrays...).
    struct KeyShapes {
        std::vector<std::vector<int>> shapes; // indices into m_keys, -1 where none is known
        size_t lastUsed = 0;                  // the shape the last dictionary had
    };
    static constexpr size_t kMaxKeyShapes = 8;

    // The key of a dictionary entry, as an index into m_keys. Dictionaries under the same key tend
    // to list the same keys in the same order throughout a composition ("class", "key", "state"
    // in every record): the key at this position of the dictionary's shape is tried first, then
    // that of the other shapes seen under its parent, by comparison inside libplist; only a key
    // none of them predicts is copied out, and remembered (a dictionary that leaves its shape
    // starts a new one while there are fewer than kMaxKeyShapes).
    int keyOf(plist_t keyNode, KeyShapes& known, size_t& shape, size_t position)
    {
        if (!keyNode)
            return -1;
        auto predicted = [&](size_t candidateShape) {
            const std::vector<int>& keys = known.shapes[candidateShape];
            if (position >= keys.size() || keys[position] < 0)
                return -1;
            const int candidate = keys[position];
            return plist_key_val_compare(keyNode, m_keys[static_cast<size_t>(candidate)].utf8.constData()) == 0 ? candidate : -1;
        };
        if (shape < known.shapes.size()) {
            if (const int key = predicted(shape); key >= 0)
                return key;
        }
        for (size_t other = 0; other < known.shapes.size(); ++other) {
            if (other == shape)
                continue;
            if (const int key = predicted(other); key >= 0) {
                shape = other;
                return key;
            }
        }

        char* copied = nullptr;
        plist_get_key_val(keyNode, &copied);
        if (!copied)
            return -1;
        const std::string_view raw(copied);
        int index;
        if (const auto found = m_keyIndex.find(raw); found != m_keyIndex.end()) {
            index = found->second;
        } else {
            index = static_cast<int>(m_keys.size());
            const QByteArray utf8(raw.data(), static_cast<qsizetype>(raw.size()));
            m_keys.push_back({utf8, QString::fromUtf8(utf8)});
            m_keyIndex.emplace(std::string_view(utf8.constData(), raw.size()), index);
        }
        std::free(copied);

        if (shape >= known.shapes.size()) {
            known.shapes.emplace_back();
            shape = known.shapes.size() - 1;
        } else if (position < known.shapes[shape].size() && known.shapes.size() < kMaxKeyShapes) {
            // Leaves its shape: a new one, with the keys before this one.
            const std::vector<int>& left = known.shapes[shape];
            std::vector<int> started(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(position));
            known.shapes.push_back(std::move(started));
            shape = known.shapes.size() - 1;
        }
        std::vector<int>& keys = known.shapes[shape];
        if (position >= keys.size())
            keys.resize(position + 1, -1);
        keys[position] = index;
        return index;
    }

    std::vector<Key> m_keys; // every distinct key, each text shared by all its uses
    // Key text -> index into m_keys; the views are of the keys' own bytes, which stay in place.
    std::unordered_map<std::string_view, int> m_keyIndex;
    // By the parent's key (-1 for array items and the top). A node-based map: a dictionary holds a
    // reference to its shapes while its values, converted in between, add shapes of their own.
    std::unordered_map<int, KeyShapes> m_keyShapes;
};

// Frees libplist trees on every way out.
struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder()
    {
        if (node)
            plist_free(node);
    }
};

bool looksLikeOldTextForm(const char* begin, const char* end)
{
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        return c == '{' || c == '(' || c == '"' || c == '/';
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// TKValue -> XML

class XMLWriter {
public:
    bool write(const TKValue& value, QString* error)
    {
        m_out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n");
        if (!writeValue(value, 0, QStringLiteral("the top level"))) {
            if (error)
                *error = m_error;
            return false;
        }
        m_out.append("</plist>\n");
        return true;
    }

    QByteArray takeOutput() { return std::move(m_out); }

private:
    void indent(int depth) { m_out.append(QByteArray(depth, '\t')); }

    void writeEscaped(const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        for (const char c : utf8) {
            const auto u = static_cast<unsigned char>(c);
            switch (c) {
            case '&': m_out.append("&amp;"); break;
            case '<': m_out.append("&lt;"); break;
            case '>': m_out.append("&gt;"); break;
            default:
                // Control characters (a carriage return included, which XML readers would turn
                // into a line feed) as character references.
                if (u < 0x20 && c != '\t' && c != '\n') {
                    m_out.append("&#");
                    m_out.append(QByteArray::number(u));
                    m_out.append(';');
                } else {
                    m_out.append(c);
                }
            }
        }
    }

    void writeElement(const char* tag, const QByteArray& content, int depth)
    {
        indent(depth);
        m_out.append('<').append(tag).append('>').append(content).append("</").append(tag).append(">\n");
    }

    bool fail(const QString& message)
    {
        m_error = message;
        return false;
    }

    static QByteArray realText(double value)
    {
        if (std::isinf(value))
            return value > 0 ? QByteArrayLiteral("+infinity") : QByteArrayLiteral("-infinity");
        // A whole number keeps a decimal point so that it reads back as a real.
        return TKShortestNumberText(value).toLatin1();
    }

    bool writeValue(const TKValue& value, int depth, const QString& where)
    {
        if (depth > TKPropertyList::maxNestingDepth)
            return fail(QStringLiteral("The value nests containers deeper than %1 levels at %2.")
                            .arg(TKPropertyList::maxNestingDepth)
                            .arg(where));
        switch (value.kind()) {
        case TKValue::Kind::Boolean:
            indent(depth);
            m_out.append(value.toBool() ? "<true/>\n" : "<false/>\n");
            return true;
        case TKValue::Kind::Integer:
            writeElement("integer", QByteArray::number(static_cast<qlonglong>(value.toInt64())), depth);
            return true;
        case TKValue::Kind::Double:
        case TKValue::Kind::Float:
            writeElement("real", realText(value.toDouble()), depth);
            return true;
        case TKValue::Kind::String:
            indent(depth);
            m_out.append("<string>");
            writeEscaped(value.string());
            m_out.append("</string>\n");
            return true;
        case TKValue::Kind::Bytes:
            writeElement("data", value.bytes().toBase64(), depth);
            return true;
        case TKValue::Kind::Date: {
            const QDateTime date = value.date();
            if (!dateFits(date))
                return fail(QStringLiteral("A date at %1 is invalid or outside the years 1933 to 2069.").arg(where));
            writeElement("date", date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toUtf8(), depth);
            return true;
        }
        case TKValue::Kind::Array: {
            const TKArrayPtr array = value.array();
            indent(depth);
            if (array->empty()) {
                m_out.append("<array/>\n");
                return true;
            }
            m_out.append("<array>\n");
            for (size_t i = 0; i < array->size(); ++i) {
                if (!writeValue((*array)[i], depth + 1, where + QStringLiteral(" / item %1").arg(i)))
                    return false;
            }
            indent(depth);
            m_out.append("</array>\n");
            return true;
        }
        case TKValue::Kind::Dictionary: {
            const TKDictionaryPtr dictionary = value.dictionary();
            indent(depth);
            if (dictionary->isEmpty()) {
                m_out.append("<dict/>\n");
                return true;
            }
            m_out.append("<dict>\n");
            for (const auto& [key, item] : dictionary->entries()) {
                indent(depth + 1);
                m_out.append("<key>");
                writeEscaped(key);
                m_out.append("</key>\n");
                if (!writeValue(item, depth + 1, where + QStringLiteral(" / \"") + key + QLatin1Char('"')))
                    return false;
            }
            indent(depth);
            m_out.append("</dict>\n");
            return true;
        }
        case TKValue::Kind::None:
            return fail(QStringLiteral("A property list cannot hold the missing value at %1.").arg(where));
        default:
            return fail(QStringLiteral("A property list cannot hold the %1 at %2.")
                            .arg(value.debugDescription().left(40), where));
        }
    }

    QByteArray m_out;
    QString m_error;
};

} // namespace

TKPropertyListFormat TKPropertyList::detectFormat(const QByteArray& data)
{
    return data.startsWith(QByteArray::fromRawData(kBinaryMagic, kBinaryMagicSize)) ? TKPropertyListFormat::binary
                                                                                   : TKPropertyListFormat::xml;
}

QString TKPropertyList::formatName(TKPropertyListFormat format)
{
    return format == TKPropertyListFormat::binary ? QStringLiteral("binary") : QStringLiteral("XML");
}

std::optional<TKValue> TKPropertyList::read(const QByteArray& data, QString* errorDescription, TKPropertyListFormat* format)
{
    const TKPropertyListFormat detected = detectFormat(data);
    if (format)
        *format = detected;
    auto fail = [errorDescription](const QString& message) -> std::optional<TKValue> {
        if (errorDescription)
            *errorDescription = message;
        return std::nullopt;
    };
    if (data.isEmpty())
        return fail(QStringLiteral("The data is empty."));
    if (static_cast<uint64_t>(data.size()) > std::numeric_limits<uint32_t>::max())
        return fail(QStringLiteral("The data is larger than 4 GiB."));

    PlistHolder root;
    if (detected == TKPropertyListFormat::binary) {
        const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
        // Limit on the objects that shared containers may expand to: twice the file's size.
        const uint64_t expandedLimit = uint64_t(data.size()) * 2 + 65536;
        const QString problem = BinaryStructureScan(bytes, static_cast<size_t>(data.size())).check(maxNestingDepth, expandedLimit);
        if (!problem.isEmpty())
            return fail(problem);
        plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &root.node);
        if (!root.node)
            return fail(QStringLiteral("The binary property list is damaged."));
    } else {
        const char* begin = data.constData();
        const char* end = begin + data.size();
        if (data.startsWith("\xEF\xBB\xBF"))
            begin += 3;
        if (looksLikeOldTextForm(begin, end))
            return fail(QStringLiteral("The data is in the old text property-list format, which is not read; "
                                       "only XML and binary property lists are."));
        if (!XMLDepthScan(begin, end).withinLimit(maxNestingDepth))
            return fail(QStringLiteral("The property list nests containers deeper than %1 levels.").arg(maxNestingDepth));
        plist_from_xml(begin, static_cast<uint32_t>(end - begin), &root.node);
        if (!root.node)
            return fail(QStringLiteral("The data is not a well-formed XML property list."));
    }

    std::optional<TKValue> value = Converter().convert(root.node);
    if (!value)
        return fail(QStringLiteral("The property list nests containers deeper than %1 levels.").arg(maxNestingDepth));
    return value;
}

namespace {

bool canHoldAt(const TKValue& value, int depth)
{
    if (depth > TKPropertyList::maxNestingDepth)
        return false;
    switch (value.kind()) {
    case TKValue::Kind::Boolean:
    case TKValue::Kind::Integer:
    case TKValue::Kind::Double:
    case TKValue::Kind::Float:
    case TKValue::Kind::String:
    case TKValue::Kind::Bytes:
        return true;
    case TKValue::Kind::Date:
        return dateFits(value.date());
    case TKValue::Kind::Array:
        return std::all_of(value.array()->begin(), value.array()->end(),
                           [depth](const TKValue& element) { return canHoldAt(element, depth + 1); });
    case TKValue::Kind::Dictionary:
        for (const auto& [key, item] : value.dictionary()->entries()) {
            if (!canHoldAt(item, depth + 1))
                return false;
        }
        return true;
    default:
        return false;
    }
}

} // namespace

bool TKPropertyList::canHold(const TKValue& value)
{
    return canHoldAt(value, 0);
}

std::optional<QByteArray> TKPropertyList::writeXML(const TKValue& value, QString* errorDescription)
{
    XMLWriter writer;
    if (!writer.write(value, errorDescription))
        return std::nullopt;
    return writer.takeOutput();
}

std::optional<QByteArray> TKPropertyList::writeBinary(const TKValue& value, QString* errorDescription)
{
    const std::optional<QByteArray> xml = writeXML(value, errorDescription);
    if (!xml)
        return std::nullopt;
    // libplist builds its tree from the text as it does when reading, so integers of every sign
    // and the special reals take the forms its binary writer expects.
    PlistHolder root;
    plist_from_xml(xml->constData(), static_cast<uint32_t>(xml->size()), &root.node);
    char* bytes = nullptr;
    uint32_t length = 0;
    if (root.node)
        plist_to_bin(root.node, &bytes, &length);
    if (!bytes) {
        if (errorDescription)
            *errorDescription = QStringLiteral("The value could not be written as a binary property list.");
        return std::nullopt;
    }
    QByteArray binary(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    return binary;
}
