/*
 * Supplies the type identifier for ports that discard what they are given.
 */
#include "TKPortUnknown.h"

#include "TKCompositionConstants.h"

QString TKPortUnknown::portTypeIdentifier()
{
    return TKCompositionConstants::TKPortTypeUnknown;
}
