/*
 * Pairs TKPatchImageLoader with QCImageLoader and gives it two views, one for the inspector and
 * one for the patch body.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKPatchImageLoaderBodyView.h"
#include "Inspectors/TKPatchImageLoaderInspectorView.h"
#include "Patches/Image/TKPatchImageLoader.h"

PatchDefinition TKPatchImageLoaderDefinition()
{
    using P = TKPatchImageLoader;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCImageLoader");
    // Only the output is translated. No input table is filled, so a new input port that has a
    // Quartz Composer counterpart needs one added here.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputImage"), P::ImageOutputPortKey},
    };
    definition.patchInspectorView = patchViewFactory<P, TKPatchImageLoaderInspectorView>();
    definition.patchBodyView = patchViewFactory<P, TKPatchImageLoaderBodyView>();
    return definition;
}
