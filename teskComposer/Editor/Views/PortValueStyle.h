#pragma once

#include "TKColor.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QStyleOption>

class QPainter;

// What the inline port editors look like, shared by the widget rows and the painted rows: sizes,
// colours, the swatch, and the QStyle option structs from which a painted row draws its controls.
namespace PortValueStyle {

constexpr double rowHeight = 15.0;
constexpr double nameHeight = 12.0;
constexpr double checkboxHeight = 15.0;
constexpr double swatchSize = 12.0;
constexpr double swatchBorderWidth = 2.0;
constexpr double splitterButtonSize = 15.0;
constexpr double readOnlyNumberOpacity = 0.5;
constexpr int numberFieldPadding = 3;

// Black on a writable row, grey on a read-only one.
QColor swatchBorderColor(bool readOnly);
// White at 30 % behind a writable string, clear behind a read-only one.
QColor stringBackground(bool readOnly);
// White while a number is edited, white at 30 % otherwise.
QColor numberFieldBackground(bool focused);
// A number's text cut at its end to the width, so its start and sign stay readable.
QString elidedNumber(const QString& text, const QFont& font, double width);
// A colour as it is painted: components limited to 0...1.
QColor displayColor(const TKColor& color);

// A swatch of the colour, swatchSize square centred in the rectangle, with its border.
void paintSwatch(QPainter& painter, const QRectF& rect, const TKColor& color, bool readOnly);

// Option structs of the painted controls, for the given palette and font (from a widget or the
// application), in the rectangle given.
QStyleOptionButton checkBoxOption(const QRect& rect, bool checked, bool enabled);
QStyleOptionComboBox menuOption(const QRect& rect, const QString& currentText, bool enabled);
QStyleOptionFrame textFieldOption(const QRect& rect, bool enabled);
QStyleOptionSlider sliderOption(const QRect& rect, int maximum, int position, bool enabled);
// The rectangle of a checkbox's indicator at the trailing edge of the rectangle, centred vertically.
QRect checkBoxIndicatorRect(const QRect& rect);

} // namespace PortValueStyle
