#pragma once

#include <QPointF>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// Locale-free number text: the same output and reading under every locale.

// Fixed-point text with the given number of decimals, as printf("%.*f") writes it in the C locale.
QString TKFormatFixed(double value, int decimals);

// "%.3f"
inline QString TKFormat3(double value) { return TKFormatFixed(value, 3); }

// The standard text of a number object: up to 16 significant digits for doubles ("%.16g"),
// 7 for 32-bit floats ("%.7g"); a whole value is written without a decimal point.
QString TKNumberText(double value);
QString TKNumberTextFloat(float value);
QString TKNumberText(int64_t value);
// The shortest text that reads back as the same double, a whole number written without exponent
// keeping ".0" ("2.0", "0.1", "1e+16", "-0.0"); "nan", "inf" and "-inf" for the special values.
QString TKShortestNumberText(double value);

// Leading-number readers: white space is skipped, the number ends at the first character that
// cannot continue it (sign, digits, point, exponent), and a text that does not begin with a
// number reads as 0. An overflowing number reads as an infinity of its sign.
double TKLeadingDouble(QStringView text);
float TKLeadingFloat(QStringView text);
// Integer reading of a text: the leading decimal integer, saturated to the 64-bit range.
int64_t TKLeadingInteger(QStringView text);

// Boolean reading of a text: after leading white space, and an optional sign followed by any
// zeros, true when the next character is Y, y, T, t or a digit 1-9.
bool TKTextBoolValue(QStringView text);

// Strict reading of a whole text as a decimal number (surrounding white space allowed).
std::optional<double> TKParseDouble(QStringView text);

// A point from its "{x, y}" text; unreadable parts read as 0.
QPointF TKPointFromString(QStringView text);
QString TKStringFromPoint(QPointF point);

// Conversions with defined results where plain casts are undefined: NaN gives 0, values
// beyond the 64-bit range saturate.
int64_t TKSaturatingInt64(double value);
