#pragma once

#include "TKPatch.h"

class TKPortNumber;

// One number to its nearest (halves away from zero), next lower and next higher integers, as
// Doubles: the sign of zero is kept, NaN and the infinities pass through.
class TKPatchRoundValue : public TKPatch {
    TK_PATCH_CLASS(TKPatchRoundValue)
public:
    static inline const QString ValueInputPortKey = QStringLiteral("Value");
    static inline const QString RoundedValueOutputPortKey = QStringLiteral("Rounded");
    static inline const QString FlooredValueOutputPortKey = QStringLiteral("Floored");
    static inline const QString CeiledValueOutputPortKey = QStringLiteral("Ceiled");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.round"); }
    static QString localizedName() { return QStringLiteral("Round"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch rounds a numerical value to the nearest, largest or smallest integer.");
    }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    // Every key is answered with a number port of that name.
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortNumber> m_valueInputPort;
    TKPortRef<TKPortNumber> m_roundedValueOutputPort;
    TKPortRef<TKPortNumber> m_flooredValueOutputPort;
    TKPortRef<TKPortNumber> m_ceiledValueOutputPort;
};
