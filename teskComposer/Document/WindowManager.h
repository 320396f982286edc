#pragma once

#include <vector>

class Document;
class PatchInspectorWindowController;

// Finds the patch inspector windows among a document's window controllers.
class WindowManager {
public:
    static WindowManager& shared();

    // In the order of the document's window controllers; empty when there are none.
    std::vector<PatchInspectorWindowController*> patchInspectorWindowControllers(const Document* document) const;
};
