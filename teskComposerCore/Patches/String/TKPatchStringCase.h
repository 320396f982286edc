#pragma once

#include "TKPatch.h"

class TKPortIndex;
class TKPortString;

// Changes the letter case of a text: capitalised words, upper case or lower case, by the full
// Unicode mappings of no particular language.
class TKPatchStringCase : public TKPatch {
    TK_PATCH_CLASS(TKPatchStringCase)
public:
    static inline const QString StringInputPortKey = QStringLiteral("String");
    static inline const QString ModeInputPortKey = QStringLiteral("Mode");
    static inline const QString ResultOutputPortKey = QStringLiteral("Result");

    // The "Mode" menu, in order.
    enum Mode : int64_t { Capitalize = 0, Uppercase, Lowercase };

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.stringcase"); }
    static QString localizedName() { return QStringLiteral("String Case"); }
    static QString localizedDescription();

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The text in the case of the mode (clamped to the menu).
    static QString changeCase(const QString& text, int64_t mode);

private:
    TKPortRef<TKPortString> m_stringInputPort;
    TKPortRef<TKPortIndex> m_modeInputPort;
    TKPortRef<TKPortString> m_resultOutputPort;
};
