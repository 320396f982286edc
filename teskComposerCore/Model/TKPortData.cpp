/*
 * Holds a byte array behind the value lock, storing text as its UTF-8 bytes.
 */
#include "TKPortData.h"

#include "TKCompositionConstants.h"

QString TKPortData::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeData;
}

bool TKPortData::setValue(const TKValue& value)
{
    std::lock_guard lock(portValueAccessLock());
    // Any other kind returns early, keeping the old bytes and reporting no change.
    if (value.isBytes())
        m_data = value.bytes();
    else if (value.isString())
        m_data = value.string().toUtf8();
    else
        return false;
    valueDidChange();
    return true;
}

TKValue TKPortData::getValue() const
{
    return TKValue(getDataValue());
}

QByteArray TKPortData::getDataValue() const
{
    // Held while the array is copied out, against a concurrent setValue.
    std::lock_guard lock(portValueAccessLock());
    return m_data;
}
