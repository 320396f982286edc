#pragma once

#include "TKKeptRecord.h"
#include "TKPatch.h"

// Stands in for a patch whose type cannot be created: keeps the record's type name and settings,
// takes part in the graph like any patch and does no work of its own.
class TKPatchGeneric : public TKPatch, public TKKeptRecord {
    TK_PATCH_CLASS(TKPatchGeneric)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.generic"); }
    static QString localizedName() { return QStringLiteral("Generic"); }
    static QString localizedDescription() { return QString(); }

    // The settings as stored; the setters announce the change (TKPatchProperty::other).
    const TKDictionaryPtr& patchAttributes() const { return m_patchAttributes; }
    void setPatchAttributes(TKDictionaryPtr attributes);
    const QString& originalPatchType() const { return m_originalPatchType; }
    void setOriginalPatchType(const QString& type);
    TKDictionaryPtr keptRecordState() const override { return m_patchAttributes; }

    // Keeps the settings, prints "<original type>: <settings>", then restores what every patch restores.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;

private:
    TKDictionaryPtr m_patchAttributes = TKDictionary::make();
    QString m_originalPatchType;
};
