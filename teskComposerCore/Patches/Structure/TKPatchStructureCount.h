/*
 * Declares a patch with one structure input and one index output. The port keys tie its parts
 * together: the sorted lists name the ports, and the add methods use the same keys to bind them to
 * the fields that execute reads.
 */
#pragma once

#include "TKPatch.h"

class TKPortIndex;
class TKPortStructure;

// The number of members of a structure of either kind.
class TKPatchStructureCount : public TKPatch {
    TK_PATCH_CLASS(TKPatchStructureCount)
public:
    static inline const QString StructureInputPortKey = QStringLiteral("Structure");
    static inline const QString CountOutputPortKey = QStringLiteral("Count");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.structurecount"); }
    static QString localizedName() { return QStringLiteral("Structure Count"); }
    static QString localizedDescription() { return QStringLiteral("This patch returns the number of members in a structure."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{StructureInputPortKey}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{CountOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    // Set through addInputPort; execute tests it for null before use.
    TKPortRef<TKPortStructure> m_structureInputPort;
    TKPortRef<TKPortIndex> m_countOutputPort;
};
