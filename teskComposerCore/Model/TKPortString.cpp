/*
 * Keeps a port's value as text, converting other kinds of value on the way in and reading and
 * writing under the value lock.
 */
#include "TKPortString.h"

#include "TKColorForms.h"
#include "TKCompositionConstants.h"
#include "TKNumberText.h"

QString TKPortString::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeString;
}

bool TKPortString::setValue(const TKValue& value)
{
    std::lock_guard lock(portValueAccessLock());
    std::optional<QString> text;
    if (value.isString())
        text = value.string();
    else if (value.isBoolean())
        text = value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    else if (value.isInteger())
        text = TKNumberText(value.toInt64());
    else if (value.isNumber())
        text = value.numberText();
    else if (value.isColor())
        text = TKColorAsString(value.color());

    // Only converted text can end here as unchanged. A value of no accepted kind goes on, so even
    // a port already empty gets a new update time and returns true, though without a redisplay.
    if (text && *text == m_string)
        return false;
    QString newText = text ? std::move(*text) : QString();
    const bool differs = newText != m_string;
    m_string = std::move(newText);
    if (differs)
        markNeedsDisplay();
    updateLastUpdateTime();
    return true;
}

TKValue TKPortString::getValue() const
{
    return TKValue(getStringValue());
}

QString TKPortString::getStringValue() const
{
    std::lock_guard lock(portValueAccessLock());
    return m_string;
}
