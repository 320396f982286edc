#pragma once

#include "TKPatch.h"

class TKPortString;
class TKPortStructure;

// Splits a text at a separator into an ordered structure of strings, empty parts kept; with an
// empty separator, into its characters.
class TKPatchStringComponents : public TKPatch {
    TK_PATCH_CLASS(TKPatchStringComponents)
public:
    static inline const QString StringInputPortKey = QStringLiteral("String");
    static inline const QString SeparatorInputPortKey = QStringLiteral("Separator");
    static inline const QString ComponentsOutputPortKey = QStringLiteral("Components");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.stringcomponents"); }
    static QString localizedName() { return QStringLiteral("String Components"); }
    static QString localizedDescription();

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Sets a new structure on every execution: always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The components as strings, in order.
    static QStringList components(const QString& text, const QString& separator);

private:
    TKPortRef<TKPortString> m_stringInputPort;
    TKPortRef<TKPortString> m_separatorInputPort;
    TKPortRef<TKPortStructure> m_componentsOutputPort;
};
