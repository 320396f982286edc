#include "XMLReader.h"

#include <QHash>
#include <QStringConverter>
#include <QXmlStreamReader>

#include <algorithm>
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
// duplicate attributes takes time quadratic in an element's attributes, and it expands each
// entity reference in full, limiting each one but not their sum.

// A run of code units: bytes of an encoding in which every byte below 0x80 is that ASCII
// character (UTF-8, Latin-1), or UTF-16 units.
template <typename Unit>
class XMLScan {
public:
    XMLScan(const Unit* begin, const Unit* end) : m_begin(begin), m_end(end) {}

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

    // What the document type declaration's internal subset holds beyond entity declarations,
    // comments, processing instructions and white space: the start of the first such markup
    // (an attribute list, an element or notation declaration, a parameter entity reference);
    // none when it holds nothing else, or there is no such declaration before the first element.
    std::optional<QString> refusedTypeDeclarationMarkup() const
    {
        const Unit* p = m_begin;
        // The prolog: the declaration, comments and processing instructions come before it.
        for (;;) {
            p = find(p, '<');
            if (p == m_end)
                return std::nullopt;
            if (startsWith(p, "<?"))
                p = after(p + 2, "?>");
            else if (startsWith(p, "<!--"))
                p = after(p + 4, "-->");
            else if (startsWith(p, "<!DOCTYPE"))
                break;
            else
                return std::nullopt;
        }
        // The name and the external identifier, up to the internal subset or the end.
        for (p += 9; p != m_end && *p != Unit('[') && *p != Unit('>'); ++p) {
            if (*p == Unit('"') || *p == Unit('\'')) {
                p = find(p + 1, char(*p));
                if (p == m_end)
                    return std::nullopt;
            }
        }
        if (p == m_end || *p == Unit('>'))
            return std::nullopt;
        ++p;
        while (p != m_end) {
            const Unit u = *p;
            if (u == Unit(' ') || u == Unit('\t') || u == Unit('\r') || u == Unit('\n')) {
                ++p;
            } else if (u == Unit(']')) {
                return std::nullopt;
            } else if (startsWith(p, "<!--")) {
                p = after(p + 4, "-->");
            } else if (startsWith(p, "<?")) {
                p = after(p + 2, "?>");
            } else if (startsWith(p, "<!ENTITY")) {
                // To its end, past the quoted values that may hold '>'.
                for (p += 8; p != m_end && *p != Unit('>'); ++p) {
                    if (*p == Unit('"') || *p == Unit('\'')) {
                        p = find(p + 1, char(*p));
                        if (p == m_end)
                            return std::nullopt;
                    }
                }
                if (p != m_end)
                    ++p;
            } else {
                const Unit* end = p;
                while (end != m_end && end - p < 12 && *end != Unit(' ') && *end != Unit('\n') && *end != Unit('>'))
                    ++end;
                QString markup;
                for (const Unit* c = p; c != end; ++c)
                    markup += *c < 0x80 ? QChar(char16_t(*c)) : QChar(0xfffd);
                return markup;
            }
        }
        return std::nullopt;
    }

    // Calls reference(name, ascii) for each "&name;" (character references left out); ascii
    // tells whether the name's units are all ASCII. Stops when it answers false.
    template <typename Reference>
    void forEachReference(const Reference& reference) const
    {
        const Unit* p = m_begin;
        while ((p = find(p, '&')) != m_end) {
            const Unit* name = ++p;
            bool ascii = true;
            while (p != m_end && isNameUnit(*p)) {
                ascii = ascii && *p < 0x80;
                ++p;
            }
            if (p != m_end && *p == Unit(';') && p != name && !reference(name, p, ascii))
                return;
        }
    }

private:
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

    const Unit* m_begin;
    const Unit* m_end;
};

// The UTF-16 units of a string, to scan.
XMLScan<char16_t> xmlUnits(const QString& text)
{
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    return XMLScan<char16_t>(units, units + text.size());
}

// The document's text as the parser will decode it: the bytes themselves unless they are UTF-16
// or UTF-32, which are decoded to UTF-16 units.
class XMLDocumentText {
public:
    explicit XMLDocumentText(const QByteArray& data) : m_bytes(data)
    {
        const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(data, u'<');
        if (encoding && *encoding != QStringConverter::Utf8 && *encoding != QStringConverter::Latin1 &&
            *encoding != QStringConverter::System) {
            QStringDecoder decoder(*encoding);
            m_units = decoder.decode(data);
            m_decoded = true;
        }
    }

    template <typename Work>
    auto visit(const Work& work) const
    {
        if (m_decoded)
            return work(xmlUnits(m_units));
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_bytes.constData());
        return work(XMLScan<unsigned char>(bytes, bytes + m_bytes.size()));
    }

private:
    const QByteArray& m_bytes;
    QString m_units;
    bool m_decoded = false;
};

template <typename Unit>
QString xmlNameText(const Unit* begin, const Unit* end)
{
    if constexpr (sizeof(Unit) == 1)
        return QString::fromLatin1(reinterpret_cast<const char*>(begin), end - begin);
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

    bool isEmpty() const { return m_values.isEmpty(); }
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
        xmlUnits(*value).forEachReference(
            [&](const char16_t* begin, const char16_t* end, bool) {
                total += length(xmlNameText(begin, end), depth + 1) - (end - begin + 2);
                return total < m_cap;
            });
        total = std::clamp<qint64>(total, 0, m_cap);
        m_lengths.insert(name, total);
        return total;
    }

    qint64 longest()
    {
        qint64 most = 0;
        for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
            most = std::max(most, length(it.key()));
        return most;
    }

private:
    // Entities referring to entities: a longer chain counts as past the limit.
    static constexpr int kDeepestChain = 64;

    QHash<QString, QString> m_values;
    QHash<QString, qint64> m_lengths;
    qint64 m_cap;
};

// Why the document's internal entities may not be expanded: an entity holding a crowded start
// tag, or references that together would expand into more than a few times the document's size.
std::optional<QString> xmlEntityError(const QXmlStreamReader& reader, const XMLDocumentText& text, qsizetype documentSize)
{
    XMLEntityLengths entities(reader.entityDeclarations(), qint64(reader.entityExpansionLimit()) + 1);
    if (entities.isEmpty())
        return std::nullopt;
    for (const QString& value : entities.values()) {
        if (xmlUnits(value).hasCrowdedStartTag(XMLReader::kMaximumAttributes))
            return QStringLiteral("An element has more than %1 attributes.").arg(XMLReader::kMaximumAttributes);
    }
    const qint64 bound = std::max<qint64>(qint64(XMLReader::kMaximumExpansionFactor) * documentSize, XMLReader::kMinimumExpansionBound);
    const qint64 longest = entities.longest();
    qint64 total = 0;
    text.visit([&](const auto& scan) {
        scan.forEachReference([&](const auto* begin, const auto* end, bool ascii) {
            // A name that is not ASCII in an 8-bit encoding counts as the longest entity.
            using Unit = std::remove_cv_t<std::remove_pointer_t<decltype(begin)>>;
            total += (sizeof(Unit) == 1 && !ascii) ? longest : entities.length(xmlNameText(begin, end));
            return total <= bound;
        });
        return 0;
    });
    if (total > bound)
        return QStringLiteral("The document's entities expand to more than %1 characters.").arg(bound);
    return std::nullopt;
}

} // namespace

TKDictionaryPtr XMLReader::dictionaryForXMLData(const QByteArray& data, const TKExtractionStop& stop)
{
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(false);
    const XMLDocumentText text(data);
    // The parser adds every declared attribute default to each element of its name, and compares
    // each start tag with every declared list: such declarations are refused before it reads.
    if (const std::optional<QString> markup = text.visit([](const auto& scan) { return scan.refusedTypeDeclarationMarkup(); }))
        reader.raiseError(QStringLiteral("The document type declaration may hold only entity declarations; it holds “%1”.").arg(*markup));
    else if (text.visit([](const auto& scan) { return scan.hasCrowdedStartTag(kMaximumAttributes); }))
        reader.raiseError(QStringLiteral("An element has more than %1 attributes.").arg(kMaximumAttributes));

    TKDictionaryPtr document = TKDictionary::make();
    std::vector<XMLOpenElement> stack;
    // Parts of the document read between two questions to the stop.
    constexpr int kPartsBetweenStopChecks = 4096;
    int countdown = kPartsBetweenStopChecks;
    while (!reader.atEnd()) {
        if (stop && --countdown == 0) {
            countdown = kPartsBetweenStopChecks;
            if (stop()) {
                m_stopped = true;
                return nullptr;
            }
        }
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            if (const std::optional<QString> error = xmlEntityError(reader, text, data.size()))
                reader.raiseError(*error);
            break;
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
            if (!stack.empty() && !stack.back().hasChildElements)
                stack.back().text += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            XMLOpenElement element = std::move(stack.back());
            stack.pop_back();
            TKDictionary& parent = stack.empty() ? *document : *stack.back().dictionary;
            QString trimmed = element.hasChildElements ? QString() : element.text.trimmed();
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
