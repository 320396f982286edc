#pragma once

#include <QString>

class QGraphicsItem;

// Hover help of the canvas's items. The texts hold names from files, so they are always shown as
// plain text: markup shows as its characters. An empty text shows no tooltip.
class CanvasToolTip {
public:
    CanvasToolTip() = delete;

    // The tooltip string that shows `text` as it stands.
    static QString plainText(const QString& text);
    static void set(QGraphicsItem& item, const QString& text);
};
