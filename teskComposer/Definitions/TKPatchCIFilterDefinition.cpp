#include "Definitions/PatchDefinition.h"
#include "Inspectors/CodeEditors/TKPatchCIFilterInspectorView.h"
#include "Patches/Script/TKPatchCIFilter.h"

// The kernel patch keeps its inputs from the kernel's signature; only the output is renamed, and
// the components of a vector parameter, which Quartz Composer keys "center_X" .. "center_W".
PatchDefinition TKPatchCIFilterDefinition()
{
    using P = TKPatchCIFilter;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCImageKernel");
    definition.qcOutputPortTranslations = {{QStringLiteral("outputImage"), P::ImageOutputPortKey}};
    for (int component = 0; component < 4; ++component) {
        const QString letter = QString(QChar(u"XYZW"[component]));
        definition.qcInputPortSuffixTranslations.insert(QStringLiteral("_") + letter,
                                                        P::componentInputKeyName(QString(), component));
    }
    definition.patchInspectorView = patchViewFactory<P, TKPatchCIFilterInspectorView>();
    return definition;
}
