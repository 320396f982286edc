/*
 * Assembles a colour from four number ports that hold its red, green, blue and alpha. Static
 * tables describe the inputs and the output and are the single source for key lists and attribute
 * lookups. The add methods bind arriving ports to the member references; execute then reads the
 * four inputs, brings each to a usable component and sends the finished colour to the output port.
 */
#include "TKPatchRGBAToColor.h"

#include "TKColorComponentPorts.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortNumber.h"

namespace {

using C = TKCompositionConstants;

// Created on first use and kept for the life of the program, so the lookups of every instance
// share one table.
const TKPortAttributeTables& rgbaToColorInputTables()
{
    static const TKPortAttributeTables tables{
        TKColorComponentPortAttributes(TKPatchRGBAToColor::RedInputPortKey),
        TKColorComponentPortAttributes(TKPatchRGBAToColor::GreenInputPortKey),
        TKColorComponentPortAttributes(TKPatchRGBAToColor::BlueInputPortKey),
        TKColorComponentPortAttributes(TKPatchRGBAToColor::AlphaInputPortKey),
    };
    return tables;
}

const TKPortAttributeTables& rgbaToColorOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchRGBAToColor::ColorOutputPortKey, C::TKPortTypeColor),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchRGBAToColor::sortedPropertyInputPortKeys() const
{
    return rgbaToColorInputTables().keys();
}

std::optional<QStringList> TKPatchRGBAToColor::sortedPropertyOutputPortKeys() const
{
    return rgbaToColorOutputTables().keys();
}

TKDictionaryPtr TKPatchRGBAToColor::inputPortAttributes(const QString& key) const
{
    return rgbaToColorInputTables().find(key);
}

TKDictionaryPtr TKPatchRGBAToColor::outputPortAttributes(const QString& key) const
{
    return rgbaToColorOutputTables().find(key);
}

// The four inputs have the same type, so the compiler cannot catch a key paired with the wrong
// member.
void TKPatchRGBAToColor::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, RedInputPortKey, m_redInputPort);
    bindPort(port, GreenInputPortKey, m_greenInputPort);
    bindPort(port, BlueInputPortKey, m_blueInputPort);
    bindPort(port, AlphaInputPortKey, m_alphaInputPort);
}

void TKPatchRGBAToColor::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ColorOutputPortKey, m_colorOutputPort);
}

bool TKPatchRGBAToColor::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortNumber* red = m_redInputPort.get();
    const TKPortNumber* green = m_greenInputPort.get();
    const TKPortNumber* blue = m_blueInputPort.get();
    const TKPortNumber* alpha = m_alphaInputPort.get();
    TKPortColor* output = m_colorOutputPort.get();
    // Alpha is required like the rest: an unbound alpha port does not count as opaque but stops
    // the run.
    if (!red || !green || !blue || !alpha || !output)
        return false;
    // The ports hold their bounds but let NaN through.
    const auto component = [](const TKPortNumber* port) { return TKColor::unitComponent(port->getCGFloatValue()); };
    // The constructor takes the components in the order red, green, blue, alpha. Inputs of 1, 0.5,
    // 0 and 1 give an opaque orange, with no conversion between colour models.
    const TKColor color(component(red), component(green), component(blue), component(alpha));
    // The port compares and stores the colour, and its answer becomes the result of the run.
    return output->setValue(TKValue(color));
}
