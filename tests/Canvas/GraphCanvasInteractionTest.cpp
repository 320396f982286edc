// The canvas's drags through real pointer events: connections drawn, picked up and dropped, the
// rubber band, the selection rectangle, the note resize, the port hit tests, and the ends of
// drags that were claimed but never dragged.

#include "TKCanvasTestSupport.h"

#include "Canvas/ConnectionLineView.h"
#include "Canvas/GraphNodeItem.h"
#include "Canvas/PortActions.h"

#include "TKPatch.h"

#include <functional>

#include <gtest/gtest.h>

namespace {

using tkcanvastest::CanvasFixture;

// Points and frames here are in graph coordinates and pass through toViewport just before an event
// is sent, so the same centres serve at any zoom.
class GraphCanvasInteractionTest : public CanvasFixture {
protected:
    // Three processors side by side near the bottom; the drags start on their real dots.
    void SetUp() override
    {
        CanvasFixture::SetUp();
        a = addProcessor(QPointF(150, 520));
        b = addProcessor(QPointF(400, 520));
        c = addProcessor(QPointF(650, 520));
        // The view is made once the processors exist and before the dot centres are read, because
        // dotCentre needs the frames held in the controller's portFrames.
        makeView();
        aOut = a->outputPorts().front();
        bIn = b->inputPorts().front();
        cIn = c->inputPorts().front();
        aOutCentre = dotCentre(aOut);
        bInCentre = dotCentre(bIn);
        cInCentre = dotCentre(cIn);
    }

    // A missing frame fails the test but does not stop it: ASSERT macros cannot be used in a
    // function that returns a value, so the centre of an empty rectangle, (0, 0), is returned
    // instead of reading an empty optional.
    QPointF dotCentre(const TKPortPtr& port) const
    {
        const std::optional<QRectF> frame = controller->portFrames().value(port);
        EXPECT_TRUE(frame.has_value());
        return frame.value_or(QRectF()).center();
    }

    // Gives nullptr for an input without a connection, so a comparison with an expected port fails
    // cleanly instead of dereferencing null.
    TKPortPtr upstreamSource(const TKPortPtr& input) const
    {
        const auto connection = input->upstreamConnection();
        return connection ? connection->sourcePort() : nullptr;
    }

    QPointF aOutCentre;
    QPointF bInCentre;
    QPointF cInCentre;
    std::shared_ptr<TKPatch> a, b, c;
    TKPortPtr aOut, bIn, cIn;
};

TEST_F(GraphCanvasInteractionTest, DrawsAConnectionAsOneUndoStep)
{
    mouse(QEvent::MouseButtonPress, toViewport(aOutCentre));
    // The first move only lets the dot claim the drag. The state and the band are checked after a
    // further move, since a claimed drag that gets no second change is let go on release.
    mouse(QEvent::MouseMove, toViewport(aOutCentre + QPointF(20, 0)));
    mouse(QEvent::MouseMove, toViewport(QPointF(200, 100)));
    EXPECT_EQ(controller->uiState(), TKUIState::draggingConnection);
    // Over no input the band is the dragged line, from the dot's centre to the loose end.
    const auto band = interaction->rubberBand();
    // Fatal, because the checks below index the first element.
    ASSERT_EQ(band.size(), 1u);
    EXPECT_EQ(band[0]->line().state, ConnectionLineState::dragged);
    EXPECT_EQ(band[0]->line().startPoint, aOutCentre);
    EXPECT_EQ(band[0]->line().endPoint, QPointF(200, 100));
    mouse(QEvent::MouseMove, toViewport(bInCentre));
    mouse(QEvent::MouseMove, toViewport(bInCentre + QPointF(1, 1)));
    // The band is fetched again, since the copy above was taken before these moves. Over an input
    // the line's state changes from dragged to passedThrough.
    EXPECT_EQ(interaction->rubberBand()[0]->line().state, ConnectionLineState::passedThrough);
    mouse(QEvent::MouseButtonRelease, toViewport(bInCentre + QPointF(1, 1)));
    settle();

    EXPECT_EQ(upstreamSource(bIn), aOut);
    EXPECT_EQ(controller->uiState(), TKUIState::idle);
    EXPECT_TRUE(interaction->rubberBand().empty());
    // The start port must be cleared along with the state, or a later drag would begin with this
    // one's data.
    EXPECT_EQ(interaction->connectionDrag().startPort, nullptr);
    ASSERT_NE(view->itemForConnection(bIn->upstreamConnection().get()), nullptr);
    EXPECT_EQ(undoManager->undoActionName(), QStringLiteral("Add Connection"));
    // A single undo must take away all that the drag did, which shows that the moves left no steps
    // of their own.
    ASSERT_TRUE(undoManager->undo());
    EXPECT_EQ(bIn->upstreamConnection(), nullptr);
}

TEST_F(GraphCanvasInteractionTest, PickedUpConnectionGoesToAnotherInput)
{
    root()->connect(aOut, bIn);
    settle();
    // Counted after the connection made by hand, so the difference below belongs to the drag
    // alone.
    const size_t stepsBefore = undoManager->undoStepCount();
    // Pressing on a connected input picks up its connection instead of starting a new one. The
    // path then crosses empty canvas and ends on the input of c.
    dragThrough({bInCentre, bInCentre + QPointF(0, 20), QPointF(300, 200), cInCentre, cInCentre});
    EXPECT_EQ(bIn->upstreamConnection(), nullptr);
    EXPECT_EQ(upstreamSource(cIn), aOut);
    // Removing the old connection and adding the new one share one step, named after the addition.
    // Two steps would leave bIn unconnected after a single undo.
    EXPECT_EQ(undoManager->undoStepCount(), stepsBefore + 1);
    EXPECT_EQ(undoManager->undoActionName(), QStringLiteral("Add Connection"));
    // One undo brings the old connection back and takes the new one away.
    ASSERT_TRUE(undoManager->undo());
    EXPECT_EQ(upstreamSource(bIn), aOut);
    EXPECT_EQ(cIn->upstreamConnection(), nullptr);
}

TEST_F(GraphCanvasInteractionTest, PickedUpConnectionDroppedOnTheCanvasIsRemoved)
{
    root()->connect(aOut, bIn);
    settle();
    const size_t stepsBefore = undoManager->undoStepCount();
    // The drag ends over no port, so only the removal remains, and the step takes its name from
    // that.
    dragThrough({bInCentre, bInCentre + QPointF(0, 20), QPointF(450, 100)});
    EXPECT_EQ(bIn->upstreamConnection(), nullptr);
    EXPECT_TRUE(root()->connections().empty());
    EXPECT_EQ(undoManager->undoStepCount(), stepsBefore + 1);
    EXPECT_EQ(undoManager->undoActionName(), QStringLiteral("Remove Connection"));
    ASSERT_TRUE(undoManager->undo());
    EXPECT_EQ(upstreamSource(bIn), aOut);
}

TEST_F(GraphCanvasInteractionTest, ReleasesThatConnectNothing)
{
    struct Case {
        const char* name;
        std::vector<QPointF> path;
    };
    // The first path leaves the dot and comes back to it: an output is no target for a connection
    // that starts at an output. The second ends where there is no port at all.
    const Case cases[] = {
        {"back over the start port", {aOutCentre, aOutCentre + QPointF(30, 0), aOutCentre + QPointF(15, 0), aOutCentre}},
        {"on the empty canvas", {aOutCentre, aOutCentre + QPointF(30, 0), QPointF(450, 300)}},
    };
    // Both cases run on the same canvas, so a drag that left its state behind would also upset the
    // next one.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        dragThrough(testCase.path);
        EXPECT_TRUE(root()->connections().empty());
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
        EXPECT_TRUE(interaction->rubberBand().empty());
    }
}

TEST_F(GraphCanvasInteractionTest, LooseEndFollowsThePointerAtAnyZoom)
{
    controller->setZoomFactor(2);
    settle();
    mouse(QEvent::MouseButtonPress, toViewport(aOutCentre));
    mouse(QEvent::MouseMove, toViewport(aOutCentre + QPointF(10, 0)));
    // At zoom 2 the pointer travels (80, 60) in the viewport for (40, 30) in the graph. An offset
    // kept in viewport units would put the loose end twice as far from the dot.
    mouse(QEvent::MouseMove, toViewport(aOutCentre + QPointF(40, 30)));
    // The offset is the translation in graph units.
    EXPECT_EQ(interaction->connectionDrag().endPointOffset, QSizeF(40, 30));
    EXPECT_EQ(interaction->rubberBand()[0]->line().endPoint, aOutCentre + QPointF(40, 30));
    mouse(QEvent::MouseButtonRelease, toViewport(aOutCentre + QPointF(40, 30)));
    settle();
    EXPECT_EQ(controller->uiState(), TKUIState::idle);
}

TEST_F(GraphCanvasInteractionTest, RubberBandFollowsTheLineStyle)
{
    // The number beside each style is how many items the rubber band consists of; only the
    // rectangular style needs two.
    const std::pair<TKPreferences::LineStyle, size_t> cases[] = {
        {TKPreferences::LineStyle::lines, 1}, {TKPreferences::LineStyle::curves, 1}, {TKPreferences::LineStyle::rectangular, 2}};
    for (const auto& [style, legs] : cases) {
        preferences->setLineStyle(style);
        settle();
        // Backwards, so that the rectangular band shows its middle leg as well.
        mouse(QEvent::MouseButtonPress, toViewport(aOutCentre));
        mouse(QEvent::MouseMove, toViewport(aOutCentre + QPointF(-20, 0)));
        mouse(QEvent::MouseMove, toViewport(aOutCentre + QPointF(-60, 100)));
        const auto band = interaction->rubberBand();
        // Fatal, because the loop below indexes the band up to this count.
        ASSERT_EQ(band.size(), legs);
        for (size_t part = 0; part < legs; ++part) {
            EXPECT_EQ(band[part]->line().style, style);
            // Parts are numbered by their place in the band, from 0.
            EXPECT_EQ(band[part]->line().part, static_cast<int>(part));
        }
        // The release is over no input, so no connection is left for the next style to start from.
        mouse(QEvent::MouseButtonRelease, toViewport(aOutCentre + QPointF(-60, 100)));
        settle();
    }
}

TEST_F(GraphCanvasInteractionTest, SelectionRectangleSelectsWhatItTouches)
{
    const QRectF aFrame = *controller->nodeFrames().value(a);
    const QRectF bFrame = *controller->nodeFrames().value(b);
    // The rectangle below is built on a lying wholly to the left of b; without that gap its
    // corners would not mean what the test takes them to mean.
    ASSERT_LT(aFrame.right(), bFrame.left());
    // From right of a's middle to just touching b's left edge, in both directions.
    const QPointF inside(aFrame.center().x(), aFrame.top() - 30);
    // The x is exactly b's left edge, so the rectangle meets b in a line of no width, and that
    // must be enough to select it. From a it covers only the right half.
    const QPointF touching(bFrame.left(), aFrame.center().y());
    const std::pair<QPointF, QPointF> directions[] = {{inside, touching}, {touching, inside}};
    for (const auto& [from, to] : directions) {
        SCOPED_TRACE(from == inside ? "towards b" : "towards a");
        // Without this the second direction could pass on the selection left by the first.
        controller->undoable_clearSelection();
        settle();
        // The rectangle starts where the second change is, back at `from`; the press is off
        // the nodes (a press on a node drags it).
        const QLineF line(from, to);
        // A step of 11 graph units along the line: the unit vector's end less its start is the
        // direction with length 1. The press then lies 11 units along from `from` and the first
        // change 24.2 units, before the second change returns to `from`.
        const QPointF nudge = (line.unitVector().p2() - line.p1()) * 11;
        dragThrough({from + nudge, from + nudge * 2.2, from, (from + to) / 2, to});
        EXPECT_TRUE(controller->isSelected(a));
        EXPECT_TRUE(controller->isSelected(b));
        EXPECT_FALSE(controller->isSelected(c));
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
    }
}

TEST_F(GraphCanvasInteractionTest, SelectionRectangleStartsAtTheSecondChange)
{
    const QPointF press(450, 300);
    const QPointF first = press + QPointF(20, 0);
    const QPointF second = press + QPointF(40, 10);
    mouse(QEvent::MouseButtonPress, toViewport(press));
    mouse(QEvent::MouseMove, toViewport(first));
    EXPECT_FALSE(interaction->selectionRectVisible());
    // This second change sets the start to press + (40, 10) = (490, 310), not to the press itself.
    // The next move only shifts the end, to (540, 370).
    mouse(QEvent::MouseMove, toViewport(second));
    mouse(QEvent::MouseMove, toViewport(second + QPointF(50, 60)));
    // Both corners are kept in viewport coordinates, unlike the ends of a dragged connection,
    // which are in graph coordinates.
    EXPECT_EQ(interaction->selectionStartPoint(), toViewport(second));
    EXPECT_EQ(interaction->selectionEndPoint(), toViewport(second + QPointF(50, 60)));
    EXPECT_TRUE(interaction->selectionRectVisible());
    mouse(QEvent::MouseButtonRelease, toViewport(second + QPointF(50, 60)));
    settle();
    EXPECT_FALSE(interaction->selectionRectVisible());
    EXPECT_EQ(interaction->selectionStartPoint(), QPointF(0, 0));
}

TEST_F(GraphCanvasInteractionTest, FindInputPortSeesOnlyInputsOnShow)
{
    EXPECT_EQ(interaction->findInputPort(bInCentre), bIn);
    // The output's dot does have a frame, as findPort shows on the next line; findInputPort passes
    // it over because of its kind.
    EXPECT_EQ(interaction->findInputPort(aOutCentre), nullptr);
    EXPECT_EQ(interaction->findPort(aOutCentre), aOut);
    EXPECT_EQ(interaction->findInputPort(QPointF(450, 300)), nullptr);
    // Frames another macro's inputs left on the same spot do not hide the input on show.
    const auto other = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    std::vector<std::shared_ptr<TKPatch>> hidden;
    for (int i = 0; i < 8; ++i) {
        hidden.push_back(tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(other));
        // The frames are entered by hand, 16 x 16 around the centre of bIn's dot. A search that
        // took the first frame containing the point could return one of these eight instead of
        // bIn.
        controller->portFrames().set(hidden.back()->inputPorts().front(), QRectF(bInCentre - QPointF(8, 8), QSizeF(16, 16)));
    }
    EXPECT_EQ(interaction->findInputPort(bInCentre), bIn);
}

TEST_F(GraphCanvasInteractionTest, HiddenDotsAreNoTargets)
{
    struct Case {
        const char* change;
        std::function<void()> hide;
        std::function<void()> show;
    };
    // The lambdas capture by reference and run only when the loop calls them. Each `show` undoes
    // its `hide`, so that the next case starts with the dot visible; collapsing is a toggle, so
    // there both are the same call.
    const Case cases[] = {
        {"the input published", [&] { PortActions::publish(*controller, bIn); },
         [&] { PortActions::unpublish(*controller, bIn); }},
        {"its node collapsed",
         [&] { dynamic_cast<GraphNodeItem*>(view->itemForPatch(b.get()))->toggleExpanded(); },
         [&] { dynamic_cast<GraphNodeItem*>(view->itemForPatch(b.get()))->toggleExpanded(); }},
    };
    // Here `c` is the case and hides the fixture's processor of that name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        c.hide();
        settle();
        // The frame must be gone, not just the drawing: the port searches and the drag's release
        // depend on it.
        EXPECT_FALSE(controller->portFrames().value(bIn).has_value());
        EXPECT_EQ(interaction->findInputPort(bInCentre), nullptr);
        EXPECT_EQ(interaction->findPort(bInCentre), nullptr);
        // A release where the dot was connects nothing.
        dragThrough({aOutCentre, aOutCentre + QPointF(30, 0), bInCentre, bInCentre});
        EXPECT_EQ(bIn->upstreamConnection(), nullptr);
        EXPECT_EQ(controller->uiState(), TKUIState::idle);

        c.show();
        settle();
        // Read again instead of reusing bInCentre, since showing the dot enters a new frame for
        // it.
        const QPointF centre = dotCentre(bIn);
        EXPECT_EQ(interaction->findInputPort(centre), bIn);
    }
    // A connected input keeps its dot in a collapsed node.
    root()->connect(aOut, bIn);
    settle();
    dynamic_cast<GraphNodeItem*>(view->itemForPatch(b.get()))->toggleExpanded();
    settle();
    // Fatal, because dotCentre would otherwise go on with the point (0, 0).
    ASSERT_TRUE(controller->portFrames().value(bIn).has_value());
    EXPECT_EQ(interaction->findInputPort(dotCentre(bIn)), bIn);
}

TEST_F(GraphCanvasInteractionTest, ConnectionClaimedButNotDraggedIsLetGo)
{
    root()->connect(aOut, bIn);
    settle();
    // Kept so that the last check compares the connection itself; one removed and made again
    // between the same ports would not pass.
    const auto connection = bIn->upstreamConnection();
    // The dot claims the drag at its first change; the button comes up before another.
    mouse(QEvent::MouseButtonPress, toViewport(bInCentre));
    mouse(QEvent::MouseMove, toViewport(bInCentre + QPointF(12, 0)));
    mouse(QEvent::MouseButtonRelease, toViewport(bInCentre + QPointF(12, 0)));
    settle();
    EXPECT_EQ(controller->uiState(), TKUIState::idle);
    EXPECT_EQ(interaction->connectionDrag().startPort, nullptr);
    // If this stayed set, the end of the next drag could remove a connection that the drag never
    // touched.
    EXPECT_EQ(interaction->connectionDrag().connectionToBeDeleted, nullptr);
    // The next, unrelated drag on the canvas leaves the connection alone.
    dragThrough({QPointF(450, 300), QPointF(470, 300), QPointF(490, 320), QPointF(500, 330)});
    EXPECT_EQ(bIn->upstreamConnection(), connection);
    EXPECT_EQ(controller->uiState(), TKUIState::idle);
}

class NoteResizeTest : public CanvasFixture {
protected:
    void SetUp() override
    {
        CanvasFixture::SetUp();
        note = std::make_shared<TKPatchNote>();
        root()->addSubnode(note);
        note->setWidth(200);
        note->setHeight(100);
        note->setPosition(QPointF(300, 200));
        makeView();
        // The note's position is its centre, so at 200 x 100 it spans (200, 150) to (400, 250) and
        // the grip fills its bottom-right corner. The scene takes ownership of the item once it is
        // added, so the fixture's pointer does not own it.
        grip = new tkcanvastest::StandInNoteGrip(note, *controller, QRectF(390, 240, 10, 10));
        view->scene()->addItem(grip);
        settle();
    }

    std::shared_ptr<TKPatchNote> note;
    tkcanvastest::StandInNoteGrip* grip = nullptr;
};

TEST_F(NoteResizeTest, ResizeFollowsThePointerAtAnyZoomAndIsClamped)
{
    struct Case {
        double zoom;
        QPointF pull; // in graph units
        QSizeF expectedSize;
    };
    // The pull is added to 200 x 100, whatever the zoom. In the last case 200 - 150 = 50 and 100 -
    // 90 = 10 are both raised to the minimum.
    const Case cases[] = {
        {1, {40, 20}, {240, 120}},
        {2, {40, 20}, {240, 120}},
        {0.5, {-30, 10}, {170, 110}},
        // Never below 100 x 40.
        {1, {-150, -90}, {100, 40}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.zoom);
        // Size and position are put back because the previous case changed both, and the pull
        // starts from the same grip point.
        note->setWidth(200);
        note->setHeight(100);
        note->setPosition(QPointF(300, 200));
        controller->setZoomFactor(testCase.zoom);
        // Called after the resets, so that the unsaved change found at the end can only come from
        // the resize.
        undoManager->markSaved();
        settle();
        const QPointF from = QPointF(395, 245);
        const size_t steps = undoManager->undoStepCount();
        // The size follows the whole distance from the press, not the sum of the changes: for a
        // pull of (40, 20) the halfway point adds nothing extra, and the result is 240 x 120.
        dragThrough({from, from + testCase.pull / 2, from + testCase.pull});
        EXPECT_EQ(QSizeF(note->width(), note->height()), testCase.expectedSize);
        const QSizeF grown = testCase.expectedSize - QSizeF(200, 100);
        // The centre moves by half the growth, which keeps the top-left corner at (200, 150).
        // Growth of (40, 20) gives (320, 210); the clamped case shrinks by (100, 60) and gives
        // (250, 170).
        EXPECT_EQ(note->position(), QPointF(300 + grown.width() / 2, 200 + grown.height() / 2));
        EXPECT_EQ(controller->currentPatchResizing(), nullptr);
        EXPECT_EQ(controller->notePatchResizingOffset(), QSizeF(0, 0));
        EXPECT_EQ(controller->uiState(), TKUIState::idle);
        // No undo step, but an unsaved change.
        EXPECT_EQ(undoManager->undoStepCount(), steps);
        EXPECT_TRUE(undoManager->hasUnsavedChanges());
    }
}

TEST_F(NoteResizeTest, GripClickedButNotDraggedIsLetGo)
{
    const QPointF gripCentre(395, 245);
    // Press and release at one point with no move between them, so the release alone has to clear
    // what the press set.
    mouse(QEvent::MouseButtonPress, toViewport(gripCentre));
    mouse(QEvent::MouseButtonRelease, toViewport(gripCentre));
    settle();
    EXPECT_EQ(controller->uiState(), TKUIState::idle);
    EXPECT_EQ(controller->currentPatchResizing(), nullptr);
    // The next drag on the canvas is a selection rectangle, not a resize.
    dragThrough({QPointF(600, 50), QPointF(630, 50), QPointF(660, 80), QPointF(700, 90)});
    // A resize target left over from the click would make this drag change the note, though it
    // starts well away from it.
    EXPECT_EQ(QSizeF(note->width(), note->height()), QSizeF(200, 100));
    EXPECT_EQ(note->position(), QPointF(300, 200));
}

} // namespace
