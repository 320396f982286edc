#include "XMLReader.h"

#include <QHash>
#include <QStringConverter>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Stores value under name in parent: alone, appended to the array there, or joined with the
// value there into a new array.
void xmlStoreMember(TKDictionary& parent, const QString& name, TKValue value)
{
    TKValue* existing = parent.find(name);
    if (!existing) {
        parent.insert(name, std::move(value));
        return;
    }
    if (existing->isArray()) {
        existing->array()->push_back(std::move(value));
        return;
    }
    auto array = std::make_shared<TKArray>();
    array->reserve(2);
    array->push_back(std::move(*existing));
    array->push_back(std::move(value));
    *existing = TKValue(std::move(array));
}

struct XMLOpenElement {
    QString name;
    TKDictionaryPtr dictionary;
    QString text;
    bool hasChildElements = false;
};

// ---- Checks made before the parser sees the text, in one pass each: the parser's own check for
// duplicate attributes takes time quadratic in an element's attributes, it expands each entity
// reference in full, limiting each one but not their sum, and it reads a document type
// declaration, a tag, a comment, a CDATA section or a processing instruction as one step.

// A run of code units: the bytes of UTF-8 text, or UTF-16 units.
template <typename Unit>
class XMLScan {
public:
    XMLScan(const Unit* begin, const Unit* end) : m_begin(begin), m_end(end) {}

    const Unit* begin() const { return m_begin; }
    const Unit* end() const { return m_end; }

    // Whether a start tag holds more than `limit` attributes ('=' signs outside quoted values).
    // Comments, CDATA sections, processing instructions, end tags and declarations count none.
    bool hasCrowdedStartTag(qsizetype limit) const
    {
        const Unit* p = m_begin;
        while ((p = find(p, '<')) != m_end) {
            ++p;
            if (startsWith(p, "!--")) {
                p = after(p + 3, "-->");
                continue;
            }
            if (startsWith(p, "![CDATA[")) {
                p = after(p + 8, "]]>");
                continue;
            }
            if (startsWith(p, "?")) {
                p = after(p + 1, "?>");
                continue;
            }
            const bool startTag = p != m_end && *p != Unit('!') && *p != Unit('/');
            qsizetype attributes = 0;
            while (p != m_end && *p != Unit('>') && *p != Unit('<')) {
                if (*p == Unit('"') || *p == Unit('\'')) {
                    p = find(p + 1, char(*p));
                    if (p == m_end)
                        break;
                } else if (*p == Unit('=') && startTag && ++attributes > limit) {
                    return true;
                }
                ++p;
            }
        }
        return false;
    }

    // A document type declaration starting at `at` ("<!DOCTYPE"): where it ends, how many entity
    // declarations its internal subset holds, and the start of the first markup there beyond
    // entity declarations, comments, processing instructions and white space (an attribute list,
    // an element or notation declaration, a parameter entity reference), if any.
    struct TypeDeclaration {
        const Unit* end = nullptr; // just past its '>', or the text's end
        qsizetype entities = 0;
        std::optional<QString> refusedMarkup;
    };
    TypeDeclaration typeDeclarationAt(const Unit* at) const
    {
        TypeDeclaration declaration;
        declaration.end = m_end;
        const Unit* p = at + 9;
        // The name and the external identifier, up to the internal subset or the end.
        for (; p != m_end && *p != Unit('[') && *p != Unit('>'); ++p) {
            if (*p == Unit('"') || *p == Unit('\'')) {
                p = find(p + 1, char(*p));
                if (p == m_end)
                    return declaration;
            }
        }
        if (p != m_end && *p == Unit('[')) {
            ++p;
            while (p != m_end && *p != Unit(']')) {
                const Unit u = *p;
                if (u == Unit(' ') || u == Unit('\t') || u == Unit('\r') || u == Unit('\n')) {
                    ++p;
                } else if (startsWith(p, "<!--")) {
                    p = after(p + 4, "-->");
                } else if (startsWith(p, "<?")) {
                    p = after(p + 2, "?>");
                } else if (startsWith(p, "<!ENTITY")) {
                    ++declaration.entities;
                    // To its end, past the quoted values that may hold '>'.
                    for (p += 8; p != m_end && *p != Unit('>'); ++p) {
                        if (*p == Unit('"') || *p == Unit('\'')) {
                            p = find(p + 1, char(*p));
                            if (p == m_end)
                                return declaration;
                        }
                    }
                    if (p != m_end)
                        ++p;
                } else {
                    if (!declaration.refusedMarkup) {
                        const Unit* end = p;
                        while (end != m_end && end - p < 12 && *end != Unit(' ') && *end != Unit('\n') && *end != Unit('>'))
                            ++end;
                        QString markup;
                        for (const Unit* c = p; c != end; ++c)
                            markup += *c < 0x80 ? QChar(char16_t(*c)) : QChar(0xfffd);
                        declaration.refusedMarkup = markup;
                    }
                    // On to the end of this markup, to find the declaration's end.
                    for (++p; p != m_end && *p != Unit('>') && *p != Unit(']'); ++p) {
                        if (*p == Unit('"') || *p == Unit('\'')) {
                            p = find(p + 1, char(*p));
                            if (p == m_end)
                                return declaration;
                        }
                    }
                    if (p != m_end && *p == Unit('>'))
                        ++p;
                }
            }
        }
        p = find(p, '>');
        declaration.end = p == m_end ? p : p + 1;
        return declaration;
    }

    // The document type declaration of the prolog (after the XML declaration, comments and
    // processing instructions, before the first element), if there is one.
    std::optional<TypeDeclaration> prologTypeDeclaration() const
    {
        const Unit* p = m_begin;
        for (;;) {
            p = find(p, '<');
            if (p == m_end)
                return std::nullopt;
            if (startsWith(p, "<?"))
                p = after(p + 2, "?>");
            else if (startsWith(p, "<!--"))
                p = after(p + 4, "-->");
            else if (startsWith(p, "<!DOCTYPE"))
                return typeDeclarationAt(p);
            else
                return std::nullopt;
        }
    }

    // Calls reference(name begin, name end) for each "&name;" (character references left out).
    // Stops when it answers false.
    template <typename Reference>
    void forEachReference(const Reference& reference) const
    {
        const Unit* p = m_begin;
        while ((p = find(p, '&')) != m_end) {
            const Unit* name = ++p;
            while (p != m_end && isNameUnit(*p))
                ++p;
            if (p != m_end && *p == Unit(';') && p != name && !reference(name, p))
                return;
        }
    }

    static bool isNameUnit(Unit u)
    {
        if (u >= 0x80)
            return true;
        const char c = char(u);
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '-' || c == '.';
    }

    const Unit* find(const Unit* from, char c) const
    {
        if (from >= m_end)
            return m_end;
        if constexpr (sizeof(Unit) == 1) {
            const void* found = std::memchr(from, c, size_t(m_end - from));
            return found ? static_cast<const Unit*>(found) : m_end;
        } else {
            return std::find(from, m_end, Unit(c));
        }
    }
    bool startsWith(const Unit* at, const char* text) const
    {
        const size_t length = std::strlen(text);
        if (size_t(m_end - at) < length)
            return false;
        for (size_t i = 0; i < length; ++i) {
            if (at[i] != Unit(text[i]))
                return false;
        }
        return true;
    }
    // Just past the first `terminator` at or after from; the end when there is none.
    const Unit* after(const Unit* from, const char* terminator) const
    {
        const size_t length = std::strlen(terminator);
        for (const Unit* p = find(from, terminator[0]); p != m_end; p = find(p + 1, terminator[0])) {
            if (startsWith(p, terminator))
                return p + length;
        }
        return m_end;
    }

private:
    const Unit* m_begin;
    const Unit* m_end;
};

using XMLByteScan = XMLScan<unsigned char>;

// The UTF-16 units of a string, to scan.
XMLScan<char16_t> xmlUnits(const QString& text)
{
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    return XMLScan<char16_t>(units, units + text.size());
}

XMLByteScan xmlBytes(const QByteArray& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.constData());
    return XMLByteScan(bytes, bytes + text.size());
}

// Asks the stop between chunks, every few parts and whenever a few milliseconds went by.
class XMLStopPolling {
public:
    explicit XMLStopPolling(const TKExtractionStop& stop) : m_stop(stop), m_last(std::chrono::steady_clock::now()) {}

    bool afterPart()
    {
        if (!m_stop || --m_countdown > 0)
            return false;
        m_countdown = kPartsBetweenClockReadings;
        const auto now = std::chrono::steady_clock::now();
        if (++m_readings < kReadingsBetweenStopChecks && now - m_last < kTimeBetweenStopChecks)
            return false;
        return ask(now);
    }
    bool beforeChunk() { return m_stop && ask(std::chrono::steady_clock::now()); }

private:
    static constexpr int kPartsBetweenClockReadings = 16;
    static constexpr int kReadingsBetweenStopChecks = 256;
    static constexpr std::chrono::milliseconds kTimeBetweenStopChecks{10};

    bool ask(std::chrono::steady_clock::time_point now)
    {
        m_last = now;
        m_readings = 0;
        return m_stop();
    }

    const TKExtractionStop& m_stop;
    std::chrono::steady_clock::time_point m_last;
    int m_countdown = kPartsBetweenClockReadings;
    int m_readings = 0;
};

// ---- The text the parser reads

// The encodings read, by the names the platform's converters give them.
enum class XMLEncoding { utf8, utf16, utf16LE, utf16BE, utf32, utf32LE, utf32BE, latin1, ascii };

std::optional<XMLEncoding> xmlEncodingNamed(const QString& declared)
{
    // An encoding name of the XML grammar, of a sensible length.
    if (declared.isEmpty() || declared.size() > 40 || !((declared[0] >= u'a' && declared[0] <= u'z') ||
                                                        (declared[0] >= u'A' && declared[0] <= u'Z')))
        return std::nullopt;
    for (const QChar c : declared) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'_' ||
              u == u'-'))
            return std::nullopt;
    }
    // Every spelling the converters accept, by the encoding it names.
    const QStringDecoder decoder(declared.toLatin1().constData());
    if (!decoder.isValid() || !decoder.name())
        return std::nullopt;
    static const std::pair<const char*, XMLEncoding> known[] = {
        {"UTF-8", XMLEncoding::utf8},       {"UTF-16", XMLEncoding::utf16},     {"UTF-16LE", XMLEncoding::utf16LE},
        {"UTF-16BE", XMLEncoding::utf16BE}, {"UTF-32", XMLEncoding::utf32},     {"UTF-32LE", XMLEncoding::utf32LE},
        {"UTF-32BE", XMLEncoding::utf32BE}, {"ISO-8859-1", XMLEncoding::latin1}, {"US-ASCII", XMLEncoding::ascii},
    };
    for (const auto& [name, encoding] : known) {
        if (std::strcmp(decoder.name(), name) == 0)
            return encoding;
    }
    return std::nullopt;
}

// The values of the "encoding" pseudo-attributes of the XML declaration at the start of `text`
// (after a byte order mark); none when the text starts with no well-formed declaration, which
// the parser then refuses or reads without an encoding.
template <typename Unit>
std::optional<std::vector<QString>> xmlDeclaredEncodings(const Unit* p, const Unit* end)
{
    if (end - p >= 3 && sizeof(Unit) == 1 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
        p += 3;
    const auto isSpace = [](Unit u) { return u == Unit(' ') || u == Unit('\t') || u == Unit('\r') || u == Unit('\n'); };
    const auto startsWith = [&](const char* text) {
        for (const Unit* q = p; *text; ++q, ++text) {
            if (q == end || *q != Unit(*text))
                return false;
        }
        return true;
    };
    if (!startsWith("<?xml") || end - p < 6 || !isSpace(p[5]))
        return std::nullopt;
    p += 5;
    std::vector<QString> encodings;
    for (;;) {
        while (p != end && isSpace(*p))
            ++p;
        if (startsWith("?>"))
            return encodings;
        const Unit* name = p;
        while (p != end && *p < 0x80 && XMLScan<Unit>::isNameUnit(*p))
            ++p;
        if (p == name)
            return std::nullopt;
        const bool isEncoding = p - name == 8 && std::equal(name, p, "encoding");
        while (p != end && isSpace(*p))
            ++p;
        if (p == end || *p != Unit('='))
            return std::nullopt;
        ++p;
        while (p != end && isSpace(*p))
            ++p;
        if (p == end || (*p != Unit('"') && *p != Unit('\'')))
            return std::nullopt;
        const Unit quote = *p;
        const Unit* value = ++p;
        while (p != end && *p != quote && *p != Unit('<') && *p != Unit('>'))
            ++p;
        if (p == end || *p != quote)
            return std::nullopt;
        if (isEncoding) {
            QString text;
            for (const Unit* c = value; c != p && text.size() <= 41; ++c)
                text += *c < 0x80 ? QChar(char16_t(*c)) : QChar(0xfffd);
            encodings.push_back(text);
        }
        ++p;
    }
}

QString xmlShownEncoding(const QString& declared)
{
    return declared.size() > 40 ? declared.left(40) + QChar(0x2026) : declared;
}

// The document's text in UTF-8, decoded as the parser would decode it by its byte order mark
// (or first character) and its declaration; or why it is not read; or none when the stop said so.
struct XMLDecodedText {
    QByteArray utf8;
    std::optional<QString> error;
    bool stopped = false;
};
XMLDecodedText xmlTextAsUTF8(const QByteArray& data, XMLStopPolling& polling)
{
    // Text to convert is converted in slices, the stop asked between them (writing the copy of a
    // large document takes long on a busy machine).
    constexpr qsizetype kSlice = qsizetype(1) << 20;
    const auto slice = [&](qsizetype at) { return QByteArrayView(data).sliced(at, std::min(kSlice, data.size() - at)); };
    XMLDecodedText result;
    const auto fail = [&](const QString& error) {
        result.error = error;
        return result;
    };

    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(data, u'<');
    const bool wide = marked && *marked != QStringConverter::Utf8 && *marked != QStringConverter::Latin1 &&
                      *marked != QStringConverter::System;
    std::optional<QStringDecoder> decoder;
    QString start; // the first slice, decoded
    std::optional<std::vector<QString>> declared;
    if (wide) {
        decoder.emplace(*marked);
        start = decoder->decode(slice(0));
        if (decoder->hasError())
            return fail(QStringLiteral("The XML document is not valid %1.").arg(QString::fromLatin1(decoder->name())));
        const auto* units = reinterpret_cast<const char16_t*>(start.utf16());
        declared = xmlDeclaredEncodings(units, units + start.size());
    } else {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
        declared = xmlDeclaredEncodings(bytes, bytes + data.size());
    }
    // What the bytes are by their mark or first character, and what the declaration says.
    const auto markName = [&]() -> QString {
        switch (marked.value_or(QStringConverter::System)) {
        case QStringConverter::Utf8: return QStringLiteral("UTF-8");
        case QStringConverter::Utf16LE: return QStringLiteral("UTF-16LE");
        case QStringConverter::Utf16BE: return QStringLiteral("UTF-16BE");
        case QStringConverter::Utf32LE: return QStringLiteral("UTF-32LE");
        case QStringConverter::Utf32BE: return QStringLiteral("UTF-32BE");
        default: return QStringLiteral("an 8-bit encoding");
        }
    };
    std::optional<XMLEncoding> encoding;
    for (const QString& name : declared.value_or(std::vector<QString>())) {
        const std::optional<XMLEncoding> named = xmlEncodingNamed(name);
        if (!named)
            return fail(QStringLiteral("The XML document declares the encoding “%1”, which is not read.").arg(xmlShownEncoding(name)));
        bool agrees = false;
        switch (*named) {
        case XMLEncoding::utf8: agrees = !wide; break;
        case XMLEncoding::latin1:
        case XMLEncoding::ascii: agrees = !marked; break;
        case XMLEncoding::utf16: agrees = marked == QStringConverter::Utf16LE || marked == QStringConverter::Utf16BE; break;
        case XMLEncoding::utf16LE: agrees = marked == QStringConverter::Utf16LE; break;
        case XMLEncoding::utf16BE: agrees = marked == QStringConverter::Utf16BE; break;
        case XMLEncoding::utf32: agrees = marked == QStringConverter::Utf32LE || marked == QStringConverter::Utf32BE; break;
        case XMLEncoding::utf32LE: agrees = marked == QStringConverter::Utf32LE; break;
        case XMLEncoding::utf32BE: agrees = marked == QStringConverter::Utf32BE; break;
        }
        if (!agrees)
            return fail(QStringLiteral("The XML document declares the encoding “%1”, but its bytes begin as %2.").arg(xmlShownEncoding(name), markName()));
        if (encoding && !wide && *encoding != *named)
            return fail(QStringLiteral("The XML document declares more than one encoding."));
        encoding = named;
    }

    if (wide || encoding == XMLEncoding::latin1) {
        result.utf8.reserve(data.size());
        for (qsizetype at = 0; at < data.size(); at += kSlice) {
            if (at > 0 && polling.beforeChunk()) {
                result.stopped = true;
                return result;
            }
            if (!wide) {
                result.utf8 += QString::fromLatin1(slice(at)).toUtf8();
                continue;
            }
            const QString part = at == 0 ? std::move(start) : decoder->decode(slice(at));
            if (decoder->hasError())
                return fail(QStringLiteral("The XML document is not valid %1.").arg(QString::fromLatin1(decoder->name())));
            result.utf8 += part.toUtf8();
        }
        return result;
    }
    if (encoding == XMLEncoding::ascii && std::any_of(data.cbegin(), data.cend(), [](char c) { return uchar(c) >= 0x80; }))
        return fail(QStringLiteral("The XML document is not valid US-ASCII."));
    // As it is: the parser reads it as UTF-8 and refuses bytes that are not.
    result.utf8 = data;
    return result;
}

// ---- Internal entities

template <typename Unit>
QString xmlNameText(const Unit* begin, const Unit* end)
{
    if constexpr (sizeof(Unit) == 1)
        return QString::fromUtf8(reinterpret_cast<const char*>(begin), end - begin);
    else
        return QString(reinterpret_cast<const QChar*>(begin), end - begin);
}

// The characters each internal entity expands into (capped at one past the parser's limit, past
// which the parser refuses it anyway).
class XMLEntityLengths {
public:
    XMLEntityLengths(const QXmlStreamEntityDeclarations& declarations, qint64 cap) : m_cap(cap)
    {
        for (const QXmlStreamEntityDeclaration& declaration : declarations) {
            if (declaration.systemId().isEmpty() && declaration.publicId().isEmpty() && declaration.notationName().isEmpty())
                m_values.insert(declaration.name().toString(), declaration.value().toString());
        }
    }

    const QHash<QString, QString>& values() const { return m_values; }

    // The expansion of the entity named, or 0 for a name that is none of them (predefined,
    // undeclared or external: the parser expands none of those into more than a character).
    qint64 length(const QString& name, int depth = 0)
    {
        if (depth > kDeepestChain)
            return m_cap;
        const auto known = m_lengths.constFind(name);
        if (known != m_lengths.constEnd())
            return *known;
        const auto value = m_values.constFind(name);
        if (value == m_values.constEnd())
            return 0;
        m_lengths.insert(name, m_cap); // a reference back to itself counts as past the limit
        qint64 total = value->size();
        xmlUnits(*value).forEachReference([&](const char16_t* begin, const char16_t* end) {
            total += length(xmlNameText(begin, end), depth + 1) - (end - begin + 2);
            return total < m_cap;
        });
        total = std::clamp<qint64>(total, 0, m_cap);
        m_lengths.insert(name, total);
        return total;
    }

private:
    // Entities referring to entities: a longer chain counts as past the limit.
    static constexpr int kDeepestChain = 64;

    QHash<QString, QString> m_values;
    QHash<QString, qint64> m_lengths;
    qint64 m_cap;
};

// ---- The chunks the parser is given

// Cuts the text into chunks the parser reads one after another, each at most kChunkCost
// characters with the entities its references expand into, or a single tag, comment, CDATA
// section, processing instruction or document type declaration (bounded on their own). Chunks
// end between those, or in text, never inside a character or a reference. The document type
// declaration ends a chunk, so the entities are known before the text after it is cut.
class XMLChunks {
public:
    static constexpr qint64 kChunkCost = qint64(256) << 10;

    XMLChunks(const QByteArray& text, qint64 expansionBound) : m_scan(xmlBytes(text)), m_at(m_scan.begin()), m_bound(expansionBound) {}

    bool atEnd() const { return m_at == m_scan.end(); }

    // Learns the internal entities' expansions, by their names' UTF-8.
    void setEntities(XMLEntityLengths& entities)
    {
        for (auto it = entities.values().constBegin(); it != entities.values().constEnd(); ++it)
            m_lengths.insert(it.key().toUtf8(), entities.length(it.key()));
    }

    struct Chunk {
        qsizetype begin = 0;
        qsizetype end = 0;
        std::optional<QString> error;
    };
    Chunk next()
    {
        Chunk chunk;
        chunk.begin = m_at - m_scan.begin();
        const unsigned char* p = m_at;
        const unsigned char* const end = m_scan.end();
        qint64 cost = 0;
        while (p != end) {
            const unsigned char c = *p;
            if (c == '<') {
                const unsigned char* spanEnd = nullptr;
                qint64 expansion = 0;
                bool typeDeclaration = false;
                if (m_scan.startsWith(p, "<!--")) {
                    spanEnd = m_scan.after(p + 4, "-->");
                } else if (m_scan.startsWith(p, "<![CDATA[")) {
                    spanEnd = m_scan.after(p + 9, "]]>");
                } else if (m_scan.startsWith(p, "<?")) {
                    spanEnd = m_scan.after(p + 2, "?>");
                } else if (m_scan.startsWith(p, "<!DOCTYPE")) {
                    const XMLByteScan::TypeDeclaration declaration = m_scan.typeDeclarationAt(p);
                    if (declaration.refusedMarkup)
                        return fail(chunk, QStringLiteral("The document type declaration may hold only entity declarations; it holds “%1”.").arg(*declaration.refusedMarkup));
                    if (declaration.end - p > XMLReader::kMaximumTypeDeclarationLength)
                        return fail(chunk, QStringLiteral("The document type declaration is longer than %1 bytes.").arg(XMLReader::kMaximumTypeDeclarationLength));
                    if (declaration.entities > XMLReader::kMaximumEntities)
                        return fail(chunk, QStringLiteral("The document type declaration declares more than %1 entities.").arg(XMLReader::kMaximumEntities));
                    spanEnd = declaration.end;
                    typeDeclaration = true;
                } else {
                    spanEnd = tagEnd(p, expansion);
                }
                if (m_expanded + expansion > m_bound)
                    return fail(chunk, expansionError());
                const qint64 spanCost = (spanEnd - p) + expansion;
                if (spanCost > XMLReader::kMaximumMarkupLength && !typeDeclaration)
                    return fail(chunk, QStringLiteral("A tag, comment, CDATA section or processing instruction of the document is longer than %1 characters.").arg(XMLReader::kMaximumMarkupLength));
                if (cost > 0 && cost + spanCost > kChunkCost)
                    break;
                m_expanded += expansion;
                cost += spanCost;
                p = spanEnd;
                if (typeDeclaration)
                    break;
            } else if (c == '&') {
                qint64 expansion = 0;
                const unsigned char* next = reference(p, expansion);
                if ((m_expanded += expansion) > m_bound)
                    return fail(chunk, expansionError());
                cost += (next - p) + expansion;
                p = next;
            } else {
                // In text: cut before a character's first byte, never between CR and LF.
                if (cost >= kChunkCost && (c & 0xc0) != 0x80 && p[-1] != '\r')
                    break;
                ++cost;
                ++p;
            }
        }
        m_at = p;
        chunk.end = p - m_scan.begin();
        return chunk;
    }

private:
    Chunk& fail(Chunk& chunk, const QString& error)
    {
        chunk.error = error;
        return chunk;
    }
    QString expansionError() const { return QStringLiteral("The document's entities expand to more than %1 characters.").arg(m_bound); }

    // Just past a reference at p ('&'), adding what it expands into; just past the '&' when no
    // reference follows it.
    const unsigned char* reference(const unsigned char* p, qint64& expansion) const
    {
        const unsigned char* name = p + 1;
        const unsigned char* q = name;
        while (q != m_scan.end() && XMLByteScan::isNameUnit(*q))
            ++q;
        if (q == m_scan.end() || *q != ';' || q == name)
            return p + 1;
        const auto length = m_lengths.constFind(QByteArray::fromRawData(reinterpret_cast<const char*>(name), q - name));
        if (length != m_lengths.constEnd())
            expansion += *length;
        return q + 1;
    }
    // Just past the tag at p (its '>' outside quoted values, or before the next '<'), adding what
    // the references in its values expand into.
    const unsigned char* tagEnd(const unsigned char* p, qint64& expansion) const
    {
        const unsigned char* const end = m_scan.end();
        for (++p; p != end && *p != '>' && *p != '<';) {
            if (*p == '"' || *p == '\'') {
                const unsigned char quote = *p++;
                while (p != end && *p != quote)
                    p = *p == '&' ? reference(p, expansion) : p + 1;
                if (p == end)
                    return p;
            }
            ++p;
        }
        return p != end && *p == '>' ? p + 1 : p;
    }

    XMLByteScan m_scan;
    const unsigned char* m_at;
    qint64 m_bound;
    qint64 m_expanded = 0;
    QHash<QByteArray, qint64> m_lengths;
};

// Why the document's internal entities may not be expanded: an entity holding a crowded start tag.
std::optional<QString> xmlEntityError(const XMLEntityLengths& entities)
{
    for (const QString& value : entities.values()) {
        if (xmlUnits(value).hasCrowdedStartTag(XMLReader::kMaximumAttributes))
            return QStringLiteral("An element has more than %1 attributes.").arg(XMLReader::kMaximumAttributes);
    }
    return std::nullopt;
}

} // namespace

TKDictionaryPtr XMLReader::dictionaryForXMLData(const QByteArray& data, const TKExtractionStop& stop)
{
    XMLStopPolling polling(stop);
    const auto stopped = [&] {
        m_stopped = true;
        return nullptr;
    };
    XMLDecodedText decoded = xmlTextAsUTF8(data, polling);
    if (decoded.stopped)
        return stopped();
    if (decoded.error) {
        m_error = std::move(decoded.error);
        return nullptr;
    }
    const QByteArray text = std::move(decoded.utf8);
    if (polling.beforeChunk())
        return stopped();

    // The parser reads the UTF-8 text, its encoding locked: the declaration's encoding, checked
    // above, changes nothing.
    QXmlStreamReader reader;
    reader.addData(QString());
    reader.setNamespaceProcessing(false);
    if (xmlBytes(text).hasCrowdedStartTag(kMaximumAttributes))
        reader.raiseError(QStringLiteral("An element has more than %1 attributes.").arg(kMaximumAttributes));
    const qint64 expansionBound = std::max<qint64>(kMaximumExpansionFactor * data.size(), kMinimumExpansionBound);
    XMLChunks chunks(text, expansionBound);
    // Gives the parser its next chunk, or raises why it may not read it.
    const auto feed = [&] {
        const XMLChunks::Chunk chunk = chunks.next();
        if (chunk.error)
            reader.raiseError(*chunk.error);
        else if (chunk.begin == 0 && chunk.end == text.size())
            reader.addData(text);
        else
            reader.addData(text.sliced(chunk.begin, chunk.end - chunk.begin));
    };
    if (!reader.hasError())
        feed();

    TKDictionaryPtr document = TKDictionary::make();
    std::vector<XMLOpenElement> stack;
    while (!reader.hasError() || reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (polling.afterPart())
            return stopped();
        if (token == QXmlStreamReader::Invalid) {
            if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError || chunks.atEnd())
                break;
            if (polling.beforeChunk())
                return stopped();
            feed();
            continue;
        }
        if (token == QXmlStreamReader::EndDocument)
            break;
        switch (token) {
        case QXmlStreamReader::DTD: {
            XMLEntityLengths entities(reader.entityDeclarations(), qint64(reader.entityExpansionLimit()) + 1);
            if (const std::optional<QString> error = xmlEntityError(entities))
                reader.raiseError(*error);
            else
                chunks.setEntities(entities);
            break;
        }
        case QXmlStreamReader::StartElement: {
            if (stack.size() >= size_t(kMaximumDepth)) {
                reader.raiseError(QStringLiteral("Elements are nested deeper than %1 levels.").arg(kMaximumDepth));
                break;
            }
            if (!stack.empty())
                stack.back().hasChildElements = true;
            XMLOpenElement element;
            element.name = reader.qualifiedName().toString();
            element.dictionary = TKDictionary::make();
            const QXmlStreamAttributes attributes = reader.attributes();
            for (const QXmlStreamAttribute& attribute : attributes)
                xmlStoreMember(*element.dictionary, attribute.qualifiedName().toString(), TKValue(attribute.value().toString()));
            stack.push_back(std::move(element));
            break;
        }
        case QXmlStreamReader::Characters:
            if (!stack.empty() && !stack.back().hasChildElements) {
                // A long text is copied in slices, the stop asked between them.
                const QStringView text = reader.text();
                QString& into = stack.back().text;
                constexpr qsizetype kSlice = qsizetype(1) << 20;
                if (text.size() > kSlice)
                    into.reserve(into.size() + text.size());
                for (qsizetype at = 0; at < text.size(); at += kSlice) {
                    if (at > 0 && polling.beforeChunk())
                        return stopped();
                    into += text.sliced(at, std::min(kSlice, text.size() - at));
                }
            }
            break;
        case QXmlStreamReader::EndElement: {
            XMLOpenElement element = std::move(stack.back());
            stack.pop_back();
            TKDictionary& parent = stack.empty() ? *document : *stack.back().dictionary;
            QString trimmed = element.hasChildElements ? QString() : std::move(element.text).trimmed();
            if (!trimmed.isEmpty())
                xmlStoreMember(parent, element.name, TKValue(std::move(trimmed)));
            else
                xmlStoreMember(parent, element.name, TKValue(std::move(element.dictionary)));
            break;
        }
        default:
            break; // comments, processing instructions, unresolved entity references
        }
    }
    if (reader.hasError()) {
        m_error = QStringLiteral("Line %1, column %2: %3")
                      .arg(reader.lineNumber())
                      .arg(reader.columnNumber())
                      .arg(reader.errorString());
        return nullptr;
    }
    return document;
}
