/*
 * Draws one line of text turned by rotationDegrees, with size hints that swap the text's width and
 * height to match.
 */
#include "RotatedTabLabel.h"

#include <QPainter>

RotatedTabLabel::RotatedTabLabel(const QString& text, int bottomInset, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_bottomInset(bottomInset)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

QSize RotatedTabLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // The absolute value reserves room whichever way the inset shifts the text.
    return QSize(metrics.height(), metrics.horizontalAdvance(m_text) + std::abs(m_bottomInset));
}

QSize RotatedTabLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().height(), 0);
}

void RotatedTabLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QColor(Qt::gray));
    const QFontMetrics metrics = fontMetrics();
    const QSize textSize(metrics.horizontalAdvance(m_text), metrics.height());
    // With height 100, an inset of 20 puts the centre at 40 and one of -20 puts it at 60.
    const QPointF centre(width() / 2.0, (height() - m_bottomInset) / 2.0);
    painter.translate(centre);
    // Rotating after the translation turns the text about its own centre, now the origin.
    painter.rotate(rotationDegrees);
    painter.drawText(QRectF(-textSize.width() / 2.0, -textSize.height() / 2.0, textSize.width(), textSize.height()),
                     Qt::AlignCenter | Qt::TextSingleLine, m_text);
}
