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
    // Told of each port whose value the record cannot carry: a data, generic or unknown input
    // holding a value, an image input whose image has no original to encode. The port's record
    // then has no "value".
    using ValueWithoutFileForm = std::function<void(const TKPort& port)>;

    TKRecordWriter() = default;
    explicit TKRecordWriter(ValueWithoutFileForm valueWithoutFileForm);

    // The patch record of the patch and everything inside it.
    TKDictionaryPtr dictionaryRepresentation(TKPatch& patch) const;
    // The port record: "value" (inputs whose value has a file form), "TKPortAttributeID", number
    // limits.
    TKDictionaryPtr dictionaryRepresentation(const TKPort& port) const;
    static TKDictionaryPtr dictionaryRepresentation(const TKConnection& connection);

    // The file form of the port's value; none when the port's class has none or holds none.
    static TKValue getValueForDictionary(const TKPort& port);

    // The settings of a patch class: property-list values under the keys its set-up reads, or
    // none. A writer registered for the patch's type identifier answers for it, else the class's
    // own stateDictionary(). Writers are registered on the main thread.
    using StateDictionaryWriter = std::function<TKDictionaryPtr(const TKPatch&)>;
    static void registerStateDictionaryWriter(const QString& patchTypeIdentifier, StateDictionaryWriter writer);
    static TKDictionaryPtr stateDictionary(const TKPatch& patch);

private:
    TKDictionaryPtr patchRecord(const TKPatch& patch) const;
    void addPortRecords(const TKPatch& patch, bool input, TKDictionary& state) const;
    TKDictionaryPtr publishedPortRecord(const TKPort& proxy, const TKPort& publishedFrom) const;

    ValueWithoutFileForm m_valueWithoutFileForm;
};
