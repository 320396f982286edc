#pragma once

#include "Editor/UndoManager.h"

#include <QLoggingCategory>

// The undo traces: debug messages, off unless the logging rules turn "tk.editor.undo" on.
Q_DECLARE_LOGGING_CATEGORY(lcEditorUndo)

// An undo manager for diagnosing undo grouping: it behaves as its base and traces a line before
// each grouping call is passed on:
//   "beginUndoGrouping called", "endUndoGrouping called", "Setting groupsByEvent: true|false";
// with it installed, the editor controller also traces ">>>>>>>>>> Register Undo" for each undo
// it registers. The lines are debug messages of "tk.editor.undo". The editor never installs one
// itself; a document may.
class LoggingUndoManager : public UndoManager {
    Q_OBJECT

public:
    using UndoManager::UndoManager;

    void beginUndoGrouping() override;
    void endUndoGrouping() override;
    void setGroupsByEvent(bool groupsByEvent) override;
};
