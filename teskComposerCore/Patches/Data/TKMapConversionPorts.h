#pragma once

// Port helpers of the two map conversion patches.

#include "TKPortAttributes.h"
#include "TKPortNumber.h"
#include "TKPortRef.h"

namespace tkmapconversion {

// Any key: a number port named after it (with default 0 for the map point inputs).
inline TKDictionaryPtr anyKeyNumberTable(const QString& key, bool withDefault)
{
    TKPortAttributes attributes(key, TKCompositionConstants::TKPortTypeNumber);
    if (withDefault)
        attributes.defaultValue(0.0);
    return attributes.table();
}

inline bool setMapNumber(const TKPortRef<TKPortNumber>& port, double value)
{
    TKPortNumber* number = port.get();
    return number && number->setValue(TKValue(value));
}

inline double mapNumberInput(const TKPortRef<TKPortNumber>& port)
{
    const TKPortNumber* number = port.get();
    return number ? number->getDoubleValue() : 0.0;
}

} // namespace tkmapconversion
