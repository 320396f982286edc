#pragma once

#include "TKValue.h"

#include <QString>

#include <functional>

class TKComposition;
class TKConnection;
class TKPatch;
class TKPort;

// The writer of native composition files: the top dictionary and the records of patches, ports
// and connections, in the forms the native reader reads back.
//
// Threads: records may be built while the composition plays on a view's threads. A patch record
// holds its tree's graph lock while it walks the tree (so no frame runs meanwhile), port values
// are read through the ports' getters (under their value locks), and every container in a record
// is a copy: a record shares nothing with the live graph.
class CompositionFileWriter {
public:
    CompositionFileWriter() = delete;

    // The settings of a patch class: property-list values under the keys its set-up reads, or
    // none. Settings writers are registered by patch type identifier on the main thread.
    using StateDictionaryWriter = std::function<TKDictionaryPtr(const TKPatch&)>;
    static void registerStateDictionaryWriter(const QString& patchTypeIdentifier, StateDictionaryWriter writer);

    // The patch record {"key", "class", "state"} of the patch and everything inside it.
    static TKDictionaryPtr dictionaryRepresentation(TKPatch& patch);
    // The patch's own settings (a registered writer's, else the class's stateDictionary()), none
    // for a class without settings.
    static TKDictionaryPtr stateDictionary(const TKPatch& patch);
    // The port record: "value" (inputs with a file form), "TKPortAttributeID", number limits.
    static TKDictionaryPtr dictionaryRepresentation(const TKPort& port);
    // The file form of the port's value; none when the port's class has none.
    static TKValue getValueForDictionary(const TKPort& port);
    // {"sourceNode", "sourcePort", "destinationNode", "destinationPort"}.
    static TKDictionaryPtr dictionaryRepresentation(const TKConnection& connection);

    // Lets the port views catch up with values that changed during evaluation: depth first, each
    // marked input notifies, counts its uiTrigger up and is unmarked; each marked output notifies
    // and is unmarked. Main thread.
    static void portUIUpdatesRecursively(TKPatch& patch);

    // The document settings record {"editorWindowFrame", "renderWindowFrame", "editorSettings"}.
    static TKDictionaryPtr documentSettingsRecord(const QString& editorWindowFrame, const QString& renderWindowFrame,
                                                  const TKDictionaryPtr& editorSettings);

    // The top dictionary of a composition file: "frameworkVersion" "1.0", the root's record (with
    // a composition), the document settings, a copy of every attribute of the composition except
    // the four entries written here, and "parameterGroups" (an empty dictionary when none is
    // given). Main thread.
    static TKDictionaryPtr topDictionary(const TKComposition* composition, const TKDictionaryPtr& documentSettings,
                                         const TKValue& parameterGroups);
};
