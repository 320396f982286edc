#pragma once

#include "TKValue.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Asked by a parse now and then: true once the parse is to end without a result (its load was
// superseded or dropped, or its time is up). An empty one never stops a parse.
using TKExtractionStop = std::function<bool()>;

// What a parse of an importer's bytes gave: a dictionary, or none with the parser's error (none
// too when the parser reported nothing, as for a JSON array), or none because it was stopped.
struct TKDataExtraction {
    TKDictionaryPtr dictionary;
    std::optional<QString> error;
    bool stopped = false;
};

// JSON text whose top level is an object: that object as a dictionary (keys in the reader's
// order). A top-level array gives no dictionary and no error; anything else not a document
// (empty bytes, a top-level scalar, broken text) the reader's error.
// Each function asks `stop` as it goes (the JSON reader's own parse runs in one call, and only the
// building of the dictionary after it asks).
TKDataExtraction TKExtractJSONDictionary(const QByteArray& data, const TKExtractionStop& stop = {});
// The document dictionary of XMLReader.
TKDataExtraction TKExtractXMLDictionary(const QByteArray& data, const TKExtractionStop& stop = {});
// JSON first, then XML when JSON gives no dictionary: the error is then the XML reader's.
TKDataExtraction TKExtractStructureDictionary(const QByteArray& data, const TKExtractionStop& stop = {});
