/*
 * Declares a patch that turns a position in a structure into the key found there. Three ports take
 * part: a structure and an index go in, a text comes out. The output key list is fixed in the
 * header, whereas the input list comes from the table in the .cpp, which also supplies the input
 * attributes.
 */
#pragma once

#include "TKPatch.h"

class TKPortIndex;
class TKPortString;
class TKPortStructure;

// The key of the member at a position of a structure: a keyed structure's own key, an ordered
// one's position in decimal ("0", "1"...); the empty text when there is none.
class TKPatchStructureKeyAtIndex : public TKPatch {
    TK_PATCH_CLASS(TKPatchStructureKeyAtIndex)
public:
    static inline const QString StructureInputPortKey = QStringLiteral("Structure");
    static inline const QString IndexInputPortKey = QStringLiteral("Index");
    // Used for the output list and again when the port is bound, so both follow a change made
    // here.
    static inline const QString KeyOutputPortKey = QStringLiteral("Key");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.structurekeyatindex"); }
    static QString localizedName() { return QStringLiteral("Structure Key at Index"); }
    static QString localizedDescription() { return QStringLiteral("This patch returns a structure key by its index from a structure."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{KeyOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortStructure> m_structureInputPort;
    TKPortRef<TKPortIndex> m_indexInputPort;
    // A string port rather than a generic one, since an ordered structure's position is given as
    // text too.
    TKPortRef<TKPortString> m_keyOutputPort;
};
