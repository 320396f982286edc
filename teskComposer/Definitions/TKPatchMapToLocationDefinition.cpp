/*
 * Pairs TKPatchMapToLocation with QCZRMapToLocationPlugIn: map X and Y go in, latitude and
 * longitude come out. It mirrors TKPatchLocationToMapDefinition, so a change to the keys of one
 * usually concerns the other.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Data/TKPatchMapToLocation.h"

PatchDefinition TKPatchMapToLocationDefinition()
{
    using P = TKPatchMapToLocation;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCZRMapToLocationPlugIn");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputMapX"), P::MapXInputPortKey},
        {QStringLiteral("inputMapY"), P::MapYInputPortKey},
    };
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputLatitude"), P::LatitudeOutputPortKey},
        {QStringLiteral("outputLongitude"), P::LongitudeOutputPortKey},
    };
    return definition;
}
