// The curve canvas's clicks, drags and context menu on the offscreen platform: each event carries
// its own modifiers, as the window system delivers them.

#include "CurveCanvasTestSupport.h"

#include "TimelineEditor/CurveHitTest.h"
#include "TimelineEditor/CurveValuePopovers.h"

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace tkcurveeditortest;

namespace {

// For positions that should equal the mapped pointer position itself, apart from rounding in the
// conversion between pixels and model units.
constexpr double kGestureTolerance = 1e-9;

class CurveCanvasGesturesTest : public CurveCanvasFixture {};

} // namespace

// Each case runs one click on a new two-point curve, and the key frame count tells whether it
// added: 3 if so, otherwise still 2.
TEST_F(CurveCanvasGesturesTest, AltClickAddsUnderThePressOnASelectedStrokeOnly)
{
    struct Case {
        const char* name;
        bool selected;
        Qt::KeyboardModifiers modifiers;
        bool adds;
    } cases[] = {
        {"Alt on a selected curve", true, Qt::AltModifier, true},
        {"Alt with Shift", true, Qt::AltModifier | Qt::ShiftModifier, true},
        {"Alt on an unselected curve", false, Qt::AltModifier, false},
        {"Shift alone", true, Qt::ShiftModifier, false},
    };
    for (const Case& c : cases) {
        // A new store for each case keeps the key frames and selection of the last one out. The
        // canvas has to be given it as well, because assigning s does not reach the canvas.
        CurveTestStore fresh;
        s = fresh;
        const TimelinePtr curve = s.addCurve({{0, 0}, {1, 1}});
        canvas->setStore(s.store);
        if (c.selected)
            s.store->selectTimeline(*curve);
        curveEditorDrain();
        // Reset after the set-up and the drained events, so that the count covers the click alone.
        edits = 0;
        // The fractions of a pixel matter: were the press rounded to whole pixels, the added key
        // frame would miss the expected place by far more than the tolerance.
        const QPointF onSegment = at(0.3, 0.3) + QPointF(0.4, -0.3); // on the stroke, between pixels
        click(onSegment, c.modifiers);
        // An assertion that ends the test, because the checks below read key frame 1 as the added
        // one, between those at 0 and 1.
        ASSERT_EQ(curve->keyFramesArray().size(), c.adds ? 3u : 2u) << c.name;
        EXPECT_EQ(edits, c.adds ? 1 : 0) << c.name;
        if (!c.adds)
            continue;
        // The key frame is expected under the press itself, not at the nearest point of the curve,
        // from which the press is slightly off.
        const QPointF expected = mapping().toModel(onSegment);
        EXPECT_NEAR(s.anchor(0, 1)->time(), expected.x(), kGestureTolerance) << c.name;
        EXPECT_NEAR(s.anchor(0, 1)->value(), expected.y(), kGestureTolerance) << c.name;
        // Controls are stored as offsets from their anchor, so (0, 0) means that the new key frame
        // starts with both collapsed.
        EXPECT_EQ(modelPoint(s.left(0, 1)), QPointF(0, 0)) << c.name;
        EXPECT_EQ(modelPoint(s.right(0, 1)), QPointF(0, 0)) << c.name;
        EXPECT_TRUE(curve->isSelected()) << c.name << ": the add leaves the selection";
    }
}

TEST_F(CurveCanvasGesturesTest, AddRefusesAnOccupiedTime)
{
    const TimelinePtr curve = s.addCurve({{0, 0}, {1, 1}});
    s.store->selectTimeline(*curve);
    curveEditorDrain();
    // The flat line after the last key frame, at its time.
    const QPointF occupied = at(1, 1);
    // The query and the command are checked separately: the command has to refuse by itself, even
    // when its caller has not asked first.
    EXPECT_FALSE(canvas->gestures().canAddKeyFrame(0, occupied));
    EXPECT_FALSE(canvas->gestures().addKeyFrame(0, occupied));
    EXPECT_EQ(curve->keyFramesArray().size(), 2u);
    EXPECT_EQ(edits, 0);
}

TEST_F(CurveCanvasGesturesTest, ClicksOnPoints)
{
    // The curve starts with three key frames, so 2 afterwards means the clicked one was deleted.
    // The row with Alt and Ctrl shows that deleting wins over collapsing when both keys are held.
    struct Case {
        const char* name;
        CurvePointRole point;
        bool selected;
        Qt::KeyboardModifiers modifiers;
        int keyFramesAfter;
        bool leftCollapsed, rightCollapsed;
        bool selectedAfter;
    } cases[] = {
        {"Alt deletes an anchor", CurvePointRole::anchor, false, Qt::AltModifier, 2, false, false, false},
        {"Alt deletes on a selected curve", CurvePointRole::anchor, true, Qt::AltModifier, 2, false, false, true},
        {"Alt and Ctrl delete", CurvePointRole::anchor, false, Qt::AltModifier | Qt::ControlModifier, 2, false, false, false},
        {"Ctrl collapses both controls", CurvePointRole::anchor, false, Qt::ControlModifier, 3, true, true, false},
        {"Ctrl collapses one control", CurvePointRole::rightControl, false, Qt::ControlModifier, 3, false, true, false},
        {"a plain click on an anchor selects", CurvePointRole::anchor, false, Qt::NoModifier, 3, false, false, true},
        {"a plain click deselects", CurvePointRole::anchor, true, Qt::NoModifier, 3, false, false, false},
        {"Alt on a control selects", CurvePointRole::leftControl, false, Qt::AltModifier, 3, false, false, true},
    };
    for (const Case& c : cases) {
        CurveTestStore fresh;
        s = fresh;
        const TimelinePtr curve = s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
        // The offsets put the controls of the anchor at (0.5, 0.5) on (0.4, 0.4) and (0.6, 0.6),
        // which are the places clicked below.
        setPoint(s.left(0, 1), -0.1, -0.1);
        setPoint(s.right(0, 1), 0.1, 0.1);
        canvas->setStore(s.store);
        if (c.selected)
            s.store->selectTimeline(*curve);
        curveEditorDrain();
        edits = 0;
        const QPointF point = c.point == CurvePointRole::anchor      ? at(0.5, 0.5)
                              : c.point == CurvePointRole::leftControl ? at(0.4, 0.4)
                                                                      : at(0.6, 0.6);
        click(point, c.modifiers);
        ASSERT_EQ(int(curve->keyFramesArray().size()), c.keyFramesAfter) << c.name;
        EXPECT_EQ(curve->isSelected(), c.selectedAfter) << c.name;
        // A deletion or a collapse counts as exactly one edit, even when it collapses both
        // controls; a change of selection alone counts as none.
        const bool changed = c.keyFramesAfter != 3 || c.leftCollapsed || c.rightCollapsed;
        EXPECT_EQ(edits, changed ? 1 : 0) << c.name;
        // After a deletion index 1 is the former last key frame, whose controls say nothing about
        // the click.
        if (c.keyFramesAfter != 3)
            continue;
        // Comparing two booleans checks both directions: a control that should collapse did, and
        // one that should not kept its offset.
        EXPECT_EQ(modelPoint(s.left(0, 1)) == QPointF(0, 0), c.leftCollapsed) << c.name;
        EXPECT_EQ(modelPoint(s.right(0, 1)) == QPointF(0, 0), c.rightCollapsed) << c.name;
    }
}

TEST_F(CurveCanvasGesturesTest, PlainClickOnAStrokeTogglesTheSelectionAndAPressOnNothingGoesToTheParent)
{
    // The curves cross in the middle, so each click below is on one of them only: at time 0.25 the
    // first is at 0.25 and the second at 0.75, and at time 0.75 it is the other way round.
    const TimelinePtr first = s.addCurve({{0, 0}, {1, 1}});
    const TimelinePtr second = s.addCurve({{0, 1}, {1, 0}});
    click(at(0.25, 0.25));
    EXPECT_TRUE(first->isSelected());
    EXPECT_FALSE(second->isSelected());
    // Selecting the second curve also deselects the first, so a plain click does not gather a
    // selection.
    click(at(0.75, 0.25));
    EXPECT_FALSE(first->isSelected());
    EXPECT_TRUE(second->isSelected());
    click(at(0.75, 0.25));
    EXPECT_FALSE(second->isSelected());
    EXPECT_EQ(edits, 0) << "selection is no edit";

    EXPECT_EQ(parent.presses, 0);
    // At time 0.5 both curves are near 0.5, well away from this press at 0.9. The canvas lets it
    // through to the parent and starts no gesture, so no release has to follow.
    press(at(0.5, 0.9));
    EXPECT_EQ(parent.presses, 1);
    EXPECT_FALSE(canvas->gestures().isActive());
}

// The side of the anchor on which the pointer lies picks the control that follows it, and the
// other control takes the opposite offset. With the pointer at (-0.2, 0.1) the left control gets
// that offset and the right one (0.2, -0.1). The end key frames spread only the control that faces
// the curve.
TEST_F(CurveCanvasGesturesTest, CtrlDragSpreadsTheControls)
{
    struct Case {
        const char* name;
        int keyFrame;
        QPointF offset; // of the pointer from the anchor, model units
        QPointF left, right;
    } cases[] = {
        {"middle, to the right", 1, {0.2, 0.1}, {-0.2, -0.1}, {0.2, 0.1}},
        {"middle, to the left", 1, {-0.2, 0.1}, {-0.2, 0.1}, {0.2, -0.1}},
        {"first: only the right control", 0, {0.2, 0.1}, {0, 0}, {0.2, 0.1}},
        {"last: only the left control", 2, {-0.2, 0.1}, {-0.2, 0.1}, {0, 0}},
    };
    for (const Case& c : cases) {
        CurveTestStore fresh;
        s = fresh;
        s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
        canvas->setStore(s.store);
        curveEditorDrain();
        edits = 0;
        // Read before the drag, as the place to start from and the value that the anchor must
        // still have afterwards.
        const QPointF anchor = modelPoint(s.anchor(0, c.keyFrame));
        drag(at(anchor.x(), anchor.y()), at(anchor.x() + c.offset.x(), anchor.y() + c.offset.y()), Qt::ControlModifier);
        EXPECT_EQ(modelPoint(s.anchor(0, c.keyFrame)), anchor) << c.name << ": the key frame stays";
        EXPECT_NEAR(s.left(0, c.keyFrame)->time(), c.left.x(), 1e-6) << c.name;
        EXPECT_NEAR(s.left(0, c.keyFrame)->value(), c.left.y(), 1e-6) << c.name;
        EXPECT_NEAR(s.right(0, c.keyFrame)->time(), c.right.x(), 1e-6) << c.name;
        EXPECT_NEAR(s.right(0, c.keyFrame)->value(), c.right.y(), 1e-6) << c.name;
        // The number of edits depends on how many steps the drag makes, so only a lower bound is
        // fixed.
        EXPECT_GE(edits, 1) << c.name;
        EXPECT_FALSE(canvas->readout()->isVisible()) << c.name;
    }
}

TEST_F(CurveCanvasGesturesTest, CtrlPressedMidDragStopsTheKeyFrameAndSpreads)
{
    s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
    // Pressed without Ctrl, so this begins as an ordinary key frame drag; the modifier arrives
    // only with a later move event.
    press(at(0.5, 0.5));
    moveTo(at(0.55, 0.5));
    moveTo(at(0.6, 0.5));
    EXPECT_NEAR(s.anchor(0, 1)->time(), 0.6, 1e-6) << "a plain drag moves the key frame";
    EXPECT_TRUE(canvas->gestures().draggedPoint().isValid());
    moveTo(at(0.8, 0.6), Qt::ControlModifier);
    EXPECT_NEAR(s.anchor(0, 1)->time(), 0.6, 1e-6) << "Ctrl stops it";
    // The spread is measured from where the key frame stopped: (0.8, 0.6) less (0.6, 0.5) is (0.2,
    // 0.1). Measured from the start of the drag at 0.5, the time would be 0.3.
    EXPECT_NEAR(s.right(0, 1)->time(), 0.2, 1e-6);
    EXPECT_NEAR(s.right(0, 1)->value(), 0.1, 1e-6);
    EXPECT_NEAR(s.left(0, 1)->time(), -0.2, 1e-6);
    EXPECT_FALSE(canvas->gestures().draggedPoint().isValid()) << "no limit lines while spreading";
    // Released, Ctrl freezes everything until the drag ends.
    moveTo(at(0.3, 0.2));
    // Letting go of Ctrl must not resume the key frame drag, which would make the anchor jump to
    // the pointer at 0.3.
    EXPECT_NEAR(s.anchor(0, 1)->time(), 0.6, 1e-6);
    EXPECT_NEAR(s.right(0, 1)->time(), 0.2, 1e-6);
    release(at(0.3, 0.2));
    EXPECT_NEAR(s.anchor(0, 1)->time(), 0.6, 1e-6);
    EXPECT_GE(edits, 1);
}

TEST_F(CurveCanvasGesturesTest, ConnectedControlsMoveOppositeAndCtrlDragTogglesOnce)
{
    s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
    setPoint(s.left(0, 1), -0.1, 0);
    setPoint(s.right(0, 1), 0.1, 0);
    curveEditorDrain();
    // Connected (the default): the sibling goes opposite.
    drag(at(0.6, 0.5), at(0.7, 0.6));
    // The pointer at (0.7, 0.6) less the anchor at (0.5, 0.5) gives (0.2, 0.1), and the connected
    // left control takes the negative of both numbers.
    EXPECT_NEAR(s.right(0, 1)->time(), 0.2, 1e-6);
    EXPECT_NEAR(s.right(0, 1)->value(), 0.1, 1e-6);
    EXPECT_NEAR(s.left(0, 1)->time(), -0.2, 1e-6);
    EXPECT_NEAR(s.left(0, 1)->value(), -0.1, 1e-6);
    // Ctrl held on every move toggles once: the pair is independent now.
    drag(at(0.7, 0.6), at(0.65, 0.4), Qt::ControlModifier);
    // A toggle at every move event would make the result depend on the number of moves; it has to
    // happen once per drag.
    EXPECT_FALSE(s.right(0, 1)->isConnected());
    // From the anchor at (0.5, 0.5) the pointer at (0.65, 0.4) is (0.15, -0.1). The left control
    // keeps the offset from the drag before.
    EXPECT_NEAR(s.right(0, 1)->time(), 0.15, 1e-6);
    EXPECT_NEAR(s.right(0, 1)->value(), -0.1, 1e-6);
    EXPECT_NEAR(s.left(0, 1)->time(), -0.2, 1e-6) << "independent: the sibling stays";
    // Another Ctrl-drag connects them again; the first movement snaps the sibling opposite.
    drag(at(0.65, 0.4), at(0.7, 0.4), Qt::ControlModifier);
    EXPECT_TRUE(s.right(0, 1)->isConnected());
    // The left control already had the time -0.2, so it is the value, turned from -0.1 to 0.1,
    // that shows it was moved opposite again.
    EXPECT_NEAR(s.left(0, 1)->time(), -0.2, 1e-6);
    EXPECT_NEAR(s.left(0, 1)->value(), 0.1, 1e-6);
}

TEST_F(CurveCanvasGesturesTest, RightControlDraggedLeftKeepsItsTimeWhileValueAndReadoutFollow)
{
    s.store->setYRange({-1.0, 1.0});
    s.addCurve({{0.2, 0}, {0.5, 0}, {1, 1}});
    // Places the right control at time 0.6, to the right of its anchor at 0.5, where the press
    // below takes it.
    setPoint(s.right(0, 1), 0.1, 0);
    curveEditorDrain();
    press(at(0.6, 0));
    moveTo(at(0.55, 0.2));
    moveTo(at(0.4, 0.5));
    // The pointer at 0.4 is left of the anchor at 0.5, where a right control may not go. It keeps
    // the offset 0.05 of the move to 0.55, while its value still follows the pointer to 0.5.
    EXPECT_NEAR(s.right(0, 1)->time(), 0.05, 1e-6) << "its last allowed time";
    EXPECT_NEAR(s.right(0, 1)->value(), 0.5, 1e-6);
    ASSERT_TRUE(canvas->readout()->isVisible());
    // The read-out gives the pointer's time, 0.4, and not the time 0.55 at which the control was
    // held.
    EXPECT_EQ(canvas->readout()->text(), QStringLiteral("T: 0.4000\nV: 0.5000"));
    release(at(0.4, 0.5));
}

TEST_F(CurveCanvasGesturesTest, DraggedKeyFrameShowsTheReadoutAndLimitsUntilReleased)
{
    s.store->setYRange({-1.0, 1.0});
    s.addCurve({{0, 0}, {0.3, 0}, {1, 1}});
    // Puts the last key frame's left control at time 0.8, clear of the path of the dragged key
    // frame, which ends at 0.5.
    setPoint(s.left(0, 2), -0.2, 0);
    curveEditorDrain();
    press(at(0.3, 0));
    moveTo(at(0.4, -0.5));
    moveTo(at(0.5, -1));
    EXPECT_NEAR(s.anchor(0, 1)->time(), 0.5, 1e-6);
    EXPECT_NEAR(s.anchor(0, 1)->value(), -1, 1e-6);
    ASSERT_TRUE(canvas->readout()->isVisible());
    EXPECT_EQ(canvas->readout()->text(), QStringLiteral("T: 0.5000\nV: -1.0000"));
    // 25 points plus the radius right of and below the pointer.
    const QPointF pointer = at(0.5, -1);
    // The distance of 30 is the 25 points plus a radius of 5, with one point allowed for rounding
    // to whole widget positions.
    EXPECT_NEAR(canvas->readout()->x(), pointer.x() + 30, 1);
    int limits = 0;
    for (const CurveItem& item : canvas->displayList().items)
        limits += item.role == CurveItemRole::limitLine;
    EXPECT_EQ(limits, 2) << "the next key frame's left control and the previous one's right control";
    release(at(0.5, -1));
    EXPECT_FALSE(canvas->readout()->isVisible());
    for (const CurveItem& item : canvas->displayList().items)
        EXPECT_NE(item.role, CurveItemRole::limitLine);
    EXPECT_GE(edits, 1);
}

// Past its neighbour the dragged key frame takes its place after it at once: the neighbour keeps
// its time and value, the drag keeps its key frame, and the release, where the last step left the
// pointer, moves nothing again.
TEST_F(CurveCanvasGesturesTest, AKeyFrameDraggedPastItsNeighbourTakesItsPlaceAndLeavesTheNeighbour)
{
    s.addCurve({{0.2, 0.5}, {0.5, 0.5}, {0.9, 0.5}});
    // Held by pointer because the indices change when the two swap places; afterwards the identity
    // tells which key frame is where.
    const KeyFramePtr dragged = s.keyFrame(0, 0);
    const KeyFramePtr neighbour = s.keyFrame(0, 1);
    press(at(0.2, 0.5));
    // Ten steps of 0.05 lead from 0.2 to 0.7. The sixth comes to the neighbour's own time, 0.5,
    // and the later ones pass it, while the last key frame at 0.9 is never reached.
    for (int i = 1; i <= 10; ++i)
        moveTo(at(0.2 + i * 0.05, 0.25));
    EXPECT_EQ(canvas->gestures().draggedPoint(), (CurvePointKey{0, 1, CurvePointRole::anchor})) << "the limit lines follow it";
    // Compared exactly with the times after the release, which comes at the pointer position of
    // the last step and so has nothing left to move.
    const std::vector<double> beforeRelease = {s.anchor(0, 0)->time(), s.anchor(0, 1)->time(), s.anchor(0, 2)->time()};
    release(at(0.7, 0.25));
    const std::vector<double> afterRelease = {s.anchor(0, 0)->time(), s.anchor(0, 1)->time(), s.anchor(0, 2)->time()};
    EXPECT_EQ(afterRelease, beforeRelease);
    // The neighbour has moved down to index 0 only because the dragged key frame left it; its own
    // time and value are checked next.
    EXPECT_EQ(s.keyFrame(0, 0), neighbour);
    EXPECT_EQ(modelPoint(neighbour->anchor()), QPointF(0.5, 0.5)) << "the neighbour was not touched";
    EXPECT_EQ(s.keyFrame(0, 1), dragged);
    EXPECT_NEAR(dragged->anchor()->time(), 0.7, 1e-9);
    EXPECT_NEAR(dragged->anchor()->value(), 0.25, 1e-9);
    EXPECT_GE(edits, 1);
}

// A key frame far beyond the shown ranges (a value of 1e308, a time of -1e300) is drawn at the
// plot frame's edge, where a press takes it and a drag brings it back under the pointer.
TEST_F(CurveCanvasGesturesTest, AFarKeyFrameStaysVisibleAndDraggableAtTheEdge)
{
    struct Case {
        const char* name;
        double time, value;
    } cases[] = {{"value 1e308", 0.5, 1e308}, {"value -1e308", 0.5, -1e308}, {"time -1e300", -1e300, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurveTestStore far;
        far.addCurve({{0.25, 0.25}, {0.75, 0.75}});
        canvas->setStore(far.store);
        // The far key frame is chosen so that the order in time still holds: -1e300 goes to the
        // first one, before 0.75, and the time 0.5 to the last one, after 0.25.
        setPoint(far.anchor(0, c.time < 0 ? 0 : 1), c.time, c.value);
        curveEditorDrain();
        const int k = c.time < 0 ? 0 : 1;
        const CurveDisplayList& list = canvas->displayList();
        // Points into the canvas's display list, so it is used only before the drag changes the
        // curve.
        const CurveItem* handle = nullptr;
        for (const CurveItem& item : list.items) {
            if (item.role == CurveItemRole::handle && item.keyFrameIndex == k)
                handle = &item;
        }
        ASSERT_NE(handle, nullptr) << "the key frame is drawn";
        const QPointF centre = handle->p0();
        // The centre has to lie at least 4 inside the clip on every side, so that the handle is
        // not cut away at the edge.
        EXPECT_TRUE(list.strokeClip.adjusted(4, 4, -4, -4).contains(centre)) << centre.x() << ", " << centre.y();
        // Hit testing at the drawn centre checks that the place where the key frame is seen is
        // also the place where a press takes it.
        const int hit = hitTestCurveDisplayList(list, centre);
        ASSERT_GE(hit, 0);
        EXPECT_EQ(list.items[size_t(hit)].point, CurvePointRole::anchor);
        drag(centre, at(0.5, 0.5));
        // The result has to come from the pointer's place. A movement added to the old value would
        // be lost, since at 1e308 a double can't represent a change as small as 1.
        EXPECT_NEAR(far.anchor(0, k)->time(), 0.5, 1e-9);
        EXPECT_NEAR(far.anchor(0, k)->value(), 0.5, 1e-9);
    }
    // The store used in the loop belongs to a local of each case, so the canvas goes back to the
    // fixture's own.
    canvas->setStore(s.store);
}

// The read-out is a white panel over the canvas, and stays on it near the canvas's edges.
TEST_F(CurveCanvasGesturesTest, TheReadoutIsAPanelThatStaysOnTheCanvas)
{
    const QColor grey(128, 128, 128);
    // Fills the whole plot with one known colour, so that a white pixel in the grab can come only
    // from something drawn above it.
    canvas->setUnderlay([grey](QPainter& painter, const CurveMapping& mapping) { painter.fillRect(QRectF(QPointF(0, 0), mapping.size), grey); });
    s.addCurve({{0.5, 0.5}, {1, 1}});
    // Two targets are near corners and one is near an edge, where a panel at its usual offset from
    // the pointer could leave the canvas.
    for (const QPointF to : {at(0.99, 0.01), at(0.99, 0.99), at(0.3, 0.01)}) {
        // The start is read from the model, since every round after the first begins where the
        // previous drag left the key frame.
        press(at(s.anchor(0, 0)->time(), s.anchor(0, 0)->value()));
        moveTo(to);
        CurveDragReadout* readout = canvas->readout();
        ASSERT_TRUE(readout->isVisible());
        EXPECT_TRUE(canvas->rect().contains(readout->geometry())) << to.x() << ", " << to.y();
        // Its panel is white where the canvas under it is grey.
        const QPoint inside = readout->geometry().topLeft() + QPoint(3, readout->height() / 2);
        const QImage shown = canvas->grab().toImage();
        // Hiding the panel in the middle of the drag allows a second grab of the same canvas
        // state. The same pixel must be white with the panel and grey without it.
        readout->hide();
        const QImage under = canvas->grab().toImage();
        // The qualified call is the plain QWidget one, which makes the panel visible again without
        // giving it a new text or place.
        readout->QWidget::show();
        EXPECT_EQ(under.pixelColor(inside), grey);
        EXPECT_EQ(shown.pixelColor(inside), QColor(Qt::white));
        release(to);
    }
}

// A drag marks the document edited at the step that changes the curve, so that nothing it did
// is left unmarked however it ends; a click that only selects, and a movement under 2 points,
// mark nothing.
TEST_F(CurveCanvasGesturesTest, DragStepsMarkTheEditAtOnceSelectionNever)
{
    s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
    press(at(0.5, 0.5));
    // One small step, yet long enough to count as a drag. The edit must be marked here already,
    // before any release.
    moveTo(at(0.505, 0.5));
    EXPECT_EQ(edits, 1) << "marked at the first step";
    for (int i = 2; i <= 30; ++i)
        moveTo(at(0.5 + i * 0.005, 0.5));
    release(at(0.65, 0.5));
    // How often the remaining steps mark is left open, so the count is remembered and the checks
    // below look for a change from it.
    const int afterDrag = edits;
    EXPECT_GE(afterDrag, 1);
    // Clicks the key frame at its new place: the last of the steps of 0.005 was number 30, which
    // is 0.15 to the right of 0.5.
    click(at(0.65, 0.5));
    EXPECT_EQ(edits, afterDrag) << "a click that only selects";
    // A movement under 2 points is a click, not a drag.
    press(at(0.65, 0.5));
    moveTo(at(0.65, 0.5) + QPointF(1.5, 0));
    release(at(0.65, 0.5) + QPointF(1.5, 0));
    // The 1.5 points stay under the limit of 2, so the key frame keeps its time and the count
    // stays as it was.
    EXPECT_NEAR(s.anchor(0, 1)->time(), 0.65, 1e-6);
    EXPECT_EQ(edits, afterDrag);
}

TEST_F(CurveCanvasGesturesTest, DoubleClickOpensTheValueInputOfThePoint)
{
    s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
    doubleClick(at(0.5, 0.5));
    ASSERT_NE(canvas->valueInput(), nullptr);
    EXPECT_EQ(canvas->valueInput()->timeField()->text(), QStringLiteral("0.5000"));
    EXPECT_EQ(canvas->valueInput()->modeButton(), nullptr) << "an anchor has no mode";
    canvas->valueInput()->close();
    // The input is expected to be gone once the queued events have run, not directly after close.
    curveEditorDrain();
    EXPECT_EQ(canvas->valueInput(), nullptr);
}

TEST_F(CurveCanvasGesturesTest, MenuCommandsActLikeTheirGestures)
{
    const TimelinePtr curve = s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
    setPoint(s.left(0, 1), -0.1, 0);
    setPoint(s.right(0, 1), 0.1, 0);
    s.store->selectTimeline(*curve);
    curveEditorDrain();

    // Each press gets a menu of its own, because filling one adds the actions for what is under
    // that point.
    QMenu controlMenu;
    ASSERT_TRUE(canvas->fillContextMenu(controlMenu, at(0.6, 0.5)));
    ASSERT_NE(curveMenuAction(controlMenu, QStringLiteral("Collapse Control")), nullptr);
    curveMenuAction(controlMenu, QStringLiteral("Collapse Control"))->trigger();
    EXPECT_EQ(modelPoint(s.right(0, 1)), QPointF(0, 0));
    // The left control keeps its offset although the two are connected by default: collapsing one
    // is not a movement that its sibling mirrors.
    EXPECT_EQ(modelPoint(s.left(0, 1)), QPointF(-0.1, 0));
    curveEditorDrain();

    QMenu strokeMenu;
    // Halfway between the key frames at 0.5 and 1, so the added one takes index 2 and the last one
    // moves to index 3.
    const QPointF onSegment = at(0.75, 0.75);
    ASSERT_TRUE(canvas->fillContextMenu(strokeMenu, onSegment));
    QAction* add = curveMenuAction(strokeMenu, QStringLiteral("Add Key Frame"));
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isEnabled());
    add->trigger();
    ASSERT_EQ(curve->keyFramesArray().size(), 4u);
    EXPECT_NEAR(s.anchor(0, 2)->time(), mapping().toModel(onSegment).x(), kGestureTolerance);
    curveEditorDrain();

    QMenu anchorMenu;
    ASSERT_TRUE(canvas->fillContextMenu(anchorMenu, at(0.5, 0.5)));
    curveMenuAction(anchorMenu, QStringLiteral("Delete Key Frame"))->trigger();
    EXPECT_EQ(curve->keyFramesArray().size(), 3u);
    // One edit for each of the three commands so far: the collapse, the added key frame and the
    // deletion.
    EXPECT_EQ(edits, 3);

    // Off the curves the menu adds to the selected timeline, one whose key frames were all
    // deleted too, and offers nothing to add while no timeline is selected.
    const TimelinePtr emptied = s.addCurve({{0.25, 0.25}});
    // Deletes the only key frame of the second curve, which leaves a timeline that is still in the
    // store and can be selected but has no stroke to press.
    s.anchor(1, 0)->deleteKeyFrame();
    curveEditorDrain();
    ASSERT_TRUE(emptied->keyFramesArray().empty());
    const QPointF offTheCurves = at(0.5, 0.95);
    s.store->selectTimeline(*emptied);
    curveEditorDrain();
    QMenu background;
    ASSERT_TRUE(canvas->fillContextMenu(background, offTheCurves));
    QAction* addToSelected = curveMenuAction(background, QStringLiteral("Add Key Frame"));
    ASSERT_NE(addToSelected, nullptr);
    EXPECT_TRUE(addToSelected->isEnabled());
    addToSelected->trigger();
    // With no curve under the pointer, both the time and the value of the new key frame come from
    // the place where the menu was opened.
    ASSERT_EQ(emptied->keyFramesArray().size(), 1u);
    EXPECT_NEAR(s.anchor(1, 0)->time(), mapping().toModel(offTheCurves).x(), kGestureTolerance);
    EXPECT_NEAR(s.anchor(1, 0)->value(), mapping().toModel(offTheCurves).y(), kGestureTolerance);
    EXPECT_EQ(curve->keyFramesArray().size(), 3u);
    s.store->deselect();
    curveEditorDrain();
    QMenu unselected;
    // The menu is still filled when nothing is selected. Its add command is there but disabled,
    // and the last check relies on finding it.
    ASSERT_TRUE(canvas->fillContextMenu(unselected, at(0.2, 0.9)));
    EXPECT_FALSE(curveMenuAction(unselected, QStringLiteral("Add Key Frame"))->isEnabled());
}

// A drag cut short keeps what it did, marked, and takes its read-out and limit lines away: the
// canvas hidden (its popover or window closing), its window no longer active, the store replaced.
// The release that comes afterwards changes nothing.
TEST_F(CurveCanvasGesturesTest, ADragCutShortKeepsItsEditMarkedAndClearsItsReadout)
{
    struct Case {
        const char* name;
        std::function<void()> cut;
    };
    const std::vector<Case> cases = {
        {"the canvas hidden", [this] { parent.hide(); }},
        {"its window no longer active", [this] {
             // Sent straight to the canvas, so the handler runs at once and the case does not
             // depend on the platform really changing the active window.
             QEvent change(QEvent::ActivationChange);
             QCoreApplication::sendEvent(canvas, &change);
         }},
        {"the store replaced", [this] { canvas->setStore(Timelines::make()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurveTestStore fresh;
        s = fresh;
        s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
        canvas->setStore(s.store);
        // The first case hides the parent, so it has to be shown again before the next one can
        // drag.
        parent.show();
        curveEditorDrain();
        edits = 0;
        press(at(0.5, 0.5));
        moveTo(at(0.55, 0.4));
        moveTo(at(0.6, 0.3));
        ASSERT_TRUE(canvas->readout()->isVisible());
        ASSERT_TRUE(canvas->gestures().draggedPoint().isValid());
        // Taken before the cut: neither the cut nor the late release may raise it, as the steps
        // have already marked what they changed.
        const int marked = edits;
        EXPECT_GE(marked, 1) << "marked while dragging";
        c.cut();
        curveEditorDrain();
        EXPECT_FALSE(canvas->gestures().isActive());
        EXPECT_FALSE(canvas->readout()->isVisible());
        EXPECT_FALSE(canvas->gestures().draggedPoint().isValid()) << "no limit lines left";
        for (const CurveItem& item : canvas->displayList().items)
            EXPECT_NE(item.role, CurveItemRole::limitLine);
        EXPECT_NEAR(s.anchor(0, 1)->time(), 0.6, 1e-6) << "what the drag did stays";
        EXPECT_NEAR(s.anchor(0, 1)->value(), 0.3, 1e-6);
        // The button let go later: nothing moves, nothing more is marked.
        release(at(0.9, 0.9));
        EXPECT_NEAR(s.anchor(0, 1)->time(), 0.6, 1e-6);
        EXPECT_EQ(edits, marked);
    }
}

// The list painted is the list a press hits: with nothing changed since the paint, a press and a
// click build none; a change of the curve, and of the view, builds one.
TEST_F(CurveCanvasGesturesTest, APressHitTestsThePaintedListWithoutBuildingOne)
{
    s.addCurve({{0.2, 0.2}, {0.5, 0.5}, {0.8, 0.8}});
    // repaint paints at once instead of posting an event, so the list is already built when the
    // counter is read in the next line.
    canvas->repaint();
    const int64_t painted = canvas->displayListBuilds();
    canvas->repaint();
    EXPECT_EQ(canvas->displayListBuilds(), painted) << "a repaint of the same curves";
    click(at(0.5, 0.5));
    EXPECT_TRUE(s.store->timelineAt(0)->isSelected());
    canvas->repaint();
    EXPECT_EQ(canvas->displayListBuilds(), painted) << "the press, and the selection it made, build nothing";
    // The selected flag changes in the existing list, which is how the selection can show without
    // another build.
    EXPECT_EQ(canvas->displayList().timelines.at(0).selected, true) << "the selection shows";
    // Changed through the model and not by a gesture, so the canvas has to notice a change that it
    // did not make itself.
    s.anchor(0, 1)->setValue(0.6);
    canvas->repaint();
    EXPECT_EQ(canvas->displayListBuilds(), painted + 1) << "the curve changed";
    s.store->setXRange({0.0, 2.0});
    canvas->repaint();
    EXPECT_EQ(canvas->displayListBuilds(), painted + 2) << "the view changed";
    curveEditorDrain();
}

// At 100,000 key frames one step of a drag takes a key frame past 3,000 neighbours: it lands at
// its place among them, the drag follows it there, and no other key frame changes.
TEST_F(CurveCanvasGesturesTest, ADragStepPastThousandsOfNeighboursMovesNoOther)
{
    constexpr int kCount = 100000;
    const TimelinePtr timeline = Timeline::make();
    s.store->addTimeline(timeline);
    // Stays in the order of creation, whatever happens in the timeline: frames[k] is the one made
    // with time k / 100000 and value 0.5, which the comparison at the end relies on.
    std::vector<KeyFramePtr> frames;
    for (int k = 0; k < kCount; ++k)
        frames.push_back(KeyFrame::make(timeline, TimeValue::makeRead(timeline, k / double(kCount), 0.5), nullptr, nullptr));
    timeline->setKeyFramesArray(frames);
    curveEditorDrain();
    // The press takes the topmost of the key frames under it (a hundred share each pixel here).
    const QPointF from = at(0.5, 0.5);
    const int hit = hitTestCurveDisplayList(canvas->displayList(), from);
    ASSERT_GE(hit, 0);
    // Copied and not referenced, because the drag changes the curve and the display list can then
    // be built anew.
    const CurveItem handle = canvas->displayList().items[size_t(hit)];
    ASSERT_EQ(handle.point, CurvePointRole::anchor);
    const int index = handle.keyFrameIndex;
    const KeyFramePtr dragged = frames[size_t(index)];
    // The press need not be on the handle's centre. Adding this offset to each later position
    // brings the centre itself to the target.
    const QPointF grab = from - handle.p0();
    press(from);
    // 3,000 key frames to the right, and the value up: one step.
    const double target = (index + 3000 + 0.5) / kCount;
    const auto start = std::chrono::steady_clock::now();
    moveTo(at(target, 0.7) + grab);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A step takes well under 50 ms in a release build; this bound only catches work per neighbour.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_NEAR(dragged->anchor()->time(), target, 1e-6);
    // The target is half a step past the 3,000th neighbour, so no two times are equal. From index
    // 50000 it is 53000.5 / 100000 = 0.530005: key frames 50001 to 53000 move down by one, and the
    // dragged one lands at 53000.
    EXPECT_EQ(timeline->indexOfKeyFrame(*dragged), index + 3000);
    EXPECT_EQ(canvas->gestures().draggedPoint(), (CurvePointKey{0, index + 3000, CurvePointRole::anchor}));
    moveTo(at(target, 0.8) + grab);
    release(at(target, 0.8) + grab);
    EXPECT_NEAR(dragged->anchor()->value(), 0.8, 1e-6) << "the next step moved the same key frame";
    // Counts the key frames whose time or value differs at all from what they were made with. One
    // assertion on the total avoids up to 99,999 separate failures.
    int64_t changed = 0;
    for (int k = 0; k < kCount; ++k) {
        if (frames[size_t(k)] != dragged)
            changed += !(frames[size_t(k)]->anchor()->time() == k / double(kCount) && frames[size_t(k)]->anchor()->value() == 0.5);
    }
    EXPECT_EQ(changed, 0);
    // Checks the order of the whole array and not only around the dragged key frame, since a wrong
    // move could disturb it elsewhere.
    EXPECT_TRUE(std::is_sorted(timeline->keyFramesArray().begin(), timeline->keyFramesArray().end(),
                               [](const KeyFramePtr& a, const KeyFramePtr& b) { return a->anchor()->time() < b->anchor()->time(); }));
}
