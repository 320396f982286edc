#pragma once

#include "TKRecordWriter.h"
#include "TKValue.h"

#include <QString>

class TKComposition;
class TKPatch;

// The document's part of writing a composition file: the top dictionary with the document
// settings; the patch records come from the core's TKRecordWriter. Also the pass that lets the
// port views catch up with values that changed during evaluation.
class CompositionFileWriter {
public:
    CompositionFileWriter() = delete;

    // Lets the port views catch up with values that changed during evaluation: depth first, each
    // marked input notifies, counts its uiTrigger up and is unmarked; each marked output notifies
    // and is unmarked. Main thread.
    static void portUIUpdatesRecursively(TKPatch& patch);

    // The document settings record {"editorWindowFrame", "renderWindowFrame", "editorSettings"}.
    static TKDictionaryPtr documentSettingsRecord(const QString& editorWindowFrame, const QString& renderWindowFrame,
                                                  const TKDictionaryPtr& editorSettings);

    // The top dictionary of a composition file: "frameworkVersion" "1.0", the root's record
    // written by writer (with a composition), the document settings, a copy of every attribute of
    // the composition except the four entries written here, and "parameterGroups" (an empty
    // dictionary when none is given). Main thread.
    static TKDictionaryPtr topDictionary(const TKComposition* composition, const TKDictionaryPtr& documentSettings,
                                         const TKValue& parameterGroups, const TKRecordWriter& writer = TKRecordWriter());
};
