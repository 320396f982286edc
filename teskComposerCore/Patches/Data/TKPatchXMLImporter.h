#pragma once

#include "TKPatchImporter.h"

#include <atomic>

// Imports an XML document as nested dictionaries, arrays and strings (XMLReader). Its one setting,
// synchronousMode, is kept and saved; loading does not consult it.
class TKPatchXMLImporter : public TKPatchImporter {
    TK_PATCH_CLASS(TKPatchXMLImporter)
public:
    static inline const QString SynchronousModeSettingsKey = QStringLiteral("synchronousMode");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.xmlimporter"); }
    static QString localizedName() { return QStringLiteral("XML Importer"); }
    static QString localizedDescription() { return QStringLiteral("Importer for XML Files"); }

    TKPatchXMLImporter() : TKPatchImporter(&TKExtractXMLDictionary) {}

    bool synchronousMode() const { return m_synchronousMode.load(std::memory_order_relaxed); }
    void setSynchronousMode(bool on);

    // Reads "synchronousMode" when it holds a boolean, then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // {"synchronousMode": synchronousMode}.
    TKDictionaryPtr stateDictionary() const override;

private:
    std::atomic<bool> m_synchronousMode{false};
};
