/*
 * Pairs TKPatchMouse with QCMouse, translating the scroll settings going in and the pointer
 * position, buttons and scroll amounts coming out.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Data/TKPatchMouse.h"

PatchDefinition TKPatchMouseDefinition()
{
    using P = TKPatchMouse;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCMouse");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputResetScroll"), P::ResetScrollInputPortKey},
        {QStringLiteral("inputScrollFactor"), P::ScrollFactorInputPortKey},
    };
    // Quartz Composer numbers the buttons and this patch names them: 1 is left, 2 is right and 3
    // is the other button. The order cannot be read from the keys themselves, so keep these three
    // lines as a set.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputX"), P::XPositionOutputPortKey},
        {QStringLiteral("outputY"), P::YPositionOutputPortKey},
        {QStringLiteral("outputButton1"), P::LeftButtonOutputPortKey},
        {QStringLiteral("outputButton2"), P::RightButtonOutputPortKey},
        {QStringLiteral("outputButton3"), P::OtherButtonOutputPortKey},
        {QStringLiteral("outputScrollX"), P::ScrollXOutputPortKey},
        {QStringLiteral("outputScrollY"), P::ScrollYOutputPortKey},
        {QStringLiteral("outputScrollZ"), P::ScrollZOutputPortKey},
    };
    return definition;
}
