#pragma once

#include "TKPatch.h"

class TKPortColor;
class TKPortIndex;
class TKPortNumber;

// Mixes two colours component by component, alpha too: the mixing point, eased by the curve
// chosen in "Interpolation", weighs the second colour against the first (0 gives the first
// colour, 1 the second).
class TKPatchColorMixer : public TKPatch {
    TK_PATCH_CLASS(TKPatchColorMixer)
public:
    static inline const QString FirstColorInputPortKey = QStringLiteral("First color");
    static inline const QString SecondColorInputPortKey = QStringLiteral("Second color");
    static inline const QString MixingPointInputPortKey = QStringLiteral("Mixing Point");
    static inline const QString InterpolationInputPortKey = QStringLiteral("Interpolation");
    static inline const QString ResultOutputPortKey = QStringLiteral("Color");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.colormixer"); }
    static QString localizedName() { return QStringLiteral("Color Mixer"); }
    static QString localizedDescription() { return QStringLiteral("This patch mixes two colors together."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    // Any key gets a colour table named by the key.
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // True when the output colour changed.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortColor> m_firstColorInput;
    TKPortRef<TKPortColor> m_secondColorInput;
    TKPortRef<TKPortNumber> m_mixingPointInput;
    TKPortRef<TKPortIndex> m_interpolationInput;
    TKPortRef<TKPortColor> m_resultOutputPort;
};
