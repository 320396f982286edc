#include "TKText.h"

#include "TKCharacterBoundaries.h"
#include "TKICUSupport.h"

#include <QHash>

#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace {

// The root locale: case mappings that no language or region changes.
constexpr const char* kRootLocale = "";

// Knuth-Morris-Pratt search of one pattern: linear in the text whatever the text and pattern,
// with a vectorised skip to the next candidate start.
class Finder {
public:
    explicit Finder(QStringView pattern)
        : m_pattern(pattern)
        , m_failure(static_cast<size_t>(pattern.size()), 0)
    {
        qsizetype k = 0;
        for (qsizetype i = 1; i < pattern.size(); ++i) {
            while (k > 0 && pattern[i] != pattern[k])
                k = m_failure[static_cast<size_t>(k - 1)];
            if (pattern[i] == pattern[k])
                ++k;
            m_failure[static_cast<size_t>(i)] = k;
        }
    }

    // The start of the first occurrence at or after from that cuts no surrogate pair, or -1.
    qsizetype find(QStringView text, qsizetype from) const
    {
        const qsizetype m = m_pattern.size();
        const QChar first = m_pattern[0];
        qsizetype k = 0;
        for (qsizetype i = from; i < text.size(); ++i) {
            if (k == 0) {
                i = text.indexOf(first, i);
                if (i < 0)
                    return -1;
            }
            while (k > 0 && text[i] != m_pattern[k])
                k = m_failure[static_cast<size_t>(k - 1)];
            if (text[i] == m_pattern[k])
                ++k;
            if (k == m) {
                const qsizetype start = i - m + 1;
                if (!cutsPair(text, start) && !cutsPair(text, i + 1))
                    return start;
                k = m_failure[static_cast<size_t>(k - 1)];
            }
        }
        return -1;
    }

private:
    // Whether offset falls between the two halves of a surrogate pair.
    static bool cutsPair(QStringView text, qsizetype offset)
    {
        return offset > 0 && offset < text.size() && text[offset].isLowSurrogate() && text[offset - 1].isHighSurrogate();
    }

    QStringView m_pattern;
    std::vector<qsizetype> m_failure;
};

// Simple case folding, one code point for one. A code point whose folding would take another
// number of UTF-16 units (none in Unicode 15) stays as it is, so offsets into the folded text are
// offsets into the text.
QString foldedSimple(QStringView text)
{
    QString folded(text.size(), Qt::Uninitialized);
    const char16_t* source = text.utf16();
    char16_t* destination = reinterpret_cast<char16_t*>(folded.data());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t unit = source[i];
        if (unit < 0x80) {
            destination[i++] = (unit >= u'A' && unit <= u'Z') ? char16_t(unit + 32) : unit;
            continue;
        }
        const qsizetype start = i;
        UChar32 c;
        U16_NEXT(source, i, n, c);
        UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        if (U16_LENGTH(f) != i - start)
            f = c;
        qsizetype at = start;
        U16_APPEND_UNSAFE(destination, at, f);
    }
    return folded;
}

// Full case mapping of the root locale into a new string.
template <typename Mapping>
QString mapped(QStringView text, Mapping mapping)
{
    if (text.isEmpty())
        return QString();
    const int32_t length = TKICU::length(text);
    return TKICU::intoString(length, [&](UChar* destination, int32_t capacity, UErrorCode& status) {
        return mapping(destination, capacity, TKICU::chars(text), length, kRootLocale, &status);
    });
}

// The text in canonical composition.
QString composed(QString text)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status))
        return text;
    const int32_t length = TKICU::length(text);
    if (unorm2_spanQuickCheckYes(nfc, TKICU::chars(text), length, &status) == length || U_FAILURE(status))
        return text;
    return TKICU::intoString(length, [&](UChar* destination, int32_t capacity, UErrorCode& normalizing) {
        return unorm2_normalize(nfc, TKICU::chars(text), length, destination, capacity, &normalizing);
    });
}

} // namespace

qsizetype TKText::characterCount(QStringView text)
{
    TKCharacterBoundaries boundaries(text);
    qsizetype count = 0;
    while (boundaries.next() >= 0)
        ++count;
    return count;
}

QStringList TKText::characters(QStringView text)
{
    // A text has few different characters: equal ones share one string (up to a bound, so that a
    // text of ever new characters costs no more than one string each).
    constexpr qsizetype kSharedCharacters = 4096;
    QHash<QStringView, QString> shared;
    QStringList result;
    TKCharacterBoundaries boundaries(text);
    for (qsizetype start = 0, end = boundaries.next(); end >= 0; start = end, end = boundaries.next()) {
        const QStringView character = text.sliced(start, end - start);
        if (const auto found = shared.constFind(character); found != shared.constEnd()) {
            result.append(*found);
            continue;
        }
        result.append(character.toString());
        if (shared.size() < kSharedCharacters)
            shared.insert(character, result.constLast());
    }
    return result;
}

QString TKText::uppercase(QStringView text)
{
    return mapped(text, u_strToUpper);
}

QString TKText::lowercase(QStringView text)
{
    return mapped(text, u_strToLower);
}

QString TKText::capitalizedWords(QStringView text)
{
    if (text.isEmpty())
        return QString();
    // The whole text is lowered at once, so that context-dependent mappings (a final sigma) see
    // their neighbours; the edits tell where each character of the text went.
    const int32_t length = TKICU::length(text);
    icu::Edits edits;
    const QString lowered = TKICU::intoString(length, [&](UChar* destination, int32_t capacity, UErrorCode& status) {
        edits.reset();
        return icu::CaseMap::toLower(kRootLocale, 0, TKICU::chars(text), length, destination, capacity, &edits, status);
    });
    icu::Edits::Iterator edit = edits.getFineIterator();
    const auto loweredOffset = [&edit](qsizetype offset) {
        UErrorCode status = U_ZERO_ERROR;
        return qsizetype(edit.destinationIndexFromSourceIndex(static_cast<int32_t>(offset), status));
    };

    QString result;
    result.reserve(lowered.size());
    qsizetype copied = 0; // the lowered text before this offset is in the result
    bool inWord = false;
    TKCharacterBoundaries boundaries(text);
    for (qsizetype start = 0, end = boundaries.next(); end >= 0; start = end, end = boundaries.next()) {
        UChar32 first;
        U16_GET(TKICU::chars(text), 0, start, length, first);
        if (u_isUWhiteSpace(first)) {
            inWord = false;
            continue;
        }
        if (inWord)
            continue;
        inWord = true;
        result.append(QStringView(lowered).sliced(copied, loweredOffset(start) - copied));
        result.append(uppercase(text.sliced(start, end - start)));
        copied = loweredOffset(end);
    }
    result.append(QStringView(lowered).sliced(copied));
    return result;
}

int TKText::compareIgnoringCase(QStringView a, QStringView b)
{
    const QString first = composed(lowercase(a));
    const QString second = composed(lowercase(b));
    return u_strCompare(TKICU::chars(first), TKICU::length(first), TKICU::chars(second), TKICU::length(second), true);
}

QStringList TKText::split(QStringView text, QStringView separator)
{
    QStringList parts;
    qsizetype start = 0;
    if (!separator.isEmpty()) {
        const Finder finder(separator);
        for (qsizetype at = finder.find(text, 0); at >= 0; at = finder.find(text, start)) {
            parts.append(text.sliced(start, at - start).toString());
            start = at + separator.size();
        }
    }
    parts.append(text.sliced(start).toString());
    return parts;
}

QString TKText::replaceAll(const QString& text, QStringView search, QStringView replacement, bool ignoringCase)
{
    if (search.isEmpty() || search.size() > text.size())
        return text;
    QString foldedText;
    QString foldedSearch;
    QStringView haystack = text;
    QStringView needle = search;
    if (ignoringCase) {
        foldedText = foldedSimple(text);
        foldedSearch = foldedSimple(search);
        haystack = foldedText;
        needle = foldedSearch;
    }
    const Finder finder(needle);
    qsizetype at = finder.find(haystack, 0);
    if (at < 0)
        return text;
    QString result;
    result.reserve(text.size() + std::max<qsizetype>(replacement.size() - search.size(), 0) * 4);
    qsizetype copied = 0;
    for (; at >= 0; at = finder.find(haystack, copied)) {
        result.append(QStringView(text).sliced(copied, at - copied));
        result.append(replacement);
        copied = at + search.size();
    }
    result.append(QStringView(text).sliced(copied));
    return result;
}

bool TKText::isUppercaseOrTitlecase(char32_t codePoint)
{
    const int8_t type = u_charType(static_cast<UChar32>(codePoint));
    return type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER;
}
