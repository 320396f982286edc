/*
 * Fills and returns the record that pairs the node "SyphonServerQCPlugIn" with
 * TKPatchSyphonServer. "inputServerID" leads to the name key; no output is translated.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Image/TKPatchSyphonServer.h"

PatchDefinition TKPatchSyphonServerDefinition()
{
    using P = TKPatchSyphonServer;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("SyphonServerQCPlugIn");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputServerID"), P::NameInputPortKey},
        {QStringLiteral("inputImage"), P::ImageInputPortKey},
    };
    return definition;
}
