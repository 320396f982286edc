/*
 * Compares the height of a text line on the device with the minimum: 16 units at scale 0.2 make
 * 3.2 pixels, below 4, so shapes.
 */
#include "PaintDetail.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

PaintDetail::Level PaintDetail::level(double lineHeight, double levelOfDetail)
{
    return lineHeight * levelOfDetail < minimumTextHeight ? Level::shapes : Level::full;
}

PaintDetail::Level PaintDetail::level(const QPainter& painter, const QFont& font)
{
    const double scale = QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter.worldTransform());
    return level(QFontMetricsF(font).height(), scale);
}
