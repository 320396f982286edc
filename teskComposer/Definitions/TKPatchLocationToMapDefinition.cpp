/*
 * Pairs TKPatchLocationToMap with the Quartz Composer plug-in QCZRLocationToMapPlugIn: latitude
 * and longitude go in, map X and Y come out. TKPatchMapToLocationDefinition translates the
 * opposite direction, with the same four quantities on swapped sides.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Data/TKPatchLocationToMap.h"

PatchDefinition TKPatchLocationToMapDefinition()
{
    using P = TKPatchLocationToMap;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCZRLocationToMapPlugIn");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputLatitude"), P::LatitudeInputPortKey},
        {QStringLiteral("inputLongitude"), P::LongitudeInputPortKey},
    };
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputMapX"), P::MapXOutputPortKey},
        {QStringLiteral("outputMapY"), P::MapYOutputPortKey},
    };
    return definition;
}
