#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstddef>
#include <vector>

class TKPatch;

// The layout of a patch node as a pure function of what the node shows: the title row's parts,
// one row and one dot per port drawn, the filler, the body, the collapse indicator, the width and
// the vertical shift of a collapsed node. Rectangles are in node coordinates: the origin is the
// top-left corner of the background, which holds the content inside a padding of 4.
class PatchNodeGeometry {
public:
    static constexpr double padding = 4;
    static constexpr double inputColumnWidth = 150;
    static constexpr double outputColumnWidth = 75;
    static constexpr double minimumWidth = 150;
    static constexpr double expandedRowHeight = 20;
    static constexpr double collapsedRowHeight = 10;
    // Space between the rows of a collapsed column.
    static constexpr double collapsedRowSpacing = 8;
    static constexpr double dotDiameter = 10;
    // How far a dot is pushed out of its row.
    static constexpr double dotGap = 5;
    static constexpr double actionButtonSize = 15;
    static constexpr double cornerRadius = 7;
    // The splitter row: its input row, and the part of the width that is not its name.
    static constexpr double splitterInputWidth = 90;
    static constexpr double splitterNameInset = 115;
    // The collapse indicator overlaps the rows above it by this much.
    static constexpr double indicatorOverlap = 10;

    enum class Kind { generic, splitter };

    struct Port {
        // An input with an upstream connection, an output with downstream connections.
        bool connected = false;
    };

    // Text sizes are measured by the caller in the node's fonts.
    struct Input {
        Kind kind = Kind::generic;
        std::vector<Port> inputs;
        std::vector<Port> outputs;
        bool expanded = true;
        bool hasSubnodes = false;
        bool hasInspector = false;
        // The body view's size; empty for none. Shown only while expanded.
        QSizeF bodySize;
        // The execution-order badge's width; 0 for none.
        double badgeWidth = 0;
        double disclosureWidth = 15;
        double nameWidth = 0;
        double titleHeight = 20;
        QSizeF indicatorSize = QSizeF(25, 30);
    };

    struct Row {
        // The port's index in its direction's port list.
        std::size_t port = 0;
        bool input = true;
        QRectF row;
        QRectF dot;
    };

    struct Layout {
        double width = 0; // the content's width, 150 or 225
        QSizeF size;       // the background's size: the content and the padding
        double cornerRadius = 0;
        double minimizedHeight = 0;
        bool collapsed = false; // a splitter is never collapsed
        QRectF title;
        QRectF badge;      // empty without a badge
        QRectF disclosure; // empty for a splitter
        QRectF name;
        QRectF actionButton; // empty without an inspector
        std::vector<Row> rows;
        QRectF filler; // empty when the node has both inputs and outputs
        QRectF body;   // empty without a body or while collapsed
        QRectF indicator; // empty while expanded
    };

    PatchNodeGeometry() = delete;

    static double width(std::size_t inputCount, std::size_t outputCount);
    // max(r × (a − 1), r × (b − 1)) for a unconnected inputs, b unconnected outputs and the row
    // height r of the form.
    static double minimizedHeight(const std::vector<Port>& inputs, const std::vector<Port>& outputs,
                                  bool expanded);
    static Layout layout(const Input& input);
    // What a patch gives the layout: its kind, its ports and their connections, whether it is a
    // container and its saved form. Text sizes, the inspector and the body are the caller's.
    static Input inputFor(const TKPatch& patch);
    // The background's top-left corner in graph coordinates for a patch at `position`: the
    // background is centred on it, moved up by minimizedHeight while collapsed.
    static QPointF origin(const Layout& layout, const QPointF& position);
};
