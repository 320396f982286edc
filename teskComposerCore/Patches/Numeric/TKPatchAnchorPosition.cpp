/*
 * Places a box of a given size against an edge, a corner or the centre of the render target and
 * outputs the box's centre. The attribute tables describe the ports, the add methods bind the
 * created ports to members, and execute() reads those members on each run, leaving the geometry to
 * anchorPosition(), which depends on its arguments alone.
 */
#include "TKPatchAnchorPosition.h"

#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKRenderContext.h"

#include <cmath>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& anchorPositionInputTables()
{
    // The separators "-" count as items: the port admits indexes up to 10.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchAnchorPosition::AnchorInputPortKey, C::TKPortTypeIndex)
            .maximum(8)
            .menuItems({"Top Left", "Top Center", "Top Right", "-", "Center Left", "Center", "Center Right", "-",
                        "Bottom Left", "Bottom Center", "Bottom Right"})
            .defaultValue(4),
        TKPortAttributes(TKPatchAnchorPosition::OffsetXInputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(TKPatchAnchorPosition::OffsetYInputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(TKPatchAnchorPosition::WidthInputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(TKPatchAnchorPosition::HeightInputPortKey, C::TKPortTypeNumber),
    };
    // Built on first use and then shared by all instances. The key list and the attribute lookup
    // both read this table, so a port added here appears in both.
    return tables;
}

const TKPortAttributeTables& anchorPositionOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchAnchorPosition::PositionXOutputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(TKPatchAnchorPosition::PositionYOutputPortKey, C::TKPortTypeNumber),
    };
    return tables;
}

} // namespace

std::optional<QStringList> TKPatchAnchorPosition::sortedPropertyInputPortKeys() const
{
    return anchorPositionInputTables().keys();
}

std::optional<QStringList> TKPatchAnchorPosition::sortedPropertyOutputPortKeys() const
{
    return anchorPositionOutputTables().keys();
}

TKDictionaryPtr TKPatchAnchorPosition::inputPortAttributes(const QString& key) const
{
    return anchorPositionInputTables().find(key);
}

TKDictionaryPtr TKPatchAnchorPosition::outputPortAttributes(const QString& key) const
{
    return anchorPositionOutputTables().find(key);
}

void TKPatchAnchorPosition::addInputPort(const TKPortPtr& port)
{
    // The base class gets the port first. Each bindPort() call pairs one key with one member, so a
    // new input needs a line here as well as a table entry.
    TKPatch::addInputPort(port);
    bindPort(port, AnchorInputPortKey, m_anchorInputPort);
    bindPort(port, OffsetXInputPortKey, m_offsetXInputPort);
    bindPort(port, OffsetYInputPortKey, m_offsetYInputPort);
    bindPort(port, WidthInputPortKey, m_widthInputPort);
    bindPort(port, HeightInputPortKey, m_heightInputPort);
}

void TKPatchAnchorPosition::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, PositionXOutputPortKey, m_xOutputPort);
    bindPort(port, PositionYOutputPortKey, m_yOutputPort);
}

QPointF TKPatchAnchorPosition::anchorPosition(int64_t anchor, double offsetX, double offsetY, double width,
                                              double height, const std::optional<QSizeF>& destination)
{
    // A target without area has no drawing space (a zero width would give NaN).
    if (!destination || !(destination->width() > 0) || !(destination->height() > 0))
        return QPointF(0, 0);
    // The target is 2 units wide whatever its pixel size, with the origin at its centre and y
    // upwards. For 1920 x 1080, halfWidth is 1 and halfHeight 0.5625.
    const double scale = 2.0 / destination->width();
    const double halfWidth = destination->width() * scale / 2.0;
    const double halfHeight = destination->height() * scale / 2.0;

    double x = 0;
    // The remainder picks the column: 0 left, 1 middle, 2 right. Half the width keeps the whole
    // box inside the edge, and a positive offset moves it inwards from either side; the middle
    // column ignores both. With halfWidth 1, width 0.5 and offset 0.1, the left column gives -1 +
    // 0.25 + 0.1 = -0.65.
    switch (anchor % 3) {
    case 0: x = -halfWidth + width / 2.0 + offsetX; break;
    case 2: x = halfWidth - width / 2.0 - offsetX; break;
    default: break;
    }
    double y = 0;
    // Rows count from the top. Rounding down instead of truncating keeps -1 out of row 0, where
    // integer division would put it. Row 1 and any row outside 0...2 leave y at 0.
    const double row = std::floor(static_cast<double>(anchor) / 3.0);
    if (row == 0)
        y = halfHeight - height / 2.0 - offsetY;
    else if (row == 2)
        y = -halfHeight + height / 2.0 + offsetY;
    return QPointF(x, y);
}

bool TKPatchAnchorPosition::execute(double, int64_t, const TKFrameArguments& arguments)
{
    const TKPortIndex* anchor = m_anchorInputPort.get();
    const TKPortNumber* offsetX = m_offsetXInputPort.get();
    const TKPortNumber* offsetY = m_offsetYInputPort.get();
    const TKPortNumber* width = m_widthInputPort.get();
    const TKPortNumber* height = m_heightInputPort.get();
    TKPortNumber* x = m_xOutputPort.get();
    TKPortNumber* y = m_yOutputPort.get();
    // Without the full set of ports nothing is computed and the outputs keep their values.
    if (!anchor || !offsetX || !offsetY || !width || !height || !x || !y)
        return false;
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    // With no context, or one without dimensions, the position is (0, 0); it is still written and
    // the run still succeeds.
    const QPointF position =
        anchorPosition(anchor->getIntValue(), offsetX->getDoubleValue(), offsetY->getDoubleValue(),
                       width->getDoubleValue(), height->getDoubleValue(),
                       context ? context->renderDestinationDimensions : std::nullopt);
    x->setDoubleValue(position.x());
    y->setDoubleValue(position.y());
    return true;
}
