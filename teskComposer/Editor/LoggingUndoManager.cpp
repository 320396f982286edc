#include "LoggingUndoManager.h"

#include "TKLog.h"

void LoggingUndoManager::beginUndoGrouping()
{
    TKPrintLine(QStringLiteral("beginUndoGrouping called"));
    UndoManager::beginUndoGrouping();
}

void LoggingUndoManager::endUndoGrouping()
{
    TKPrintLine(QStringLiteral("endUndoGrouping called"));
    UndoManager::endUndoGrouping();
}

void LoggingUndoManager::setGroupsByEvent(bool groupsByEvent)
{
    TKPrintLine(QStringLiteral("Setting groupsByEvent: ") + (groupsByEvent ? QStringLiteral("true") : QStringLiteral("false")));
    UndoManager::setGroupsByEvent(groupsByEvent);
}
