/*
 * Lays out, paints and measures one row. The rectangles come from static functions of the row's
 * rectangle alone, so paint() and the list's hit test for the information button use the same
 * geometry. The index supplies the colour, name and description through the model's roles, and an
 * empty description removes the button and widens the name.
 */
#include "PatchListItemView.h"

#include "Editor/EditorColors.h"
#include "Library/PatchLibraryModel.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

QString PatchListItemView::informationText()
{
    return QString(QChar(0x2139));
}

PatchListItemView::PatchListItemView(qreal cellHeight, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_cellHeight(cellHeight)
{
}

QRect PatchListItemView::swatchRect(const QRect& row)
{
    const QRect content = row.adjusted(rowPadding, rowPadding, -rowPadding, -rowPadding);
    // For a row of 200 x 28 at the origin the content is 196 x 24 at (2, 2) with its centre at y
    // 13, so the swatch starts at (10, 1). At 25 high it is one pixel taller than that content.
    return QRect(content.left() + swatchLeading, content.center().y() - swatchSize / 2, swatchSize, swatchSize);
}

QRect PatchListItemView::informationButtonRect(const QRect& row)
{
    const QRect content = row.adjusted(rowPadding, rowPadding, -rowPadding, -rowPadding);
    // QRect::right() is the last column inside the rectangle, hence the + 1. In the 200 wide row
    // the button covers columns 174 to 197.
    return QRect(content.right() + 1 - informationButtonWidth, content.top(), informationButtonWidth, content.height());
}

QRect PatchListItemView::nameRect(const QRect& row, bool hasInformationButton)
{
    const QRect content = row.adjusted(rowPadding, rowPadding, -rowPadding, -rowPadding);
    const int left = swatchRect(row).right() + 1 + spacing;
    const int right = hasInformationButton ? informationButtonRect(row).left() - spacing : content.right() + 1;
    // In the same row the name starts at 43 and is 123 wide with a button (174 - 8 - 43) or 155
    // without one (198 - 43). The maximum keeps the width from going negative in a very narrow
    // row.
    return QRect(left, content.top(), std::max(0, right - left), content.height());
}

bool PatchListItemView::hasInformationButton(const QModelIndex& index)
{
    return !index.data(PatchLibraryModel::PatchDescriptionRole).toString().isEmpty();
}

void PatchListItemView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view uses one painter for many rows, so the font, pen and render hint changed here must
    // be restored at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const auto colorName = static_cast<EditorColors::Name>(index.data(PatchLibraryModel::PatchColorRole).toInt());
    QPainterPath swatch;
    swatch.addRoundedRect(QRectF(swatchRect(option.rect)), swatchCornerRadius, swatchCornerRadius);
    painter->fillPath(swatch, EditorColors::color(colorName));

    const bool withButton = hasInformationButton(index);
    const QRect name = nameRect(option.rect, withButton);
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Text));
    const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, name.width());
    painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);

    if (withButton) {
        QFont font = option.font;
        font.setPointSizeF(informationFontSize);
        painter->setFont(font);
        QColor secondary = option.palette.color(QPalette::Text);
        secondary.setAlphaF(0.55f);
        painter->setPen(secondary);
        painter->drawText(informationButtonRect(option.rect), Qt::AlignCenter, informationText());
    }
    painter->restore();
}

QSize PatchListItemView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int nameWidth = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
    // Comes to 77 plus the name's width. Room for the button is counted even for rows that have
    // none.
    const int width = 2 * rowPadding + swatchLeading + swatchSize + spacing + nameWidth + spacing + informationButtonWidth;
    // Rounded up so that a fractional height is not cut: 28.5 becomes 29.
    return QSize(width, static_cast<int>(std::ceil(m_cellHeight)));
}
