/*
 * Runs the elision again only when an input differs from the last call's; the next such call
 * overwrites the returned string.
 */
#include "ElidedTextCache.h"

#include <QFontMetricsF>

const QString& ElidedTextCache::elided(const QString& text, double width, const QFont& font)
{
    if (width != m_width || text != m_text || font != m_font) {
        m_text = text;
        m_width = width;
        m_font = font;
        m_elided = QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
    }
    return m_elided;
}
