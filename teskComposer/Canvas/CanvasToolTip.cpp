#include "CanvasToolTip.h"

#include <QGraphicsItem>
#include <QTextDocument>

QString CanvasToolTip::plainText(const QString& text)
{
    // A tooltip that looks like markup is shown as rich text: escape it into a paragraph of its own.
    if (text.isEmpty())
        return {};
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void CanvasToolTip::set(QGraphicsItem& item, const QString& text)
{
    const QString toolTip = plainText(text);
    if (item.toolTip() != toolTip)
        item.setToolTip(toolTip);
}
