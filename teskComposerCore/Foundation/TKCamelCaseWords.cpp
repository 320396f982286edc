/*
 * Walks the string by code point, so a surrogate pair is tested and copied whole; "URL" gives " U
 * R L".
 */
#include "TKCamelCaseWords.h"

#include "TKText.h"

QString TKCamelCaseToWords(const QString& string)
{
    QString result;
    result.reserve(string.size() + 8);
    for (const char32_t scalar : string.toUcs4()) {
        if (TKText::isUppercaseOrTitlecase(scalar))
            result += QLatin1Char(' ');
        result += QString::fromUcs4(&scalar, 1);
    }
    return result;
}
