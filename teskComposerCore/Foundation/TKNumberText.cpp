#include "TKNumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

QString fromAscii(const char* begin, const char* end)
{
    return QString::fromLatin1(begin, static_cast<qsizetype>(end - begin));
}

bool isAsciiDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// Collects the longest prefix of `text` (after white space) that reads as a decimal number into
// `out` (ASCII, without a leading '+'). Returns the index just past the number, or -1 when the
// text does not begin with a number.
qsizetype scanLeadingNumber(QStringView text, std::string& out, bool allowFraction)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    out.clear();
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-')
            out.push_back('-');
        ++i;
    }
    bool digits = false;
    while (i < n && isAsciiDigit(text[i])) {
        out.push_back(static_cast<char>(text[i].unicode()));
        digits = true;
        ++i;
    }
    if (allowFraction && i < n && text[i] == u'.') {
        qsizetype j = i + 1;
        std::string fraction;
        while (j < n && isAsciiDigit(text[j])) {
            fraction.push_back(static_cast<char>(text[j].unicode()));
            ++j;
        }
        if (digits || !fraction.empty()) {
            out.push_back('.');
            out += fraction;
            digits = true;
            i = j;
        }
    }
    if (!digits)
        return -1;
    if (allowFraction && i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        std::string exponent = "e";
        if (j < n && (text[j] == u'+' || text[j] == u'-')) {
            exponent.push_back(static_cast<char>(text[j].unicode()));
            ++j;
        }
        bool expDigits = false;
        while (j < n && isAsciiDigit(text[j])) {
            exponent.push_back(static_cast<char>(text[j].unicode()));
            expDigits = true;
            ++j;
        }
        if (expDigits) {
            out += exponent;
            i = j;
        }
    }
    return i;
}

// Decimal magnitude of a scanned number: digits before the point (leading zeros dropped) plus
// the exponent. Positive means "large".
long long decimalMagnitude(const std::string& s)
{
    long long intDigits = 0;
    long long leadingFractionZeros = 0;
    bool seenNonZero = false;
    bool inFraction = false;
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    for (; i < s.size() && s[i] != 'e'; ++i) {
        const char c = s[i];
        if (c == '.') {
            inFraction = true;
            continue;
        }
        if (!inFraction) {
            if (c != '0' || seenNonZero) {
                seenNonZero = true;
                ++intDigits;
            }
        } else if (!seenNonZero) {
            if (c == '0')
                ++leadingFractionZeros;
            else
                seenNonZero = true;
        }
    }
    long long exponent = 0;
    const auto e = s.find('e');
    if (e != std::string::npos) {
        const char* b = s.data() + e + 1;
        if (*b == '+')
            ++b;
        auto [ptr, ec] = std::from_chars(b, s.data() + s.size(), exponent);
        (void)ptr;
        if (ec == std::errc::result_out_of_range)
            exponent = (*b == '-') ? -(1LL << 40) : (1LL << 40);
        // Far beyond any double's range either way; kept small enough to add to the digit count.
        exponent = std::clamp(exponent, -(1LL << 40), 1LL << 40);
    }
    return (intDigits > 0 ? intDigits : -leadingFractionZeros) + exponent;
}

template <typename T>
T readScanned(const std::string& s)
{
    T value{};
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // Overflow gives an infinity, underflow zero, each with the number's sign.
        const bool negative = !s.empty() && s[0] == '-';
        const T magnitude = decimalMagnitude(s) > 0 ? std::numeric_limits<T>::infinity() : T(0);
        return negative ? -magnitude : magnitude;
    }
    return value;
}

} // namespace

QString TKFormatFixed(double value, int decimals)
{
    decimals = std::clamp(decimals, 0, 100);
    char buffer[512];
    if (std::isnan(value))
        return std::signbit(value) ? QStringLiteral("-nan") : QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return QString();
    return fromAscii(buffer, ptr);
}

QString TKNumberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 16);
    if (ec != std::errc())
        return QString();
    return fromAscii(buffer, ptr);
}

QString TKShortestNumberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return QString();
    QString text = fromAscii(buffer, ptr);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text.append(QLatin1String(".0"));
    return text;
}

QString TKNumberTextFloat(float value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 7);
    if (ec != std::errc())
        return QString();
    return fromAscii(buffer, ptr);
}

QString TKNumberText(int64_t value)
{
    return QString::number(static_cast<qlonglong>(value));
}

double TKLeadingDouble(QStringView text)
{
    std::string s;
    if (scanLeadingNumber(text, s, true) < 0)
        return 0.0;
    return readScanned<double>(s);
}

float TKLeadingFloat(QStringView text)
{
    std::string s;
    if (scanLeadingNumber(text, s, true) < 0)
        return 0.0f;
    return readScanned<float>(s);
}

int64_t TKLeadingInteger(QStringView text)
{
    std::string s;
    if (scanLeadingNumber(text, s, false) < 0)
        return 0;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range)
        return (!s.empty() && s[0] == '-') ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return value;
}

bool TKTextBoolValue(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    while (i < n && text[i] == u'0')
        ++i;
    if (i >= n)
        return false;
    const char16_t c = text[i].unicode();
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

std::optional<double> TKParseDouble(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    std::string s;
    if (scanLeadingNumber(trimmed, s, true) != trimmed.size() || trimmed.isEmpty())
        return std::nullopt;
    return readScanned<double>(s);
}

QPointF TKPointFromString(QStringView text)
{
    // "{x, y}": read the first number after the opening brace, then the one after the comma.
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    if (i < n && text[i] == u'{')
        ++i;
    const QStringView rest = text.mid(i);
    const double x = TKLeadingDouble(rest);
    const qsizetype comma = rest.indexOf(u',');
    const double y = comma >= 0 ? TKLeadingDouble(rest.mid(comma + 1)) : 0.0;
    return QPointF(x, y);
}

QString TKStringFromPoint(QPointF point)
{
    return QStringLiteral("{") + TKNumberText(point.x()) + QStringLiteral(", ") + TKNumberText(point.y()) + QStringLiteral("}");
}

int64_t TKSaturatingInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<int64_t>::max();
    if (value < -limit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}
