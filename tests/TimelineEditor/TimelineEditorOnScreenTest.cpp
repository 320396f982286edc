// The editor in a real window (runs under Xvfb; skips without a display): the curves show their
// colours at their anchors above the axes, whose zero line is black, and the pointer pans the
// view by dragging the canvas background and selects a timeline by clicking its cell.

#include "TKTimelineEditorTestSupport.h"
#include "TKFakeInput.h"
#include "TKScreenPixels.h"

#include "TimelineEditor/TimelineListCell.h"
#include "TimelineEditor/TimelinePalette.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>


using namespace tktimelinetest;

namespace {

class TimelineEditorOnScreenTest : public TimelineEditorFixture {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a display (runs under Xvfb)";
        TimelineEditorFixture::SetUp();
    }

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
        view->repaint();
        QCoreApplication::processEvents();
        return view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Where a canvas point lands in the window's shot.
    static QPoint shotPoint(TKPatchTimelineInspectorView* view, const QImage& shot, QPointF canvasPoint)
    {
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
    // Values -0.5 ... 2.5, so that 0 lies inside.
    store->setYRange({-0.5f, 2.5f});
    TKPatchTimelineInspectorView* view = showOnScreen();
    const QImage shot = screenShot(view);
    const CurveMapping mapping = view->canvas()->mapping();
    ASSERT_TRUE(mapping.isValid());
    for (const auto& [timeline, colour] : {std::pair{red, QColor(Qt::red)}, std::pair{green, QColor(Qt::green)}}) {
        for (const KeyFramePtr& keyFrame : timeline->keyFramesArray()) {
            const QPointF anchor = mapping.toCanvas(keyFrame->anchor()->time(), keyFrame->anchor()->value());
            EXPECT_TRUE(tktest::showsColourNear(shot, shotPoint(view, shot, anchor), colour, 8))
                << colour.name().toStdString() << " at " << anchor.x() << ", " << anchor.y();
        }
    }
    // The zero line, between two time grid lines.
    const float between = (view->state().xValues.at(3) + view->state().xValues.at(4)) / 2;
    const QPointF zero = mapping.toCanvas(double(between), 0.0);
    EXPECT_TRUE(tktest::showsColourNear(shot, shotPoint(view, shot, zero), Qt::black, 8)) << zero.y();
    // A white background away from the lines.
    const QPointF blank = mapping.toCanvas(double(between), 0.96);
    EXPECT_TRUE(tktest::showsColourNear(shot, shotPoint(view, shot, blank), Qt::white, 8));
}

TEST_F(TimelineEditorOnScreenTest, ThePointerPansTheBackgroundAndSelectsACell)
{
    tktest::FakeInput input;
    if (!input.isValid())
        GTEST_SKIP() << "no X test extension";
    const TimelinePtr timeline = addCurve({{0.25, 1.5}, {1.75, 1.5}});
    store->setXRange({0.0f, 1.0f});
    TKPatchTimelineInspectorView* view = showOnScreen();
    const double plotWidth = view->state().width - 2 * view->state().horizontalInset;
    // 10 % of the plot width to the right, on the background (value 0.5 has no curve).
    const QPoint start = view->canvas()->mapToGlobal(view->canvas()->mapping().toCanvas(0.3, 0.5).toPoint());
    const int distance = int(std::lround(plotWidth / 10));
    input.pointAt(start.x(), start.y());
    tktest::FakeInput::settle(std::chrono::milliseconds(100));
    input.buttonDown();
    for (int step = 1; step <= 10; ++step) {
        input.pointAt(start.x() + distance * step / 10, start.y());
        tktest::FakeInput::settle(std::chrono::milliseconds(30));
    }
    input.buttonUp();
    tktest::FakeInput::settle();
    EXPECT_NEAR(store->xRange().lowerBound, -0.1f, 0.002f);
    EXPECT_NEAR(store->xRange().upperBound, 0.9f, 0.002f);
    EXPECT_EQ(store->yRange(), (Timelines::Range{0.0f, 2.0f}));
    EXPECT_FALSE(view->state().gridDragStart.has_value());

    TimelineListCell* cell = view->cell(0);
    const QPoint onCell = cell->mapToGlobal(QPoint(2, cell->height() / 2));
    input.click(onCell.x(), onCell.y());
    EXPECT_TRUE(tkapptest::processUntil([&] { return timeline->isSelected() && cell->isHighlighted(); }));
}
