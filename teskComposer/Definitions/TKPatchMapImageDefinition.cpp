/*
 * Pairs TKPatchMapImage with the Quartz Composer plug-in QCZRMapImagePlugIn. The inputs give the
 * image size, the region as a centre and a span, and the look of the map. The outputs return the
 * image, the edges of the area, a done signal and an error.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Image/TKPatchMapImage.h"

PatchDefinition TKPatchMapImageDefinition()
{
    using P = TKPatchMapImage;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCZRMapImagePlugIn");
    // The region goes in as centre and span but comes out as edges, so the input and output keys
    // for latitude and longitude do not pair up.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputImageWidth"), P::ImageWidthInputPortKey},
        {QStringLiteral("inputImageHeight"), P::ImageHeightInputPortKey},
        {QStringLiteral("inputCenterLatitude"), P::CenterLatitudeInputPortKey},
        {QStringLiteral("inputCenterLongitude"), P::CenterLongitudeInputPortKey},
        {QStringLiteral("inputLatitudeSpan"), P::LatitudeSpanInputPortKey},
        {QStringLiteral("inputLongitudeSpan"), P::LongitudeSpanInputPortKey},
        {QStringLiteral("inputMapType"), P::MapTypeInputPortKey},
        {QStringLiteral("inputAppearance"), P::AppearanceInputPortKey},
        {QStringLiteral("inputPointsOfInterest"), P::PointsOfInterestInputPortKey},
        {QStringLiteral("inputShowBuildings"), P::ShowBuildingsInputPortKey},
    };
    // The edges come in two sets. Longitude has left and right and latitude has top and bottom,
    // while the Map keys give the same four sides in map terms, matching the map X and Y of the
    // location patches.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputImage"), P::ImageOutputPortKey},
        {QStringLiteral("outputLongitudeLeft"), P::LongitudeLeftOutputPortKey},
        {QStringLiteral("outputLongitudeRight"), P::LongitudeRightOutputPortKey},
        {QStringLiteral("outputLatitudeTop"), P::LatitudeTopOutputPortKey},
        {QStringLiteral("outputLatitudeBottom"), P::LatitudeBottomOutputPortKey},
        {QStringLiteral("outputMapLeft"), P::MapLeftOutputPortKey},
        {QStringLiteral("outputMapRight"), P::MapRightOutputPortKey},
        {QStringLiteral("outputMapTop"), P::MapTopOutputPortKey},
        {QStringLiteral("outputMapBottom"), P::MapBottomOutputPortKey},
        {QStringLiteral("outputDoneSignal"), P::DoneSignalOutputPortKey},
        {QStringLiteral("outputError"), P::ErrorOutputPortKey},
    };
    return definition;
}
