#pragma once

#include "Editor/UndoManager.h"

// An undo manager for diagnosing undo grouping: it behaves as its base and writes a line to the
// standard output before each grouping call is passed on:
//   "beginUndoGrouping called", "endUndoGrouping called", "Setting groupsByEvent: true|false".
// The editor never installs one itself; a document may.
class LoggingUndoManager : public UndoManager {
    Q_OBJECT

public:
    using UndoManager::UndoManager;

    void beginUndoGrouping() override;
    void endUndoGrouping() override;
    void setGroupsByEvent(bool groupsByEvent) override;
};
