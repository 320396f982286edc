#pragma once

#include "TKCompositionConstants.h"
#include "TKPortAttributes.h"

// The number ports of the colour component patches: each a component in 0...1, 1 by default.
inline TKDictionaryPtr TKColorComponentPortAttributes(const QString& key)
{
    return TKPortAttributes(key, TKCompositionConstants::TKPortTypeNumber).minimum(0.0).maximum(1.0).defaultValue(1.0);
}
