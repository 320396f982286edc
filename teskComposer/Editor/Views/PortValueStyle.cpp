/*
 * Holds the colours, text cutting and QStyle option structs that give port editors one look
 * whether they are widgets or painted. The option builders share initOption(), which takes
 * palette, font and direction from the application, and then add what their control needs. The
 * functions keep no state, so a change of application style or palette shows at the next call.
 */
#include "PortValueStyle.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {

void initOption(QStyleOption& option, const QRect& rect, bool enabled)
{
    option.rect = rect;
    option.palette = QApplication::palette();
    option.fontMetrics = QFontMetrics(QApplication::font());
    option.direction = QApplication::layoutDirection();
    // This assigns the whole state, so builders must add their own flags with |= after calling
    // initOption().
    option.state = enabled ? QStyle::State_Enabled : QStyle::State_None;
}

double unit(double value)
{
    // Written so that NaN fails the comparison and becomes 0; 1.7 gives 1 and -0.2 gives 0.
    return value >= 0.0 ? std::min(value, 1.0) : 0.0;
}

} // namespace

namespace PortValueStyle {

QColor swatchBorderColor(bool readOnly)
{
    return readOnly ? QColor(Qt::gray) : QColor(Qt::black);
}

QColor stringBackground(bool readOnly)
{
    return readOnly ? QColor(Qt::transparent) : QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.3f);
}

QColor numberFieldBackground(bool focused)
{
    return focused ? QColor(Qt::white) : QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.3f);
}

QString elidedNumber(const QString& text, const QFont& font, double width)
{
    // A field narrower than its margins can ask for a negative width, which counts as 0 here.
    return QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, width));
}

QColor displayColor(const TKColor& color)
{
    return QColor::fromRgbF(static_cast<float>(unit(color.red)), static_cast<float>(unit(color.green)),
                            static_cast<float>(unit(color.blue)), static_cast<float>(unit(color.alpha)));
}

void paintSwatch(QPainter& painter, const QRectF& rect, const TKColor& color, bool readOnly)
{
    QRectF swatch(0.0, 0.0, swatchSize, swatchSize);
    swatch.moveCenter(rect.center());
    painter.save();
    painter.fillRect(swatch, displayColor(color));
    // A pen is centred on its line, so the 2-wide border is drawn 1 inside the edge: on a swatch
    // of 12 the line runs from 1 to 11 and the border stays within the square.
    const double inset = swatchBorderWidth / 2.0;
    painter.setPen(QPen(swatchBorderColor(readOnly), swatchBorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(swatch.adjusted(inset, inset, -inset, -inset));
    painter.restore();
}

QStyleOptionButton checkBoxOption(const QRect& rect, bool checked, bool enabled)
{
    QStyleOptionButton option;
    initOption(option, checkBoxIndicatorRect(rect), enabled);
    option.state |= checked ? QStyle::State_On : QStyle::State_Off;
    return option;
}

QRect checkBoxIndicatorRect(const QRect& rect)
{
    const QStyle* style = QApplication::style();
    const int width = style->pixelMetric(QStyle::PM_IndicatorWidth);
    const int height = style->pixelMetric(QStyle::PM_IndicatorHeight);
    // QRect::right() is the last pixel inside, hence the + 1. In a rectangle at 0, 0 of 60 by 15,
    // a 13 by 13 indicator lands at x 47, y 1.
    return QRect(rect.right() + 1 - width, rect.top() + (rect.height() - height) / 2, width, height);
}

QStyleOptionComboBox menuOption(const QRect& rect, const QString& currentText, bool enabled)
{
    QStyleOptionComboBox option;
    initOption(option, rect, enabled);
    option.currentText = currentText;
    option.editable = false;
    option.frame = true;
    option.subControls = QStyle::SC_All;
    return option;
}

QStyleOptionFrame textFieldOption(const QRect& rect, bool enabled)
{
    QStyleOptionFrame option;
    initOption(option, rect, enabled);
    // The frame width comes from the current style, so a painted field gets the same frame as that
    // style's line edits.
    option.lineWidth = QApplication::style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    return option;
}

QStyleOptionSlider sliderOption(const QRect& rect, int maximum, int position, bool enabled)
{
    QStyleOptionSlider option;
    initOption(option, rect, enabled);
    option.orientation = Qt::Horizontal;
    option.state |= QStyle::State_Horizontal;
    option.minimum = 0;
    option.maximum = maximum;
    // Position and value are whole steps from 0 to maximum, so the caller converts the port's
    // number into steps first.
    option.sliderPosition = position;
    option.sliderValue = position;
    option.singleStep = 1;
    // A tenth of the range but at least 1: a maximum of 1000 pages by 100, while 5 would divide to
    // 0 and pages by 1.
    option.pageStep = std::max(1, maximum / 10);
    option.upsideDown = false;
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return option;
}

} // namespace PortValueStyle
