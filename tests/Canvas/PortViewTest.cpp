// Port rows in patch nodes: where dots and editors sit, the published label and its menu, the dot
// frames the editor reads (zoom leaves them, moves carry them and the lines along), the dot's
// menu and inspector, and names drawn as their characters.

#include "TKCanvasTestSupport.h"

#include "Canvas/EditableLabel.h"
#include "Canvas/GraphNodeItem.h"
#include "Canvas/PortCircleView.h"
#include "Canvas/PortPopoverPanels.h"
#include "Canvas/PortNameView.h"
#include "Canvas/PortView.h"
#include "Editor/ParameterPort.h"
#include "Editor/Views/PaintedPortValueRow.h"
#include "Editor/Views/PortValuePopover.h"

#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortData.h"
#include "TKPortGeneric.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKPortUnknown.h"
#include "Editor/EditorColors.h"
#include "Patches/Routing/TKPatchSplitter.h"

#include <QAction>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using tkcanvastest::CanvasFixture;

// Checks the port rows of patch nodes on a live canvas: their layout, menus, popovers, tooltips
// and drawn names. The fixture places one processor and keeps its first input and first output,
// and the helpers find a port's row and the dot frame the controller holds for it. Tests change
// the graph, the row or the view, let the canvas catch up with settle() or redraw(), and then read
// rows and frames. A row outlives publishing and unpublishing, while its dot, editor and name are
// replaced, so those are fetched from the row again after such a change.
class PortViewTest : public CanvasFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because addProcessor() and makeView() work on what it
        // prepares. The processor is already in the graph when the view is made, and front()
        // relies on it having at least one input and one output.
        CanvasFixture::SetUp();
        patch = addProcessor(QPointF(300, 200));
        input = patch->inputPorts().front();
        output = patch->outputPorts().front();
        makeView();
    }

    // Goes from the port to its owner's node item and then compares the ports of that node's rows
    // by identity, not by key. The result is null when the owner has no item on the canvas, as for
    // a patch inside a macro that is not entered, or when no row carries the port.
    PortView* rowFor(const TKPortPtr& port) const
    {
        QGraphicsItem* node = view->itemForPatch(port->owner().get());
        if (!node)
            return nullptr;
        for (PortView* row : PortView::rowsOf(*node)) {
            if (row->port() == port)
                return row;
        }
        return nullptr;
    }

    // A port without a frame comes back as a null rectangle, so a missing frame and a null one
    // look alike here. A test that must tell them apart asks portFrames() with has_value()
    // instead.
    QRectF frameOf(const TKPortPtr& port) const { return controller->portFrames().value(port).value_or(QRectF()); }

    // Triggers the action with the given title and deletes the whole list, so callers pass actions
    // made without a parent and must not use them afterwards. A title that matches nothing
    // triggers nothing, which is why callers go on to check the effect on the graph.
    void triggerAction(const QList<QAction*>& actions, const QString& title)
    {
        for (QAction* action : actions) {
            if (action->text() == title) {
                EXPECT_TRUE(action->isEnabled()) << title.toStdString();
                action->trigger();
            }
            delete action;
        }
        // The rows change in answer to the triggered action, so the canvas has to settle before a
        // caller looks at them.
        settle();
    }

    QStringList assignableKeys()
    {
        QStringList keys;
        for (const auto& entry : controller->assignablePorts())
            keys << entry->portKey();
        return keys;
    }

    // The tooltip a rest of the pointer on a graph point shows, as the user reads it (none: empty).
    QString toolTipAt(const QPointF& graphPoint)
    {
        const QPoint point = toViewport(graphPoint).toPoint();
        // A help event carries the position twice, in the viewport's own coordinates and in screen
        // coordinates, so both are derived from the same rounded point.
        QHelpEvent help(QEvent::ToolTip, point, view->viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(view->viewport(), &help);
        // Acceptance is checked before the text is read, because QToolTip::text() may still hold
        // the tooltip of an earlier call.
        if (!help.isAccepted())
            return {};
        const QString shown = QToolTip::text();
        // Rich text is reduced to what it displays. An escaped key such as
        // &lt;b&gt;Level&lt;/b&gt; reads back as <b>Level</b>, while an unescaped one would come
        // back as plain Level and fail the comparison.
        if (!Qt::mightBeRichText(shown))
            return shown;
        QTextDocument document;
        document.setHtml(shown);
        return document.toPlainText();
    }

    QImage grab() { return view->viewport()->grab().toImage(); }

    QColor pixelAt(const QImage& image, const QPointF& graphPoint) const
    {
        const QPointF point = toViewport(graphPoint);
        // Floor picks the pixel that contains the point: 12.7 gives 12, and -0.3 gives -1, outside
        // the image, where a bare cast would give the edge pixel 0.
        return image.pixelColor(QPoint(static_cast<int>(std::floor(point.x())), static_cast<int>(std::floor(point.y()))));
    }

    std::shared_ptr<TKPatch> patch;
    TKPortPtr input, output;
};

// Allows a difference of up to 8 in each of red, green and blue and ignores alpha. Against (0,
// 122, 255), a pixel of (4, 126, 250) matches, but (0, 131, 255) does not, its green being 9 off.
bool portViewColorsMatch(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8
        && std::abs(a.blue() - b.blue()) <= 8;
}

TEST_F(PortViewTest, DotsStickOutOfTheirRowsAndReportTheirFrames)
{
    PortView* in = rowFor(input);
    PortView* out = rowFor(output);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    // An input: dot, then the value editor; an output: name, then dot.
    ASSERT_NE(in->circle(), nullptr);
    ASSERT_NE(in->valueRow(), nullptr);
    EXPECT_EQ(in->nameView(), nullptr);
    ASSERT_NE(out->circle(), nullptr);
    ASSERT_NE(out->nameView(), nullptr);
    EXPECT_EQ(out->valueRow(), nullptr);

    const QRectF inRow = in->sceneBoundingRect();
    const QRectF inDot = in->circle()->sceneBoundingRect();
    // The dot is 10 wide and starts 5 left of the row, so it is centred on the row's edge with
    // half of it outside.
    EXPECT_DOUBLE_EQ(inDot.left(), inRow.left() - 5);
    EXPECT_DOUBLE_EQ(inDot.center().y(), inRow.center().y());
    EXPECT_EQ(inDot.size(), QSizeF(10, 10));
    // The editor starts 10 into the row, 5 past the dot's inner edge, and its width of 140 fills
    // the rest: 10 + 140 is the row's 150.
    EXPECT_DOUBLE_EQ(in->valueRow()->sceneBoundingRect().left(), inRow.left() + 10);
    EXPECT_DOUBLE_EQ(in->valueRow()->boundingRect().width(), 140);

    const QRectF outRow = out->sceneBoundingRect();
    const QRectF outDot = out->circle()->sceneBoundingRect();
    // The mirror image of the input: the output's dot is centred on the right edge of a row half
    // as wide, 75 instead of 150.
    EXPECT_DOUBLE_EQ(outDot.right(), outRow.right() + 5);
    EXPECT_EQ(outRow.size(), QSizeF(75, 20));
    EXPECT_EQ(inRow.size(), QSizeF(150, 20));

    // The controller's frames are in scene coordinates and equal the dots' own rectangles, so
    // other tests can aim clicks and compare line ends with frameOf().
    EXPECT_EQ(frameOf(input), inDot);
    EXPECT_EQ(frameOf(output), outDot);
}

TEST_F(PortViewTest, SplitterRowsAreNarrowAndNameless)
{
    const auto splitter = tkeditortest::addPatch<TKPatchSplitter>(root());
    // The type is set before the ports are fetched and their rows looked up, so the test reads the
    // rows of a number splitter.
    splitter->setSplitterType(TKCompositionConstants::TKPortTypeNumber);
    splitter->setPosition(QPointF(300, 400));
    settle();
    PortView* in = rowFor(splitter->inputPorts().front());
    PortView* out = rowFor(splitter->outputPorts().front());
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    // These widths compare with 150 and 75 for the processor's rows in the layout test above.
    EXPECT_EQ(in->sizes().portViewWidth, 90);
    EXPECT_EQ(out->sizes().portViewWidth, 10);
    EXPECT_FALSE(in->sizes().showPortNames);
    EXPECT_FALSE(out->sizes().showPortNames);
    // The dot keeps its place on a row only 10 wide: it covers the outer half of the row and
    // sticks out 5 beyond it.
    EXPECT_DOUBLE_EQ(out->circle()->sceneBoundingRect().right(), out->sceneBoundingRect().right() + 5);
}

TEST_F(PortViewTest, PublishedPortsShowTheirKeyUntilUnpublished)
{
    struct Case {
        const char* name;
        bool input;
        QString publish;
        QString unpublish;
    };
    const Case cases[] = {
        {"input", true, QStringLiteral("Publish Input Port"), QStringLiteral("Unpublish Input Port")},
        {"output", false, QStringLiteral("Publish Output Port"), QStringLiteral("Unpublish Output Port")},
    };
    // Takes one port through a full round: publish from the dot's menu, check the label that
    // replaces the row's content, open the inspector from the label, unpublish from the label's
    // menu, and check that the content is back. The same row pointer serves throughout, but
    // circle() is null while the label shows and has to be asked for again.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const TKPortPtr port = testCase.input ? input : output;
        PortView* row = rowFor(port);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->circle(), nullptr);
        triggerAction(row->circle()->contextMenuActions(nullptr), testCase.publish);
        ASSERT_TRUE(port->portIsPublished());
        EXPECT_TRUE(row->showsPublishedLabel());
        EXPECT_EQ(row->publishedKey(), port->key());
        EXPECT_EQ(row->circle(), nullptr);
        EXPECT_EQ(row->valueRow(), nullptr);
        EXPECT_EQ(row->nameView(), nullptr);
        EXPECT_EQ(row->toolTip(), QStringLiteral("Click on the port for information"));
        // The label lies on the row's own side.
        const QRectF label = row->publishedLabelRect();
        EXPECT_FALSE(label.isEmpty());
        // The label's rectangle is in the row's own coordinates, so an input's label starts at 0
        // and an output's ends at the row's right edge.
        EXPECT_DOUBLE_EQ(testCase.input ? label.left() : label.right(), testCase.input ? 0 : row->boundingRect().right());
        // Drawn blue: in the label's padding, left of its text.
        const QPointF labelPadding = row->mapToScene(QPointF(label.left() + 1, label.center().y()));
        const QColor blue(0, 122, 255);
        EXPECT_TRUE(portViewColorsMatch(pixelAt(grab(), labelPadding), blue));
        // Publishing an input also puts it among the controller's assignable ports, and
        // unpublishing takes it out again. For the output nothing is claimed about that list.
        if (testCase.input) {
            EXPECT_TRUE(assignableKeys().contains(port->key()));
        }
        // A click on the label opens the port's inspector.
        const QPointF labelCentre = row->mapToScene(label.center());
        // Press and release at the same point make a click; without movement between them there is
        // no drag.
        mouse(QEvent::MouseButtonPress, toViewport(labelCentre));
        mouse(QEvent::MouseButtonRelease, toViewport(labelCentre));
        settle();
        ASSERT_NE(row->inspectorPopover(), nullptr);
        EXPECT_FALSE(row->inspectorPopover()->content()->children().isEmpty());
        // The popover is closed before unpublishing, because the label it was opened from is about
        // to give way to a dot.
        row->inspectorPopover()->close();
        settle();

        triggerAction(row->publishedLabelMenuActions(nullptr), testCase.unpublish);
        EXPECT_FALSE(port->portIsPublished());
        EXPECT_FALSE(row->showsPublishedLabel());
        ASSERT_NE(row->circle(), nullptr);
        // The direction decides what returns beside the dot: an input gets its value editor back,
        // an output its name.
        EXPECT_EQ(row->valueRow() != nullptr, testCase.input);
        EXPECT_EQ(row->nameView() != nullptr, !testCase.input);
        if (testCase.input) {
            EXPECT_FALSE(assignableKeys().contains(port->key()));
        }
        // The new dot reported where it is.
        EXPECT_EQ(frameOf(port), row->circle()->sceneBoundingRect());
        EXPECT_FALSE(portViewColorsMatch(pixelAt(grab(), labelPadding), blue));
    }
}

TEST_F(PortViewTest, UnpublishIsDisabledForTheMainImageKeys)
{
    struct Case {
        const char* name;
        bool input;
        QString key;
        bool enabled;
    };
    // The first and third cases use the same input port under different keys, so it is the key,
    // not the port, that turns the entry off.
    const Case cases[] = {
        {"input image", true, TKCompositionConstants::TKCompositionInputImageKey, false},
        {"output image", false, TKCompositionConstants::TKCompositionOutputImageKey, false},
        {"other key", true, QStringLiteral("Level"), true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const TKPortPtr port = testCase.input ? input : output;
        // Published through the root instead of the menu, because this call lets the test choose
        // the key.
        if (testCase.input)
            root()->publishSubnodeInputPort(port, patch, testCase.key);
        else
            root()->publishSubnodeOutputPort(port, patch, testCase.key);
        settle();
        PortView* row = rowFor(port);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->showsPublishedLabel());
        EXPECT_EQ(row->publishedKey(), testCase.key);
        const QList<QAction*> actions = row->publishedLabelMenuActions(nullptr);
        ASSERT_EQ(actions.size(), 1);
        EXPECT_EQ(actions.front()->isEnabled(), testCase.enabled);
        // These actions are only inspected, not passed to triggerAction(), so they are deleted
        // here.
        qDeleteAll(actions);
        // Undone before the next case, since the input port is published a second time under
        // another key.
        if (testCase.input)
            root()->unpublishSubnodeInputPort(port, patch);
        else
            root()->unpublishSubnodeOutputPort(port, patch);
        settle();
    }
}

TEST_F(PortViewTest, ZoomKeepsFramesAndMovesCarryThemWithTheirLines)
{
    const auto other = addProcessor(QPointF(650, 300));
    const TKPortPtr otherIn = other->inputPorts().front();
    const auto connection = root()->connect(output, otherIn);
    settle();
    const QRectF before = frameOf(input);
    // Without this check, two missing frames would compare equal after zooming and the test would
    // pass with nothing measured.
    ASSERT_FALSE(before.isNull());

    controller->setZoomFactor(2.0);
    settle();
    // Frames are scene coordinates: at zoom 2 the dot takes up more of the viewport, but its scene
    // rectangle stays the same.
    EXPECT_EQ(frameOf(input), before);

    other->setPosition(QPointF(700, 360));
    settle();
    const QRectF moved = frameOf(otherIn);
    PortView* row = rowFor(otherIn);
    ASSERT_NE(row, nullptr);
    // After the node moves by (50, 60), the frame held by the controller must again be the one its
    // dot occupies, not the one from before the move.
    EXPECT_EQ(moved, row->circle()->sceneBoundingRect());
    ConnectionView* line = view->itemForConnection(connection.get());
    ASSERT_NE(line, nullptr);
    const auto ends = line->endPoints();
    ASSERT_TRUE(ends.has_value());
    // The line runs from the source to the target, so its first end sits on the centre of the
    // output's dot and its second on the centre of the moved input's dot.
    EXPECT_EQ(ends->first, frameOf(output).center());
    EXPECT_EQ(ends->second, moved.center());
}

TEST_F(PortViewTest, DotMenuIsLabelledByDirection)
{
    struct Case {
        const char* name;
        TKPortPtr port;
        QStringList entries;
    };
    const Case cases[] = {
        {"input", input, {QStringLiteral("Publish Input Port"), QStringLiteral("Insert Input Splitter")}},
        {"output", output, {QStringLiteral("Publish Output Port"), QStringLiteral("Insert Output Splitter")}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Emptied for each port, so that the size of 1 below counts just the menu this click
        // opens.
        shownMenus.clear();
        // The click is aimed by the controller's frame, so the test also fails if the frame does
        // not lie over the dot.
        rightClick(frameOf(testCase.port).center());
        ASSERT_EQ(shownMenus.size(), 1);
        EXPECT_EQ(shownMenus.front(), testCase.entries);
    }
}

TEST_F(PortViewTest, InsertedSplitterSitsLeftOfTheDotAndGetsANode)
{
    PortView* row = rowFor(input);
    ASSERT_NE(row, nullptr);
    // The frame is read before the splitter goes in, as the expected position is worked out from
    // where the dot was at that moment.
    const QRectF dot = frameOf(input);
    triggerAction(row->circle()->contextMenuActions(nullptr), QStringLiteral("Insert Input Splitter"));
    std::shared_ptr<TKPatch> splitter;
    // The action hands nothing back, so the splitter is found by its class among the root's
    // subnodes. The fixture adds none of its own, so a match is the inserted one.
    for (const auto& subnode : root()->subnodes()) {
        if (std::dynamic_pointer_cast<TKPatchSplitter>(subnode))
            splitter = subnode;
    }
    ASSERT_NE(splitter, nullptr);
    // A dot whose top left corner is at (295, 240) would put the splitter at (145, 240): 150 to
    // the left, at the same height.
    EXPECT_EQ(splitter->position(), dot.topLeft() - QPointF(150, 0));
    EXPECT_NE(view->itemForPatch(splitter.get()), nullptr);
    EXPECT_NE(input->upstreamConnection(), nullptr);
}

TEST_F(PortViewTest, ClickOnADotOpensItsInspector)
{
    auto generic = std::make_shared<TKPortGeneric>(patch, QStringLiteral("Any"), std::nullopt, TKPortDirection::input);
    // The port is added after the view was made, so its row exists only once the canvas has
    // settled.
    patch->addInputPort(generic);
    settle();
    struct Case {
        const char* name;
        TKPortPtr port;
        bool inspector;
    };
    const Case cases[] = {{"number", input, true}, {"generic", generic, false}};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PortView* row = rowFor(testCase.port);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(PortPopoverPanels::adopts(*testCase.port), testCase.inspector);
        const QPointF centre = frameOf(testCase.port).center();
        mouse(QEvent::MouseButtonPress, toViewport(centre));
        mouse(QEvent::MouseButtonRelease, toViewport(centre));
        settle();
        PortValuePopover* popover = row->circle()->inspectorPopover();
        ASSERT_NE(popover, nullptr);
        // The press on a dot must not leave the canvas in the middle of another interaction: after
        // the release the controller is idle again.
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
        // Without an inspector the popover is an empty panel.
        ASSERT_NE(popover->content(), nullptr);
        EXPECT_EQ(!popover->content()->children().isEmpty(), testCase.inspector);
        popover->close();
        settle();
    }
    EXPECT_EQ(rowFor(input)->circle()->toolTip(), QStringLiteral("Click on the port for information"));
}

TEST_F(PortViewTest, DotMenuPublishesKnownTypesOnlyAndAlwaysInsertsSplitters)
{
    // Files the port under the list that matches its direction and returns it, so that ports can
    // be created and added in one expression.
    const auto add = [&](TKPortPtr port) {
        if (port->direction() == TKPortDirection::input)
            patch->addInputPort(port);
        else
            patch->addOutputPort(port);
        return port;
    };
    const TKPortPtr generic = add(std::make_shared<TKPortGeneric>(patch, QStringLiteral("Any"), std::nullopt, TKPortDirection::input));
    const TKPortPtr unknown = add(std::make_shared<TKPortUnknown>(patch, QStringLiteral("Odd"), std::nullopt, TKPortDirection::output));
    const TKPortPtr data = add(std::make_shared<TKPortData>(patch, QStringLiteral("Bytes"), std::nullopt, TKPortDirection::input));
    settle();
    struct Case {
        const char* name;
        TKPortPtr port;
        bool publishable;
    };
    // Being publishable is separate from having an inspector: the data port can be published here,
    // though the inspector table below has no panel for its class.
    const Case cases[] = {
        {"number input", input, true},
        {"number output", output, true},
        {"generic input", generic, false},
        {"unknown output", unknown, false},
        {"data input", data, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        PortView* row = rowFor(testCase.port);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->circle(), nullptr);
        const QList<QAction*> actions = row->circle()->contextMenuActions(nullptr);
        ASSERT_EQ(actions.size(), 2);
        // The entries come in a fixed order, publishing first and the splitter second, so they are
        // checked by index.
        EXPECT_EQ(actions[0]->isEnabled(), testCase.publishable);
        EXPECT_TRUE(actions[1]->isEnabled());
        qDeleteAll(actions);
    }
}

TEST_F(PortViewTest, PopoverInspectorsComeFromTheTableOfPortClasses)
{
    using Make = std::function<TKPortPtr()>;
    // Builds a factory for one port class. The class cannot be deduced from a call without
    // arguments, hence the explicit operator() in the table, and the port itself is created only
    // when its case runs.
    const auto make = [this]<typename Port>() -> Make {
        return [this] { return std::make_shared<Port>(patch, QStringLiteral("Port"), std::nullopt, TKPortDirection::input); };
    };
    struct Case {
        const char* name;
        Make port;
        bool inspector;
    };
    const Case cases[] = {
        {"number", make.operator()<TKPortNumber>(), true},
        {"index", make.operator()<TKPortIndex>(), true},
        {"boolean", make.operator()<TKPortBoolean>(), true},
        {"string", make.operator()<TKPortString>(), true},
        {"colour", make.operator()<TKPortColor>(), true},
        {"structure", make.operator()<TKPortStructure>(), true},
        {"image", make.operator()<TKPortImage>(), true},
        {"proxy", make.operator()<TKPortProxy>(), true},
        {"data", make.operator()<TKPortData>(), false},
        {"generic", make.operator()<TKPortGeneric>(), false},
        {"unknown", make.operator()<TKPortUnknown>(), false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The port names the patch as its owner but is not added to it, so the panels have to work
        // from the port alone, without a row or a dot.
        const TKPortPtr port = testCase.port();
        EXPECT_EQ(PortPopoverPanels::adopts(*port), testCase.inspector);
        // The returned widget has no parent, so the unique_ptr deletes it; for a class without an
        // inspector it simply holds null.
        const std::unique_ptr<QWidget> inspector(PortPopoverPanels::inspectorView(port));
        EXPECT_EQ(inspector != nullptr, testCase.inspector);
        // A class without one gets an empty panel.
        const std::unique_ptr<QWidget> content(PortPopoverPanels::popoverContent(port));
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(!content->children().isEmpty(), testCase.inspector);
    }
}

TEST_F(PortViewTest, ToolTipsShowWhereThePointerRests)
{
    const QString markupKey = QStringLiteral("<b>Level</b>");
    const auto level = std::make_shared<TKPortNumber>(patch, markupKey, std::nullopt, TKPortDirection::input);
    patch->addInputPort(level);
    settle();
    // ASSERT macros need a function returning void, so this lambda uses EXPECT and falls back to a
    // null point, which keeps a missing row from being dereferenced.
    const auto fieldCentre = [&](const TKPortPtr& port) {
        PortView* row = rowFor(port);
        EXPECT_NE(row, nullptr);
        PaintedPortValueRow* field = row ? row->valueRow() : nullptr;
        EXPECT_NE(field, nullptr);
        return field ? field->mapToScene(field->editorRect().center()) : QPointF();
    };
    PortView* inRow = rowFor(input);
    ASSERT_NE(inRow, nullptr);
    ASSERT_NE(inRow->valueRow(), nullptr);
    // The point beside the field lies 2 units into the value row. With the field starting beyond
    // 4, that point is certain to be outside it.
    ASSERT_GT(inRow->valueRow()->editorRect().left(), 4);
    const QPointF besideField = inRow->valueRow()->mapToScene(QPointF(2, inRow->valueRow()->editorRect().center().y()));
    PortView* outRow = rowFor(output);
    ASSERT_NE(outRow, nullptr);
    ASSERT_NE(outRow->nameView(), nullptr);
    const QPointF outputName = outRow->nameView()->sceneBoundingRect().center();

    struct Case {
        const char* name;
        QPointF point;
        QString toolTip;
    };
    const Case cases[] = {
        {"an input's dot", frameOf(input).center(), QStringLiteral("Click on the port for information")},
        {"an output's dot", frameOf(output).center(), QStringLiteral("Click on the port for information")},
        {"a number field: its port's key", fieldCentre(input), input->key()},
        {"a key holding markup: its characters", fieldCentre(level), markupKey},
        {"beside the field: none", besideField, QString()},
        {"an output's name: none", outputName, QString()},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(toolTipAt(testCase.point), testCase.toolTip);
    }

    // The published label.
    root()->publishSubnodeOutputPort(output, patch, QStringLiteral("Result"));
    settle();
    ASSERT_TRUE(outRow->showsPublishedLabel());
    EXPECT_EQ(toolTipAt(outRow->mapToScene(outRow->publishedLabelRect().center())),
              QStringLiteral("Click on the port for information"));

    // The node's name: the next rest shows the new name.
    auto* node = dynamic_cast<GraphNodeItem*>(view->itemForPatch(patch.get()));
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->nameLabel(), nullptr);
    // Taken before the rename and used again after it, so both checks rest the pointer on the same
    // spot.
    const QPointF name = node->nameLabel()->sceneBoundingRect().center();
    const QString typeName = node->nameLabel()->originalTitle();
    EXPECT_EQ(toolTipAt(name), typeName);
    patch->setDisplayName(QStringLiteral("Speed"));
    redraw();
    // An own name puts the type's name in brackets after it: a node of type Multiply would read
    // Speed (Multiply).
    EXPECT_EQ(toolTipAt(name), QStringLiteral("Speed (") + typeName + QStringLiteral(")"));
}

TEST_F(PortViewTest, LeavingAMacroTakesTheFramesOfItsPortsAwayUntilItIsShownAgain)
{
    const auto macro = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    macro->setPosition(QPointF(300, 450));
    const auto inner = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(macro);
    inner->setPosition(QPointF(250, 250));
    // The canvas shows the level that is entered, so the inner node gets its item, and its ports
    // their frames, only from here on.
    controller->enterPatch(macro);
    settle();
    const TKPortPtr innerInput = inner->inputPorts().front();
    ASSERT_NE(view->itemForPatch(inner.get()), nullptr);
    const QRectF innerFrame = frameOf(innerInput);
    ASSERT_FALSE(innerFrame.isNull());

    // Dots that are gone cannot be hit.
    controller->popPatch();
    settle();
    EXPECT_EQ(view->itemForPatch(inner.get()), nullptr);
    // Asked for directly, because frameOf() would turn a missing frame into a null rectangle and
    // hide the difference.
    EXPECT_FALSE(controller->portFrames().value(innerInput).has_value());
    controller->enterPatch(macro);
    settle();
    // The node has not moved in the meantime, so coming back must give the same frame as before,
    // not merely some frame.
    EXPECT_EQ(frameOf(innerInput), innerFrame);
}

TEST_F(PortViewTest, NamesHoldingMarkupAreDrawnAsTheirCharacters)
{
    const QString markup = QStringLiteral("<b>Bold</b> &amp; <img src=\"x.png\">");
    output->setDisplayName(markup);
    EXPECT_EQ(PortNameView::text(*output), markup);

    // Drawn like the characters themselves, not like the markup's rendering.
    PortNameView name(output, true, 400);
    QImage drawn(400, 12, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared first. The copy is taken after that,
    // which gives both images the same start, and painting on one detaches it from the other.
    drawn.fill(Qt::transparent);
    QImage expected = drawn;
    {
        // The inner block ends the painter before the images are compared.
        QPainter painter(&drawn);
        name.paint(&painter, nullptr, nullptr);
    }
    {
        QPainter painter(&expected);
        // The reference is drawn with the pen that suits the current appearance, so the comparison
        // holds in dark and light mode alike.
        painter.setPen(EditorColors::currentAppearance() == EditorColors::Appearance::dark ? Qt::white : Qt::black);
        // QPainter::drawText does not interpret markup, which makes it the reference for the bare
        // characters. Alignment is to the right because the port is an output, whose name sits
        // against its dot.
        painter.drawText(QRectF(0, 0, 400, 12), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, markup);
    }
    EXPECT_EQ(drawn, expected);

    // A published port shows its published key, whatever its display name.
    root()->publishSubnodeOutputPort(output, patch, QStringLiteral("Shown"));
    // The markup is still set as the display name, so this shows that the published key takes
    // precedence.
    EXPECT_EQ(PortNameView::text(*output), QStringLiteral("Shown"));
    // With false as the second argument the view has no text and no width, so a row that hides its
    // names gives them no room.
    PortNameView hidden(output, false, 400);
    EXPECT_EQ(hidden.text(), QString());
    EXPECT_EQ(hidden.boundingRect().width(), 0);
}

} // namespace
