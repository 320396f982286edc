/*
 * Passes the red, green, blue and alpha of one colour on to four number ports without converting
 * them. The port descriptions sit in two static tables, from which both the key lists and the
 * attribute lookups are answered. addInputPort and addOutputPort connect the ports to the member
 * references, and execute then copies from the input reference to the output references and
 * reports whether a port took a new value.
 */
#include "TKPatchColorToRGBA.h"

#include "TKColorComponentPorts.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortNumber.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& colorToRGBAInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchColorToRGBA::ColorInputPortKey, C::TKPortTypeColor),
    };
    return tables;
}

const TKPortAttributeTables& colorToRGBAOutputTables()
{
    static const TKPortAttributeTables tables{
        TKColorComponentPortAttributes(TKPatchColorToRGBA::RedOutputPortKey),
        TKColorComponentPortAttributes(TKPatchColorToRGBA::GreenOutputPortKey),
        TKColorComponentPortAttributes(TKPatchColorToRGBA::BlueOutputPortKey),
        TKColorComponentPortAttributes(TKPatchColorToRGBA::AlphaOutputPortKey),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchColorToRGBA::sortedPropertyInputPortKeys() const
{
    return colorToRGBAInputTables().keys();
}

std::optional<QStringList> TKPatchColorToRGBA::sortedPropertyOutputPortKeys() const
{
    return colorToRGBAOutputTables().keys();
}

TKDictionaryPtr TKPatchColorToRGBA::inputPortAttributes(const QString& key) const
{
    return colorToRGBAInputTables().find(key);
}

TKDictionaryPtr TKPatchColorToRGBA::outputPortAttributes(const QString& key) const
{
    return colorToRGBAOutputTables().find(key);
}

// Every port is offered under the key constant and member that belong together; a new input needs
// a line here as well as an entry in the input table.
void TKPatchColorToRGBA::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ColorInputPortKey, m_colorInputPort);
}

void TKPatchColorToRGBA::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, RedOutputPortKey, m_redOutputPort);
    bindPort(port, GreenOutputPortKey, m_greenOutputPort);
    bindPort(port, BlueOutputPortKey, m_blueOutputPort);
    bindPort(port, AlphaOutputPortKey, m_alphaOutputPort);
}

bool TKPatchColorToRGBA::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortColor* input = m_colorInputPort.get();
    TKPortNumber* red = m_redOutputPort.get();
    TKPortNumber* green = m_greenOutputPort.get();
    TKPortNumber* blue = m_blueOutputPort.get();
    TKPortNumber* alpha = m_alphaOutputPort.get();
    // Checked before the first write, so the outputs are updated together or not at all.
    if (!input || !red || !green || !blue || !alpha)
        return false;
    const TKColor color = input->getColorValue();
    // The components go out as they are, with no limiting at this point: the range of 0...1 is
    // left to the ports.
    bool changed = red->setValue(TKValue(color.red));
    // Each write must run whatever the earlier ones returned, hence |= and not ||. If only green
    // differs from the last run, red gives false, green turns changed to true, and blue and alpha
    // are still written.
    changed |= green->setValue(TKValue(color.green));
    changed |= blue->setValue(TKValue(color.blue));
    changed |= alpha->setValue(TKValue(color.alpha));
    return changed;
}
