/*
 * Each override writes its debug line first and then calls UndoManager, so the trace shows a call
 * ahead of whatever the base does in answer to it.
 */
#include "LoggingUndoManager.h"

Q_LOGGING_CATEGORY(lcEditorUndo, "tk.editor.undo", QtInfoMsg)

void LoggingUndoManager::beginUndoGrouping()
{
    qCDebug(lcEditorUndo, "beginUndoGrouping called");
    UndoManager::beginUndoGrouping();
}

void LoggingUndoManager::endUndoGrouping()
{
    qCDebug(lcEditorUndo, "endUndoGrouping called");
    UndoManager::endUndoGrouping();
}

void LoggingUndoManager::setGroupsByEvent(bool groupsByEvent)
{
    qCDebug(lcEditorUndo, "Setting groupsByEvent: %s", groupsByEvent ? "true" : "false");
    UndoManager::setGroupsByEvent(groupsByEvent);
}
