#pragma once

#include <QRectF>
#include <QString>

#include <optional>

class QWidget;

// Where a document's two windows go: the editor on the left two thirds of the screen's visible
// frame, full height; the viewer on the remaining third, at the top, 16:9. Without a screen both
// are 640 x 400 at (0, 0). Frames are content rectangles in screen coordinates (y down).
struct DocumentWindowLayout {
    QRectF editorFrame;
    QRectF viewerFrame;
};
DocumentWindowLayout documentWindowLayout(const std::optional<QRectF>& visibleFrame);

// Gives the window the content rectangle (rounded to whole pixels).
void placeWindow(QWidget* window, const QRectF& frame);

// A window's frame as text, "x y width height" of its content rectangle followed by the visible
// frame of its screen, and back. Reading a text that does not describe a frame, or a frame that
// lies outside every screen, changes nothing and answers false.
QString savedFrameString(const QWidget* window);
bool setFrameFromString(QWidget* window, const QString& text);
