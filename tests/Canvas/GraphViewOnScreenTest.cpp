// The canvas in a real window (runs under Xvfb; skips without a display): the pixels at the
// points the view maps graph items to show each node's execution-mode colour, each connection's
// state colour and the note, at zoom 1 and zoomed out; a port's inspector opens beside its dot
// and closes on a click outside it; a node deleted while the pointer drags it ends its drag.

#include "TKCanvasTestSupport.h"
#include "TKFakeInput.h"
#include "TKScreenPixels.h"

#include "Canvas/ConnectionLineState.h"
#include "Canvas/ConnectionLineView.h"
#include "Canvas/GraphNodeItem.h"
#include "Canvas/NotePatchView.h"
#include "Canvas/PatchNodeGeometry.h"
#include "Canvas/PortCircleView.h"
#include "Canvas/PortView.h"
#include "Editor/EditorColors.h"
#include "Editor/Views/PortValuePopover.h"

#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKPatch.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using tkeditortest::TKPatchEditorTestConsumer;
using tktest::showsColourNear;
using C = TKCompositionConstants;

// A provider with outputs of three types, to draw lines of each state from.
class TKPatchOnScreenSource : public TKPatch {
    TK_PATCH_CLASS(TKPatchOnScreenSource)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.canvas.onscreen.source"); }
    static QString localizedName() { return QStringLiteral("On Screen Source"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    // Setting a mode changes nothing: executionMode() returns defaultExecutionMode(), so this
    // patch stays a provider whatever it is given.
    void setExecutionMode(TKPlugInExecutionMode) override {}
    // The order counts. The colour test picks outputs by index, 0 for Number, 1 for Text and 2 for
    // Picture, and expects one particular line state from each.
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override
    {
        return QStringList{QStringLiteral("Number"), QStringLiteral("Text"), QStringLiteral("Picture")};
    }
    // A key other than Number or Text gets the image type, so an output added above would become
    // an image unless it is given a case here.
    TKDictionaryPtr outputPortAttributes(const QString& key) const override
    {
        const QString type = key == QStringLiteral("Number") ? C::TKPortTypeNumber
                             : key == QStringLiteral("Text") ? C::TKPortTypeString
                                                             : C::TKPortTypeImage;
        return TKDictionary::make({{C::TKPortAttributeTypeKey, type}});
    }
};

// Compares graph positions with real window pixels. fillPoint() and lineMiddle() give a point in
// graph coordinates, shotPoint() turns it into a pixel of the image from screenShot(), and
// showOnScreen() has to run before any of them, since they all read the view it makes.
class GraphViewOnScreenTest : public tkcanvastest::CanvasFixture {
protected:
    // The platform is checked before the base SetUp(), so without an X display no canvas is set
    // up. A skip here also keeps GoogleTest from running the test body.
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a display (runs under Xvfb)";
        CanvasFixture::SetUp();
    }

    // Waits for the window to be exposed, not just visible: until the window system exposes it, a
    // grab may not contain the canvas at all.
    void showOnScreen()
    {
        makeView();
        ASSERT_TRUE(tkeditortest::processUntil([&] {
            return view->isVisible() && view->windowHandle() && view->windowHandle()->isExposed();
        }));
        settle();
    }

    // What the window shows now.
    QImage screenShot()
    {
        // Pending changes are handled first, then repaint() draws the viewport at once instead of
        // queueing an update, and the last event round runs before the grab. Without these steps
        // the image could show the state before the latest change.
        settle();
        view->viewport()->repaint();
        QCoreApplication::processEvents();
        // RGB32 has no alpha channel, so the pixels compare as plain opaque colours.
        return view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Where a graph point lands in the window's shot.
    QPoint shotPoint(const QImage& shot, const QPointF& graphPoint) const
    {
        // mapFromScene() answers in viewport coordinates, while the grab covers the whole view.
        // mapTo() adds the viewport's offset inside the view, and the current zoom and scroll are
        // already part of the mapping.
        const QPoint inWindow = view->viewport()->mapTo(view.get(), view->mapFromScene(graphPoint));
        // The shot is in device pixels: at a ratio of 2 the window point (50, 30) is pixel (100,
        // 60).
        const qreal ratio = shot.devicePixelRatio();
        return QPoint(qRound(inWindow.x() * ratio), qRound(inWindow.y() * ratio));
    }

    // A point on the node's own background: the middle of its bottom padding.
    QPointF fillPoint(const std::shared_ptr<TKPatch>& patch) const
    {
        const QGraphicsItem* item = view->itemForPatch(patch.get());
        // An ASSERT cannot be used in a function that returns a value, so a missing item is
        // recorded as a failure and the null check then returns a default point.
        EXPECT_NE(item, nullptr);
        if (!item)
            return {};
        const QRectF bounds = item->boundingRect();
        return item->mapToScene(QPointF(bounds.center().x(), bounds.bottom() - PatchNodeGeometry::padding / 2));
    }

    // The middle of the connection's line.
    QPointF lineMiddle(const TKConnectionPtr& connection) const
    {
        const ConnectionView* item = view->itemForConnection(connection.get());
        EXPECT_NE(item, nullptr);
        if (!item || item->legs().empty())
            return {};
        const ConnectionLineView* leg = item->legs().front();
        // The path is in the leg's own coordinates and is mapped to the scene. The value 0.5 means
        // half the path's length, so the point lies on the line even when it curves.
        return leg->mapToScene(leg->path().pointAtPercent(0.5));
    }
};

TEST_F(GraphViewOnScreenTest, NodesLinesAndNoteShowTheirColoursAtAnyZoom)
{
    // Sources on the left, one receiving node per line on the right, far apart so that the
    // middles of the lines lie on the bare canvas; the note below them.
    const auto source = tkeditortest::addPatch<TKPatchOnScreenSource>(root());
    source->setPosition(QPointF(120, 200));
    const auto number = addProcessor(QPointF(560, 80));
    const auto text = addProcessor(QPointF(560, 230));
    const auto picture = tkeditortest::addPatch<TKPatchEditorTestConsumer>(root());
    picture->setPosition(QPointF(560, 380));
    const auto note = tkeditortest::addPatch<TKPatchNote>(root());
    note->setPosition(QPointF(200, 480));
    std::vector<TKConnectionPtr> lines;
    // Each output goes to the first input of its receiver: the number and the text to processors,
    // the image to the consumer. These pairs produce the three line states checked below, in the
    // same order.
    for (const auto& [output, receiver] : std::vector<std::pair<int, std::shared_ptr<TKPatch>>>{
             {0, number}, {1, text}, {2, picture}}) {
        const TKConnectionPtr connection = root()->connect(source->outputPorts()[output], receiver->inputPorts().front());
        ASSERT_NE(connection, nullptr);
        lines.push_back(connection);
    }
    showOnScreen();

    // The three lines are in three states.
    std::vector<ConnectionLineState> states;
    // The states are kept because the zoom loop takes its expected colours from them, line by line
    // at the same index.
    for (const TKConnectionPtr& line : lines)
        states.push_back(connectionLineState(line->sourcePort(), line->destinationPort(), *controller));
    EXPECT_EQ(states, (std::vector<ConnectionLineState>{ConnectionLineState::passedThrough,
                                                         ConnectionLineState::needsConversion,
                                                         ConnectionLineState::cantConvert}));

    for (const double zoom : {1.0, 0.5}) {
        SCOPED_TRACE(zoom);
        controller->setZoomFactor(zoom);
        settle();
        const QImage shot = screenShot();
        ASSERT_FALSE(shot.isNull());

        using N = EditorColors::Name;
        // One node for each execution mode. The node called text is left out because it is a
        // processor like number.
        const struct {
            const char* name;
            std::shared_ptr<TKPatch> patch;
            N colour;
        } nodes[] = {
            {"provider", source, N::PatchColorExecutionModeProvider},
            {"processor", number, N::PatchColorExecutionModeProcessor},
            {"consumer", picture, N::PatchColorExecutionModeConsumer},
        };
        for (const auto& node : nodes) {
            SCOPED_TRACE(node.name);
            const QColor expected = EditorColors::color(node.colour);
            const QPoint at = shotPoint(shot, fillPoint(node.patch));
            EXPECT_TRUE(showsColourNear(shot, at, expected))
                << shot.pixelColor(at).name().toStdString() << " instead of " << expected.name().toStdString();
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(i);
            const QColor expected = connectionLineColor(states[i]);
            const QPoint at = shotPoint(shot, lineMiddle(lines[i]));
            EXPECT_TRUE(showsColourNear(shot, at, expected))
                << shot.pixelColor(at).name().toStdString() << " instead of " << expected.name().toStdString();
        }
        // The note's middle shows its fill; the canvas beside it shows the background.
        const auto* noteItem = dynamic_cast<const NotePatchView*>(view->itemForPatch(note.get()));
        ASSERT_NE(noteItem, nullptr);
        const QRectF noteFrame = noteItem->sceneBoundingRect();
        const QPoint noteMiddle = shotPoint(shot, noteFrame.center());
        EXPECT_TRUE(showsColourNear(shot, noteMiddle, noteItem->fillColor()))
            << shot.pixelColor(noteMiddle).name().toStdString();
        // Dividing by the zoom keeps the gap at 12 pixels on screen: at zoom 0.5 it is 24 graph
        // units, drawn at half size.
        const QPoint beside = shotPoint(shot, noteFrame.topLeft() - QPointF(12 / zoom, 12 / zoom));
        // Rules out a fill that reaches past the note, which the check of its middle could not
        // notice.
        EXPECT_FALSE(showsColourNear(shot, beside, noteItem->fillColor()));
        EXPECT_TRUE(showsColourNear(shot, beside, EditorColors::color(N::EditorCanvasBackground)))
            << shot.pixelColor(beside).name().toStdString();
    }
}

TEST_F(GraphViewOnScreenTest, PortInspectorOpensBesideItsDotAndClosesOnAClickOutside)
{
    const auto patch = addProcessor(QPointF(400, 300));
    showOnScreen();
    const QGraphicsItem* node = view->itemForPatch(patch.get());
    ASSERT_NE(node, nullptr);
    PortView* row = nullptr;
    for (PortView* candidate : PortView::rowsOf(*node)) {
        if (candidate->port() == patch->inputPorts().front())
            row = candidate;
    }
    ASSERT_NE(row, nullptr);
    PortCircleView* dot = row->circle();
    // Global coordinates, because the popover is a window of its own and its frameGeometry() is
    // compared with this rectangle below.
    const QRect dotOnScreen(view->viewport()->mapToGlobal(view->mapFromScene(dot->sceneBoundingRect()).boundingRect().topLeft()),
                            view->mapFromScene(dot->sceneBoundingRect()).boundingRect().size());

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(dot->sceneBoundingRect().center()));
    settle();
    PortValuePopover* popover = dot->inspectorPopover();
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(tkeditortest::processUntil([&] { return popover->isVisible(); }));
    // Below the dot, centred on it.
    const QRect shown = popover->frameGeometry();
    // QRect::bottom() is top + height - 1, one less than the true edge; the tolerance of 4 pixels
    // absorbs that and rounding.
    EXPECT_NEAR(shown.top(), dotOnScreen.bottom(), 4) << "popover at y " << shown.top();
    EXPECT_NEAR(shown.center().x(), dotOnScreen.center().x(), 4) << "popover at x " << shown.center().x();

    // A click on the bare canvas closes it. The open popup has the pointer grabbed, so the press
    // comes to it, outside its rectangle.
    const QPointer<PortValuePopover> watched(popover);
    // The canvas point is expressed in the popover's own coordinates, where it may be negative.
    // The assertion below makes sure that it lies outside, as a click inside would not test the
    // closing.
    const QPoint outside = popover->mapFromGlobal(view->viewport()->mapToGlobal(view->mapFromScene(QPointF(150, 120))));
    ASSERT_FALSE(popover->rect().contains(outside));
    QTest::mouseClick(popover, Qt::LeftButton, {}, outside);
    ASSERT_TRUE(tkeditortest::processUntil([&] { return !watched || !watched->isVisible(); }));
    settle();
    EXPECT_EQ(dot->inspectorPopover(), nullptr);
    EXPECT_EQ(controller->uiState(), TKUIState::idle);
}

TEST_F(GraphViewOnScreenTest, NodeDeletedDuringItsDragEndsIt)
{
    tktest::FakeInput input;
    if (!input.isValid())
        GTEST_SKIP() << "no X test extension";
    const auto held = addProcessor(QPointF(400, 300));
    const auto other = addProcessor(QPointF(150, 120));
    showOnScreen();
    // The move has to be finished before start is computed, because mapToGlobal() depends on the
    // window's position.
    view->window()->move(0, 0);
    tktest::FakeInput::settle();
    // deleteSelection() below acts on the selection, so the held node must be the only one in it,
    // or other could be deleted too.
    controller->undoable_selectPatchExclusively(held);
    settle();
    const QPoint start = view->viewport()->mapToGlobal(view->mapFromScene(fillPoint(held)));

    input.pointAt(start.x(), start.y());
    tktest::FakeInput::settle(std::chrono::milliseconds(100));
    input.buttonDown();
    // Moves 30 right and 15 down in small steps with a pause after each, so that the canvas sees a
    // movement and not one jump. The assertion after the loop proves the drag is running before
    // the node goes.
    for (int step = 1; step <= 3; ++step) {
        input.pointAt(start.x() + 10 * step, start.y() + 5 * step);
        tktest::FakeInput::settle(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(controller->uiState(), TKUIState::draggingPatch);
    // What the window's Delete shortcut does while the button is held.
    controller->deleteSelection();
    // The pointer travels on to 80 right and 40 down with the button still held, so moves and a
    // release arrive after the dragged item has gone.
    for (int step = 4; step <= 8; ++step) {
        input.pointAt(start.x() + 10 * step, start.y() + 5 * step);
        tktest::FakeInput::settle(std::chrono::milliseconds(100));
    }
    input.buttonUp();
    tktest::FakeInput::settle();
    settle();

    EXPECT_EQ(root()->subnodeForId(held->id()), nullptr);
    // The test's own shared pointer keeps the deleted patch alive, so its address and id can still
    // be used for lookups.
    EXPECT_EQ(view->itemForPatch(held.get()), nullptr);
    EXPECT_EQ(controller->uiState(), TKUIState::idle);
    // The moves after the deletion must not turn into a selection rectangle on the bare canvas.
    EXPECT_FALSE(interaction->selectionRectVisible());
    EXPECT_EQ(other->position(), QPointF(150, 120));
    // Undo brings the node back where it was.
    ASSERT_TRUE(undoManager->undo());
    settle();
    // Looked up by id, so the test does not depend on undo bringing back the same object.
    const std::shared_ptr<TKPatch> restored = root()->subnodeForId(held->id());
    ASSERT_NE(restored, nullptr);
    // The position from before the drag, not the one 30 right and 15 down that the pointer had
    // reached when the node was deleted.
    EXPECT_EQ(restored->position(), QPointF(400, 300));
    EXPECT_NE(view->itemForPatch(restored.get()), nullptr);
}

} // namespace
