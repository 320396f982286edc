/*
 * Reduces booleans, numbers, text and colours to one flag and reports a change only when it flips.
 */
#include "TKPortBoolean.h"

#include "TKCompositionConstants.h"
#include "TKNumberText.h"

QString TKPortBoolean::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeBoolean;
}

bool TKPortBoolean::setValue(const TKValue& value)
{
    std::lock_guard lock(portValueAccessLock());
    bool result;
    // Numbers are true from 1.0 up, so 0.99 and -3 give false; any colour gives true.
    if (value.isBoolean())
        result = value.toBool();
    else if (value.isNumber())
        result = value.toFloat() >= 1.0f;
    else if (value.isString())
        result = TKTextBoolValue(value.string());
    else if (value.isColor())
        result = true;
    else
        return false;
    // Relaxed is enough here because writers hold the lock.
    if (result == m_boolean.load(std::memory_order_relaxed))
        return false;
    m_boolean.store(result, std::memory_order_release);
    valueDidChange();
    return true;
}

TKValue TKPortBoolean::getValue() const
{
    return TKValue(getBoolValue());
}

