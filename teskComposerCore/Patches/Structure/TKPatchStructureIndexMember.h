/*
 * Declares a patch that picks one member of a structure by its number. The input side is described
 * by a table in the .cpp, while the single output key is listed right here. Adding a port binds it
 * to one of the private fields, and execute goes from the structure and index fields to the member
 * field.
 */
#pragma once

#include "TKPatch.h"

class TKPortGeneric;
class TKPortIndex;
class TKPortStructure;

// The member of a structure at a position, exactly as stored, or no value. A keyed structure's
// positions follow its list of keys.
class TKPatchStructureIndexMember : public TKPatch {
    TK_PATCH_CLASS(TKPatchStructureIndexMember)
public:
    // The keys are public because the table in the .cpp is built by a free function that names
    // them.
    static inline const QString StructureInputPortKey = QStringLiteral("Structure");
    static inline const QString IndexInputPortKey = QStringLiteral("Index");
    static inline const QString MemberOutputPortKey = QStringLiteral("Member");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.structureindexmember"); }
    static QString localizedName() { return QStringLiteral("Structure Index Member"); }
    static QString localizedDescription() { return QStringLiteral("This patch returns a member identified by its index from a structure."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{MemberOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortStructure> m_structureInputPort;
    TKPortRef<TKPortIndex> m_indexInputPort;
    TKPortRef<TKPortGeneric> m_memberOutputPort;
};
