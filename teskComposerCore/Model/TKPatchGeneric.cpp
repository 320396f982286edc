#include "TKPatchGeneric.h"

#include "TKLog.h"

void TKPatchGeneric::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    setPatchAttributes(attributes);
    TKPrintLine(m_originalPatchType + QStringLiteral(": ") + TKValue(m_patchAttributes).debugDescription());
    TKPatch::setUp(attributes, importer);
}
