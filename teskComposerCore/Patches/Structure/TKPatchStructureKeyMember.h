/*
 * Declares a patch that picks one member of a structure by its key. A structure and a text go in,
 * and the member comes out through a port that takes values of differing kinds. The input list and
 * attributes are defined in the .cpp, where one table serves them both; the output list is a
 * single fixed key.
 */
#pragma once

#include "TKPatch.h"

class TKPortGeneric;
class TKPortString;
class TKPortStructure;

// The member of a structure under a key, exactly as stored, or no value. An ordered structure
// reads the key as a decimal position ("2", "+2", "02").
class TKPatchStructureKeyMember : public TKPatch {
    TK_PATCH_CLASS(TKPatchStructureKeyMember)
public:
    static inline const QString StructureInputPortKey = QStringLiteral("Structure");
    static inline const QString KeyInputPortKey = QStringLiteral("Key");
    static inline const QString MemberOutputPortKey = QStringLiteral("Member");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.structurekeymember"); }
    static QString localizedName() { return QStringLiteral("Structure Key Member"); }
    static QString localizedDescription() { return QStringLiteral("This patch returns a member identified by its key from a structure."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{MemberOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Needs the two inputs and the output bound first; otherwise it returns false and sets
    // nothing.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortStructure> m_structureInputPort;
    TKPortRef<TKPortString> m_keyInputPort;
    TKPortRef<TKPortGeneric> m_memberOutputPort;
};
