#pragma once

#include "TKValue.h"

#include <QString>

#include <functional>

class TKConnection;
class TKPatch;
class TKPort;

// Writes the records of the native composition format, in the forms the native reader reads
// back: a patch with everything inside it {"key", "class", "state"}, a port {"value",
// "TKPortAttributeID", limits}, a connection {"sourceNode", "sourcePort", "destinationNode",
// "destinationPort"} and a published port {"state", "node", "key", "port"}. Composition files and
// TKComposition::copy() are written with it.
//
// Threads: records may be built while the composition plays. A patch record holds its tree's
// graph lock while it walks the tree (no frame runs meanwhile), port values are read through the
// ports' getters, and every container in a record is a copy: a record shares nothing with the
// live graph.
class TKRecordWriter {
public:
    // Why an input's value is left out of its port record: the value has no file form (a data,
    // generic or unknown input holding a value, an image input whose image has no original, a
    // structure holding values no property list holds), or its image could not be encoded.
    enum class LeftOut { noFileForm, encodingFailed };
    // Told of each input whose value is left out; the port's record then has no "value".
    using ValueLeftOut = std::function<void(const TKPort& port, LeftOut why)>;

    TKRecordWriter() = default;
    explicit TKRecordWriter(ValueLeftOut valueLeftOut);

    // The patch record of the patch and everything inside it. Unknown ports (made by reading a
    // connection to a port the patch does not have) get no record: reading the connection makes
    // them again.
    TKDictionaryPtr dictionaryRepresentation(TKPatch& patch) const;
    // The port record: "value" (inputs whose value has a file form), "TKPortAttributeID", number
    // limits.
    TKDictionaryPtr dictionaryRepresentation(const TKPort& port) const;
    static TKDictionaryPtr dictionaryRepresentation(const TKConnection& connection);

    // The file form of the port's value; none when the port's class has none or holds none.
    static TKValue getValueForDictionary(const TKPort& port);

    // The settings of a patch: the class's own stateDictionary(); those of a patch that keeps its
    // record (TKKeptRecord) are the record's.
    static TKDictionaryPtr stateDictionary(const TKPatch& patch);

private:
    TKDictionaryPtr patchRecord(const TKPatch& patch) const;
    void addPortRecords(const TKPatch& patch, bool input, TKDictionary& state) const;
    TKDictionaryPtr publishedPortRecord(const TKPort& proxy, const TKPort& publishedFrom) const;

    ValueLeftOut m_valueLeftOut;
};
