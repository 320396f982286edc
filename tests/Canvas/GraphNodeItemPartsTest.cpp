// The parts of a patch node on a shown canvas: its colours, badge, selection border and corners as
// drawn, the action button and its popover, the disclosure button and the collapse indicator, the
// name label renaming the patch, and where a drag draws the node.

#include "TKCanvasTestSupport.h"
#include "TKDocumentRoundTrip.h"

#include "Canvas/CanvasToolTip.h"
#include "Canvas/EditableLabel.h"
#include "Canvas/GraphNodeItem.h"
#include "Canvas/NodeActionButton.h"
#include "Canvas/NodeTextButton.h"
#include "Canvas/NotePatchView.h"
#include "Canvas/PortView.h"
#include "Document/Document.h"
#include "Inspectors/TKPatchInspectorView.h"

#include "Inspectors/TKSplitterInspectorView.h"
#include "Patches/Numeric/TKPatchLFO.h"
#include "Patches/Numeric/TKPatchNoise.h"
#include "Patches/Routing/TKPatchSplitter.h"

#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QImage>
#include <QPainter>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// A processor whose type reads "Gaussian Blur", to rename.
class TKPatchNodePartsTestBlur : public TKPatch {
    TK_PATCH_CLASS(TKPatchNodePartsTestBlur)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.canvas.nodeParts.blur"); }
    static QString localizedName() { return QStringLiteral("Gaussian Blur"); }
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{QStringLiteral("Radius")}; }
    // The key is ignored, since Radius is the only input key listed above.
    TKDictionaryPtr inputPortAttributes(const QString&) const override { return tkeditortest::numberPortTable(); }
};

// Allows each channel to differ by up to 8, which absorbs rounding in blending: 100 matches 108
// but not 109. Alpha is not compared.
bool nodePartsColorsMatch(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8
        && std::abs(a.blue() - b.blue()) <= 8;
}

// Gives the colour as #rrggbb for failure messages; alpha is left out.
std::string nodePartsColorText(const QColor& color)
{
    return color.name().toStdString();
}

// Tests add patches to root(), call makeView(), and then work in graph coordinates. Nodes are
// looked up through the view, pixels are read from a grab of the viewport, and clicks and hovers
// are sent as mouse events to the canvas, so they reach a part only if the canvas finds it under
// the pointer. After a change made directly on the controller or a patch, call redraw() before
// reading pixels.
class GraphNodeItemPartsTest : public tkcanvastest::CanvasFixture {
protected:
    // Needs a view, so makeView() must have run. Look the node up again after the view has been
    // rebuilt instead of keeping the reference.
    GraphNodeItem& nodeOf(const std::shared_ptr<TKPatch>& patch)
    {
        auto* item = dynamic_cast<GraphNodeItem*>(view->itemForPatch(patch.get()));
        EXPECT_NE(item, nullptr);
        return *item;
    }

    // The node's background in graph coordinates, as drawn.
    QRectF drawnFrame(const std::shared_ptr<TKPatch>& patch) { return nodeOf(patch).sceneBoundingRect(); }

    // The canvas's pixel under a graph point.
    QColor pixelAt(const QImage& image, const QPointF& graphPoint) const
    {
        // The pixel whose square holds the point.
        const QPointF point = toViewport(graphPoint);
        // Floors instead of rounding: a point at 10.7 lies in pixel 10, while QPointF::toPoint()
        // would give 11 and read the neighbour, which matters for checks one pixel from an edge.
        return image.pixelColor(QPoint(static_cast<int>(std::floor(point.x())), static_cast<int>(std::floor(point.y()))));
    }

    // Viewport coordinates index this image directly only at a device pixel ratio of 1; at a
    // higher ratio the grab holds more pixels than the viewport has units.
    QImage grab() { return view->viewport()->grab().toImage(); }

    // A left click through the canvas on the centre of a part.
    void clickOn(const QGraphicsItem& part)
    {
        // The bounding rectangle is in the part's own coordinates, so its centre is mapped to the
        // scene before it goes to the viewport. Press and release land on the same point, with no
        // move between them that could count as a drag.
        const QPointF centre = part.mapToScene(part.boundingRect().center());
        mouse(QEvent::MouseButtonPress, toViewport(centre));
        mouse(QEvent::MouseButtonRelease, toViewport(centre));
        settle();
    }

    void pointerTo(const QPointF& graphPoint)
    {
        // Qt::NoButton makes this a plain hover; with a button held, the move would belong to a
        // drag.
        mouse(QEvent::MouseMove, toViewport(graphPoint), Qt::NoButton);
        settle();
    }
};

TEST_F(GraphNodeItemPartsTest, BackgroundsAreColouredByExecutionModeElseByProcessedStateInDebugMode)
{
    using Name = EditorColors::Name;
    const auto consumer = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestConsumer>(root());
    consumer->setPosition(QPointF(150, 100));
    const auto processor = addProcessor(QPointF(450, 100));
    const auto note = tkeditortest::addPatch<TKPatchNote>(root());
    note->setPosition(QPointF(300, 350));
    note->setWidth(200);
    note->setHeight(100);
    makeView();

    // A note's own colour is translucent: in debug mode the processed state's colour shows through.
    const auto underNote = [&](const QColor& background) {
        // Repeats the blend on a single pixel: the opaque state colour first, then the note's fill
        // over it with the painter's default source-over mode. With fill opacity a, each channel
        // becomes a × note + (1 − a) × background. The lambda looks up the note's item, so it can
        // only be called after makeView().
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        pixel.fill(background);
        QPainter painter(&pixel);
        painter.fillRect(QRect(0, 0, 1, 1), dynamic_cast<NotePatchView&>(nodeOf(note)).fillColor());
        painter.end();
        return pixel.pixelColor(0, 0);
    };
    struct Case {
        std::string name;
        std::shared_ptr<TKPatch> patch;
        bool debugMode;
        TKProcessedState state;
        QColor color;
    };
    // The first case has a processed state with debug mode off and still expects the execution
    // mode's colour, so the state must be ignored outside debug mode.
    const std::vector<Case> cases = {
        {"consumer", consumer, false, TKProcessedState::processed, EditorColors::color(Name::PatchColorExecutionModeConsumer)},
        {"processor", processor, false, TKProcessedState::untouched, EditorColors::color(Name::PatchColorExecutionModeProcessor)},
        {"untouched in debug mode", consumer, true, TKProcessedState::untouched, EditorColors::color(Name::PatchColorProcessStateUntouched)},
        {"evaluated in debug mode", processor, true, TKProcessedState::evaluated, EditorColors::color(Name::PatchColorProcessStateEvaluated)},
        {"processed in debug mode", consumer, true, TKProcessedState::processed, EditorColors::color(Name::PatchColorProcessStateProcessed)},
        {"an untouched note in debug mode", note, true, TKProcessedState::untouched,
         underNote(EditorColors::color(Name::PatchColorProcessStateUntouched))},
        {"an evaluated note in debug mode", note, true, TKProcessedState::evaluated,
         underNote(EditorColors::color(Name::PatchColorProcessStateEvaluated))},
        {"a processed note in debug mode", note, true, TKProcessedState::processed,
         underNote(EditorColors::color(Name::PatchColorProcessStateProcessed))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the state and the mode are set for each case, because the cases share one
        // controller and patches, and an earlier case leaves its values behind.
        c.patch->setLastRenderCycleProcessedState(c.state);
        controller->setDebugMode(c.debugMode);
        redraw();
        const QRectF frame = drawnFrame(c.patch);
        // Where only the background is: a node's left padding beside the title row; a note's
        // bottom row, left of its grip and below its text.
        const QPointF sample = c.patch == note ? QPointF(frame.left() + 20, frame.bottom() - 5)
                                               : QPointF(frame.left() + 2, frame.top() + 12);
        const QColor drawn = pixelAt(grab(), sample);
        EXPECT_TRUE(nodePartsColorsMatch(drawn, c.color)) << nodePartsColorText(drawn) << " != " << nodePartsColorText(c.color);
    }
}

TEST_F(GraphNodeItemPartsTest, TheSelectionBorderLiesInsideTheEdgeWithSquareCornersOnContainersAndNotes)
{
    const auto processor = addProcessor(QPointF(200, 100));
    const auto macro = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    macro->setPosition(QPointF(500, 100));
    const auto note = tkeditortest::addPatch<TKPatchNote>(root());
    note->setPosition(QPointF(300, 350));
    note->setWidth(200);
    note->setHeight(100);
    makeView();

    // Taken before anything is selected, at a spot clear of the nodes, as the reference for
    // "nothing drawn here" in the checks outside the edge.
    const QColor canvas = pixelAt(grab(), QPointF(20, 20));
    const QColor selection = EditorColors::patchSelectionColor();
    struct Case {
        std::string name;
        std::shared_ptr<TKPatch> patch;
        bool squareCorners;
    };
    const std::vector<Case> cases = {
        {"a patch", processor, false},
        {"an empty container", macro, true},
        {"a note", note, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Selecting exclusively drops the previous case's selection, so one node at a time has a
        // border.
        controller->undoable_selectPatchExclusively(c.patch);
        redraw();
        GraphNodeItem& node = nodeOf(c.patch);
        EXPECT_TRUE(node.showsSelection());
        EXPECT_EQ(node.selectionCornerRadius(), c.squareCorners ? 0 : 7);
        const QRectF frame = node.sceneBoundingRect();
        const double midX = frame.center().x();
        const QImage image = grab();
        // The 2-wide stroke covers the edge's first pixel; nothing is drawn outside the edge.
        EXPECT_TRUE(nodePartsColorsMatch(pixelAt(image, QPointF(midX, frame.top() + 1)), selection));
        // QRectF::bottom() is top + height, unlike QRect's, so one unit less lies inside the
        // frame.
        EXPECT_TRUE(nodePartsColorsMatch(pixelAt(image, QPointF(midX, frame.bottom() - 1)), selection));
        EXPECT_TRUE(nodePartsColorsMatch(pixelAt(image, QPointF(frame.left() + 1, frame.center().y())), selection));
        // At 1.5 outside, the sample misses a pixel that the edge itself cuts through. With an
        // edge at 83.5 it reads at 82.0, which is pixel 82, while the edge falls in pixel 83.
        EXPECT_TRUE(nodePartsColorsMatch(pixelAt(image, QPointF(midX, frame.top() - 1.5)), canvas));
        EXPECT_TRUE(nodePartsColorsMatch(pixelAt(image, QPointF(frame.left() - 1.5, frame.center().y())), canvas));
        // The corner: stroked when square, outside the rounded shape otherwise.
        EXPECT_EQ(nodePartsColorsMatch(pixelAt(image, QPointF(frame.left() + 1, frame.top() + 1)), selection),
                  c.squareCorners);
    }
    // The pixel read below is the one that showed the selection colour while the processor was
    // selected, so a border left behind would be seen.
    controller->undoable_clearSelection();
    redraw();
    EXPECT_FALSE(nodeOf(processor).showsSelection());
    const QRectF frame = drawnFrame(processor);
    EXPECT_FALSE(nodePartsColorsMatch(pixelAt(grab(), QPointF(frame.center().x(), frame.top() + 1)), selection));
}

TEST_F(GraphNodeItemPartsTest, TheTitleRowShowsTheBadgeOnlyOnAConsumerAndTheActionButtonOnlyWithAnInspector)
{
    const auto first = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestConsumer>(root());
    first->setPosition(QPointF(150, 100));
    const auto processor = addProcessor(QPointF(450, 100));
    const auto noise = tkeditortest::addPatch<TKPatchNoise>(root());
    noise->setPosition(QPointF(300, 300));
    makeView();

    GraphNodeItem& consumerNode = nodeOf(first);
    ASSERT_NE(consumerNode.badge(), nullptr);
    EXPECT_TRUE(consumerNode.badge()->isVisible());
    // The badge counts from one while the execution order counts from zero, so the first consumer
    // reads #1.
    EXPECT_EQ(consumerNode.badge()->text(), QStringLiteral("#1"));
    // A processor has a badge item that is merely hidden, so visibility is checked here and not
    // null. A splitter, in contrast, has no badge item at all.
    EXPECT_FALSE(nodeOf(processor).badge()->isVisible());

    // A class with no record, and one whose record has an inspector.
    EXPECT_EQ(consumerNode.actionButton(), nullptr);
    EXPECT_EQ(nodeOf(processor).actionButton(), nullptr);
    ASSERT_NE(nodeOf(noise).actionButton(), nullptr);
    EXPECT_EQ(nodeOf(noise).actionButton()->boundingRect().size(), QSizeF(15, 15));
    EXPECT_EQ(nodeOf(noise).bodyProxy(), nullptr);
}

TEST_F(GraphNodeItemPartsTest, TheActionButtonShowsOnHoverWhileIdleAndOpensTheInspectorPopover)
{
    const auto noise = tkeditortest::addPatch<TKPatchNoise>(root());
    noise->setPosition(QPointF(300, 200));
    makeView();
    GraphNodeItem& node = nodeOf(noise);
    NodeActionButton* button = node.actionButton();
    ASSERT_NE(button, nullptr);
    const QRectF frame = node.sceneBoundingRect();

    // Hidden until the pointer is over the node, and not while a drag is in progress; a click on
    // the hidden button does nothing.
    EXPECT_FALSE(button->isShown());
    // This event alone takes the state machine out of idle, which is enough to stop the hover from
    // showing the button.
    controller->uiStateMachine(TKUIEvent::canvasDragChanged);
    pointerTo(frame.center());
    EXPECT_FALSE(button->isShown());
    clickOn(*button);
    EXPECT_FALSE(button->isPopoverOpen());
    // The pointer leaves the node before the drag ends, so that the next pointerTo() enters it
    // afresh in the idle state.
    pointerTo(QPointF(20, 20));
    controller->uiStateMachine(TKUIEvent::dragEnded);
    ASSERT_EQ(controller->uiState(), TKUIState::idle);

    pointerTo(frame.center());
    EXPECT_TRUE(button->isShown());
    // The same click that did nothing during the drag now opens the popover, so what the button
    // accepts follows whether it is shown.
    clickOn(*button);
    ASSERT_TRUE(button->isPopoverOpen());
    QWidget* popover = button->popover();
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    // The inspector is looked for among the popover's descendants, since the popover is a window
    // of its own and not an item on the canvas.
    EXPECT_NE(popover->findChild<TKPatchInspectorView*>(), nullptr);

    // The open popover keeps the button when the pointer leaves; closing it hides the button.
    pointerTo(QPointF(20, 20));
    EXPECT_TRUE(button->isShown());
    // The pointer is already off the node, so the open popover was the only thing keeping the
    // button shown. Closing it must hide the button without another mouse move.
    button->closePopover();
    settle();
    EXPECT_FALSE(button->isPopoverOpen());
    EXPECT_FALSE(button->isShown());

    // Escape closes it too.
    pointerTo(frame.center());
    clickOn(*button);
    ASSERT_TRUE(button->isPopoverOpen());
    // The key goes straight to the popover, so the test does not depend on which window has the
    // keyboard focus.
    QTest::keyClick(button->popover(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(button->isPopoverOpen());
}

TEST_F(GraphNodeItemPartsTest, ASplitterIsOneRowWithItsNameAndTheSplitterInspector)
{
    const auto splitter = tkeditortest::addPatch<TKPatchSplitter>(root());
    splitter->setPosition(QPointF(300, 200));
    // A splitter keeps the form it is made with.
    splitter->setExpanded(false);
    makeView();
    GraphNodeItem& node = nodeOf(splitter);
    EXPECT_TRUE(node.isExpanded());
    EXPECT_EQ(node.badge(), nullptr);
    EXPECT_EQ(node.disclosureButton(), nullptr);
    EXPECT_EQ(node.collapseIndicator(), nullptr);
    ASSERT_NE(node.nameLabel(), nullptr);
    EXPECT_EQ(node.nameLabel()->boundingRect().width(), 225 - 115);
    // 28 in all, the same height that GraphNodeItemTest expects of a node with a title row and no
    // ports.
    EXPECT_EQ(node.sceneBoundingRect().height(), 20 + 2 * 4);

    NodeActionButton* button = node.actionButton();
    ASSERT_NE(button, nullptr);
    pointerTo(node.sceneBoundingRect().center());
    clickOn(*button);
    ASSERT_TRUE(button->isPopoverOpen());
    EXPECT_NE(button->popover()->findChild<TKSplitterInspectorView*>(), nullptr);
    // Closed here so that no popup window is left open when the fixture is torn down.
    button->closePopover();
    settle();
}

TEST_F(GraphNodeItemPartsTest, TheDisclosureButtonAndTheIndicatorSwitchTheForm)
{
    const auto consumer = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestConsumer>(root());
    consumer->setPosition(QPointF(300, 200));
    const auto source = addProcessor(QPointF(600, 400));
    // Connects one of the consumer's two inputs, so that collapsing has both a row to keep and a
    // row to drop.
    root()->connect(source->outputPorts().front(), consumer->inputPorts().front());
    makeView();
    GraphNodeItem& node = nodeOf(consumer);
    ASSERT_TRUE(node.isExpanded());
    ASSERT_NE(node.disclosureButton(), nullptr);
    EXPECT_EQ(node.disclosureButton()->text(), QStringLiteral("\u25BC"));
    // The indicator exists in both forms and is only hidden while the node is expanded, so its
    // pointer can be used without a null check further down.
    EXPECT_FALSE(node.collapseIndicator()->isVisible());

    // Frames of both inputs, one connected.
    const auto& inputs = consumer->inputPorts();
    ASSERT_EQ(inputs.size(), 2u);
    // The frames are set by hand so that both inputs surely have one. Otherwise a missing frame
    // after the collapse would not prove that the collapse removed it.
    for (const auto& port : inputs)
        controller->portFrames().set(port, QRectF(0, 0, 10, 10));
    QSignalSpy changes(controller.get(), &EditorController::objectWillChange);
    const bool unsavedBefore = undoManager->hasUnsavedChanges();
    // Without a clean start, the later check for unsaved changes would pass whatever the click
    // did.
    ASSERT_FALSE(unsavedBefore);

    clickOn(*node.disclosureButton());
    EXPECT_FALSE(node.isExpanded());
    EXPECT_FALSE(consumer->isExpanded());
    // The click has to reach three places: the node item, the patch it stands for, and the
    // computed layout.
    EXPECT_TRUE(node.layout().collapsed);
    EXPECT_EQ(node.disclosureButton()->text(), QStringLiteral("\u25B6"));
    EXPECT_TRUE(node.collapseIndicator()->isVisible());
    // At least one notification is required; how many a collapse sends is left open.
    EXPECT_GE(changes.count(), 1);
    EXPECT_TRUE(undoManager->hasUnsavedChanges());
    // The unconnected input's frame goes; the connected one's stays.
    for (const auto& port : inputs) {
        SCOPED_TRACE(port->key().toStdString());
        // Compares two yes-or-no answers for each port: the connected input must still have a
        // frame and the unconnected one must not.
        EXPECT_EQ(controller->portFrames().value(port).has_value(), port->upstreamConnection() != nullptr);
    }
    // Collapsed: only the connected input keeps a row, 10 high; the new frame is recorded.
    ASSERT_EQ(node.layout().rows.size(), 1u);
    EXPECT_EQ(node.layout().rows.front().row.height(), 10);
    // Connections and other parts that look up node frames would otherwise work with the expanded
    // rectangle. The value is an optional, so a frame that is absent fails here too.
    EXPECT_EQ(controller->nodeFrames().value(consumer), std::optional<QRectF>(node.sceneBoundingRect()));

    // The indicator is a second way back to the expanded form, so opening is tested through it and
    // not through the disclosure button.
    clickOn(*node.collapseIndicator());
    EXPECT_TRUE(node.isExpanded());
    EXPECT_TRUE(consumer->isExpanded());
    EXPECT_FALSE(node.collapseIndicator()->isVisible());
    EXPECT_EQ(node.layout().rows.size(), 2u);

    // A click on the disclosure button of the expanded node collapses it again.
    clickOn(*node.disclosureButton());
    EXPECT_FALSE(consumer->isExpanded());
}

TEST_F(GraphNodeItemPartsTest, ANodeCollapsedOnTheCanvasIsReopenedCollapsed)
{
    // Two registered patches, so the file reads back as it was written: the first LFO drives the
    // second's period, and the second is collapsed through its disclosure button.
    const auto source = tkeditortest::addPatch<TKPatchLFO>(root());
    source->setPosition(QPointF(200, 200));
    const auto driven = tkeditortest::addPatch<TKPatchLFO>(root());
    driven->setPosition(QPointF(550, 260));
    // Finds the port by its key, so it works on the patch read back from the file as well, whose
    // ports are different objects. Gives a null pointer when no input has the key.
    const auto periodOf = [](const TKPatch& patch) {
        for (const auto& port : patch.inputPorts()) {
            if (port->key() == TKPatchLFO::PeriodInputPortKey)
                return port;
        }
        return TKPortPtr();
    };
    const TKPortPtr period = periodOf(*driven);
    ASSERT_NE(period, nullptr);
    // A null result means that no connection was made; the collapsed node would then have no row
    // to show and the later checks would mean nothing.
    ASSERT_NE(root()->connect(source->outputPorts().front(), period), nullptr);
    makeView();
    clickOn(*nodeOf(driven).disclosureButton());
    ASSERT_FALSE(driven->isExpanded());
    // Kept by value, because the item it comes from is gone once the view is rebuilt.
    const QRectF collapsedFrame = drawnFrame(driven);
    // Both patches are of the same class and the source is still expanded, so a smaller height
    // shows that the collapse took effect in the drawn node.
    ASSERT_LT(collapsedFrame.height(), GraphNodeItem::nodeSize(*source).height());

    // The rows a collapsed node shows: its connected input alone (the output is unconnected).
    const auto shownPorts = [](const GraphNodeItem& node) {
        std::vector<TKPort*> ports;
        for (PortView* row : PortView::rowsOf(node))
            ports.push_back(row->port().get());
        return ports;
    };
    ASSERT_EQ(shownPorts(nodeOf(driven)), std::vector<TKPort*>{period.get()});

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("collapsed.tkcomposition"));
    Document reread;
    // A fatal failure inside the helper only returns from the helper. The macro makes it end this
    // test too, before a half-read document is used.
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, path, reread));

    // A new canvas over the composition read back.
    view.reset();
    // The view goes first, then its controller is shut down, and only then is the composition
    // replaced, so nothing still watches the old graph when it is let go.
    controller->shutdown();
    composition = reread.composition();
    controller = EditorController::make(composition, undoManager.get(), viewer);
    makeView();
    std::shared_ptr<TKPatch> readDriven;
    for (const auto& patch : root()->subnodes()) {
        // The patches read back are new objects, so pointers cannot match; the id is what carries
        // over through the file.
        if (patch->id() == driven->id())
            readDriven = patch;
    }
    ASSERT_NE(readDriven, nullptr);
    EXPECT_FALSE(readDriven->isExpanded());
    GraphNodeItem& node = nodeOf(readDriven);
    EXPECT_FALSE(node.isExpanded());
    EXPECT_EQ(node.disclosureButton()->text(), QStringLiteral("\u25B6"));
    EXPECT_TRUE(node.collapseIndicator()->isVisible());
    // The whole rectangle must be equal, which covers the stored position as well as the collapsed
    // size and the upward shift that goes with it.
    EXPECT_EQ(drawnFrame(readDriven), collapsedFrame);
    EXPECT_EQ(shownPorts(node), std::vector<TKPort*>{periodOf(*readDriven).get()});
    // The patch that was left expanded still is.
    for (const auto& patch : root()->subnodes()) {
        if (patch != readDriven) {
            EXPECT_TRUE(nodeOf(patch).isExpanded());
        }
    }
}

TEST_F(GraphNodeItemPartsTest, TheNameLabelRenamesThePatch)
{
    const auto blur = tkeditortest::addPatch<TKPatchNodePartsTestBlur>(root());
    blur->setPosition(QPointF(300, 200));
    makeView();
    EditableLabel* label = nodeOf(blur).nameLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->originalTitle(), QStringLiteral("Gaussian Blur"));
    EXPECT_EQ(label->text(), QStringLiteral("Gaussian Blur"));
    EXPECT_EQ(label->referenceRun(), QString());

    // Uses a real double-click on the viewport, so opening the field also depends on the canvas
    // passing the event on to the label.
    const auto doubleClickLabel = [&] {
        const QPoint point = toViewport(label->mapToScene(label->boundingRect().center())).toPoint();
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, point);
        settle();
    };
    // Replaces the whole text and ends the edit with the given key. An empty text needs Backspace,
    // because typing no characters would leave the selected text in place. The field must be open;
    // the ASSERT in here ends only the lambda, not the test.
    const auto type = [&](const QString& text, Qt::Key key) {
        ASSERT_NE(label->field(), nullptr);
        label->field()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(label->field(), Qt::Key_Backspace);
        else
            QTest::keyClicks(label->field(), text);
        QTest::keyClick(label->field(), key);
        settle();
    };

    doubleClickLabel();
    ASSERT_TRUE(label->isEditing());
    EXPECT_EQ(label->field()->text(), QStringLiteral("Gaussian Blur"));
    type(QStringLiteral("Blur"), Qt::Key_Return);
    EXPECT_FALSE(label->isEditing());
    EXPECT_EQ(blur->displayName(), std::optional<QString>(QStringLiteral("Blur")));
    EXPECT_EQ(label->text(), QStringLiteral("Blur"));
    // Once the name differs from the type's name, the type's name follows in brackets, with its
    // leading space as part of the run.
    EXPECT_EQ(label->referenceRun(), QStringLiteral(" (Gaussian Blur)"));
    EXPECT_TRUE(undoManager->hasUnsavedChanges());
    // A rename marks the document as changed but leaves no step to undo.
    EXPECT_FALSE(undoManager->canUndo());
    // The name's new room is laid out.
    EXPECT_GE(nodeOf(blur).layout().name.width() + 0.5, std::min(label->preferredWidth(), 150.0 - 30));

    // Escape leaves the name, and the next edit starts from it.
    doubleClickLabel();
    type(QStringLiteral("Abandoned"), Qt::Key_Escape);
    EXPECT_FALSE(label->isEditing());
    EXPECT_EQ(blur->displayName(), std::optional<QString>(QStringLiteral("Blur")));
    doubleClickLabel();
    ASSERT_TRUE(label->isEditing());
    // The field must be filled from the patch's name again, not keep the text typed before Escape.
    EXPECT_EQ(label->field()->text(), QStringLiteral("Blur"));

    // An empty name is stored as it stands; the node then reads the type's name, shown once.
    type(QString(), Qt::Key_Return);
    // The optional holds an empty string, which is not the same as holding no name. The label
    // treats it like a missing name, but the patch keeps the difference.
    EXPECT_EQ(blur->displayName(), std::optional<QString>(QString()));
    EXPECT_EQ(label->text(), QStringLiteral("Gaussian Blur"));
    EXPECT_EQ(label->referenceRun(), QString());
}

TEST_F(GraphNodeItemPartsTest, ANameHoldingMarkupIsShownAsItsCharacters)
{
    // Holds a tag pair, an entity and an image, each of which would vanish or change if the name
    // were read as rich text.
    const QString markup = QStringLiteral("<b>Bold</b> &amp; <img src=\"x.png\">");
    const auto blur = tkeditortest::addPatch<TKPatchNodePartsTestBlur>(root());
    blur->setDisplayName(markup);
    blur->setPosition(QPointF(300, 200));
    makeView();
    EditableLabel* label = nodeOf(blur).nameLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), markup);
    // Measured as the characters, tags and all.
    EXPECT_DOUBLE_EQ(label->preferredWidth(),
                     QFontMetricsF(label->nameFont()).horizontalAdvance(markup)
                         + QFontMetricsF(label->referenceFont()).horizontalAdvance(QStringLiteral(" (Gaussian Blur)")));
    // The tooltip reads back as the same characters.
    QTextDocument toolTip;
    // Qt reads a tooltip that looks like markup as rich text, so the tooltip has to hold escaped
    // text, such as &lt;b&gt; for <b>. Parsing it as HTML and taking the plain text gives what a
    // user would see.
    toolTip.setHtml(label->toolTip());
    EXPECT_EQ(toolTip.toPlainText(), markup + QStringLiteral(" (Gaussian Blur)"));
}

TEST_F(GraphNodeItemPartsTest, ToolTipsAreShownAsPlainText)
{
    // QTextDocument needs a Qt GUI application, and this test makes no view that would call for
    // one.
    tkcanvastest::ensureApplication();
    struct Case {
        std::string name;
        QString text;
    };
    const std::vector<Case> cases = {
        {"plain", QStringLiteral("Gaussian Blur")},
        {"markup", QStringLiteral("<i>Blur</i>")},
        {"an entity", QStringLiteral("a &lt; b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument document;
        // The entity case needs the ampersand escaped as well: "a &lt; b" has to become "a
        // &amp;lt; b", or it would be shown as "a < b".
        document.setHtml(CanvasToolTip::plainText(c.text));
        EXPECT_EQ(document.toPlainText(), c.text);
    }
    // Empty text has to stay empty and not be wrapped in tags, because an empty string is how Qt
    // is told to show no tooltip.
    EXPECT_EQ(CanvasToolTip::plainText(QString()), QString());
}

TEST_F(GraphNodeItemPartsTest, DragsMoveTheNodeBeforeAnythingIsCommitted)
{
    const auto moved = addProcessor(QPointF(200, 100));
    const auto still = addProcessor(QPointF(500, 100));
    const auto note = tkeditortest::addPatch<TKPatchNote>(root());
    note->setPosition(QPointF(300, 350));
    note->setWidth(200);
    note->setHeight(100);
    makeView();
    const QRectF movedFrame = drawnFrame(moved);
    const QRectF stillFrame = drawnFrame(still);
    const QRectF noteFrame = drawnFrame(note);
    EXPECT_EQ(controller->nodeFrames().value(moved), std::optional<QRectF>(movedFrame));

    controller->undoable_selectPatchExclusively(moved);
    // The event returns the new state. The offset set next moves the selected patch, so the
    // selection has to be made before the drag starts.
    ASSERT_EQ(controller->uiStateMachine(TKUIEvent::patchDragStarted), TKUIState::draggingPatch);
    controller->setDraggingSelectionOffset(QSizeF(30, -20));
    // While patches are dragged the gesture places the nodes; the canvas waits for the drop.
    nodeOf(moved).refresh();
    nodeOf(still).refresh();
    EXPECT_EQ(drawnFrame(moved), movedFrame.translated(30, -20));
    EXPECT_EQ(drawnFrame(still), stillFrame);
    // The recorded frame is where the node is laid out.
    EXPECT_EQ(controller->nodeFrames().value(moved), std::optional<QRectF>(movedFrame));
    // The offset is taken back before the drag ends, so nothing is committed and the node must
    // return to its first frame.
    controller->setDraggingSelectionOffset(QSizeF(0, 0));
    controller->uiStateMachine(TKUIEvent::dragEnded);
    redraw();
    EXPECT_EQ(drawnFrame(moved), movedFrame);

    // It takes both events to reach adjustingNote: the first announces the resize and the drag
    // change that follows enters the state.
    controller->uiStateMachine(TKUIEvent::noteResizeStarted);
    controller->uiStateMachine(TKUIEvent::canvasDragChanged);
    ASSERT_EQ(controller->uiState(), TKUIState::adjustingNote);
    // The offset names no patch itself, so the controller has to be told which note it applies to.
    controller->setCurrentPatchResizing(note);
    controller->setNotePatchResizingOffset(QSizeF(40, 60));
    redraw();
    // The note shows the pending size with its top-left corner where it was.
    EXPECT_EQ(drawnFrame(note), QRectF(noteFrame.topLeft(), noteFrame.size() + QSizeF(40, 60)));
    EXPECT_EQ(drawnFrame(moved), movedFrame);
}

} // namespace
