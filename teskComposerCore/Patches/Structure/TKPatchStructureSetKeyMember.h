#pragma once

#include "TKPatch.h"

class TKPortGeneric;
class TKPortString;
class TKPortStructure;

// Stores a value under a dotted key path ("a.b.c") of a keyed structure and outputs the result.
// The input's own dictionary is written, so the upstream output shows the member too; an ordered
// or empty input gives a new keyed structure holding only the path. Missing levels of the path are
// made as empty dictionaries, and so is a level that holds something other than a dictionary.
//
// A structure never comes to hold itself: a value that is, or holds among its members, a
// dictionary on the path (the output fed back into "Value") is not stored, and the input goes
// through unchanged.
class TKPatchStructureSetKeyMember : public TKPatch {
    TK_PATCH_CLASS(TKPatchStructureSetKeyMember)
public:
    static inline const QString StructureInputPortKey = QStringLiteral("Structure");
    static inline const QString KeypathInputPortKey = QStringLiteral("Keypath");
    static inline const QString ValueInputPortKey = QStringLiteral("Value");
    static inline const QString StructureOutputPortKey = QStringLiteral("Structure");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.structuresetkeymember"); }
    static QString localizedName() { return QStringLiteral("Structure Set Key Member"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch adds a member for a key and returns the resulting strucure.");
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
    TKPortRef<TKPortString> m_keypathInputPort;
    TKPortRef<TKPortGeneric> m_valueInputPort;
    TKPortRef<TKPortStructure> m_structureOutputPort;
};
