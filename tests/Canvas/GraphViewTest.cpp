// The graph canvas widget: the scene in graph coordinates under zoom and scroll, the reported
// scroll offset, the layers and items of the sub-patches and connections, the grid from the
// preferences, the context menu and the click on the empty canvas.

#include "TKCanvasTestSupport.h"

#include "Editor/TKEditorTestSupport.h"
#include "TKGeometryPrinters.h"

#include "App/TKPreferences.h"
#include "Canvas/ConnectionView.h"
#include "Canvas/GraphView.h"
#include "Canvas/PortView.h"
#include "Editor/Views/PaintedPortValueRow.h"
#include "Editor/EditorColors.h"

#include "Patches/Editor/TKPatchNote.h"
#include "TKPort.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsItem>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace {

// Runs a GraphView over the controller's root patch, with preferences of its own. Tests usually
// build the graph first, call makeView(), change something and call settle() before looking at
// items, scroll bars or pixels.
class GraphViewTest : public tkeditortest::EditorControllerFixture {
protected:
    void SetUp() override
    {
        // Comes first because Qt widgets need an existing application object.
        tkcanvastest::ensureApplication();
        tkeditortest::EditorControllerFixture::SetUp();
        // The settings live in an ini file inside the temporary directory, so the tests neither
        // read nor change the user's preferences.
        preferences = std::make_unique<TKPreferences>(
            std::make_unique<QSettings>(settingsDir.filePath("prefs.ini"), QSettings::IniFormat));
    }

    void TearDown() override
    {
        // The view is built on the controller of the base fixture, so it goes before that fixture
        // is torn down.
        view.reset();
        tkeditortest::EditorControllerFixture::TearDown();
    }

    // A canvas of 400 x 300 over the root, settled.
    GraphView& makeView()
    {
        view = std::make_unique<GraphView>(controller, *preferences);
        // Without a frame the viewport starts at the widget's own corner, and no frame width takes
        // space from the 400 x 300.
        view->setFrameShape(QFrame::NoFrame);
        view->resize(400, 300);
        view->show();
        settle();
        return *view;
    }

    // Handling one event can post another, such as a layout or an update, so a single round may
    // leave work behind. Four rounds let such short chains run out.
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // The position is the centre of the node's item, not its corner, as
    // ChangesOfTheGraphItselfReachTheItems checks.
    std::shared_ptr<TKPatch> addAt(const QPointF& position)
    {
        auto patch = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(root());
        patch->setPosition(position);
        return patch;
    }

    // Searches the menu's current actions by exact title and returns null when none matches, so a
    // changed title shows up as a null pointer in the tests.
    QAction* menuAction(const QString& title) const
    {
        for (QAction* action : view->contextMenuActions()) {
            if (action->text() == title)
                return action;
        }
        return nullptr;
    }

    // Members are destroyed in reverse order, so the directory outlives the preferences, whose
    // settings file lies in it.
    QTemporaryDir settingsDir;
    std::unique_ptr<TKPreferences> preferences;
    std::unique_ptr<GraphView> view;
};

TEST_F(GraphViewTest, SceneIsTheGraphBoundsScaledByTheZoom)
{
    const auto patch = addAt(QPointF(600, 500));
    GraphView& canvas = makeView();
    const QRectF bounds = canvas.graphDimensions();
    // The scene itself stays in graph units. The zoom is applied by the view, which is why the
    // scroll ranges below grow with it while the bounds are still used unscaled.
    ASSERT_EQ(canvas.scene()->sceneRect(), bounds);
    // The bounds hold the node frame grown by 100 and the origin.
    const QRectF frame = *controller->nodeFrames().value(patch);
    EXPECT_TRUE(bounds.contains(frame.adjusted(-100, -100, 100, 100)));
    EXPECT_TRUE(bounds.contains(QPointF(0, 0)));
    // At rest and zoom 1 the bounds' origin is the viewport's top-left corner.
    EXPECT_EQ(canvas.mapFromScene(bounds.topLeft()), QPoint(0, 0));

    controller->setZoomFactor(2);
    settle();
    const QScrollBar* h = canvas.horizontalScrollBar();
    const QScrollBar* v = canvas.verticalScrollBar();
    const QSize visible = canvas.viewport()->size();
    // The scroll range is what the scaled bounds have beyond the visible part: a width of 1000 at
    // zoom 2 in a 400 pixel viewport leaves 2000 - 400 = 1600. The viewport's size is used, not
    // the widget's, because scroll bars may take some of it.
    EXPECT_NEAR(h->maximum() - h->minimum(), 2 * bounds.width() - visible.width(), 1);
    EXPECT_NEAR(v->maximum() - v->minimum(), 2 * bounds.height() - visible.height(), 1);
    // A canvas point converts through zoom and scroll.
    const QSizeF offset = canvas.contentOffset();
    const QPointF graph = canvas.convertScreenToGraph(QPointF(200, 100));
    // Pixels plus scroll offset give the distance from the bounds' corner in scaled units. With an
    // offset of 100 and bounds starting at 0, x = 200 becomes (200 + 100) / 2 = 150.
    EXPECT_NEAR(graph.x(), (200 + offset.width()) / 2 + bounds.x(), 1e-9);
    EXPECT_NEAR(graph.y(), (100 + offset.height()) / 2 + bounds.y(), 1e-9);
}

TEST_F(GraphViewTest, ReportsTheScrollOffset)
{
    // A patch this far out makes the bounds larger than the viewport; without it the bars might
    // have no range to move in.
    addAt(QPointF(1500, 1500));
    GraphView& canvas = makeView();
    // Both bars go to their minimum before the spy is attached, so the offsets count from zero and
    // these moves are not among the reports.
    canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->minimum());
    canvas.verticalScrollBar()->setValue(canvas.verticalScrollBar()->minimum());
    QSignalSpy reports(&canvas, &GraphView::contentOffsetChanged);
    canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->minimum() + 20);
    canvas.verticalScrollBar()->setValue(canvas.verticalScrollBar()->minimum() + 50);
    ASSERT_FALSE(reports.isEmpty());
    // The bars move one after the other, so an earlier report may hold only the horizontal part.
    // The last one must hold both.
    EXPECT_EQ(reports.last().at(0).toSizeF(), QSizeF(20, 50));
    EXPECT_EQ(canvas.contentOffset(), QSizeF(20, 50));
    // A resize that keeps the top-left corner reports nothing new.
    reports.clear();
    canvas.resize(500, 350);
    settle();
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(canvas.contentOffset(), QSizeF(20, 50));
}

TEST_F(GraphViewTest, ZoomKeepsTheVisibleCentre)
{
    addAt(QPointF(1500, 1500));
    GraphView& canvas = makeView();
    canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->minimum() + 300);
    canvas.verticalScrollBar()->setValue(canvas.verticalScrollBar()->minimum() + 200);
    const QPointF centre(canvas.viewport()->width() * 0.5, canvas.viewport()->height() * 0.5);
    const QPointF before = canvas.convertScreenToGraph(centre);
    // Both zooms are compared with the centre from before the first, so an error made at 2.0 is
    // still there to be seen at 0.5.
    for (const double zoom : {2.0, 0.5}) {
        controller->setZoomFactor(zoom);
        settle();
        const QPointF after = canvas.convertScreenToGraph(centre);
        // Scroll positions are whole pixels.
        EXPECT_NEAR(after.x(), before.x(), 1 / zoom);
        EXPECT_NEAR(after.y(), before.y(), 1 / zoom);
    }
}

TEST_F(GraphViewTest, NotesLieBehindNodesAndItemsAreKeptAcrossEdits)
{
    const auto node = addAt(QPointF(200, 200));
    const auto note = tkeditortest::addPatch<TKPatchNote>(root());
    note->setPosition(QPointF(210, 210));
    GraphView& canvas = makeView();
    QGraphicsItem* nodeItem = canvas.itemForPatch(node.get());
    QGraphicsItem* noteItem = canvas.itemForPatch(note.get());
    ASSERT_TRUE(nodeItem && noteItem);
    EXPECT_LT(noteItem->zValue(), nodeItem->zValue());
    // The node is what shows where the two overlap.
    QGraphicsItem* shown = canvas.scene()->itemAt(QPointF(210, 210), QTransform());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->topLevelItem(), nodeItem);

    const auto added = addAt(QPointF(600, 100));
    controller->updateObserver();
    Q_EMIT controller->objectWillChange();
    settle();
    EXPECT_NE(canvas.itemForPatch(added.get()), nullptr);
    // The same pointers as before the edit: the canvas has to add the new item without rebuilding
    // the others, as anything that holds on to an item would otherwise be left with a dangling
    // pointer.
    EXPECT_EQ(canvas.itemForPatch(node.get()), nodeItem);
    EXPECT_EQ(canvas.itemForPatch(note.get()), noteItem);
    // One item per patch (the rows and the note's text, button and grip are their children).
    const QList<QGraphicsItem*> items = canvas.scene()->items();
    // The three are the node, the note and the added node. A connection's item would count too if
    // it had no parent, but this graph has no connections.
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const QGraphicsItem* item) { return !item->parentItem(); }), 3);
}

TEST_F(GraphViewTest, ChangesOfTheGraphItselfReachTheItems)
{
    const auto patch = addAt(QPointF(200, 200));
    GraphView& canvas = makeView();
    QGraphicsItem* item = canvas.itemForPatch(patch.get());
    ASSERT_NE(item, nullptr);
    // Moved and added without the controller: the item and its reported frame follow.
    patch->setPosition(QPointF(700, 400));
    const auto added = addAt(QPointF(50, 50));
    settle();
    EXPECT_EQ(canvas.itemForPatch(patch.get()), item);
    EXPECT_EQ(item->sceneBoundingRect().center(), QPointF(700, 400));
    EXPECT_EQ(controller->nodeFrames().value(patch), item->sceneBoundingRect());
    EXPECT_NE(canvas.itemForPatch(added.get()), nullptr);
    // The bounds have to be recomputed along with the move, or the node could end up outside the
    // area that can be scrolled to.
    EXPECT_TRUE(canvas.graphDimensions().contains(item->sceneBoundingRect()));

    ASSERT_TRUE(root()->deleteSubnode(added));
    settle();
    EXPECT_EQ(canvas.itemForPatch(added.get()), nullptr);
}

TEST_F(GraphViewTest, AddMacroLandsUnderTheVisibleCentreAndUndoesInOneStep)
{
    addAt(QPointF(1500, 1500));
    GraphView& canvas = makeView();
    controller->setZoomFactor(2);
    settle();
    canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->minimum() + 300);
    canvas.verticalScrollBar()->setValue(canvas.verticalScrollBar()->minimum() + 200);
    // Taken after zooming and scrolling, as both change which graph point lies under the middle of
    // the viewport.
    const QPointF centre = canvas.convertScreenToGraph(
        QPointF(canvas.viewport()->width() * 0.5, canvas.viewport()->height() * 0.5));
    const size_t before = root()->subnodes().size();

    QAction* addMacro = menuAction(QStringLiteral("Add Macro"));
    ASSERT_NE(addMacro, nullptr);
    addMacro->trigger();
    tkeditortest::endTurn();
    settle();
    ASSERT_EQ(root()->subnodes().size(), before + 1);
    // A new patch is appended, so the last subnode is the macro just made.
    EXPECT_EQ(root()->subnodes().back()->position(), centre);

    // A single undo() has to take back both the adding and the placing, so the count returns to
    // its old value at once.
    ASSERT_TRUE(undoManager->undo());
    EXPECT_EQ(root()->subnodes().size(), before);
}

TEST_F(GraphViewTest, ClickOnTheEmptyCanvasClearsTheSelection)
{
    const auto patch = addAt(QPointF(300, 300));
    GraphView& canvas = makeView();
    controller->undoable_addPatchToSelectionByID(patch->id());
    tkeditortest::endTurn();
    ASSERT_TRUE(controller->isSelected(patch));
    // The point (3, 3) is close to the viewport's corner and far from the node centred at (300,
    // 300). Nothing settles afterwards, so the selection must be cleared while the click is being
    // handled.
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(controller->selectedPatches().empty());
}

TEST_F(GraphViewTest, PositionsThatAreNotFiniteDrawAtTheOriginOutsideTheBounds)
{
    // Only x is not a number; y is finite but huge. One unusable coordinate is enough for the item
    // to be drawn at the origin on both axes.
    const auto lost = addAt(QPointF(std::numeric_limits<double>::quiet_NaN(), 5e9));
    GraphView& canvas = makeView();
    QGraphicsItem* item = canvas.itemForPatch(lost.get());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->sceneBoundingRect().contains(QPointF(0, 0)));
    // The same bounds as for an empty graph. Had the node's frame counted, its margin of 100
    // around the origin would have pushed the left and top edges below zero.
    EXPECT_EQ(canvas.graphDimensions(), QRectF(0, 0, 1000, 1000));
}

TEST_F(GraphViewTest, EnteringAMacroShowsItsPatchesAndLeavingRestoresTheScroll)
{
    addAt(QPointF(1500, 1500));
    const auto macro = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    macro->setPosition(QPointF(100, 100));
    const auto inner = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(macro);
    // Far from the macro's own position and from the scroll offset set below, so the inner patch
    // comes into view only if entering scrolls to it.
    inner->setPosition(QPointF(3000, 2500));
    GraphView& canvas = makeView();
    canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->minimum() + 100);
    canvas.verticalScrollBar()->setValue(canvas.verticalScrollBar()->minimum() + 80);
    const QPointF centre(canvas.viewport()->width() * 0.5, canvas.viewport()->height() * 0.5);

    controller->enterPatch(macro);
    settle();
    ASSERT_NE(canvas.itemForPatch(inner.get()), nullptr);
    // The inner patch is in view, as near the centre as the scroll range allows.
    const QRectF visible = canvas.mapToScene(canvas.viewport()->rect()).boundingRect();
    EXPECT_TRUE(visible.contains(canvas.itemForPatch(inner.get())->sceneBoundingRect()));
    // Only x has to match the centre; for y the check above is enough, that the whole node is
    // visible.
    EXPECT_NEAR(canvas.convertScreenToGraph(centre).x(), 3000, 1);

    controller->popPatch();
    settle();
    EXPECT_EQ(canvas.itemForPatch(inner.get()), nullptr);
    // The offset set before entering, though the canvas showed another graph with other bounds and
    // another scroll position in between.
    EXPECT_EQ(canvas.contentOffset(), QSizeF(100, 80));
}

TEST_F(GraphViewTest, GridFollowsThePreferencesAtOnce)
{
    GraphView& canvas = makeView();
    const QColor lineColor = EditorColors::color(EditorColors::Name::EditorCanvasGridLines);
    const QColor background = EditorColors::color(EditorColors::Name::EditorCanvasBackground);
    // Bounds (0, 0, 1000, 1000) at rest: graph x equals viewport x.
    const auto pixel = [&](int x, int y) {
        return canvas.viewport()->grab().toImage().pixelColor(x, y);
    };
    using Size = TKPreferences::GridSize;
    struct Case {
        bool shown;
        Size size;
        QColor atX100;
        QColor atX200;
    };
    // The expected colours tell the sizes apart: small has lines at 100 and 200, medium only at
    // 200, large at neither. The hidden cases at both ends check that the grid goes away again,
    // not just that it appears.
    for (const Case& c : {Case{false, Size::small, background, background},
                          Case{true, Size::small, lineColor, lineColor},
                          Case{true, Size::medium, background, lineColor},
                          Case{true, Size::large, background, background},
                          Case{false, Size::medium, background, background}}) {
        SCOPED_TRACE(testing::Message() << "shown " << c.shown << " size " << static_cast<int>(c.size));
        preferences->setShowGrid(c.shown);
        preferences->setGridSize(c.size);
        EXPECT_EQ(canvas.gridShown(), c.shown);
        // A vertical line covers the pixel column to its right; sample off the horizontal lines.
        EXPECT_EQ(pixel(100, 50), c.atX100);
        EXPECT_EQ(pixel(200, 50), c.atX200);
        // No size has a line at x = 150, so a grid that is too dense or shifted fails here.
        EXPECT_EQ(pixel(150, 50), background);
    }
}

TEST_F(GraphViewTest, ColoursFollowALightOrDarkPalette)
{
    const auto patch = addAt(QPointF(300, 200));
    GraphView& canvas = makeView();
    const QRectF frame = canvas.itemForPatch(patch.get())->sceneBoundingRect();
    // Inside the node below its title; a corner of the canvas outside it.
    const QPoint inNode = canvas.mapFromScene(frame.bottomLeft() + QPointF(20, -8));
    const QPoint outside(5, canvas.viewport()->height() - 5);
    const QPalette original = QApplication::palette();
    using Appearance = EditorColors::Appearance;
    for (const Appearance appearance : {Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        // Each round starts from the original palette and changes only the window colour: 30 is
        // dark, 240 is light. The canvas must choose its colours from that alone.
        QPalette palette = original;
        palette.setColor(QPalette::Window, appearance == Appearance::dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
        QApplication::setPalette(palette);
        settle();
        const QImage image = canvas.viewport()->grab().toImage();
        EXPECT_EQ(image.pixelColor(outside),
                  EditorColors::color(EditorColors::Name::EditorCanvasBackground, appearance));
        EXPECT_EQ(image.pixelColor(inNode),
                  EditorColors::color(EditorColors::executionModeColorName(patch->executionMode()), appearance));
    }
    // The palette belongs to the whole application, so leaving it changed would affect later
    // tests. The loop uses only EXPECT, which does not return early, so this line is reached even
    // after a failure.
    QApplication::setPalette(original);
}

TEST_F(GraphViewTest, ConnectionsAreDrawnBetweenTheirDotsBehindTheNodes)
{
    const auto source = addAt(QPointF(100, 100));
    const auto destination = addAt(QPointF(500, 300));
    ASSERT_FALSE(source->outputPorts().empty());
    ASSERT_FALSE(destination->inputPorts().empty());
    const auto connection =
        root()->connect(source->outputPorts().front(), destination->inputPorts().front());
    ASSERT_NE(connection, nullptr);
    GraphView& canvas = makeView();
    ConnectionView* item = canvas.itemForConnection(connection.get());
    ASSERT_NE(item, nullptr);
    EXPECT_LT(item->zValue(), canvas.itemForPatch(source.get())->zValue());

    // The nodes' dots report their frames as they are placed: the line runs between their centres.
    const TKPortPtr sourcePort = source->outputPorts().front();
    const TKPortPtr destinationPort = destination->inputPorts().front();
    const std::optional<QRectF> sourceDot = controller->portFrames().value(sourcePort);
    const std::optional<QRectF> destinationDot = controller->portFrames().value(destinationPort);
    ASSERT_TRUE(sourceDot && destinationDot);
    EXPECT_FALSE(item->showsMissingFrame());
    // The single leg is the whole line, so its start and end points are those of the connection.
    ASSERT_EQ(item->legs().size(), 1u);
    EXPECT_EQ(item->legs()[0]->line().startPoint, sourceDot->center());
    EXPECT_EQ(item->legs()[0]->line().endPoint, destinationDot->center());

    // Reported frames take over; without one the connection is a box.
    controller->portFrames().set(sourcePort, QRectF(160, 90, 10, 10));
    controller->portFrames().set(destinationPort, QRectF(400, 290, 10, 10));
    Q_EMIT controller->objectWillChange();
    settle();
    ASSERT_EQ(canvas.itemForConnection(connection.get()), item);
    ASSERT_EQ(item->legs().size(), 1u);
    EXPECT_EQ(item->legs()[0]->line().startPoint, QPointF(165, 95));
    EXPECT_EQ(item->legs()[0]->line().endPoint, QPointF(405, 295));
    // Only one of the two ends loses its frame, and that alone must turn the line into the box.
    controller->portFrames().remove(destinationPort);
    Q_EMIT controller->objectWillChange();
    settle();
    EXPECT_TRUE(item->showsMissingFrame());
    ASSERT_TRUE(root()->deleteConnection(connection));
    Q_EMIT controller->objectWillChange();
    settle();
    EXPECT_EQ(canvas.itemForConnection(connection.get()), nullptr);
}

TEST_F(GraphViewTest, ContextMenuListsTheCanvasCommandsInOrder)
{
    GraphView& canvas = makeView();
    // Asks for the actions anew on every call and leaves out the hidden ones, so the list follows
    // setPasteAction(). A separator is written as a dash.
    const auto titles = [&] {
        QStringList list;
        for (QAction* action : canvas.contextMenuActions()) {
            if (action->isVisible())
                list << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        return list;
    };
    // Compared letter for letter with the menu's own titles, so a title changed there has to be
    // changed here too.
    const QStringList withoutPaste = {"Add Macro", "Add Note", "-", "Expand Patch-Graph",
                                      "Condense Patch-Graph", "-", "Align Verticaly"};
    EXPECT_EQ(titles(), withoutPaste);

    int pasted = 0;
    // Setting a callback brings in Paste together with the separator before it; an empty function
    // takes both away again, so no separator is left at the end.
    canvas.setPasteAction([&] { ++pasted; });
    EXPECT_EQ(titles(), withoutPaste + QStringList({"-", "Paste"}));
    menuAction(QStringLiteral("Paste"))->trigger();
    EXPECT_EQ(pasted, 1);
    canvas.setPasteAction({});
    EXPECT_EQ(titles(), withoutPaste);
}

TEST_F(GraphViewTest, AddNoteAddsANoteAtTheVisibleCentre)
{
    GraphView& canvas = makeView();
    const QPointF centre = canvas.convertScreenToGraph(
        QPointF(canvas.viewport()->width() * 0.5, canvas.viewport()->height() * 0.5));
    menuAction(QStringLiteral("Add Note"))->trigger();
    tkeditortest::endTurn();
    settle();
    ASSERT_FALSE(root()->subnodes().empty());
    // The cast shows that the command added a note and not some other kind of patch.
    const auto note = std::dynamic_pointer_cast<TKPatchNote>(root()->subnodes().back());
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->position(), centre);
    EXPECT_NE(canvas.itemForPatch(note.get()), nullptr);
}

} // namespace

// Records the areas the canvas repaints.
class RepaintRecorder : public QObject {
public:
    // Qt removes an event filter when its object is destroyed, so a recorder that lives for one
    // case stops recording at the end of it.
    explicit RepaintRecorder(QWidget* viewport) { viewport->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The region is in viewport coordinates, the same as the rectangles it is compared with.
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false passes the event on; with true the viewport would never be painted.
        return false;
    }
};

TEST_F(GraphViewTest, ChangesRepaintOnlyWhatTheyConcern)
{
    const auto first = addAt(QPointF(150, 150));
    const auto second = addAt(QPointF(450, 150));
    const auto third = addAt(QPointF(750, 450));
    const auto note = tkeditortest::addPatch<TKPatchNote>(root());
    note->setPosition(QPointF(200, 450));
    const auto connection = root()->connect(first->outputPorts().front(), second->inputPorts().front());
    ASSERT_NE(connection, nullptr);
    GraphView& canvas = makeView();
    // Large enough to show all four patches, because a change to an item outside the viewport
    // causes no paint event and would prove nothing.
    canvas.resize(1000, 700);
    settle();
    const auto frameOf = [&](const std::shared_ptr<TKPatch>& patch) {
        return canvas.mapFromScene(canvas.itemForPatch(patch.get())->sceneBoundingRect()).boundingRect();
    };
    const auto rowOf = [&](const std::shared_ptr<TKPatch>& patch) {
        const QList<PortView*> rows = PortView::rowsOf(*canvas.itemForPatch(patch.get()));
        // Takes the first row that has a value field, which is expected to belong to the first
        // input, the port changed below.
        const auto input = std::find_if(rows.begin(), rows.end(), [](PortView* row) { return row->valueRow() != nullptr; });
        return canvas.mapFromScene((*input)->valueRow()->sceneBoundingRect()).boundingRect();
    };
    const TKPortPtr value = first->inputPorts().front();

    struct Case {
        const char* change;
        std::function<void()> make;
        // What may be repainted, and what must be (none: nothing is).
        std::function<QRegion()> allowed;
    };
    // The cases run in order and build on each other: the second needs first to be selected
    // already, and the third needs second to be.
    const Case cases[] = {
        {"a node selected", [&] { controller->undoable_selectPatchExclusively(first); }, [&] { return QRegion(frameOf(first)); }},
        {"the selection moved to another node", [&] { controller->undoable_selectPatchExclusively(second); },
         [&] { return QRegion(frameOf(first)) + frameOf(second); }},
        {"the selection cleared", [&] { controller->undoable_clearSelection(); }, [&] { return QRegion(frameOf(second)); }},
        {"the note's text", [&] { note->setTitleString(QStringLiteral("Changed")); }, [&] { return QRegion(frameOf(note)); }},
        {"an input's value",
         [&] {
             value->setValue(TKValue(42.0));
             value->setUiTrigger(value->uiTrigger() + 1);
         },
         [&] { return QRegion(rowOf(first)); }},
        {"a change that shows nothing new", [&] { Q_EMIT controller->objectWillChange(); }, [] { return QRegion(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // Created before the change and after the earlier case has settled, so it starts empty and
        // sees the paints of this case alone.
        RepaintRecorder recorder(canvas.viewport());
        c.make();
        settle();
        // Evaluated after the change has settled, so the limits come from where the items are now.
        const QRegion allowed = c.allowed();
        // Antialiased edges reach a pixel or two past an item.
        QRegion grown;
        for (const QRect& rect : allowed)
            grown += rect.adjusted(-3, -3, 3, 3);
        // Any pixel left after taking away the allowed area is a failure. In the last case nothing
        // is allowed, so even one repaint fails.
        EXPECT_TRUE((recorder.painted - grown).isEmpty()) << "repainted " << recorder.painted.boundingRect().x() << ","
                                                          << recorder.painted.boundingRect().y() << " "
                                                          << recorder.painted.boundingRect().width() << "x"
                                                          << recorder.painted.boundingRect().height();
        // The opposite check: a change that paints nothing at all would pass the test above.
        if (!allowed.isEmpty()) {
            EXPECT_FALSE(recorder.painted.isEmpty());
        }
    }
}
