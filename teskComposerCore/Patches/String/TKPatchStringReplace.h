/*
 * Declares a patch that takes a text, a search text, a replacement and a case switch, and gives
 * the changed text. Its state is five port bindings, filled as ports are added and read together
 * by execute.
 */
#pragma once

#include "TKPatch.h"

class TKPortBoolean;
class TKPortString;

// Replaces every occurrence of a search text by another text, telling upper from lower case or
// not (TKText::replaceAll).
class TKPatchStringReplace : public TKPatch {
    TK_PATCH_CLASS(TKPatchStringReplace)
public:
    // The input and the output share the key "String". They stay apart because inputs are bound in
    // addInputPort and outputs in addOutputPort, so the two constants must not be swapped for a
    // lookup that ignores the direction.
    static inline const QString StringInputPortKey = QStringLiteral("String");
    static inline const QString SearchStringInputPortKey = QStringLiteral("Search String");
    static inline const QString ReplaceStringInputPortKey = QStringLiteral("Replace String");
    static inline const QString CaseSensitiveInputPortKey = QStringLiteral("Case Sensitive");
    static inline const QString StringOutputPortKey = QStringLiteral("String");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.stringreplace"); }
    static QString localizedName() { return QStringLiteral("String Replace"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch replaces occurences of a substring within a string by another string.");
    }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // False without touching the output as long as one of the five ports is unbound; otherwise the
    // result of setting the output.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortString> m_stringInputPort;
    TKPortRef<TKPortString> m_searchStringInputPort;
    TKPortRef<TKPortString> m_replaceStringInputPort;
    // True keeps upper and lower case apart; execute negates it for replaceAll.
    TKPortRef<TKPortBoolean> m_caseSensitiveInputPort;
    TKPortRef<TKPortString> m_stringOutputPort;
};
