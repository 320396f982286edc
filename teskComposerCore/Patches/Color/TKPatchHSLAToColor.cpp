/*
 * Combines four number ports into one colour, reading them as hue, saturation, brightness and
 * alpha. The input and output descriptions live in static tables that serve the key lists and the
 * attribute lookups alike. Once the add methods have bound all the ports, execute cleans up each
 * number, converts the set to a colour and stores it in the output port, whose answer tells
 * whether anything changed.
 */
#include "TKPatchHSLAToColor.h"

#include "TKColorComponentPorts.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortNumber.h"

namespace {

using C = TKCompositionConstants;

// All four inputs get their attributes from the same helper, so hue is described like the other
// components, as a fraction and not in degrees.
const TKPortAttributeTables& hslaToColorInputTables()
{
    static const TKPortAttributeTables tables{
        TKColorComponentPortAttributes(TKPatchHSLAToColor::HueInputPortKey),
        TKColorComponentPortAttributes(TKPatchHSLAToColor::SaturationInputPortKey),
        TKColorComponentPortAttributes(TKPatchHSLAToColor::LuminanceInputPortKey),
        TKColorComponentPortAttributes(TKPatchHSLAToColor::AlphaInputPortKey),
    };
    return tables;
}

const TKPortAttributeTables& hslaToColorOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchHSLAToColor::ColorOutputPortKey, C::TKPortTypeColor),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchHSLAToColor::sortedPropertyInputPortKeys() const
{
    return hslaToColorInputTables().keys();
}

std::optional<QStringList> TKPatchHSLAToColor::sortedPropertyOutputPortKeys() const
{
    return hslaToColorOutputTables().keys();
}

TKDictionaryPtr TKPatchHSLAToColor::inputPortAttributes(const QString& key) const
{
    return hslaToColorInputTables().find(key);
}

TKDictionaryPtr TKPatchHSLAToColor::outputPortAttributes(const QString& key) const
{
    return hslaToColorOutputTables().find(key);
}

// The key and the member on each line must match: two swapped members would compile, as all four
// have the same type, and would mix up the components.
void TKPatchHSLAToColor::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, HueInputPortKey, m_hueInputPort);
    bindPort(port, SaturationInputPortKey, m_saturationInputPort);
    bindPort(port, LuminanceInputPortKey, m_luminanceInputPort);
    bindPort(port, AlphaInputPortKey, m_alphaInputPort);
}

void TKPatchHSLAToColor::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ColorOutputPortKey, m_colorOutputPort);
}

bool TKPatchHSLAToColor::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortNumber* hue = m_hueInputPort.get();
    const TKPortNumber* saturation = m_saturationInputPort.get();
    const TKPortNumber* luminance = m_luminanceInputPort.get();
    const TKPortNumber* alpha = m_alphaInputPort.get();
    TKPortColor* output = m_colorOutputPort.get();
    // No colour is built from a partial set of inputs; the output keeps what it had.
    if (!hue || !saturation || !luminance || !alpha || !output)
        return false;
    // The ports hold their bounds but let NaN through.
    const auto component = [](const TKPortNumber* port) { return TKColor::unitComponent(port->getCGFloatValue()); };
    // Hue 0.5 with saturation, brightness and alpha at 1 gives cyan: red 0, green 1, blue 1. With
    // saturation 0 the hue no longer matters and the result is a grey as bright as the brightness.
    return output->setColorValue(TKColor::fromHSB(component(hue), component(saturation), component(luminance), component(alpha)));
}
