/*
 * Insets a content widget and paints a vertical line in the free strip, with both positions taken
 * from the same ZRIndentation.
 */
#include "ZRIndentationView.h"

#include <QHBoxLayout>
#include <QPainter>

void ZRIndentation::paintGuideLine(QPainter& painter, int left, int top, int height) const
{
    // With the defaults and left at 0 this fills columns 14 and 15.
    painter.fillRect(QRect(left + leading, top, lineWidth, height), lineColor);
}

ZRIndentationView::ZRIndentationView(QWidget* content, const ZRIndentation& indentation, QWidget* parent)
    : QWidget(parent), m_content(content), m_indentation(indentation)
{
    auto* layout = new QHBoxLayout(this);
    // The defaults give a margin of 14 + 2 + 14 = 30, which leaves the line uncovered.
    layout->setContentsMargins(m_indentation.contentInset(), 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_content);
}

void ZRIndentationView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_indentation.paintGuideLine(painter, 0, 0, height());
}
