/*
 * Turns colours into text, dictionary and hexadecimal forms and back. Reading is lenient: a part
 * that cannot be read falls back to a fixed value, and only an absent text or dictionary gives no
 * colour at all. The text and dictionary readers limit components to 0...1, while their writers
 * pass components on as they are, so one outside that range comes back limited. The hex writer and
 * reader, run one after the other, also round a colour to 8 bits.
 */
#include "TKColorForms.h"

#include "TKNumberText.h"

#include <QStringTokenizer>

#include <cmath>
#include <cstdint>

namespace {

// Within 0...1; NaN gives 0, so that a colour read from any text compares equal to itself.
template <typename Real>
Real clampUnit(Real v)
{
    // NaN needs its own test: both comparisons are false for it, so it would otherwise be returned
    // unchanged.
    if (std::isnan(v) || v < Real(0))
        return Real(0);
    if (v > Real(1))
        return Real(1);
    return v;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    // A negative result ends the number in TKColorFromHexString.
    return -1;
}

} // namespace

TKColor TKColorFromString(const QString& text)
{
    // "R=<r> G=<g> B=<b> A=<a>": tokens between spaces; in each, the name before the first "=" and
    // the number after the last. Read in place: every colour port's default passes through here.
    float components[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Two spaces in a row give an empty token. Its search for "=" yields -1, so it is skipped
    // before front(), which needs at least one character.
    for (const QStringView token : QStringTokenizer(QStringView(text), u' ', Qt::KeepEmptyParts)) {
        const qsizetype firstEquals = token.indexOf(u'=');
        // A one-letter name (no longer name upper-cases to one letter).
        if (firstEquals != 1)
            continue;
        // "R=0.5=0.25" has its first "=" at 1 and its last at 5, so red is 0.25. When a name
        // occurs twice, the later token wins.
        const float value = clampUnit(TKLeadingFloat(token.mid(token.lastIndexOf(u'=') + 1)));
        switch (token.front().toUpper().unicode()) {
        case u'R':
            components[0] = value;
            break;
        case u'G':
            components[1] = value;
            break;
        case u'B':
            components[2] = value;
            break;
        case u'A':
            components[3] = value;
            break;
        default:
            break;
        }
    }
    return TKColor(components[0], components[1], components[2], components[3]);
}

std::optional<TKColor> TKColorFromString(const std::optional<QString>& text)
{
    // An absent text differs from an empty one, which names no component and so gives opaque
    // white.
    if (!text)
        return std::nullopt;
    return TKColorFromString(*text);
}

QString TKColorAsString(const TKColor& color)
{
    return QStringLiteral("R=") + TKFormat3(color.red) + QStringLiteral(" G=") + TKFormat3(color.green) +
           QStringLiteral(" B=") + TKFormat3(color.blue) + QStringLiteral(" A=") + TKFormat3(color.alpha);
}

float TKColorComponentFromDictionary(const QString& key, const TKDictionary& dictionary)
{
    const TKValue* value = dictionary.find(key);
    if (!value)
        return 0.0f;
    if (value->isString())
        return TKLeadingFloat(value->string());
    if (value->isNumber())
        return value->toFloat();
    return 0.0f;
}

std::optional<TKColor> TKColorFromDictionary(const TKDictionaryPtr& dictionary)
{
    if (!dictionary)
        return std::nullopt;
    // The component reader does not limit its result, so that is done here. A missing "alpha"
    // reads as 0, hence transparent, whereas the text form takes a missing A as 1.
    const double red = clampUnit(static_cast<double>(TKColorComponentFromDictionary(QStringLiteral("red"), *dictionary)));
    const double green = clampUnit(static_cast<double>(TKColorComponentFromDictionary(QStringLiteral("green"), *dictionary)));
    const double blue = clampUnit(static_cast<double>(TKColorComponentFromDictionary(QStringLiteral("blue"), *dictionary)));
    const double alpha = clampUnit(static_cast<double>(TKColorComponentFromDictionary(QStringLiteral("alpha"), *dictionary)));
    return TKColor(red, green, blue, alpha);
}

TKDictionaryPtr TKColorAsDictionary(const TKColor& color)
{
    return TKDictionary::make({
        {QStringLiteral("red"), TKValue(static_cast<float>(color.red))},
        {QStringLiteral("green"), TKValue(static_cast<float>(color.green))},
        {QStringLiteral("blue"), TKValue(static_cast<float>(color.blue))},
        {QStringLiteral("alpha"), TKValue(static_cast<float>(color.alpha))},
    });
}

QString TKColorAsHexString(const TKColor& color)
{
    // 0.5 * 255 is 127.5, which lround takes away from zero to 128, written as "80".
    const auto byte = [](double component) {
        return static_cast<uint>(std::lround((std::isnan(component) ? 0.0 : clampUnit(component)) * 255.0));
    };
    // Padding to two digits keeps each component at its fixed place: without it a red of 5 would
    // shift the bits the reader takes.
    return QStringLiteral("#%1%2%3%4")
        .arg(byte(color.red), 2, 16, QLatin1Char('0'))
        .arg(byte(color.green), 2, 16, QLatin1Char('0'))
        .arg(byte(color.blue), 2, 16, QLatin1Char('0'))
        .arg(byte(color.alpha), 2, 16, QLatin1Char('0'))
        .toUpper();
}

TKColor TKColorFromHexString(QStringView text)
{
    QStringView digits = text;
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash >= 0 && text.indexOf(QLatin1Char('#'), hash + 1) < 0)
        digits = text.mid(hash + 1);

    qsizetype i = 0;
    while (i < digits.size() && digits[i].isSpace())
        ++i;
    // The prefix is taken only with a digit behind it; the size test keeps digits[i + 2] within
    // the text.
    if (i + 2 < digits.size() && digits[i] == QLatin1Char('0') && digits[i + 1].toLower() == QLatin1Char('x') &&
        hexDigit(digits[i + 2]) >= 0)
        i += 2;
    bool found = false;
    uint64_t value = 0;
    for (int digit; i < digits.size() && (digit = hexDigit(digits[i])) >= 0; ++i) {
        found = true;
        // Checked before the shift, which would push the top four bits out. Once at the maximum,
        // the value stays there and reads as opaque white.
        value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | static_cast<uint64_t>(digit);
    }
    if (!found)
        return TKColor::clear();
    // For "#FF000080" the shift by 24 leaves 255, so red is 1.0; shift 0 leaves 128, so alpha is
    // about 0.502. Bits above 31 are ignored.
    const auto component = [value](int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; };
    return TKColor(component(24), component(16), component(8), component(0));
}

TKColor TKColorQuantized(const TKColor& color)
{
    // 0.5 becomes "80" and returns as 128/255, about 0.502. A second pass changes nothing.
    return TKColorFromHexString(TKColorAsHexString(color));
}
