#pragma once

#include "TKValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What a parse of an importer's bytes gave: a dictionary, or none with the parser's error (none
// too when the parser reported nothing, as for a JSON array).
struct TKDataExtraction {
    TKDictionaryPtr dictionary;
    std::optional<QString> error;
};

// JSON text whose top level is an object: that object as a dictionary (keys in the reader's
// order). A top-level array gives no dictionary and no error; anything else not a document
// (empty bytes, a top-level scalar, broken text) the reader's error.
TKDataExtraction TKExtractJSONDictionary(const QByteArray& data);
// The document dictionary of XMLReader.
TKDataExtraction TKExtractXMLDictionary(const QByteArray& data);
// JSON first, then XML when JSON gives no dictionary: the error is then the XML reader's.
TKDataExtraction TKExtractStructureDictionary(const QByteArray& data);
