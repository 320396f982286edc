#pragma once

class QFont;
class QPainter;

// How much of its content a canvas item draws at the painter's scale. A line of text only a few
// device pixels high is a smudge and a styled field an unreadable speck: below that, items leave
// their text out and draw fields as flat shapes, and keep their colours, dots, borders and lines.
class PaintDetail {
public:
    enum class Level { full, shapes };

    // Text drawn smaller than this many device pixels is left out.
    static constexpr double minimumTextHeight = 4.0;

    // For text of the line height (item units) drawn at the level of detail (device pixels per
    // item unit).
    static Level level(double lineHeight, double levelOfDetail);
    // For text in the font drawn through the painter's world transform.
    static Level level(const QPainter& painter, const QFont& font);
    static bool drawsText(const QPainter& painter, const QFont& font) { return level(painter, font) == Level::full; }
};
