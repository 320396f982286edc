/*
 * Fills and returns the record that pairs the node "SyphonClientQCPlugIn" with
 * TKPatchSyphonClient. The application name and the server name are separate inputs, and the image
 * is the only translated output.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Image/TKPatchSyphonClient.h"

PatchDefinition TKPatchSyphonClientDefinition()
{
    using P = TKPatchSyphonClient;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("SyphonClientQCPlugIn");
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputServerApp"), P::ApplicationNameInputPortKey},
        {QStringLiteral("inputServerName"), P::ServerNameInputPortKey},
    };
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputImage"), P::ImageOutputPortKey},
    };
    return definition;
}
