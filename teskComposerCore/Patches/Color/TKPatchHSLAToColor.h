#pragma once

#include "TKPatch.h"

class TKPortColor;
class TKPortNumber;

// Builds an sRGB colour from the hue, saturation and brightness ("Luminance") of the HSB model
// and alpha. The hue counts in turns: 1 gives the same colour as 0.
// Every component is a number in 0...1, held so by its port.
class TKPatchHSLAToColor : public TKPatch {
    TK_PATCH_CLASS(TKPatchHSLAToColor)
public:
    static inline const QString HueInputPortKey = QStringLiteral("Hue");
    static inline const QString SaturationInputPortKey = QStringLiteral("Saturation");
    static inline const QString LuminanceInputPortKey = QStringLiteral("Luminance");
    static inline const QString AlphaInputPortKey = QStringLiteral("Alpha");
    static inline const QString ColorOutputPortKey = QStringLiteral("Color");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.hslatocolor"); }
    static QString localizedName() { return QStringLiteral("HSL Color"); }
    static QString localizedDescription() { return QStringLiteral("This patch creates a color from hue, saturation and luminace color components."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // True when an output changed.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortNumber> m_hueInputPort;
    TKPortRef<TKPortNumber> m_saturationInputPort;
    TKPortRef<TKPortNumber> m_luminanceInputPort;
    TKPortRef<TKPortNumber> m_alphaInputPort;
    TKPortRef<TKPortColor> m_colorOutputPort;
};
