/*
 * Keeps the settings and type name of a record as they were given and announces each change to
 * them; setUp() stores and prints the settings before the base class restores its own part.
 */
#include "TKPatchGeneric.h"

#include "TKLog.h"

void TKPatchGeneric::setPatchAttributes(TKDictionaryPtr attributes)
{
    // Null becomes an empty dictionary, so m_patchAttributes is not null after a set.
    m_patchAttributes = attributes ? std::move(attributes) : TKDictionary::make();
    notifyChanged(TKPatchProperty::other);
}

void TKPatchGeneric::setOriginalPatchType(const QString& type)
{
    m_originalPatchType = type;
    notifyChanged(TKPatchProperty::other);
}

void TKPatchGeneric::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    setPatchAttributes(attributes);
    TKPrintLine(m_originalPatchType + QStringLiteral(": ") + TKValue(m_patchAttributes).debugDescription());
    TKPatch::setUp(attributes, importer);
}
