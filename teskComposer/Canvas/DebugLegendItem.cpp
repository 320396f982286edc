/*
 * Draws a label on a rounded background by filling the colour of its processed state first and
 * letting QLabel put the text on top.
 */
#include "DebugLegendItem.h"

#include <QPainter>

DebugLegendItem::DebugLegendItem(TKProcessedState processedState, const QString& text, QWidget* parent)
    : QLabel(parent)
    , m_processedState(processedState)
{
    // Keeps QLabel from detecting markup in the text and rendering it as rich text.
    setTextFormat(Qt::PlainText);
    setText(text);
    QFont chipFont = font();
    chipFont.setPointSizeF(9);
    setFont(chipFont);
    setContentsMargins(5, 2, 5, 2);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

EditorColors::Name DebugLegendItem::colorName(TKProcessedState state)
{
    switch (state) {
    case TKProcessedState::untouched: return EditorColors::Name::PatchColorProcessStateUntouched;
    case TKProcessedState::evaluated: return EditorColors::Name::PatchColorProcessStateEvaluated;
    default: return EditorColors::Name::PatchColorProcessStateProcessed;
    }
}

// The inner scope ends this painter before QLabel opens its own, since a widget can have only one
// active painter at a time.
void DebugLegendItem::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(EditorColors::color(colorName(m_processedState)));
        painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    }
    QLabel::paintEvent(event);
}
