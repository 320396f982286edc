/*
 * Pairs TKPatchImageHistogram with QCImageHistogram, translating one image input and a histogram
 * output for each of the red, green, blue and alpha channels. It also names the inspector view for
 * the patch.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchImageHistogramInspectorView.h"
#include "Patches/Image/TKPatchImageHistogram.h"

PatchDefinition TKPatchImageHistogramDefinition()
{
    using P = TKPatchImageHistogram;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCImageHistogram");
    definition.qcInputPortTranslations = {{QStringLiteral("inputImage"), P::ImageInputPortKey}};
    // Both sides are plain strings to the compiler, so a crossed pair, such as red to blue, would
    // build without complaint.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputRedHistogram"), P::RedHistogramOutputPortKey},
        {QStringLiteral("outputGreenHistogram"), P::GreenHistogramOutputPortKey},
        {QStringLiteral("outputBlueHistogram"), P::BlueHistogramOutputPortKey},
        {QStringLiteral("outputAlphaHistogram"), P::AlphaHistogramOutputPortKey},
    };
    definition.patchInspectorView = patchViewFactory<P, TKPatchImageHistogramInspectorView>();
    return definition;
}
