/*
 * Computes every rectangle of a node from plain numbers, without touching the scene. A caller
 * fills an Input, partly through inputFor, passes it to layout, and gives the result to origin to
 * place the node on the graph. layout works from top to bottom: the title fixes where the rows
 * start, the taller port column fixes where the body or the indicator goes, and the lowest edge
 * gives the size. A splitter leaves this path early and gets a single row.
 */
#include "PatchNodeGeometry.h"

#include "Patches/Routing/TKPatchSplitter.h"
#include "TKPatch.h"
#include "TKPort.h"

#include <algorithm>

namespace {

using Geometry = PatchNodeGeometry;

// The dot of a row: an input's sticks out of the row's left edge, an output's out of its right.
QRectF dotRect(const QRectF& row, bool input)
{
    // With a dot of 10 and a gap of 5, the dot is centred on the row's edge: an input row starting
    // at 4 has its dot from -1 to 9, an output row ending at 229 from 224 to 234.
    const double x = input ? row.left() - Geometry::dotGap
                           : row.right() - Geometry::dotDiameter + Geometry::dotGap;
    const double y = row.top() + (row.height() - Geometry::dotDiameter) * 0.5;
    return QRectF(x, y, Geometry::dotDiameter, Geometry::dotDiameter);
}

// One column of rows from `top`; returns its height. Collapsed, only connected ports get a row.
double layColumn(const std::vector<Geometry::Port>& ports, bool input, bool expanded, double x,
                 double rowWidth, double top, std::vector<Geometry::Row>& rows)
{
    const double height = expanded ? Geometry::expandedRowHeight : Geometry::collapsedRowHeight;
    const double spacing = expanded ? 0 : Geometry::collapsedRowSpacing;
    double y = top;
    bool first = true;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!expanded && !ports[i].connected)
            continue;
        // Spacing goes only between drawn rows, so skipped ports leave no hole. Three connected
        // ports in a collapsed column take 3 × 10 + 2 × 8 = 46, and none take 0.
        if (!first)
            y += spacing;
        first = false;
        const QRectF row(x, y, rowWidth, height);
        // The index is the one in the full port list, not the count of drawn rows, so a row still
        // finds its port when others are skipped.
        rows.push_back({i, input, row, dotRect(row, input)});
        y += height;
    }
    return y - top;
}

void layTitle(const Geometry::Input& in, Geometry::Layout& out)
{
    const double left = Geometry::padding;
    const double top = Geometry::padding;
    // The row is never lower than the action button, though the texts keep the height they were
    // measured with.
    const double titleHeight = std::max(in.titleHeight, Geometry::actionButtonSize);
    out.title = QRectF(left, top, out.width, titleHeight);
    double start = left;
    if (in.badgeWidth > 0) {
        const double badgeWidth = std::min(in.badgeWidth, out.width);
        out.badge = QRectF(left, top, badgeWidth, in.titleHeight);
        start += badgeWidth;
    }
    double end = left + out.width;
    if (in.hasInspector) {
        end -= Geometry::actionButtonSize;
        out.actionButton = QRectF(end, top, Geometry::actionButtonSize, Geometry::actionButtonSize);
    }
    // When space is short the disclosure button gets its width first and the name is cut to the
    // rest; the clamp's upper bound can't fall below 0. For a width of 150 with an inspector and
    // no badge, 135 is available: a button of 15 and a name of 60 leave 60, so the button starts
    // at 4 + 30 = 34 and the name at 49.
    const double available = std::max(0.0, end - start);
    const double disclosureWidth = std::min(in.disclosureWidth, available);
    const double nameWidth = std::clamp(in.nameWidth, 0.0, available - disclosureWidth);
    // The two spacers around the disclosure button and the name share what is left.
    const double x = start + (available - disclosureWidth - nameWidth) * 0.5;
    out.disclosure = QRectF(x, top, disclosureWidth, in.titleHeight);
    out.name = QRectF(x + disclosureWidth, top, nameWidth, in.titleHeight);
}

// Only the first port of each direction gets a row, whatever the lists hold.
void laySplitter(const Geometry::Input& in, Geometry::Layout& out)
{
    const double left = Geometry::padding;
    const double top = Geometry::padding;
    const double height = Geometry::expandedRowHeight;
    out.title = QRectF(left, top, out.width, height);
    const QRectF inputRow(left, top, Geometry::splitterInputWidth, height);
    const QRectF outputRow(left + out.width - Geometry::dotDiameter, top, Geometry::dotDiameter, height);
    if (!in.inputs.empty())
        out.rows.push_back({0, true, inputRow, dotRect(inputRow, true)});
    if (!in.outputs.empty())
        out.rows.push_back({0, false, outputRow, dotRect(outputRow, false)});
    // The inset of 115 is the input row (90), the action button (15) and the output dot (10), so
    // the name ends where the button begins. At a width of 225 it runs from 94 to 204.
    out.name = QRectF(inputRow.right(), top, std::max(0.0, out.width - Geometry::splitterNameInset), height);
    out.actionButton = QRectF(outputRow.left() - Geometry::actionButtonSize,
                              top + (height - Geometry::actionButtonSize) * 0.5,
                              Geometry::actionButtonSize, Geometry::actionButtonSize);
    out.size = QSizeF(out.width + 2 * Geometry::padding, height + 2 * Geometry::padding);
}

} // namespace

double PatchNodeGeometry::width(std::size_t inputCount, std::size_t outputCount)
{
    const double inputs = inputCount > 0 ? inputColumnWidth : 0;
    const double outputs = outputCount > 0 ? outputColumnWidth : 0;
    return std::max(minimumWidth, inputs + outputs);
}

double PatchNodeGeometry::minimizedHeight(const std::vector<Port>& inputs,
                                          const std::vector<Port>& outputs, bool expanded)
{
    const auto unconnected = [](const std::vector<Port>& ports) {
        return static_cast<double>(std::count_if(ports.begin(), ports.end(),
                                                 [](const Port& port) { return !port.connected; }));
    };
    // Three unconnected inputs and one unconnected output give max(10 × 2, 10 × 0) = 20 when
    // collapsed. If neither side has an unconnected port the result is -r, not 0.
    const double r = expanded ? expandedRowHeight : collapsedRowHeight;
    return std::max(r * (unconnected(inputs) - 1), r * (unconnected(outputs) - 1));
}

PatchNodeGeometry::Layout PatchNodeGeometry::layout(const Input& in)
{
    Layout out;
    out.width = width(in.inputs.size(), in.outputs.size());
    out.cornerRadius = in.hasSubnodes ? 0 : cornerRadius;
    if (in.kind == Kind::splitter) {
        // A splitter is measured with the expanded row height and keeps `collapsed` false,
        // whatever in.expanded says.
        out.minimizedHeight = minimizedHeight(in.inputs, in.outputs, true);
        laySplitter(in, out);
        return out;
    }
    out.collapsed = !in.expanded;
    out.minimizedHeight = minimizedHeight(in.inputs, in.outputs, in.expanded);
    layTitle(in, out);

    const double rowsTop = out.title.bottom();
    const double inputWidth = in.inputs.empty() ? 0 : inputColumnWidth;
    const double outputWidth = in.outputs.empty() ? 0 : outputColumnWidth;
    // Both columns start at the same height, and the input rows come before the output rows in the
    // list.
    const double inputsHeight =
        layColumn(in.inputs, true, in.expanded, padding, inputColumnWidth, rowsTop, out.rows);
    const double outputsHeight = layColumn(in.outputs, false, in.expanded,
                                           padding + out.width - outputColumnWidth,
                                           outputColumnWidth, rowsTop, out.rows);
    const double rowsHeight = std::max(inputsHeight, outputsHeight);
    // With outputs only, the filler covers the 75 left of them. With inputs only it has no width,
    // as they fill all 150.
    if (in.inputs.empty() || in.outputs.empty())
        out.filler = QRectF(padding + inputWidth, rowsTop, out.width - inputWidth - outputWidth, rowsHeight);

    double bottom = rowsTop + rowsHeight;
    if (in.expanded && !in.bodySize.isEmpty()) {
        out.body = QRectF(padding + (out.width - in.bodySize.width()) * 0.5, bottom,
                          in.bodySize.width(), in.bodySize.height());
        bottom = out.body.bottom();
    }
    if (!in.expanded) {
        // With a title of 20 and no connected port, the rows end at 24, the default indicator
        // spans 14 to 44, and the node is 48 high. The maximum keeps the rows inside when an
        // indicator is shorter than its overlap.
        out.indicator = QRectF(padding + (out.width - in.indicatorSize.width()) * 0.5,
                               bottom - indicatorOverlap, in.indicatorSize.width(),
                               in.indicatorSize.height());
        bottom = std::max(bottom, out.indicator.bottom());
    }
    out.size = QSizeF(out.width + 2 * padding, bottom + padding);
    return out;
}

PatchNodeGeometry::Input PatchNodeGeometry::inputFor(const TKPatch& patch)
{
    Input in;
    in.kind = dynamic_cast<const TKPatchSplitter*>(&patch) ? Kind::splitter : Kind::generic;
    in.expanded = patch.isExpanded();
    in.hasSubnodes = !patch.subnodes().empty() || patch.canHaveSubpatches();
    in.inputs.reserve(patch.inputPorts().size());
    // A null port counts as unconnected but keeps its place, so indices match the patch's own
    // lists.
    for (const auto& port : patch.inputPorts())
        in.inputs.push_back({port && port->upstreamConnection() != nullptr});
    in.outputs.reserve(patch.outputPorts().size());
    for (const auto& port : patch.outputPorts())
        in.outputs.push_back({port && patch.hasDownstreamConnections(*port)});
    return in;
}

QPointF PatchNodeGeometry::origin(const Layout& layout, const QPointF& position)
{
    // A collapsed node of 158 × 48 at (100, 100) with a minimizedHeight of 20 gets its corner at
    // (21, 56).
    const double shift = layout.collapsed ? layout.minimizedHeight : 0;
    return QPointF(position.x() - layout.size.width() * 0.5,
                   position.y() - shift - layout.size.height() * 0.5);
}
