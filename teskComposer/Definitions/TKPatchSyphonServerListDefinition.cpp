/*
 * Fills and returns the record that pairs the node "SyphonServerListQCPlugIn" with
 * TKPatchSyphonServerList, translating only the output that carries the list.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Image/TKPatchSyphonServerList.h"

PatchDefinition TKPatchSyphonServerListDefinition()
{
    using P = TKPatchSyphonServerList;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("SyphonServerListQCPlugIn");
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputServers"), P::ServerListOutputPortKey},
    };
    return definition;
}
