#pragma once

#include "TKPatch.h"

class TKPortIndex;
class TKPortString;

// Orders two texts without regard to case: "Result" is 0 when they are equal, 1 when the first
// precedes the second and 2 otherwise (see TKText::compareIgnoringCase).
class TKPatchStringCompare : public TKPatch {
    TK_PATCH_CLASS(TKPatchStringCompare)
public:
    static inline const QString String1InputPortKey = QStringLiteral("String 1");
    static inline const QString String2InputPortKey = QStringLiteral("String 2");
    static inline const QString ResultOutputPortKey = QStringLiteral("Result");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.stringcompare"); }
    static QString localizedName() { return QStringLiteral("String Compare"); }
    static QString localizedDescription();

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // 0 (equal), 1 (first precedes) or 2 (first follows).
    static int64_t compare(const QString& first, const QString& second);

private:
    TKPortRef<TKPortString> m_string1InputPort;
    TKPortRef<TKPortString> m_string2InputPort;
    TKPortRef<TKPortIndex> m_resultOutputPort;
};
