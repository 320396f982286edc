/*
 * Keeps the last value given, without converting or rejecting any kind.
 */
#include "TKPortGeneric.h"

#include "TKCompositionConstants.h"

QString TKPortGeneric::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeGeneric;
}

bool TKPortGeneric::setValue(const TKValue& value)
{
    std::lock_guard lock(portValueAccessLock());
    m_value = value;
    valueDidChange();
    return true;
}

TKValue TKPortGeneric::getValue() const
{
    // Covers the copy returned, so a concurrent setValue cannot overwrite it midway.
    std::lock_guard lock(portValueAccessLock());
    return m_value;
}
