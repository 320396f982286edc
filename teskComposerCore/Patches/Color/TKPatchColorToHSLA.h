#pragma once

#include "TKPatch.h"

class TKPortColor;
class TKPortNumber;

// Splits a colour into the hue, saturation and brightness of the HSB model and alpha. "Luminance"
// is the HSB brightness (the largest of red, green and blue), not the lightness of HSL.
// Every component is a number in 0...1, held so by its port.
class TKPatchColorToHSLA : public TKPatch {
    TK_PATCH_CLASS(TKPatchColorToHSLA)
public:
    static inline const QString ColorInputPortKey = QStringLiteral("Color");
    static inline const QString HueOutputPortKey = QStringLiteral("Hue");
    static inline const QString SaturationOutputPortKey = QStringLiteral("Saturation");
    static inline const QString LuminanceOutputPortKey = QStringLiteral("Luminance");
    static inline const QString AlphaOutputPortKey = QStringLiteral("Alpha");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.colortohsla"); }
    static QString localizedName() { return QStringLiteral("Color To HSLA"); }
    static QString localizedDescription() { return QStringLiteral("This patch creates hue, saturation and luminace color components from a color."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // True when an output changed.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortColor> m_colorInputPort;
    TKPortRef<TKPortNumber> m_hueOutputPort;
    TKPortRef<TKPortNumber> m_saturationOutputPort;
    TKPortRef<TKPortNumber> m_luminanceOutputPort;
    TKPortRef<TKPortNumber> m_alphaOutputPort;
};
