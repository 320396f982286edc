#pragma once

#include "TKPatch.h"

class TKPortGeneric;
class TKPortIndex;
class TKPortStructure;

// Inserts a value at a position of an ordered structure and outputs the result as a new
// structure; the input is never changed. A position at or past the end, or a keyed input, gives a
// structure holding the value alone.
class TKPatchStructureSetIndexMember : public TKPatch {
    TK_PATCH_CLASS(TKPatchStructureSetIndexMember)
public:
    static inline const QString StructureInputPortKey = QStringLiteral("Structure");
    static inline const QString IndexInputPortKey = QStringLiteral("Index");
    static inline const QString ValueInputPortKey = QStringLiteral("Value");
    static inline const QString StructureOutputPortKey = QStringLiteral("Structure");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.structuresetindexmember"); }
    static QString localizedName() { return QStringLiteral("Structure Set Index Member"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch adds a member at the defined index and returns the resulting strucure.");
    }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Sets the output on every execution: always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortStructure> m_structureInputPort;
    TKPortRef<TKPortIndex> m_indexInputPort;
    TKPortRef<TKPortGeneric> m_valueInputPort;
    TKPortRef<TKPortStructure> m_structureOutputPort;
};
