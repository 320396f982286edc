#include "TKTextImageLayout.h"

#include "TKFontCatalog.h"
#include "TKHyphenation.h"
#include "TKLocaleSettings.h"
#include "TKText.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The device fonts are resolved for: 72 dots per inch, so that a point is a pixel and fractional
// pixel sizes stay exact.
const QPaintDevice* textImageReferenceDevice()
{
    static const QImage* device = [] {
        auto* image = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        image->setDotsPerMeterX(2835);
        image->setDotsPerMeterY(2835);
        return image;
    }();
    return device;
}

// Line width given to unwrapped lines (Qt's text layout counts in 26.6 fixed point).
constexpr double kUnboundedLineWidth = 1.0e7;

// Line ends: a paragraph's lines are placed apart from the others' (each from its own top), so
// that no number of lines reaches the fixed point's range.
bool isTextImageLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

QStringList textImageParagraphs(const QString& text)
{
    QStringList paragraphs;
    if (text.isEmpty())
        return paragraphs;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!isTextImageLineEnd(c))
            continue;
        paragraphs << text.mid(start, i - start);
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    paragraphs << text.mid(start);
    return paragraphs;
}

bool justifiesAlignment(int64_t index)
{
    return index >= 0 && index <= 3;
}

// Where a line sits in its width: 0 left, 0.5 centred, 1 right.
double horizontalAlignmentFactor(int64_t index)
{
    static constexpr double factors[] = {0.5, 0.0, 0.5, 1.0, 0.0, 0.5, 1.0};
    return factors[std::clamp<int64_t>(index, 0, 6)];
}

double verticalAlignmentFactor(int64_t index)
{
    static constexpr double factors[] = {0.0, 0.0, 0.5, 1.0};
    return factors[std::clamp<int64_t>(index, 0, 3)];
}

bool isUsableLength(double value)
{
    return std::isfinite(value) && std::abs(value) <= TKTextImageLayout::largestLength;
}

// The farthest a tab advances: to the next stop of the layout's default option (no distance set:
// Qt's 80), which Qt scales by the font's resolution over 96 dots per inch (60 pixels here);
// never taken as less than the distance itself.
double textImageTabAdvance()
{
    const double distance = QTextOption().tabStopDistance();
    const double dpi = double(textImageReferenceDevice()->logicalDpiY());
    return (distance > 0 ? distance : 80.0) * std::max(1.0, dpi / 96.0);
}

// How far the text can reach across a line and down a paragraph, from its characters alone (no
// measuring): each character at most characterReachPerFontSize times the font size (taken as at
// least a pixel: a tab's stop does not shrink with the font), a tab up to its stop, each
// with the kerning. Unwrapped, a paragraph is one line; wrapped in a width, a line holds what
// fits (one character beyond it at most) unless the kerning moves characters back, and a
// paragraph has at most a line per character.
struct TextImageReach {
    double across = 0;
    double down = 0;
    double oneLine = 0; // the whole text measured as one line (as justification measures it)
};
TextImageReach textImageReach(const QString& text, double fontSize, double kerning, double lineSpacing,
                              std::optional<double> wrapWidth)
{
    const double size = std::max(fontSize, 1.0);
    const double character = TKTextImageLayout::characterReachPerFontSize * size + std::abs(kerning);
    const double tab = std::max(textImageTabAdvance() + std::abs(kerning), character);
    const double line = TKTextImageLayout::characterReachPerFontSize * size + std::abs(lineSpacing);
    TextImageReach reach;
    double across = 0;
    double characters = 0;
    const auto endParagraph = [&] {
        if (wrapWidth)
            across = std::max(*wrapWidth + tab, characters * std::max(0.0, -kerning));
        reach.across = std::max(reach.across, across);
        reach.down = std::max(reach.down, wrapWidth ? characters * line : line);
        across = 0;
        characters = 0;
    };
    for (const QChar c : text) {
        if (isTextImageLineEnd(c)) {
            reach.oneLine += character;
            endParagraph();
            continue;
        }
        const double advance = c == u'\t' ? tab : character;
        across += advance;
        reach.oneLine += advance;
        characters += 1;
    }
    endParagraph();
    return reach;
}

} // namespace

QFont TKTextImageLayout::font(const QString& name, double pixelSize)
{
    const std::optional<TKFontCatalog::Face> face = TKFontCatalog::face(name);
    QFont font;
    if (!face)
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    else if (face->styleName.isEmpty())
        font = QFont(face->family);
    else
        font = QFontDatabase::font(face->family, face->styleName, 12);
    // Qt takes no size of 0; such text is drawn at a size nothing shows of.
    font.setPointSizeF(std::max(pixelSize, 0.01));
    // Resolved at 72 dots per inch: its metrics are in pixels wherever they are taken.
    return QFont(font, textImageReferenceDevice());
}

std::optional<double> TKTextImageLayout::justifiedKerning(const QString& text, const QFont& font,
                                                          std::optional<double> width)
{
    if (!width || !std::isfinite(*width))
        return std::nullopt;
    const qsizetype characters = TKText::characterCount(text);
    if (characters < 2)
        return std::nullopt;
    const double textWidth = QFontMetricsF(font, textImageReferenceDevice()).horizontalAdvance(text);
    return (*width - textWidth) / double(characters - 1);
}

std::unique_ptr<TKTextImageLayout> TKTextImageLayout::make(const TKTextImageParameters& parameters, QString* error)
{
    const auto refuse = [error](const QString& why) -> std::unique_ptr<TKTextImageLayout> {
        if (error)
            *error = why;
        return nullptr;
    };
    const auto usableSide = [](const std::optional<double>& side) { return !side || (isUsableLength(*side) && *side > 0); };
    if (!isUsableLength(parameters.fontSize) || !isUsableLength(parameters.lineSpacing) ||
        !isUsableLength(parameters.kerning) || !usableSide(parameters.containerWidth) ||
        !usableSide(parameters.containerHeight))
        return refuse(QStringLiteral("A font size, spacing or image side is not a number of pixels up to %1.")
                          .arg(largestLength));
    // Checked before anything is measured (justification measures the whole text on one line):
    // the longest line and the tallest paragraph, each within what Qt can place.
    const bool justifies = justifiesAlignment(parameters.horizontalAlignment) && parameters.containerWidth &&
                           TKText::characterCount(parameters.text) >= 2;
    const auto fits = [&](double kerning, bool measuredOnOneLine) {
        const TextImageReach reach = textImageReach(parameters.text, parameters.fontSize, kerning,
                                                    parameters.lineSpacing, parameters.containerWidth);
        return reach.across <= largestExtent && reach.down <= largestExtent &&
               (!measuredOnOneLine || reach.oneLine <= largestExtent);
    };
    const auto tooLong = [&] {
        return refuse(QStringLiteral("The text is too long to lay out at its font size, kerning and line spacing."));
    };
    if (!fits(justifies ? 0.0 : parameters.kerning, justifies))
        return tooLong();

    std::unique_ptr<TKTextImageLayout> layout(new TKTextImageLayout);
    layout->m_parameters = parameters;
    layout->m_font = font(parameters.fontName, parameters.fontSize);
    layout->m_kerning = parameters.kerning;
    if (justifies) {
        if (const std::optional<double> kerning =
                justifiedKerning(parameters.text, layout->m_font, parameters.containerWidth))
            layout->m_kerning = *kerning;
    }
    if (!isUsableLength(layout->m_kerning))
        return refuse(QStringLiteral("The text cannot be spread over the width."));
    if (!fits(layout->m_kerning, false))
        return tooLong();
    layout->m_font.setLetterSpacing(QFont::AbsoluteSpacing, layout->m_kerning);

    const bool wraps = parameters.containerWidth.has_value();
    const QString locale = wraps ? TKLocaleSettings::currentLocale() : QString();
    QTextOption option;
    option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    for (const QString& paragraph : textImageParagraphs(parameters.text)) {
        auto textLayout = std::make_unique<QTextLayout>(
            wraps ? TKHyphenation::insertSoftHyphens(paragraph, locale) : paragraph, layout->m_font,
            const_cast<QPaintDevice*>(textImageReferenceDevice()));
        textLayout->setTextOption(option);
        textLayout->setCacheEnabled(true);
        layout->m_paragraphs.push_back(std::move(textLayout));
    }
    return layout;
}

TKTextImageLayout::~TKTextImageLayout() = default;

double TKTextImageLayout::effectiveWidth(double width, std::optional<double> autoWrapWidth)
{
    if (width > 0)
        return width;
    if (autoWrapWidth)
        return *autoWrapWidth;
    return std::numeric_limits<double>::max();
}

void TKTextImageLayout::placeLines(double width)
{
    const bool unbounded = !(width < kUnboundedLineWidth);
    const double lineWidth = unbounded ? kUnboundedLineWidth : width;
    // Each paragraph's lines from its own top; the tops themselves are doubles.
    double y = 0;
    double widest = 0;
    int64_t count = 0;
    m_paragraphTops.clear();
    m_paragraphTops.reserve(m_paragraphs.size());
    for (const std::unique_ptr<QTextLayout>& paragraph : m_paragraphs) {
        if (count > 0)
            y += m_parameters.lineSpacing;
        m_paragraphTops.push_back(y);
        double inParagraph = 0;
        paragraph->beginLayout();
        for (QTextLine line = paragraph->createLine(); line.isValid(); line = paragraph->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(lineWidth);
            if (line.lineNumber() > 0)
                inParagraph += m_parameters.lineSpacing;
            line.setPosition(QPointF(0, inParagraph));
            inParagraph += line.height();
            widest = std::max(widest, line.naturalTextWidth());
            ++count;
        }
        paragraph->endLayout();
        y += inParagraph;
    }
    // Aligned within the width, or within the widest line when the width is unbounded.
    const double alignWidth = unbounded ? widest : width;
    const double factor = horizontalAlignmentFactor(m_parameters.horizontalAlignment);
    for (const std::unique_ptr<QTextLayout>& paragraph : m_paragraphs) {
        for (int i = 0; i < paragraph->lineCount(); ++i) {
            QTextLine line = paragraph->lineAt(i);
            line.setPosition(QPointF((alignWidth - line.naturalTextWidth()) * factor, line.y()));
        }
    }
    m_usedSize = QSizeF(widest, y);
    m_lineCount = count;
}

TKTextImageSize TKTextImageLayout::calculateSize(double width, std::optional<double> autoWrapWidth, QSizeF inset,
                                                 double requestedScale)
{
    placeLines(effectiveWidth(width, autoWrapWidth));
    const QSizeF logical(std::max(minimumSide, std::ceil(m_usedSize.width() + 2 * inset.width())),
                         std::max(minimumSide, std::ceil(m_usedSize.height() + 2 * inset.height())));
    const auto [physical, scale] = physicalSize(logical, requestedScale);
    return {logical, physical, scale};
}

std::pair<QSizeF, double> TKTextImageLayout::physicalSize(QSizeF logical, double requestedScale)
{
    double s = requestedScale < 0.01 ? 0.01 : requestedScale;
    const double pw = std::ceil(s * logical.width());
    const double ph = std::ceil(s * logical.height());
    const double limit = automaticSizeLimit;
    if (pw > limit && ph > limit)
        s *= std::min(limit / pw, limit / ph);
    else if (pw > limit)
        s *= limit / pw;
    else if (ph > limit)
        s *= limit / ph;
    // Reduced sides are never above the limit, whatever the rounding of s.
    return {QSizeF(std::min(limit, std::ceil(s * logical.width())), std::min(limit, std::ceil(s * logical.height()))), s};
}

QSize TKTextImageLayout::bitmapSize()
{
    const std::optional<double>& width = m_parameters.containerWidth;
    const std::optional<double>& height = m_parameters.containerHeight;
    const TKTextImageSize size = calculateSize(width.value_or(0), std::nullopt, QSizeF(0, 0), 1.0);
    if (!width) {
        m_drawingScale = std::min(1.0, size.scale);
        return QSize(int(size.physical.width()), int(size.physical.height()));
    }
    if (height) {
        m_drawingScale = 1.0;
        return QSize(int(std::ceil(*width)), int(std::ceil(*height)));
    }
    // A fixed width is not limited: only the automatic height is reduced, and the text with it.
    const auto [physical, scale] = physicalSize(QSizeF(minimumSide, size.logical.height()), 1.0);
    m_drawingScale = std::min(1.0, scale);
    return QSize(int(std::ceil(*width)), int(physical.height()));
}

double TKTextImageLayout::blockOffset() const
{
    const std::optional<double>& height = m_parameters.containerHeight;
    if (!height || !m_parameters.containerWidth)
        return 0;
    // A block taller than the height keeps its first line at the top.
    return std::max(0.0, (*height - m_usedSize.height()) * verticalAlignmentFactor(m_parameters.verticalAlignment));
}

void TKTextImageLayout::draw(QPainter& painter) const
{
    painter.save();
    painter.setOpacity(1.0);
    painter.setPen(QColor(255, 255, 255));
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (m_drawingScale < 1.0) {
        // A reduced block keeps its place across a fixed width.
        const std::optional<double>& width = m_parameters.containerWidth;
        const double across = width ? *width * (1.0 - m_drawingScale) *
                                          horizontalAlignmentFactor(m_parameters.horizontalAlignment)
                                    : 0.0;
        painter.translate(across, 0);
        painter.scale(m_drawingScale, m_drawingScale);
    }
    // Only the paragraphs that reach the device are drawn; each at its top through the painter's
    // transform (a drawing origin would go through Qt's fixed point).
    const double offset = blockOffset();
    QRectF visible(-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
    if (const QPaintDevice* device = painter.device()) {
        bool invertible = false;
        const QTransform toLayout = painter.transform().inverted(&invertible);
        if (invertible)
            visible = toLayout.mapRect(QRectF(0, 0, device->width(), device->height()));
    }
    for (size_t i = 0; i < m_paragraphs.size(); ++i) {
        const double top = offset + (i < m_paragraphTops.size() ? m_paragraphTops[i] : 0.0);
        const QRectF bounds = m_paragraphs[i]->boundingRect();
        if (top + bounds.bottom() < visible.top() || top + bounds.top() > visible.bottom())
            continue;
        painter.save();
        painter.translate(0, top);
        m_paragraphs[i]->draw(&painter, QPointF(0, 0));
        painter.restore();
    }
    painter.restore();
}

std::vector<TKTextImageLayout::PlacedLine> TKTextImageLayout::placedLines() const
{
    std::vector<PlacedLine> lines;
    const double offset = blockOffset();
    for (size_t p = 0; p < m_paragraphs.size(); ++p) {
        const QTextLayout& paragraph = *m_paragraphs[p];
        const double top = offset + (p < m_paragraphTops.size() ? m_paragraphTops[p] : 0.0);
        for (int i = 0; i < paragraph.lineCount(); ++i) {
            const QTextLine line = paragraph.lineAt(i);
            lines.push_back({line.x(), top + line.y(), line.naturalTextWidth(),
                             paragraph.text().mid(line.textStart(), line.textLength())});
        }
    }
    return lines;
}
