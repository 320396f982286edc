/*
 * Fills and returns the record that pairs the node "QCCamera" with TKPatchTransformation. Scale,
 * translation, rotation and origin are each translated per axis, which makes twelve inputs; no
 * output port is translated.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Render/TKPatchTransformation.h"

PatchDefinition TKPatchTransformationDefinition()
{
    using P = TKPatchTransformation;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCCamera");
    // The word order flips between the sides: "inputScaleX" leads to XScaleInputPortKey. A swapped
    // axis would still compile, so check each row by its letter.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputScaleX"), P::XScaleInputPortKey},
        {QStringLiteral("inputScaleY"), P::YScaleInputPortKey},
        {QStringLiteral("inputScaleZ"), P::ZScaleInputPortKey},
        {QStringLiteral("inputTranslateX"), P::XTranslationInputPortKey},
        {QStringLiteral("inputTranslateY"), P::YTranslationInputPortKey},
        {QStringLiteral("inputTranslateZ"), P::ZTranslationInputPortKey},
        {QStringLiteral("inputRotateX"), P::XRotationInputPortKey},
        {QStringLiteral("inputRotateY"), P::YRotationInputPortKey},
        {QStringLiteral("inputRotateZ"), P::ZRotationInputPortKey},
        {QStringLiteral("inputOriginX"), P::XOriginInputPortKey},
        {QStringLiteral("inputOriginY"), P::YOriginInputPortKey},
        {QStringLiteral("inputOriginZ"), P::ZOriginInputPortKey},
    };
    return definition;
}
