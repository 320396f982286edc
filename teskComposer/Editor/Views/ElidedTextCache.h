#pragma once

#include <QFont>
#include <QString>

// The elided form of one text, kept until the text, the width or the font changes: eliding
// shapes the text, and painted rows would otherwise shape it twice on every repaint.
class ElidedTextCache {
public:
    // `text` elided on the right to fit `width` in `font`.
    const QString& elided(const QString& text, double width, const QFont& font);

private:
    QString m_text;
    double m_width = -1;
    QFont m_font;
    QString m_elided;
};
