// The node layout as a pure function: widths, the title row, rows and their dots in both forms,
// the filler, body and collapse indicator, and the shift of a collapsed node.

#include "Canvas/PatchNodeGeometry.h"

#include "Editor/TKEditorTestSupport.h"
#include "TKGeometryPrinters.h"

#include "Patches/Routing/TKPatchSplitter.h"
#include "TKPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using NodeGeometry = PatchNodeGeometry;
using NodePorts = std::vector<NodeGeometry::Port>;

// Checks the layout of a node as numbers, with no canvas involved: a test fills an input with
// ports, form and sizes, calls the layout function and compares the rectangles it returns. Most
// expected values build on a padding of 4, a title 20 high, an input column of 150 and an output
// column of 75. The two helpers here build ports from connected flags and pick the rows of one
// side. The last test instead reads the input from real patches, after they have been connected
// and collapsed.
NodePorts nodeGeometryPorts(std::initializer_list<bool> connected)
{
    NodePorts ports;
    for (bool c : connected)
        ports.push_back({c});
    return ports;
}

// Keeps the layout's order, so the expected lists run from top to bottom.
std::vector<QRectF> nodeGeometryRows(const NodeGeometry::Layout& layout, bool input)
{
    std::vector<QRectF> rows;
    for (const NodeGeometry::Row& row : layout.rows)
        if (row.input == input)
            rows.push_back(row.row);
    return rows;
}

// Inputs take 150 and outputs 75, so both give 225. Outputs alone would be 75 wide and get a
// filler of 75 in the input column, which brings the node to 150.
TEST(PatchNodeGeometryTest, WidthAndFillerFollowWhichKindsOfPortsThereAre)
{
    struct Case {
        std::string name;
        std::size_t inputs;
        std::size_t outputs;
        double width;
        QRectF filler;
    };
    const std::vector<Case> cases = {
        {"inputs and outputs", 2, 1, 225, QRectF()},
        {"inputs only", 3, 0, 150, QRectF(154, 24, 0, 60)},
        {"outputs only: a filler where the inputs would be", 0, 2, 150, QRectF(4, 24, 75, 40)},
        {"no ports: the title and a 150 filler", 0, 0, 150, QRectF(4, 24, 150, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeGeometry::Input in;
        // Just the number of ports matters here, so they keep their default connected state.
        in.inputs.resize(c.inputs);
        in.outputs.resize(c.outputs);
        const NodeGeometry::Layout layout = NodeGeometry::layout(in);
        EXPECT_EQ(NodeGeometry::width(c.inputs, c.outputs), c.width);
        EXPECT_EQ(layout.width, c.width);
        // The filler is as high as the rows beside it: 3 inputs give 3 * 20 = 60, at x = 4 + 150 =
        // 154 with no width left to fill; 2 outputs give 40. Without ports it is 150 wide and 0
        // high.
        EXPECT_EQ(layout.filler, c.filler);
        EXPECT_EQ(layout.title, QRectF(4, 4, c.width, 20));
        // The padding of 4 on both sides is part of the size but not of the width.
        EXPECT_EQ(layout.size.width(), c.width + 8);
    }
}

TEST(PatchNodeGeometryTest, ExpandedRowsAreTwentyHighWithDotsFiveOutside)
{
    NodeGeometry::Input in;
    in.inputs = nodeGeometryPorts({false, true, false});
    in.outputs = nodeGeometryPorts({true});
    const NodeGeometry::Layout layout = NodeGeometry::layout(in);
    ASSERT_EQ(layout.rows.size(), 4u);
    EXPECT_EQ(nodeGeometryRows(layout, true),
              (std::vector<QRectF>{QRectF(4, 24, 150, 20), QRectF(4, 44, 150, 20), QRectF(4, 64, 150, 20)}));
    EXPECT_EQ(nodeGeometryRows(layout, false), (std::vector<QRectF>{QRectF(154, 24, 75, 20)}));
    for (const NodeGeometry::Row& row : layout.rows) {
        SCOPED_TRACE(row.input ? "input" : "output");
        EXPECT_EQ(row.dot.size(), QSizeF(10, 10));
        // Dots are centred on their row in height, and half of their 10 units lies outside it: an
        // input row starting at 4 has its dot from -1 to 9, so dots reach past the node's own
        // rectangle.
        EXPECT_EQ(row.dot.center().y(), row.row.center().y());
        if (row.input)
            EXPECT_EQ(row.dot.left(), row.row.left() - 5);
        else
            EXPECT_EQ(row.dot.right(), row.row.right() + 5);
    }
    // 4 + 225 + 4 = 233 wide. The side with more rows gives the height: 4 + 20 for the title + 3 *
    // 20 + 4 = 88.
    EXPECT_EQ(layout.size, QSizeF(233, 88));
    EXPECT_TRUE(layout.indicator.isNull());
    EXPECT_FALSE(layout.collapsed);
}

TEST(PatchNodeGeometryTest, CollapsedRowsAreTheConnectedPortsOnlyTenHigh)
{
    NodeGeometry::Input in;
    in.expanded = false;
    in.inputs = nodeGeometryPorts({true, false, true, false});
    in.outputs = nodeGeometryPorts({false, true});
    in.bodySize = QSizeF(100, 50); // a body is shown only while expanded
    const NodeGeometry::Layout layout = NodeGeometry::layout(in);
    // A row's port is the index into the input's list, not the position among the rows drawn, so
    // leaving out port 1 gives 0 and 2.
    std::vector<std::size_t> inputPorts;
    for (const NodeGeometry::Row& row : layout.rows)
        if (row.input)
            inputPorts.push_back(row.port);
    EXPECT_EQ(inputPorts, (std::vector<std::size_t>{0, 2}));
    // Collapsed rows are 10 high with 8 between them: the second starts at 24 + 10 + 8 = 42. The
    // rows close up, so no gap stays for the unconnected port.
    EXPECT_EQ(nodeGeometryRows(layout, true), (std::vector<QRectF>{QRectF(4, 24, 150, 10), QRectF(4, 42, 150, 10)}));
    // The connected output is the second port but takes the first row, because each side is
    // stacked by itself.
    EXPECT_EQ(nodeGeometryRows(layout, false), (std::vector<QRectF>{QRectF(154, 24, 75, 10)}));
    EXPECT_TRUE(layout.body.isNull());
    // The indicator overlaps the rows above by 10 and is centred.
    EXPECT_EQ(layout.indicator, QRectF(4 + (225 - 25) * 0.5, 52 - 10, 25, 30));
    // The last row ends at 52, so the indicator runs from 42 to 72, and the padding below it makes
    // the node 76 high.
    EXPECT_EQ(layout.size.height(), layout.indicator.bottom() + 4);
    EXPECT_TRUE(layout.collapsed);
}

// A positive height moves the centre up and a negative one down: with 20 a node at y = 200 has its
// centre at 180, with -10 at 210. In the expanded case the value is still computed, 40, but must
// not be applied.
TEST(PatchNodeGeometryTest, MinimizedHeightMovesACollapsedNode)
{
    struct Case {
        std::string name;
        NodePorts inputs;
        NodePorts outputs;
        bool expanded;
        double minimizedHeight;
        double centreShift; // how far up the background's centre sits from the position
    };
    const std::vector<Case> cases = {
        {"3 unconnected inputs and 1 unconnected output move the centre up 20",
         nodeGeometryPorts({false, false, false}), nodeGeometryPorts({false}), false, 20, 20},
        {"all connected draw it 10 lower", nodeGeometryPorts({true, true}), nodeGeometryPorts({true}), false,
         -10, -10},
        {"no ports at all", {}, {}, false, -10, -10},
        {"expanded rows count 20 but the node does not move",
         nodeGeometryPorts({false, false, false}), nodeGeometryPorts({false}), true, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeGeometry::Input in;
        in.expanded = c.expanded;
        in.inputs = c.inputs;
        in.outputs = c.outputs;
        const NodeGeometry::Layout layout = NodeGeometry::layout(in);
        EXPECT_EQ(layout.minimizedHeight, c.minimizedHeight);
        const QPointF position(300, 200);
        // The origin is the top left corner, so the background is built from it and the size
        // before its centre can be compared with the position.
        const QRectF background(NodeGeometry::origin(layout, position), layout.size);
        EXPECT_EQ(background.center(), position - QPointF(0, c.centreShift));
    }
}

// The disclosure and the name are centred as one group in the room between badge and action
// button. A null rectangle stands for a badge or button the node doesn't have.
TEST(PatchNodeGeometryTest, TitleRowPlacesBadgeNameAndActionButton)
{
    struct Case {
        std::string name;
        double badgeWidth;
        bool inspector;
        double nameWidth;
        QRectF badge;
        QRectF disclosure;
        QRectF label;
        QRectF actionButton;
    };
    // A 225 wide node: its title runs from 4 to 229.
    const std::vector<Case> cases = {
        {"name centred between the edges", 0, false, 65, QRectF(), QRectF(76.5, 4, 15, 20),
         QRectF(91.5, 4, 65, 20), QRectF()},
        {"badge on the left, button on the right", 20, true, 50, QRectF(4, 4, 20, 20),
         QRectF(86.5, 4, 15, 20), QRectF(101.5, 4, 50, 20), QRectF(214, 4, 15, 15)},
        {"a long name is cut to the room left", 30, true, 1000, QRectF(4, 4, 30, 20),
         QRectF(34, 4, 15, 20), QRectF(49, 4, 165, 20), QRectF(214, 4, 15, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeGeometry::Input in;
        in.inputs.resize(1);
        in.outputs.resize(1);
        in.badgeWidth = c.badgeWidth;
        in.hasInspector = c.inspector;
        in.nameWidth = c.nameWidth;
        const NodeGeometry::Layout layout = NodeGeometry::layout(in);
        EXPECT_EQ(layout.badge, c.badge);
        // Without badge and button the middle of the title is (4 + 229) / 2 = 116.5; disclosure
        // and name take 15 + 65 = 80, so they start at 116.5 - 40 = 76.5. With both, the room is
        // 24 to 214, its middle 119, and the start 119 - 32.5 = 86.5.
        EXPECT_EQ(layout.disclosure, c.disclosure);
        // The name follows the disclosure directly. In the long case 34 to 214 leaves 180, less 15
        // for the disclosure, so 1000 is cut to 165.
        EXPECT_EQ(layout.name, c.label);
        EXPECT_EQ(layout.actionButton, c.actionButton);
    }
}

TEST(PatchNodeGeometryTest, BodyAndCornersOfTheGenericNode)
{
    NodeGeometry::Input in;
    in.inputs.resize(1);
    in.bodySize = QSizeF(100, 60);
    const NodeGeometry::Layout rounded = NodeGeometry::layout(in);
    EXPECT_EQ(rounded.cornerRadius, 7);
    // The body is centred in the 150 wide node, 4 + (150 - 100) / 2 = 29, and starts under the
    // title and the one row, 4 + 20 + 20 = 44.
    EXPECT_EQ(rounded.body, QRectF(29, 44, 100, 60));
    // The body adds its height and no gap: 44 + 60 + 4 = 108.
    EXPECT_EQ(rounded.size, QSizeF(158, 108));

    // Having subnodes is enough for square corners; no ports or body are needed.
    NodeGeometry::Input container;
    container.hasSubnodes = true;
    EXPECT_EQ(NodeGeometry::layout(container).cornerRadius, 0);
}

// A splitter has no title row: input row, name, action button and output row share one line of 90
// + 110 + 15 + 10 = 225, at 4, 94, 204 and 219. With padding the node is 4 + 20 + 4 = 28 high.
TEST(PatchNodeGeometryTest, SplitterIsOneRowWhateverItsForm)
{
    for (bool expanded : {true, false}) {
        SCOPED_TRACE(expanded ? "expanded" : "collapsed");
        NodeGeometry::Input in;
        in.kind = NodeGeometry::Kind::splitter;
        in.expanded = expanded;
        in.inputs = nodeGeometryPorts({false});
        in.outputs = nodeGeometryPorts({false});
        const NodeGeometry::Layout layout = NodeGeometry::layout(in);
        // False for both forms, so the shift and the indicator of collapsed nodes must not come
        // into play for a splitter.
        EXPECT_FALSE(layout.collapsed);
        EXPECT_EQ(layout.width, 225);
        EXPECT_EQ(layout.size, QSizeF(233, 28));
        ASSERT_EQ(layout.rows.size(), 2u);
        // The input row comes before the output row; the checks by index rely on that order.
        EXPECT_EQ(layout.rows[0].row, QRectF(4, 4, 90, 20));
        EXPECT_EQ(layout.rows[0].dot, QRectF(-1, 9, 10, 10));
        EXPECT_EQ(layout.rows[1].row, QRectF(219, 4, 10, 20));
        EXPECT_EQ(layout.rows[1].dot, QRectF(224, 9, 10, 10));
        EXPECT_EQ(layout.name, QRectF(94, 4, 110, 20));
        // The button is centred in the line: 4 + (20 - 15) / 2 = 6.5.
        EXPECT_EQ(layout.actionButton, QRectF(204, 6.5, 15, 15));
        EXPECT_TRUE(layout.indicator.isNull());
        EXPECT_TRUE(layout.disclosure.isNull());
    }
}

using PatchNodeGeometryPatchTest = tkeditortest::EditorControllerFixture;

TEST_F(PatchNodeGeometryPatchTest, InputReadsKindFormAndConnectionsOfThePatch)
{
    const auto source = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(root());
    const auto consumer = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestConsumer>(root());
    root()->connect(source->outputPorts().front(), consumer->inputPorts().front());
    // Set before the input is read, since inputFor gives a value with the patch's state at the
    // time of the call.
    source->setExpanded(false);

    const NodeGeometry::Input fromSource = NodeGeometry::inputFor(*source);
    EXPECT_EQ(fromSource.kind, NodeGeometry::Kind::generic);
    EXPECT_FALSE(fromSource.expanded);
    EXPECT_FALSE(fromSource.hasSubnodes);
    ASSERT_EQ(fromSource.inputs.size(), 1u);
    ASSERT_EQ(fromSource.outputs.size(), 1u);
    // The flag belongs to a port, not to the patch: the wire on the output leaves the input of the
    // same patch unconnected.
    EXPECT_FALSE(fromSource.inputs[0].connected);
    EXPECT_TRUE(fromSource.outputs[0].connected);

    const NodeGeometry::Input fromConsumer = NodeGeometry::inputFor(*consumer);
    ASSERT_FALSE(fromConsumer.inputs.empty());
    EXPECT_TRUE(fromConsumer.inputs[0].connected);

    // An empty container has square corners.
    const auto macro = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    // True although nothing has been added to the macro, so this depends on the patch being a
    // container and not on its number of children.
    EXPECT_TRUE(NodeGeometry::inputFor(*macro).hasSubnodes);
    EXPECT_EQ(NodeGeometry::layout(NodeGeometry::inputFor(*macro)).cornerRadius, 0);

    const auto splitter = tkeditortest::addPatch<TKPatchSplitter>(root());
    EXPECT_EQ(NodeGeometry::inputFor(*splitter).kind, NodeGeometry::Kind::splitter);
}

} // namespace
