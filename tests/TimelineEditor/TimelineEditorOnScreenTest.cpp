// The editor in a real window (runs under Xvfb; skips without a display): the curves show their
// colours at their anchors above the axes, whose zero line is black; the pointer pans the view by
// dragging the canvas background, selects a timeline by clicking its cell, drags a key frame
// across its neighbour without losing a point through saving and reopening, and at 100,000 key
// frames drags one past thousands of neighbours without touching them.

#include "TKTimelineEditorTestSupport.h"
#include "TKDocumentRoundTrip.h"
#include "TKFakeInput.h"
#include "TKScreenPixels.h"

#include "TimelineEditor/TimelineListCell.h"
#include "TimelineEditor/TimelinePalette.h"
#include "TimelineEditor/CurveHitTest.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <chrono>


using namespace tktimelinetest;

namespace {

// Adds a real window, its screen shot and the way from canvas points to shot pixels to the shared
// fixture, whose store, patch and undo manager the tests use. The tests set up curves and ranges
// first, then show the editor, and take positions from its mapping after that.
class TimelineEditorOnScreenTest : public TimelineEditorFixture {
protected:
    void SetUp() override
    {
        // The platform is checked before the shared set-up, so nothing is built for a test that
        // will be skipped.
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a display (runs under Xvfb)";
        TimelineEditorFixture::SetUp();
    }

    // Returns once the window is exposed and settled. Before that, its positions on the screen and
    // its pixels could not be relied on.
    TKPatchTimelineInspectorView* showOnScreen()
    {
        TKPatchTimelineInspectorView* view = makeEditor(false);
        view->setGeometry(20, 20, 1100, 760);
        view->show();
        EXPECT_TRUE(tkapptest::processUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
        tktest::FakeInput::settle();
        return view;
    }

    QImage screenShot(TKPatchTimelineInspectorView* view)
    {
        tktest::FakeInput::settle();
        // repaint() draws at once instead of queuing an update, and the events processed after it
        // let the result reach the screen before the grab.
        view->repaint();
        QCoreApplication::processEvents();
        return view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Where a canvas point lands in the window's shot.
    static QPoint shotPoint(TKPatchTimelineInspectorView* view, const QImage& shot, QPointF canvasPoint)
    {
        // Goes through the window because the shot covers the whole editor, not just the canvas.
        // The shot counts device pixels: at a ratio of 2, the window point (100, 50) is pixel
        // (200, 100).
        const QPoint inWindow = view->canvas()->mapTo(view, canvasPoint.toPoint());
        const qreal ratio = shot.devicePixelRatio();
        return QPoint(qRound(inWindow.x() * ratio), qRound(inWindow.y() * ratio));
    }
};

} // namespace

TEST_F(TimelineEditorOnScreenTest, CurvesShowTheirColoursOverABlackZeroLine)
{
    const TimelinePtr red = addCurve({{0.25, 1.5}, {1.75, 1.25}});
    const TimelinePtr green = addCurve({{0.5, 0.5}, {1.5, 0.75}});
    red->setColor(TimelinePalette::colors()[1]);
    green->setColor(TimelinePalette::colors()[2]);
    // Values 0 ... 3: 0 is the first tick whatever the step.
    store->setYRange({0.0, 3.0});
    TKPatchTimelineInspectorView* view = showOnScreen();
    const QImage shot = screenShot(view);
    const CurveMapping mapping = view->canvas()->mapping();
    ASSERT_TRUE(mapping.isValid());
    // Looks at the key frames' anchors, where the position is known exactly, rather than along the
    // curve between them.
    for (const auto& [timeline, colour] : {std::pair{red, QColor(Qt::red)}, std::pair{green, QColor(Qt::green)}}) {
        for (const KeyFramePtr& keyFrame : timeline->keyFramesArray()) {
            const QPointF anchor = mapping.toCanvas(keyFrame->anchor()->time(), keyFrame->anchor()->value());
            EXPECT_TRUE(tktest::showsColourNear(shot, shotPoint(view, shot, anchor), colour, 8))
                << colour.name().toStdString() << " at " << anchor.x() << ", " << anchor.y();
        }
    }
    // The zero line, between two time grid lines.
    const double between = (view->state().xValues.at(3) + view->state().xValues.at(4)) / 2;
    // Halfway between the fourth and fifth time ticks no vertical grid line passes, so a black
    // pixel there comes from the zero line.
    const QPointF zero = mapping.toCanvas(double(between), 0.0);
    EXPECT_TRUE(tktest::showsColourNear(shot, shotPoint(view, shot, zero), Qt::black, 8)) << zero.y();
    // A white background away from the lines.
    const QPointF blank = mapping.toCanvas(double(between), 0.96);
    // The value 0.96 lies between the green curve's highest key frame, 0.75, and the red curve's
    // lowest, 1.25.
    EXPECT_TRUE(tktest::showsColourNear(shot, shotPoint(view, shot, blank), Qt::white, 8));
}

TEST_F(TimelineEditorOnScreenTest, ThePointerPansTheBackgroundAndSelectsACell)
{
    tktest::FakeInput input;
    if (!input.isValid())
        GTEST_SKIP() << "no X test extension";
    const TimelinePtr timeline = addCurve({{0.25, 1.5}, {1.75, 1.5}});
    store->setXRange({0.0, 1.0});
    TKPatchTimelineInspectorView* view = showOnScreen();
    // The inset is taken off on both sides, as the time range spans the plot and not the full
    // width of the canvas.
    const double plotWidth = view->state().width - 2 * view->state().horizontalInset;
    // 10 % of the plot width to the right, on the background (value 0.5 has no curve).
    const QPoint start = view->canvas()->mapToGlobal(view->canvas()->mapping().toCanvas(0.3, 0.5).toPoint());
    const int distance = int(std::lround(plotWidth / 10));
    input.pointAt(start.x(), start.y());
    tktest::FakeInput::settle(std::chrono::milliseconds(100));
    input.buttonDown();
    for (int step = 1; step <= 10; ++step) {
        // Multiplying before dividing keeps the integer steps from losing distance: for 47 they
        // are 4, 9, 14 and so on, and the tenth is exactly 47.
        input.pointAt(start.x() + distance * step / 10, start.y());
        tktest::FakeInput::settle(std::chrono::milliseconds(30));
    }
    input.buttonUp();
    tktest::FakeInput::settle();
    // Dragging the content right shows earlier times: a tenth of the range 0 to 1 shifts both
    // bounds down by 0.1. The tolerance covers the rounding of the distance to a whole point.
    EXPECT_NEAR(store->xRange().lowerBound, -0.1, 0.002);
    EXPECT_NEAR(store->xRange().upperBound, 0.9, 0.002);
    // The pointer kept its height, so the value range must be exactly what it was.
    EXPECT_EQ(store->yRange(), (Timelines::Range{0.0, 2.0}));
    // The start of a background drag is remembered while it lasts and must be cleared on release,
    // or later moves could still count as panning.
    EXPECT_FALSE(view->state().gridDragStart.has_value());

    TimelineListCell* cell = view->cell(0);
    const QPoint onCell = cell->mapToGlobal(QPoint(2, cell->height() / 2));
    input.click(onCell.x(), onCell.y());
    EXPECT_TRUE(tkapptest::processUntil([&] { return timeline->isSelected() && cell->isHighlighted(); }));
}

TEST_F(TimelineEditorOnScreenTest, AKeyFrameDraggedAcrossItsNeighbourKeepsEveryPointThroughSaveAndReopen)
{
    tktest::FakeInput input;
    if (!input.isValid())
        GTEST_SKIP() << "no X test extension";
    const TimelinePtr timeline = addCurve({{0.25, 0.5}, {0.75, 1.0}, {1.5, 1.5}});
    // The controls get times that differ in sign, so losing or swapping them on the way through
    // the file would show in the comparison below.
    timeline->getKeyFrameAt(1)->leftControl()->setTime(-0.125);
    timeline->getKeyFrameAt(1)->rightControl()->setTime(0.125);
    tkapptest::endTurns();
    TKPatchTimelineInspectorView* view = showOnScreen();
    CurveCanvas* canvas = view->canvas();
    const auto screenAt = [&](double time, double value) { return canvas->mapToGlobal(canvas->mapping().toCanvas(time, value).toPoint()); };
    // The first key frame, past the second, released where the last move left the pointer.
    const QPoint from = screenAt(0.25, 0.5);
    const QPoint to = screenAt(1.0, 0.75);
    input.pointAt(from.x(), from.y());
    tktest::FakeInput::settle(std::chrono::milliseconds(100));
    input.buttonDown();
    for (int step = 1; step <= 12; ++step) {
        // The last step is exactly the target, so the release adds no movement of its own.
        const QPoint at = from + (to - from) * step / 12;
        input.pointAt(at.x(), at.y());
        tktest::FakeInput::settle(std::chrono::milliseconds(40));
    }
    input.buttonUp();
    tktest::FakeInput::settle();
    tkapptest::endTurns();

    // Three key frames in strict order, the dragged one beyond its former neighbour.
    const std::vector<KeyFramePtr>& keyFrames = timeline->keyFramesArray();
    // The array is kept in time order, so the dragged key frame moves from index 0 to index 1:
    // about 1.0, between 0.75 and 1.5.
    ASSERT_EQ(keyFrames.size(), 3u);
    EXPECT_LT(keyFrames[0]->anchor()->time(), keyFrames[1]->anchor()->time());
    EXPECT_LT(keyFrames[1]->anchor()->time(), keyFrames[2]->anchor()->time());
    EXPECT_GT(keyFrames[1]->anchor()->time(), 0.75) << "the drag passed the neighbour";

    QTemporaryDir dir;
    Document reread;
    // A fatal assertion inside the helper returns from the helper alone. The wrapper stops this
    // test too, before it reads an unfilled document.
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, dir.filePath(QStringLiteral("Dragged.tkcomposition")), reread));
    const auto back = std::dynamic_pointer_cast<TKPatchTimeline>(reread.composition()->rootPatch()->subnodes().at(0));
    ASSERT_TRUE(back);
    const TimelinePtr read = back->timelinesTestStore()->timelineAt(0);
    ASSERT_TRUE(read);
    // The loop indexes both arrays with the same k, so the counts must agree first.
    ASSERT_EQ(read->keyFramesArray().size(), keyFrames.size());
    for (size_t k = 0; k < keyFrames.size(); ++k) {
        SCOPED_TRACE(k);
        const KeyFrame& saved = *keyFrames[k];
        const KeyFrame& loaded = *read->keyFramesArray()[k];
        for (const auto& [savedPoint, loadedPoint] : {std::pair{saved.anchor(), loaded.anchor()},
                                                      std::pair{saved.leftControl(), loaded.leftControl()},
                                                      std::pair{saved.rightControl(), loaded.rightControl()}}) {
            // Compared without tolerance: the file has to give back the same doubles, not merely
            // close ones.
            EXPECT_EQ(savedPoint->time(), loadedPoint->time());
            EXPECT_EQ(savedPoint->value(), loadedPoint->value());
        }
    }
}

TEST_F(TimelineEditorOnScreenTest, AtAHundredThousandKeyFramesADragPassesThousandsAndTouchesNone)
{
    tktest::FakeInput input;
    if (!input.isValid())
        GTEST_SKIP() << "no X test extension";
    constexpr int kCount = 100000;
    store->addTimelineWithAnchor(0, 0.5);
    const TimelinePtr timeline = store->timelineAt(0);
    std::vector<KeyFramePtr> frames;
    for (int k = 0; k < kCount; ++k)
        frames.push_back(KeyFrame::make(timeline, TimeValue::makeRead(timeline, k / double(kCount), 0.5), nullptr, nullptr));
    // Replaces the single key frame the curve was created with. The times run from 0 in steps of
    // 0.00001, already in order.
    timeline->setKeyFramesArray(frames);
    // A tenth of the curve in view: ten key frames a point.
    store->setXRange({0.45, 0.55});
    store->setYRange({0.0, 1.0});
    tkapptest::endTurns();
    TKPatchTimelineInspectorView* view = showOnScreen();
    CurveCanvas* canvas = view->canvas();
    const CurveMapping mapping = canvas->mapping();
    // The press lands on a whole point; the topmost key frame whose grip holds it is taken.
    const QPoint from = canvas->mapToGlobal(mapping.toCanvas(0.48, 0.5).toPoint());
    // Mapped back from the rounded screen point, so the hit test sees the position the real press
    // will have and not the ideal one.
    const QPointF pressAt = QPointF(canvas->mapFromGlobal(from));
    // Key frames lie about ten to a point, so their grips overlap and the one taken need not be
    // the one at 0.48. The test asks the same hit test which it will be.
    const int hit = hitTestCurveDisplayList(canvas->displayList(), pressAt);
    ASSERT_GE(hit, 0);
    const CurveItem handle = canvas->displayList().items[size_t(hit)];
    ASSERT_EQ(handle.point, CurvePointRole::anchor);
    // The local vector stays in the original order while the curve's own array is reordered, so an
    // index from before the drag still finds its key frame here.
    const KeyFramePtr dragged = frames[size_t(handle.keyFrameIndex)];
    const double startTime = dragged->anchor()->time();
    // 3,000 key frames to the right: 0.03 of time.
    const int distance = int(std::lround(0.03 * mapping.plotWidth() / (mapping.xu - mapping.xl)));
    const size_t before = undoManager.undoStepCount();
    // Building the curve may have left changes behind. Marking them saved makes the unsaved state
    // checked at the end the drag's doing.
    undoManager.markSaved();
    input.pointAt(from.x(), from.y());
    tktest::FakeInput::settle(std::chrono::milliseconds(100));
    input.buttonDown();
    for (int step = 1; step <= 10; ++step) {
        // Ten steps of about 300 key frames each, rising 2 points a step, end at the same 20
        // points up as the target below.
        input.pointAt(from.x() + distance * step / 10, from.y() - 2 * step);
        tktest::FakeInput::settle(std::chrono::milliseconds(40));
    }
    const QPoint to(from.x() + distance, from.y() - 20);
    input.buttonUp();
    tktest::FakeInput::settle();
    tkapptest::endTurns();

    // Where the pointer left it, and at its place among the others.
    const QPointF expected = mapping.toModel(QPointF(canvas->mapFromGlobal(to)) - (pressAt - handle.p0()));
    // The time one point covers. On a plot 1,000 wide it is 0.0001, or ten key frames, so a
    // tolerance of two points is about twenty of them.
    const double pointInTime = (mapping.xu - mapping.xl) / mapping.plotWidth();
    EXPECT_NEAR(dragged->anchor()->time(), expected.x(), 2 * pointInTime);
    EXPECT_NEAR(dragged->anchor()->time() - startTime, 0.03, 2 * pointInTime) << "3,000 key frames on";
    const int64_t place = timeline->indexOfKeyFrame(*dragged);
    // The allowance of 50 places takes in the rounding of the drag to whole points.
    EXPECT_NEAR(double(place), handle.keyFrameIndex + 3000, 50);
    // Equal times pass this check, as the dragged key frame may land on the time of another.
    EXPECT_TRUE(std::is_sorted(timeline->keyFramesArray().begin(), timeline->keyFramesArray().end(),
                               [](const KeyFramePtr& a, const KeyFramePtr& b) { return a->anchor()->time() < b->anchor()->time(); }));
    int64_t changed = 0;
    for (int k = 0; k < kCount; ++k) {
        if (frames[size_t(k)] != dragged)
            changed += !(frames[size_t(k)]->anchor()->time() == k / double(kCount) && frames[size_t(k)]->anchor()->value() == 0.5);
    }
    // Counting first gives one failure with a total, instead of up to 100,000 separate ones.
    EXPECT_EQ(changed, 0) << "key frames the drag passed changed";
    EXPECT_TRUE(undoManager.hasUnsavedChanges()) << "the drag counts as an unsaved edit";
    EXPECT_EQ(undoManager.undoStepCount(), before) << "and registers no undo";
    EXPECT_FALSE(canvas->readout()->isVisible());
}
