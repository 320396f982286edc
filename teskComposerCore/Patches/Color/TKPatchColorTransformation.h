#pragma once

#include "TKPatch.h"

class TKPortColor;
class TKPortNumber;

// Changes a colour in its HSB form: turns the hue by a rotation (in turns: 1 is a full turn) and
// scales saturation, brightness ("Luminance") and alpha by factors of 0 or more. A scaled
// component above 1 is taken as 1.
class TKPatchColorTransformation : public TKPatch {
    TK_PATCH_CLASS(TKPatchColorTransformation)
public:
    static inline const QString ColorInputPortKey = QStringLiteral("Color");
    static inline const QString HueInputPortKey = QStringLiteral("Hue Rotation");
    static inline const QString SaturationInputPortKey = QStringLiteral("Saturation Factor");
    static inline const QString LuminanceInputPortKey = QStringLiteral("Luminance Factor");
    static inline const QString AlphaInputPortKey = QStringLiteral("Alpha Factor");
    static inline const QString ColorOutputPortKey = QStringLiteral("Color");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.colortransformation"); }
    static QString localizedName() { return QStringLiteral("Color Transformation"); }
    static QString localizedDescription()
    {
        return QStringLiteral("This patch modifies the hue,luminosity, saturation or opacity of a color.");
    }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // True when the output colour changed.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The colour with its hue turned by rotation and its saturation, brightness and alpha scaled
    // by the factors, each product limited to 0...1.
    static TKColor transform(const TKColor& color, double rotation, double saturationFactor, double luminanceFactor,
                             double alphaFactor);

private:
    TKPortRef<TKPortColor> m_colorInputPort;
    TKPortRef<TKPortNumber> m_hueRotationInputPort;
    TKPortRef<TKPortNumber> m_saturationFactorInputPort;
    TKPortRef<TKPortNumber> m_luminanceFactorInputPort;
    TKPortRef<TKPortNumber> m_alphaFactorInputPort;
    TKPortRef<TKPortColor> m_colorOutputPort;
};
