/*
 * Looks up patch inspectors through the window controllers of the documents passed in and closes
 * those showing a given patch. It stores nothing itself, so each call sees the documents' current
 * lists. closePatchInspector() stops at the first match and only closes the window, while
 * releasePatchInspectors() goes through all of them and also disposes of the controllers.
 */
#include "WindowManager.h"

#include "Document/Document.h"
#include "Document/PatchInspectorWindowController.h"

WindowManager& WindowManager::shared()
{
    static WindowManager manager;
    return manager;
}

std::vector<PatchInspectorWindowController*> WindowManager::patchInspectorWindowControllers(const Document* document) const
{
    std::vector<PatchInspectorWindowController*> controllers;
    if (!document)
        return controllers;
    for (QObject* controller : document->windowControllers()) {
        if (auto* inspector = qobject_cast<PatchInspectorWindowController*>(controller))
            controllers.push_back(inspector);
    }
    return controllers;
}

bool WindowManager::closePatchInspector(const std::vector<Document*>& documents, const TKPatch& patch) const
{
    for (const Document* document : documents) {
        for (PatchInspectorWindowController* inspector : patchInspectorWindowControllers(document)) {
            // Compares identity, not content. An inspector whose patch is gone yields null and
            // matches nothing.
            if (inspector->representedObject().get() == &patch) {
                inspector->close();
                return true;
            }
        }
    }
    return false;
}

int WindowManager::releasePatchInspectors(const std::vector<Document*>& documents, const TKPatch& patch) const
{
    int released = 0;
    for (Document* document : documents) {
        // Walks a separate vector returned by the lookup, so removing a controller from the
        // document below does not disturb the loop.
        for (PatchInspectorWindowController* inspector : patchInspectorWindowControllers(document)) {
            if (inspector->representedObject().get() != &patch)
                continue;
            inspector->close();
            // Out of the document's list at once, so that no lookup finds it before it goes.
            document->removeWindowController(inspector);
            inspector->deleteLater();
            ++released;
        }
    }
    return released;
}
