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
// order. CDATA is text. External entities are never fetched. Bounded before any work that could
// outgrow the document: a document type declaration whose internal subset holds anything but
// entity declarations (comments and processing instructions aside: no attribute lists, whose
// defaults the parser would copy into every element, no element or notation declarations, no
// parameter entity references), an element with more than kMaximumAttributes attributes,
// internal entities whose references would expand into more than kMaximumExpansionFactor times
// the document's size (and at least kMinimumExpansionBound characters), and nesting deeper than
// kMaximumDepth elements are errors, found before the parser reads the document.
//
// One reader serves one call.
class XMLReader {
public:
    static constexpr int kMaximumDepth = 1024;
    static constexpr qsizetype kMaximumAttributes = 256;
    static constexpr qint64 kMaximumExpansionFactor = 4;
    static constexpr qint64 kMinimumExpansionBound = qint64(1) << 20;

    // The document dictionary, or none when the bytes are not a well-formed document (error()
    // then says why) or `stop` answered true (asked every few thousand parts of the document).
    TKDictionaryPtr dictionaryForXMLData(const QByteArray& data, const TKExtractionStop& stop = {});
    const std::optional<QString>& error() const { return m_error; }
    bool wasStopped() const { return m_stopped; }

private:
    std::optional<QString> m_error;
    bool m_stopped = false;
};
