/*
 * Blends two input colours into one, after the mixing point has been bent by an easing curve. A
 * static table describes the four input ports and serves both the key list and the attribute
 * lookups, while the output description is made on request. Ports reach the patch one at a time
 * through addInputPort and addOutputPort, which tie them to member references. Those references
 * are what execute reads, so it has nothing to work with until every port has arrived.
 */
#include "TKPatchColorMixer.h"

#include "Patches/Numeric/TKInterpolation.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& colorMixerInputTables()
{
    // Built on the first call and shared by all instances. The menu has 13 entries, so indices run
    // from 0 to 12, which is the maximum set below: a new entry needs a higher maximum, and its
    // place must agree with the raw value that execute turns into a curve.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchColorMixer::FirstColorInputPortKey, C::TKPortTypeColor).defaultValue("r=1.0 g=1.0 b=1.0 a=1.0"),
        TKPortAttributes(TKPatchColorMixer::SecondColorInputPortKey, C::TKPortTypeColor).defaultValue("r=0.0 g=0.0 b=0.0 a=1.0"),
        TKPortAttributes(TKPatchColorMixer::MixingPointInputPortKey, C::TKPortTypeNumber).minimum(0.0).maximum(1.0).defaultValue(0.5),
        TKPortAttributes(TKPatchColorMixer::InterpolationInputPortKey, C::TKPortTypeIndex)
            .menuItems({"Linear", "Quadratic In", "Quadratic Out", "Quadratic In-Out", "Cubic In", "Cubic Out",
                        "Cubic In-Out", "Exponential In", "Exponential Out", "Exponential In-Out", "Sinusoidal In",
                        "Sinusoidal Out", "Sinusoidal In-Out"})
            .maximum(12)
            .defaultValue(0),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchColorMixer::sortedPropertyInputPortKeys() const
{
    return colorMixerInputTables().keys();
}

std::optional<QStringList> TKPatchColorMixer::sortedPropertyOutputPortKeys() const
{
    return QStringList{ResultOutputPortKey};
}

TKDictionaryPtr TKPatchColorMixer::inputPortAttributes(const QString& key) const
{
    return colorMixerInputTables().find(key);
}

TKDictionaryPtr TKPatchColorMixer::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeColor);
}

void TKPatchColorMixer::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, FirstColorInputPortKey, m_firstColorInput);
    bindPort(port, SecondColorInputPortKey, m_secondColorInput);
    bindPort(port, MixingPointInputPortKey, m_mixingPointInput);
    bindPort(port, InterpolationInputPortKey, m_interpolationInput);
}

void TKPatchColorMixer::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ResultOutputPortKey, m_resultOutputPort);
}

bool TKPatchColorMixer::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortColor* first = m_firstColorInput.get();
    const TKPortColor* second = m_secondColorInput.get();
    const TKPortNumber* mixingPoint = m_mixingPointInput.get();
    const TKPortIndex* interpolation = m_interpolationInput.get();
    TKPortColor* result = m_resultOutputPort.get();
    // One unbound port is enough to stop here, before the output is touched, and false then
    // reports no change.
    if (!first || !second || !mixingPoint || !interpolation || !result)
        return false;
    // An index that stands for no curve falls back to linear, so the mix still takes place.
    const TKInterpolation curve = TKInterpolationFromRawValue(interpolation->getIntValue()).value_or(TKInterpolation::linear);
    // The easing is computed in single precision; only the blend is in double precision.
    const double fraction = TKInterpolate(static_cast<float>(mixingPoint->getCGFloatValue()), curve);
    // With the default colours, a linear curve and a mixing point of 0.25, red, green and blue are
    // 1.0 * 0.75 + 0.0 * 0.25 = 0.75 and alpha stays 1.
    return result->setValue(TKValue(first->getColorValue().blended(fraction, second->getColorValue())));
}
