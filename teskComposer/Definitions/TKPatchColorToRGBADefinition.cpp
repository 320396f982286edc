/*
 * Builds the record that maps a colour splitter to TKPatchColorToRGBA, one colour in and four
 * components out.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Color/TKPatchColorToRGBA.h"

PatchDefinition TKPatchColorToRGBADefinition()
{
    using P = TKPatchColorToRGBA;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCColorToComponents");
    definition.qcInputPortTranslations = {{QStringLiteral("inputColor"), P::ColorInputPortKey}};
    // The keys output1 to output3 are positional and stand for red, green and blue in that order;
    // only alpha is named.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("output1"), P::RedOutputPortKey},
        {QStringLiteral("output2"), P::GreenOutputPortKey},
        {QStringLiteral("output3"), P::BlueOutputPortKey},
        {QStringLiteral("outputAlpha"), P::AlphaOutputPortKey},
    };
    return definition;
}
