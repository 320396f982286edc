#pragma once

#include "TKDataExtraction.h"
#include "TKValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Reads an XML document into nested dictionaries, arrays and strings, in one streaming pass.
//
// The document dictionary holds one entry, under the root element's name. An element with child
// elements or attributes and no text of its own becomes a dictionary of its attribute names and
// child element names; an element without child elements whose own text, trimmed, is not empty
// becomes that string (its attributes dropped); an element with child elements drops its own
// text. Names keep their prefixes (no namespace processing). Several values under one name in a
// parent (repeated elements, an attribute and a child of one name) become an array in document
// order. CDATA is text. External entities are never fetched.
//
// The text is decoded before anything reads it: by its byte order mark (or the encoding of its
// first character, '<'), else as UTF-8, and by the encoding its XML declaration names, which must
// be UTF-8, UTF-16, UTF-32 (either byte order, agreeing with the mark), US-ASCII or ISO-8859-1 in
// any spelling the platform's converters know; any other, or one the bytes contradict, is an
// error. The checks and the parser then read that one text, the parser in chunks of bounded work.
//
// Bounded before the parser does work that could outgrow the document or take long in one step: a
// document type declaration whose internal subset holds anything but entity declarations
// (comments and processing instructions aside: no attribute lists, whose defaults the parser would
// copy into every element, no element or notation declarations, no parameter entity references),
// is longer than kMaximumTypeDeclarationLength bytes or declares more than kMaximumEntities
// entities; an element with more than kMaximumAttributes attributes; internal entities whose
// references would expand into more than kMaximumExpansionFactor times the document's size (and at
// least kMinimumExpansionBound characters); a tag (its entities expanded), comment, CDATA section
// or processing instruction longer than kMaximumMarkupLength; nesting deeper than kMaximumDepth
// elements. Each is an error found before the parser reads that part.
//
// One reader serves one call.
class XMLReader {
public:
    static constexpr int kMaximumDepth = 1024;
    static constexpr qsizetype kMaximumAttributes = 256;
    static constexpr qint64 kMaximumExpansionFactor = 4;
    static constexpr qint64 kMinimumExpansionBound = qint64(1) << 20;
    static constexpr qsizetype kMaximumTypeDeclarationLength = qsizetype(1) << 20;
    static constexpr qsizetype kMaximumEntities = 10000;
    static constexpr qint64 kMaximumMarkupLength = qint64(2) << 20;

    // The document dictionary, or none when the bytes are not a well-formed document (error()
    // then says why) or `stop` answered true (asked between chunks of bounded work, and every few
    // milliseconds).
    TKDictionaryPtr dictionaryForXMLData(const QByteArray& data, const TKExtractionStop& stop = {});
    const std::optional<QString>& error() const { return m_error; }
    bool wasStopped() const { return m_stopped; }

private:
    std::optional<QString> m_error;
    bool m_stopped = false;
};
