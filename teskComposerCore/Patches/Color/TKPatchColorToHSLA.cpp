/*
 * Reads one colour and writes its hue, saturation, brightness and alpha to four number ports. Two
 * static tables, one for each direction, describe the ports and answer both the key lists and the
 * attribute lookups, so the two cannot disagree. Binding comes first: addInputPort and
 * addOutputPort fill the member references that execute depends on. The work is a single pass from
 * the input reference to the four outputs, with the changes gathered into one result.
 */
#include "TKPatchColorToHSLA.h"

#include "TKColorComponentPorts.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortNumber.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& colorToHSLAInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchColorToHSLA::ColorInputPortKey, C::TKPortTypeColor),
    };
    return tables;
}

// The four outputs share one helper for their attributes, so they differ only in their keys.
const TKPortAttributeTables& colorToHSLAOutputTables()
{
    static const TKPortAttributeTables tables{
        TKColorComponentPortAttributes(TKPatchColorToHSLA::HueOutputPortKey),
        TKColorComponentPortAttributes(TKPatchColorToHSLA::SaturationOutputPortKey),
        TKColorComponentPortAttributes(TKPatchColorToHSLA::LuminanceOutputPortKey),
        TKColorComponentPortAttributes(TKPatchColorToHSLA::AlphaOutputPortKey),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchColorToHSLA::sortedPropertyInputPortKeys() const
{
    return colorToHSLAInputTables().keys();
}

std::optional<QStringList> TKPatchColorToHSLA::sortedPropertyOutputPortKeys() const
{
    return colorToHSLAOutputTables().keys();
}

TKDictionaryPtr TKPatchColorToHSLA::inputPortAttributes(const QString& key) const
{
    return colorToHSLAInputTables().find(key);
}

TKDictionaryPtr TKPatchColorToHSLA::outputPortAttributes(const QString& key) const
{
    return colorToHSLAOutputTables().find(key);
}

void TKPatchColorToHSLA::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ColorInputPortKey, m_colorInputPort);
}

void TKPatchColorToHSLA::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, HueOutputPortKey, m_hueOutputPort);
    bindPort(port, SaturationOutputPortKey, m_saturationOutputPort);
    bindPort(port, LuminanceOutputPortKey, m_luminanceOutputPort);
    bindPort(port, AlphaOutputPortKey, m_alphaOutputPort);
}

bool TKPatchColorToHSLA::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortColor* input = m_colorInputPort.get();
    TKPortNumber* hue = m_hueOutputPort.get();
    TKPortNumber* saturation = m_saturationOutputPort.get();
    TKPortNumber* luminance = m_luminanceOutputPort.get();
    TKPortNumber* alpha = m_alphaOutputPort.get();
    // All four outputs must be bound, even if only one is of interest; otherwise none is written.
    if (!input || !hue || !saturation || !luminance || !alpha)
        return false;
    // Read once, so that all four outputs describe the same colour. For red 1, green 0.5 and blue
    // 0 the hue is 1/12 of a turn (30 degrees), and saturation and brightness are both 1.
    const TKColor color = input->getColorValue();
    // Infinite components make hue and saturation NaN: taken as 0.
    bool changed = hue->setValue(TKValue(TKColor::unitComponent(color.hue())));
    // The |= operator evaluates its right side even when changed is already true. A
    // short-circuiting || would skip the remaining setValue calls after the first change and leave
    // those outputs stale.
    changed |= saturation->setValue(TKValue(TKColor::unitComponent(color.saturation())));
    changed |= alpha->setValue(TKValue(TKColor::unitComponent(color.alpha)));
    changed |= luminance->setValue(TKValue(TKColor::unitComponent(color.brightness())));
    return changed;
}
