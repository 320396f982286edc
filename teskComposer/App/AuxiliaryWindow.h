#pragma once

#include <QString>

class QWidget;

// Shows content in a top-level window of its own with the given title and brings it to the front
// as the active window. Closing the window hides it without destroying it: it lives as long as
// its holder keeps it (holders keep it in a QPointer and delete it when they go). Main thread.
QWidget* openInWindow(QWidget* content, const QString& title);

// Shows, raises and activates a window made by openInWindow (nothing for none).
void bringWindowToFront(QWidget* window);
