#pragma once

#include <QFont>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QTextLayout;

// What a text image is made of, every length in pixels.
struct TKTextImageParameters {
    QString text;
    QString fontName;
    double fontSize = 0;
    // Extra space between lines.
    double lineSpacing = 0;
    // Extra advance after each character; replaced by the justified spacing when that applies.
    double kerning = 0;
    // 0 "Justified", 1 "Justified Left", 2 "Justified Center", 3 "Justified Right", 4 "Left",
    // 5 "Center", 6 "Right".
    int64_t horizontalAlignment = 5;
    // 0 "Justified" (as Top), 1 "Top", 2 "Center", 3 "Bottom": where the block sits in a fixed height.
    int64_t verticalAlignment = 2;
    // Fixed container sides; none: automatic. A height is only taken with a width.
    std::optional<double> containerWidth;
    std::optional<double> containerHeight;
};

// Sizes of a laid-out text: logical (the used rectangle, at least 16 x 16), physical (the logical
// size at the scale, no side above the automatic limit) and the scale used.
struct TKTextImageSize {
    QSizeF logical;
    QSizeF physical;
    double scale = 1.0;
};

// A text laid out for a text image on Qt's text layout: paragraphs split at line ends, word
// wrapping with hyphenation in a fixed width (an automatic width never wraps), lines placed one
// under the other with the font's leading and the line spacing, aligned left, centred or right
// within the width (an automatic width aligns within the widest line). Kerning is Qt's absolute
// letter spacing. Drawn white; the first line at the top; automatic sides beyond the limit reduce
// the whole drawing in proportion.
//
// Not thread-safe as an object; any number of layouts may be made and drawn on different threads.
class TKTextImageLayout {
public:
    // Automatic sides larger than this are reduced to it, and the text drawn at the reduced scale.
    static constexpr double automaticSizeLimit = 1000.0;
    // The smallest side of a text image.
    static constexpr double minimumSide = 16.0;
    // Font sizes, spacings and fixed sides beyond this many pixels (or not finite) make no image.
    static constexpr double largestLength = 32768.0;
    // The farthest a laid-out text may reach, in pixels, well within the 26.6 fixed point (2^25
    // pixels) in which Qt places glyphs and lines: across its longest line, and down its tallest
    // paragraph (paragraphs are placed apart). A line reaches at most its characters times the
    // widest a character may be (a few font sizes, the font size taken as at least a pixel), a
    // tab up to its stop, each with the kerning.
    static constexpr double largestExtent = 16777216.0;
    static constexpr double characterReachPerFontSize = 4.0;

    // The font of the name (a family or PostScript name; aliases as fontconfig resolves them) at
    // the pixel size; the system's general font for a name nobody knows.
    static QFont font(const QString& name, double pixelSize);

    // Lays the text out; none, with why in *error (when given), when a length is not finite or
    // beyond largestLength, or when a line or a paragraph of the text could reach beyond
    // largestExtent (before and after justification). Nothing is measured before the lengths are
    // checked. Any number of lines is placed.
    static std::unique_ptr<TKTextImageLayout> make(const TKTextImageParameters& parameters, QString* error = nullptr);
    ~TKTextImageLayout();
    TKTextImageLayout(const TKTextImageLayout&) = delete;
    TKTextImageLayout& operator=(const TKTextImageLayout&) = delete;

    // The width when it is above 0; else the wrap width when there is one; else the largest
    // finite value (unbounded).
    static double effectiveWidth(double width, std::optional<double> autoWrapWidth);
    // Places the lines in the effective width (unbounded: no wrapping) and measures them: each
    // side is the used one plus twice the inset, rounded up, at least 16.
    TKTextImageSize calculateSize(double width, std::optional<double> autoWrapWidth, QSizeF inset,
                                  double requestedScale);
    // The logical size at the scale (at least 0.01), reduced in proportion until no side is above
    // the automatic limit; rounded up. Also answers the scale used.
    static std::pair<QSizeF, double> physicalSize(QSizeF logical, double requestedScale);

    // Lays out in the container and answers the bitmap's size: fixed sides as given (rounded up),
    // automatic ones as measured and limited.
    QSize bitmapSize();
    // The scale the text is drawn at: below 1 when an automatic side had to be reduced, so that
    // all of the text shows (set by bitmapSize()).
    double drawingScale() const { return m_drawingScale; }
    // Draws the placed lines in white at the drawing scale, the block placed vertically in a fixed
    // height, and across a fixed width by the alignment when it is drawn reduced.
    void draw(QPainter& painter) const;

    int64_t lineCount() const { return m_lineCount; }
    // The spacing after each character as laid out (the justified one where it applies).
    double kerning() const { return m_kerning; }
    const QFont& layoutFont() const { return m_font; }
    // Each placed line's left edge, top and width in pixels, in order (for inspection).
    struct PlacedLine {
        double x;
        double y;
        double width;
        QString text;
    };
    std::vector<PlacedLine> placedLines() const;

    // The spacing after each character that makes the text fill the width on one line: (width -
    // the text's width without spacing) / (characters - 1); none without a finite width or with
    // fewer than two characters.
    static std::optional<double> justifiedKerning(const QString& text, const QFont& font, std::optional<double> width);

private:
    TKTextImageLayout() = default;
    void placeLines(double width);
    double blockOffset() const;

    TKTextImageParameters m_parameters;
    QFont m_font;
    double m_kerning = 0;
    std::vector<std::unique_ptr<QTextLayout>> m_paragraphs;
    std::vector<double> m_paragraphTops; // each paragraph's top, its lines placed from it
    QSizeF m_usedSize;
    int64_t m_lineCount = 0;
    double m_drawingScale = 1.0;
};
