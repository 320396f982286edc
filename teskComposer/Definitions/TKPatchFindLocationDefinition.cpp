/*
 * Builds the record that maps QCZRFindLocationPlugIn to TKPatchFindLocation, from a location query
 * to a named place with coordinates.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Data/TKPatchFindLocation.h"

PatchDefinition TKPatchFindLocationDefinition()
{
    using P = TKPatchFindLocation;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCZRFindLocationPlugIn");
    // The centre and the two spans describe a region, separate from the location being looked up.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputLocation"), P::LocationInputPortKey},
        {QStringLiteral("inputCenterLatitude"), P::CenterLatitudeInputPortKey},
        {QStringLiteral("inputCenterLongitude"), P::CenterLongitudeInputPortKey},
        {QStringLiteral("inputLatitudeSpan"), P::LatitudeSpanInputPortKey},
        {QStringLiteral("inputLongitudeSpan"), P::LongitudeSpanInputPortKey},
    };
    // Besides the place itself, the outputs carry a done signal and an error, so both ends of a
    // lookup can be wired on in an imported composition.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputName"), P::NameOutputPortKey},
        {QStringLiteral("outputLatitude"), P::LatitudeOutputPortKey},
        {QStringLiteral("outputLongitude"), P::LongitudeOutputPortKey},
        {QStringLiteral("outputRadius"), P::RadiusOutputPortKey},
        {QStringLiteral("outputDoneSignal"), P::DoneSignalOutputPortKey},
        {QStringLiteral("outputError"), P::ErrorOutputPortKey},
    };
    return definition;
}
