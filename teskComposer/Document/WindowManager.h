#pragma once

#include <vector>

class Document;
class PatchInspectorWindowController;
class TKPatch;

// Finds the patch inspector windows among a document's window controllers.
class WindowManager {
public:
    static WindowManager& shared();

    // In the order of the document's window controllers; empty when there are none.
    std::vector<PatchInspectorWindowController*> patchInspectorWindowControllers(const Document* document) const;
    // Closes the first inspector window showing the patch, over the documents in their order;
    // false when none shows it.
    bool closePatchInspector(const std::vector<Document*>& documents, const TKPatch& patch) const;
    // A patch left its graph: every inspector window showing it closes, and its controller leaves
    // the document's list at once and is deleted on a later turn, taking its window. The number
    // of windows closed.
    int releasePatchInspectors(const std::vector<Document*>& documents, const TKPatch& patch) const;
};
