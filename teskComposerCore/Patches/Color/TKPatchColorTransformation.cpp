/*
 * Adjusts a colour by way of hue, saturation and brightness: the hue is turned, the other
 * components and alpha are multiplied. Static tables describe the ports, and the add methods bind
 * them to member references. From these, execute collects the colour and four numbers and hands
 * them to transform, which holds all the arithmetic. Since transform is static and touches no
 * port, it can be used without a patch instance.
 */
#include "TKPatchColorTransformation.h"

#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortNumber.h"

#include <algorithm>
#include <cmath>

namespace {

using C = TKCompositionConstants;

// The default of 1 leaves a component as it was, and the minimum of 0 rules out negative products.
// No maximum is set, because a factor above 1 is a valid way to strengthen a component; transform
// limits the product instead.
TKDictionaryPtr factorAttributes(const QString& key)
{
    return TKPortAttributes(key, C::TKPortTypeNumber).minimum(0.0).defaultValue(1.0);
}

const TKPortAttributeTables& colorTransformationInputTables()
{
    // The hue rotation has neither minimum nor maximum: transform wraps the sum, so several turns
    // or a negative rotation are fine. With the default rotation of 0 and factors of 1 the
    // adjustment is neutral.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchColorTransformation::ColorInputPortKey, C::TKPortTypeColor),
        TKPortAttributes(TKPatchColorTransformation::HueInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        factorAttributes(TKPatchColorTransformation::SaturationInputPortKey),
        factorAttributes(TKPatchColorTransformation::LuminanceInputPortKey),
        factorAttributes(TKPatchColorTransformation::AlphaInputPortKey),
    };
    return tables;
}

// The output key has the same text as the colour input's key, \"Color\", so the two directions
// need tables of their own.
const TKPortAttributeTables& colorTransformationOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchColorTransformation::ColorOutputPortKey, C::TKPortTypeColor),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchColorTransformation::sortedPropertyInputPortKeys() const
{
    return colorTransformationInputTables().keys();
}

std::optional<QStringList> TKPatchColorTransformation::sortedPropertyOutputPortKeys() const
{
    return colorTransformationOutputTables().keys();
}

TKDictionaryPtr TKPatchColorTransformation::inputPortAttributes(const QString& key) const
{
    return colorTransformationInputTables().find(key);
}

TKDictionaryPtr TKPatchColorTransformation::outputPortAttributes(const QString& key) const
{
    return colorTransformationOutputTables().find(key);
}

void TKPatchColorTransformation::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ColorInputPortKey, m_colorInputPort);
    bindPort(port, HueInputPortKey, m_hueRotationInputPort);
    bindPort(port, SaturationInputPortKey, m_saturationFactorInputPort);
    bindPort(port, LuminanceInputPortKey, m_luminanceFactorInputPort);
    bindPort(port, AlphaInputPortKey, m_alphaFactorInputPort);
}

void TKPatchColorTransformation::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ColorOutputPortKey, m_colorOutputPort);
}

TKColor TKPatchColorTransformation::transform(const TKColor& color, double rotation, double saturationFactor,
                                              double luminanceFactor, double alphaFactor)
{
    // The remainder keeps the sign of the sum; a negative one comes back into [0, 1).
    double hue = std::fmod(color.hue() + rotation, 1.0);
    // Hue 0.75 turned by 0.5 gives 1.25, which fmod has already cut to 0.25. Hue 0.25 turned by
    // -0.5 gives -0.25 and needs this step to become 0.75.
    if (hue < 0.0)
        hue += 1.0;
    // Limiting comes after the multiplication: saturation 0.5 with factor 3 gives 1.5 and is taken
    // as 1. A grey has saturation 0, so no factor can give it a tint.
    return TKColor::fromHSB(hue, TKColor::unitComponent(color.saturation() * saturationFactor),
                            TKColor::unitComponent(color.brightness() * luminanceFactor), TKColor::unitComponent(color.alpha * alphaFactor));
}

bool TKPatchColorTransformation::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortColor* input = m_colorInputPort.get();
    const TKPortNumber* rotation = m_hueRotationInputPort.get();
    const TKPortNumber* saturation = m_saturationFactorInputPort.get();
    const TKPortNumber* luminance = m_luminanceFactorInputPort.get();
    const TKPortNumber* alpha = m_alphaFactorInputPort.get();
    TKPortColor* output = m_colorOutputPort.get();
    // The factors have to be bound too: a missing port is not replaced by its neutral value.
    if (!input || !rotation || !saturation || !luminance || !alpha || !output)
        return false;
    return output->setValue(TKValue(transform(input->getColorValue(), rotation->getCGFloatValue(),
                                              saturation->getCGFloatValue(), luminance->getCGFloatValue(),
                                              alpha->getCGFloatValue())));
}
