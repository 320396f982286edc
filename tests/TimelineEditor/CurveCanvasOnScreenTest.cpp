// The curve canvas in a real window, driven by the X server's test extension (runs under Xvfb;
// skips without a display): key-frame drags with the read-out, Control pressed in the middle of a
// drag, the Option add, and the manual input typed into.

#include "CurveEditorTestSupport.h"
#include "TKFakeInput.h"

#include "TimelineEditor/CurveCanvas.h"
#include "TimelineEditor/CurveGestureController.h"
#include "TimelineEditor/CurveValuePopovers.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

using namespace tkcurveeditortest;

namespace {

// The fixture shows a real canvas over a test store, and the tests move the pointer and press keys
// through one FakeInput, so events take the window system's path to the canvas. A test turns model
// points into screen pixels with screenAt, acts, settles, drains the main queue and reads the
// result back from the store. Since a pixel is a rounded position, expected values come from
// modelAt of the same pixel. The canvas's edited callback counts into edits.
class CurveCanvasOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a display (runs under Xvfb)";
        if (!input.isValid())
            GTEST_SKIP() << "no X test extension";
        canvas = std::make_unique<CurveCanvas>();
        canvas->setStore(s.store);
        canvas->setEditedCallback([this] { ++edits; });
        canvas->resize(1000, 500);
        canvas->move(0, 0);
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
        tktest::FakeInput::settle();
    }
    void TearDown() override
    {
        // TearDown runs after a skip in SetUp too, when canvas is still null and reset() does
        // nothing. Otherwise the canvas goes first, and the drain runs what is still queued
        // without it.
        canvas.reset();
        curveEditorDrain();
    }

    QPoint screenAt(double time, double value) const
    {
        // toPoint() rounds to a whole pixel, so the result can lie half a pixel from the requested
        // model point on each axis.
        return canvas->mapToGlobal(canvas->mapping().toCanvas(time, value).toPoint());
    }
    void pointAt(QPoint p)
    {
        input.pointAt(p.x(), p.y());
        tktest::FakeInput::settle(std::chrono::milliseconds(60));
    }
    // Model point under a screen point.
    QPointF modelAt(QPoint p) const { return canvas->mapping().toModel(QPointF(canvas->mapFromGlobal(p))); }

    tktest::FakeInput input;
    CurveTestStore s;
    std::unique_ptr<CurveCanvas> canvas;
    int edits = 0;
};

} // namespace

TEST_F(CurveCanvasOnScreenTest, KeyFrameFollowsThePointerWithTheReadout)
{
    s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
    pointAt(screenAt(0.5, 0.5));
    input.buttonDown();
    const QPoint end = screenAt(0.6, 0.3);
    // Multiplying before dividing makes step 10 land exactly on end, the pixel that the expected
    // time and value are computed from.
    for (int i = 1; i <= 10; ++i)
        pointAt(screenAt(0.5, 0.5) + (end - screenAt(0.5, 0.5)) * i / 10);
    EXPECT_TRUE(canvas->readout()->isVisible());
    EXPECT_TRUE(canvas->gestures().draggedPoint().isValid());
    input.buttonUp();
    tktest::FakeInput::settle();
    curveEditorDrain();
    const QPointF expected = modelAt(end);
    EXPECT_NEAR(s.anchor(0, 1)->time(), expected.x(), 1e-9);
    EXPECT_NEAR(s.anchor(0, 1)->value(), expected.y(), 1e-9);
    EXPECT_FALSE(canvas->readout()->isVisible());
    EXPECT_GE(edits, 1);
}

TEST_F(CurveCanvasOnScreenTest, ControlPressedMidDragSpreadsInstead)
{
    s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
    const QPoint start = screenAt(0.5, 0.5);
    pointAt(start);
    input.buttonDown();
    pointAt(start + QPoint(10, 0));
    pointAt(start + QPoint(20, 0));
    // Read while the button is still down: the moves so far must already have reached the model,
    // and this time must survive the rest of the drag.
    const double stoppedAt = s.anchor(0, 1)->time();
    EXPECT_GT(stoppedAt, 0.5);
    input.keyDown(QStringLiteral("Control_L"));
    pointAt(start + QPoint(100, -40));
    pointAt(start + QPoint(120, -50));
    input.buttonUp();
    input.keyUp(QStringLiteral("Control_L"));
    tktest::FakeInput::settle();
    curveEditorDrain();
    EXPECT_DOUBLE_EQ(s.anchor(0, 1)->time(), stoppedAt) << "the key frame stopped";
    // Control points are offsets from their anchor. The pointer goes 100 pixels past the stop, at
    // least a tenth of the shown range on a canvas 1000 wide, so 0.05 leaves room; upwards on
    // screen is a positive value.
    EXPECT_GT(s.right(0, 1)->time(), 0.05);
    EXPECT_GT(s.right(0, 1)->value(), 0.0);
    EXPECT_DOUBLE_EQ(s.left(0, 1)->time(), -s.right(0, 1)->time());
    EXPECT_DOUBLE_EQ(s.left(0, 1)->value(), -s.right(0, 1)->value());
}

TEST_F(CurveCanvasOnScreenTest, OptionClickAddsOnTheSelectedCurveAndDoubleClickTypesValues)
{
    const TimelinePtr curve = s.addCurve({{0, 0}, {1, 1}});
    // The controls lie on their anchors, so the segment is a straight line and passes through
    // (0.25, 0.25).
    const QPoint onCurve = screenAt(0.25, 0.25);
    input.click(onCurve.x(), onCurve.y());
    ASSERT_TRUE(curve->isSelected());
    tktest::FakeInput::settle(std::chrono::milliseconds(800)); // no double click
    input.keyDown(QStringLiteral("Alt_L"));
    input.click(onCurve.x(), onCurve.y());
    input.keyUp(QStringLiteral("Alt_L"));
    tktest::FakeInput::settle();
    curveEditorDrain();
    ASSERT_EQ(curve->keyFramesArray().size(), 3u);
    EXPECT_NEAR(s.anchor(0, 1)->time(), modelAt(onCurve).x(), 1e-9);
    // Exactly one: the click that selected the curve must not count as an edit.
    EXPECT_EQ(edits, 1);

    // A double click on the new key frame opens its input; Return writes the typed number and
    // closes it.
    tktest::FakeInput::settle(std::chrono::milliseconds(800));
    pointAt(onCurve);
    input.buttonDown();
    input.buttonUp();
    input.buttonDown();
    input.buttonUp();
    tktest::FakeInput::settle();
    ASSERT_NE(canvas->valueInput(), nullptr);
    // With the old text selected, the typed digits replace it instead of being added to it.
    canvas->valueInput()->timeField()->selectAll();
    input.press(QStringLiteral("0"));
    input.press(QStringLiteral("period"));
    input.press(QStringLiteral("3"));
    EXPECT_NE(s.anchor(0, 1)->time(), 0.3) << "not before the number is finished";
    input.press(QStringLiteral("Return"));
    curveEditorDrain();
    EXPECT_EQ(canvas->valueInput(), nullptr);
    EXPECT_DOUBLE_EQ(s.anchor(0, 1)->time(), 0.3);
}
