// The curve canvas's mapping and display list, headless.

#include "CurveEditorTestSupport.h"

#include "TimelineEditor/CurveGeometry.h"
#include "TimelineEditor/CurveHitTest.h"
#include "TimelineEditor/CurvePainting.h"

#include <QImage>
#include <QPainter>
#include <QLineF>
#include <QPainterPath>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

using namespace tkcurveeditortest;

namespace {

constexpr double kGeometryTolerance = 1e-6;
// Items hold their canvas points in single precision.
constexpr double kItemTolerance = 1e-3;

CurveMapping defaultMapping()
{
    return CurveMapping::make(QSizeF(1000, 500), 30, 30, {{0.0, 1.0}, {0.0, 1.0}});
}

std::vector<const CurveItem*> itemsOf(const CurveDisplayList& list, CurveItemRole role)
{
    std::vector<const CurveItem*> found;
    for (const CurveItem& item : list.items) {
        if (item.role == role)
            found.push_back(&item);
    }
    return found;
}

void expectNear(QPointF actual, QPointF expected, const char* what, double tolerance = kGeometryTolerance)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
}

} // namespace

TEST(CurveGeometryTest, MappingAndItsInverse)
{
    const CurveMapping m = defaultMapping();
    ASSERT_TRUE(m.isValid());
    struct Case {
        QPointF model;
        QPointF canvas;
    } cases[] = {
        {{0.5, 0.5}, {520, 230}},
        {{1.0, 1.0}, {990, 10}},  // xu at x 990, yu at y 10
        {{0.0, 0.0}, {50, 450}},  // xl, yl
        {{2.0, -1.0}, {1930, 890}},
    };
    for (const Case& c : cases) {
        expectNear(m.toCanvas(c.model), c.canvas, "to canvas");
        expectNear(m.toModel(c.canvas), c.model, "back to the model");
    }
    // A movement in canvas points is a movement in model units; y grows downwards.
    expectNear(m.translationToModel(QPointF(94, -44)), QPointF(0.1, 0.1), "translation");
}

// The view's ranges are doubles: ten units far from zero spread over the plot as near zero (in
// single precision 1e12 and 1e12 + 10 are one number).
TEST(CurveGeometryTest, RangesFarFromZeroKeepTheirResolution)
{
    for (const double origin : {1e8, 1e12, -1e15}) {
        SCOPED_TRACE(origin);
        const CurveMapping m = CurveMapping::make(QSizeF(1000, 500), 30, 30, {{origin, origin + 10}, {origin, origin + 1}});
        ASSERT_TRUE(m.isValid());
        expectNear(m.toCanvas(origin, origin), QPointF(50, 450), "lower bounds", 1e-3);
        expectNear(m.toCanvas(origin + 10, origin + 1), QPointF(990, 10), "upper bounds", 1e-3);
        expectNear(m.toCanvas(origin + 5, origin + 0.5), QPointF(520, 230), "middle", 1e-3);
        const QPointF back = m.toModel(m.toCanvas(origin + 2.5, origin + 0.25));
        EXPECT_NEAR(back.x() - origin, 2.5, 1e-3);
        EXPECT_NEAR(back.y() - origin, 0.25, 1e-3);
    }
}

TEST(CurveGeometryTest, UnusableMappingsDrawNothingAndTakeNoClicks)
{
    CurveTestStore s;
    s.addCurve({{0.2, 0.2}, {0.8, 0.8}});
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        QSizeF size;
        Timelines::ZoomedRange ranges;
    } cases[] = {
        {"time range of length 0", QSizeF(1000, 500), {{0.5, 0.5}, {0.0, 1.0}}},
        {"value range of length 0", QSizeF(1000, 500), {{0.0, 1.0}, {2.0, 2.0}}},
        {"no wider than its insets", QSizeF(60, 500), {{0.0, 1.0}, {0.0, 1.0}}},
        {"no higher than its insets", QSizeF(1000, 40), {{0.0, 1.0}, {0.0, 1.0}}},
        {"infinite range", QSizeF(1000, 500), {{0.0, inf}, {0.0, 1.0}}},
        {"NaN range", QSizeF(1000, 500), {{0.0, 1.0}, {std::nan(""), 1.0}}},
    };
    for (const Case& c : cases) {
        const CurveMapping m = CurveMapping::make(c.size, 30, 30, c.ranges);
        EXPECT_FALSE(m.isValid()) << c.name;
        const CurveDisplayList list = buildCurveDisplayList(*s.store, m);
        EXPECT_TRUE(list.items.empty()) << c.name;
        EXPECT_EQ(hitTestCurveDisplayList(list, QPointF(20, 20)), -1) << c.name;
    }
}

TEST(CurveGeometryTest, OneKeyFrameDrawsItsAnchorAndBothFlatLines)
{
    CurveTestStore s;
    s.addCurve({{0.5, 0.5}});
    const CurveDisplayList list = buildCurveDisplayList(*s.store, defaultMapping());
    const auto handles = itemsOf(list, CurveItemRole::handle);
    ASSERT_EQ(handles.size(), 1u);
    expectNear(handles[0]->p0(), QPointF(520, 230), "anchor", kItemTolerance);
    EXPECT_EQ(list.style(*handles[0]).radius, kCurveAnchorRadius);
    EXPECT_EQ(handles[0]->point, CurvePointRole::anchor);
    EXPECT_TRUE(itemsOf(list, CurveItemRole::segment).empty());
    EXPECT_TRUE(itemsOf(list, CurveItemRole::connector).empty());
    const auto flat = itemsOf(list, CurveItemRole::flatLine);
    ASSERT_EQ(flat.size(), 2u);
    std::vector<double> ends;
    for (const CurveItem* line : flat) {
        expectNear(line->p0(), QPointF(520, 230), "flat line starts at the anchor", kItemTolerance);
        EXPECT_NEAR(line->p1().y(), 230, kItemTolerance);
        EXPECT_TRUE(list.style(*line).isDashed());
        EXPECT_EQ(list.style(*line).dash, (std::array<double, 2>{10.0, 5.0}));
        ends.push_back(line->p1().x());
    }
    EXPECT_EQ(ends, (std::vector<double>{-1000, 1000})); // to -w and to w
    // Strokes first, the handle above them.
    EXPECT_EQ(list.items.back().role, CurveItemRole::handle);
}

TEST(CurveGeometryTest, HiddenControlStillBendsItsSegment)
{
    CurveTestStore s;
    s.addCurve({{0, 0}, {1, 1}});
    setPoint(s.right(0, 0), 0.0, 3.0); // time 0: hidden whatever its value
    setPoint(s.left(0, 1), -0.25, 0.0);
    curveEditorDrain();
    const CurveMapping m = defaultMapping();
    const CurveDisplayList list = buildCurveDisplayList(*s.store, m);
    const auto segments = itemsOf(list, CurveItemRole::segment);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0]->kind, CurveItemKind::cubic);
    expectNear(segments[0]->p0(), m.toCanvas(0, 0), "first anchor", kItemTolerance);
    expectNear(segments[0]->c0(), m.toCanvas(0, 3), "hidden right control bends the segment", kItemTolerance);
    expectNear(segments[0]->c1(), m.toCanvas(0.75, 1), "left control", kItemTolerance);
    expectNear(segments[0]->p1(), m.toCanvas(1, 1), "second anchor", kItemTolerance);
    EXPECT_EQ(segments[0]->keyFrameIndex, 1);
    // Only the visible control has a handle and a connector.
    const auto connectors = itemsOf(list, CurveItemRole::connector);
    ASSERT_EQ(connectors.size(), 1u);
    EXPECT_EQ(connectors[0]->point, CurvePointRole::leftControl);
    EXPECT_EQ(list.style(*connectors[0]).width, 1.0);
    int controlHandles = 0;
    for (const CurveItem* h : itemsOf(list, CurveItemRole::handle)) {
        if (h->point != CurvePointRole::anchor) {
            ++controlHandles;
            EXPECT_EQ(h->point, CurvePointRole::leftControl);
            EXPECT_EQ(list.style(*h).radius, kCurveControlRadius);
        }
    }
    EXPECT_EQ(controlHandles, 1);
}

TEST(CurveGeometryTest, WidthsOpacityAndLayers)
{
    CurveTestStore s;
    const TimelinePtr selected = s.addCurve({{0, 0}, {1, 1}});
    const TimelinePtr other = s.addCurve({{0, 1}, {1, 0}});
    const TimelinePtr hidden = s.addCurve({{0, 0.5}, {1, 0.5}});
    s.store->selectTimeline(*selected);
    hidden->setVisible(false);
    curveEditorDrain();
    const CurveDisplayList list = buildCurveDisplayList(*s.store, defaultMapping());
    int lastIndexOfTimeline[3] = {-1, -1, -1};
    for (size_t i = 0; i < list.items.size(); ++i) {
        const CurveItem& item = list.items[i];
        ASSERT_GE(item.timelineIndex, 0);
        // Later timelines lie above earlier ones.
        for (int t = item.timelineIndex + 1; t < 3; ++t)
            EXPECT_EQ(lastIndexOfTimeline[t], -1) << "item " << i;
        lastIndexOfTimeline[item.timelineIndex] = int(i);
        if (item.role == CurveItemRole::segment || item.role == CurveItemRole::flatLine) {
            EXPECT_EQ(list.style(item).width, item.timelineIndex == 0 ? 4.0 : 2.0) << "item " << i;
        }
        if (item.role == CurveItemRole::handle) {
            EXPECT_EQ(list.style(item).radius, kCurveAnchorRadius); // handles do not change with selection
        }
        EXPECT_EQ(list.style(item).opacity, item.timelineIndex == 2 ? 0.0 : 1.0) << "item " << i;
    }
    // A hidden curve takes no clicks: the press on its anchor at (0, 0.5) finds nothing.
    EXPECT_EQ(hitTestCurveDisplayList(list, defaultMapping().toCanvas(0, 0.5) + QPointF(0, 1)), -1);
    (void)other;
}

TEST(CurveGeometryTest, LimitLinesOnlyForTheDraggedPoint)
{
    CurveTestStore s;
    s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
    setPoint(s.right(0, 0), 0.1, 0);
    setPoint(s.left(0, 2), -0.2, 0);
    curveEditorDrain();
    const CurveMapping m = defaultMapping();
    EXPECT_TRUE(itemsOf(buildCurveDisplayList(*s.store, m), CurveItemRole::limitLine).empty()) << "no drag";

    struct Case {
        const char* name;
        int keyFrame;
        std::vector<double> limitTimes;
    } cases[] = {
        {"middle anchor", 1, {0.8, 0.1}},
        {"first anchor", 0, {0.5}},
        {"last anchor", 2, {0.5}},
    };
    for (const Case& c : cases) {
        const CurveDisplayList list = buildCurveDisplayList(*s.store, m, {0, c.keyFrame, CurvePointRole::anchor});
        const auto limits = itemsOf(list, CurveItemRole::limitLine);
        ASSERT_EQ(limits.size(), c.limitTimes.size()) << c.name;
        for (size_t i = 0; i < limits.size(); ++i) {
            const double x = m.toCanvas(c.limitTimes[i], 0).x();
            expectNear(limits[i]->p0(), QPointF(x, 470), c.name, kItemTolerance);
            expectNear(limits[i]->p1(), QPointF(x, 30), c.name, kItemTolerance);
            EXPECT_EQ(list.style(*limits[i]).color, QColor(Qt::red));
            EXPECT_EQ(list.style(*limits[i]).width, 2.0);
            EXPECT_EQ(list.style(*limits[i]).dash, (std::array<double, 2>{8.0, 3.0}));
        }
    }

    CurveTestStore lone;
    lone.addCurve({{0.5, 0.5}});
    EXPECT_TRUE(itemsOf(buildCurveDisplayList(*lone.store, m, {0, 0, CurvePointRole::anchor}), CurveItemRole::limitLine).empty())
        << "a lone key frame has no limits";
}

TEST(CurveGeometryTest, NonFinitePointsDrawNothingThere)
{
    CurveTestStore s;
    s.addCurve({{0, 0}, {0.5, 0.5}, {1, 1}});
    s.anchor(0, 1)->setValue(std::numeric_limits<double>::infinity());
    s.right(0, 2)->setValue(std::nan("")); // a control of the last key frame: no segment uses it
    setPoint(s.left(0, 2), -0.1, std::nan(""));
    curveEditorDrain();
    const CurveDisplayList list = buildCurveDisplayList(*s.store, defaultMapping());
    for (const CurveItem& item : list.items) {
        for (QPointF p : {item.p0(), item.c0(), item.c1(), item.p1()})
            EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
        EXPECT_NE(item.keyFrameIndex, 1);
    }
    // The first and last anchors are there; no segment touches the middle one or the NaN control.
    EXPECT_EQ(itemsOf(list, CurveItemRole::handle).size(), 2u);
    // The anchor without a place is listed, for the editor to offer.
    EXPECT_EQ(list.unplaced, (std::vector<CurvePointKey>{{0, 1, CurvePointRole::anchor}}));
    EXPECT_TRUE(itemsOf(list, CurveItemRole::segment).empty());
    EXPECT_EQ(hitTestCurveDisplayList(list, QPointF(520, 230)), -1);

    // A key frame without a time comes last: the curve's end runs on from the last one placed.
    CurveTestStore timeless;
    timeless.addCurve({{0.2, 0.2}, {0.6, 0.6}, {0.8, 0.8}});
    timeless.anchor(0, 2)->setTime(std::nan(""));
    curveEditorDrain();
    const CurveDisplayList ends = buildCurveDisplayList(*timeless.store, defaultMapping());
    const auto flat = itemsOf(ends, CurveItemRole::flatLine);
    ASSERT_EQ(flat.size(), 2u);
    expectNear(flat[0]->p0(), defaultMapping().toCanvas(0.2, 0.2), "start", kItemTolerance);
    expectNear(flat[1]->p0(), defaultMapping().toCanvas(0.6, 0.6), "end", kItemTolerance);
    EXPECT_EQ(flat[1]->p1().x(), 1000);
    EXPECT_EQ(ends.unplaced, (std::vector<CurvePointKey>{{0, 2, CurvePointRole::anchor}}));
}

TEST(CurveGeometryTest, HitTestTakesTheTopmostGripOrStroke)
{
    CurveTestStore s;
    s.addCurve({{0, 0}, {1, 1}});
    s.addCurve({{0, 0}, {1, 0}});
    const CurveMapping m = defaultMapping();
    const CurveDisplayList list = buildCurveDisplayList(*s.store, m);
    const auto hit = [&](QPointF p) -> const CurveItem* {
        const int i = hitTestCurveDisplayList(list, p);
        return i < 0 ? nullptr : &list.items[size_t(i)];
    };
    // Both curves have an anchor at (0, 0): the later curve's wins; its grip is 3 radii.
    const QPointF origin = m.toCanvas(0, 0);
    for (QPointF offset : {QPointF(0, 0), QPointF(14, 0), QPointF(0, -14)}) {
        const CurveItem* item = hit(origin + offset);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->timelineIndex, 1);
        EXPECT_EQ(item->role, CurveItemRole::handle);
    }
    // The straight segment of the first curve, and the flat line left of its first anchor.
    const CurveItem* onSegment = hit(m.toCanvas(0.5, 0.5));
    ASSERT_NE(onSegment, nullptr);
    EXPECT_EQ(onSegment->timelineIndex, 0);
    EXPECT_EQ(onSegment->role, CurveItemRole::segment);
    const CurveItem* leftOfStart = hit(QPointF(34, 450));
    ASSERT_NE(leftOfStart, nullptr); // (34, 450): the flat lines of both curves; the later wins
    EXPECT_EQ(leftOfStart->role, CurveItemRole::flatLine);
    EXPECT_EQ(leftOfStart->timelineIndex, 1);
    EXPECT_EQ(hit(QPointF(520, 100)), nullptr) << "empty canvas";
    EXPECT_EQ(hit(QPointF(20, 450)), nullptr) << "strokes end at the plot frame, where the value labels begin";
}

namespace {

// A curve of n key frames over the times 0 ... 1 on a wave (with a jitter from key frame to key
// frame when `jitter`), its controls along the wave's tangent, with a spike of one key frame in
// the middle and, a quarter along, a bump of one segment that only its controls make; the store
// shows 0 ... 1 on both axes.
TimelinePtr addWaveCurve(CurveTestStore& s, int n, bool jitter)
{
    const TimelinePtr timeline = Timeline::make();
    s.store->addTimeline(timeline);
    std::vector<KeyFramePtr> keyFrames;
    const double step = 1.0 / (n - 1);
    for (int i = 0; i < n; ++i) {
        const double t = i * step;
        const double v = i == n / 2 ? 0.97 : 0.5 + 0.35 * std::sin(2 * M_PI * 7 * t) + (jitter ? 0.05 * std::sin(i * 1.7) : 0.0);
        const double slope = 0.35 * 2 * M_PI * 7 * std::cos(2 * M_PI * 7 * t);
        const double bump = i == n / 4 || i == n / 4 + 1 ? 0.3 : 0.0;
        keyFrames.push_back(KeyFrame::make(timeline, TimeValue::makeRead(timeline, t, v),
                                           TimeValue::makeRead(timeline, -step / 3, -slope * step / 3 + bump),
                                           TimeValue::makeRead(timeline, step / 3, slope * step / 3 + bump)));
    }
    timeline->setKeyFramesArray(std::move(keyFrames));
    curveEditorDrain();
    return timeline;
}

// Whether the pixel holds ink of a blue stroke on white (at least a quarter covered).
bool blueInk(const QImage& image, int x, int y)
{
    return qRed(image.pixel(x, y)) < 192 && qBlue(image.pixel(x, y)) > 128;
}

// The inked pixels of `a` in the rectangle that have no inked pixel of `b` within one pixel.
std::vector<QPoint> inkWithoutCounterpart(const QImage& a, const QImage& b, const QRect& area)
{
    std::vector<QPoint> lonely;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!blueInk(a, x, y))
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy) {
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = b.rect().contains(x + dx, y + dy) && blueInk(b, x + dx, y + dy);
            }
            if (!near)
                lonely.push_back({x, y});
        }
    }
    return lonely;
}

} // namespace

// Segments thinner than a pixel are joined per column: the list of a curve of 20,000 key frames
// is about as long as the plot is wide, and paints the same rows in every column as the 19,999
// exact segments do (the spike of one key frame included).
TEST(CurveGeometryTest, JoinedSegmentsPaintTheRowsTheExactSegmentsDo)
{
    CurveTestStore s;
    const TimelinePtr timeline = addWaveCurve(s, 20000, true);
    const CurveMapping m = defaultMapping();
    const CurveDisplayList list = buildCurveDisplayList(*s.store, m);
    const auto segments = itemsOf(list, CurveItemRole::segment);
    EXPECT_LE(segments.size(), size_t(3 * m.plotWidth())) << "joined per column";
    EXPECT_GT(segments.size(), size_t(m.plotWidth() / 2)) << "every column drawn";

    // The list's segments alone, and every exact segment, with the list's pen.
    CurveDisplayList strokes = list;
    std::erase_if(strokes.items, [](const CurveItem& item) { return item.role != CurveItemRole::segment; });
    QImage joined(1000, 500, QImage::Format_ARGB32);
    joined.fill(Qt::white);
    {
        QPainter painter(&joined);
        paintCurveDisplayList(painter, strokes);
    }
    QImage exact(1000, 500, QImage::Format_ARGB32);
    exact.fill(Qt::white);
    {
        QPainter painter(&exact);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setClipRect(list.strokeClip);
        QPen pen(QColor(Qt::blue), 2.0);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        const auto& keyFrames = timeline->keyFramesArray();
        for (size_t k = 1; k < keyFrames.size(); ++k) {
            const KeyFrame& a = *keyFrames[k - 1];
            const KeyFrame& b = *keyFrames[k];
            const QPointF p0 = m.toCanvas(a.anchor()->time(), a.anchor()->value());
            const QPointF c0 = m.toCanvas(a.anchor()->time() + a.rightControl()->time(), a.anchor()->value() + a.rightControl()->value());
            const QPointF c1 = m.toCanvas(b.anchor()->time() + b.leftControl()->time(), b.anchor()->value() + b.leftControl()->value());
            const QPointF p1 = m.toCanvas(b.anchor()->time(), b.anchor()->value());
            QPainterPath path(p0);
            path.cubicTo(c0, c1, p1);
            painter.drawPath(path);
        }
    }
    // Every pixel either paints lies within a pixel of one the other paints (a joined column's
    // stroke stands where the curve crosses it, give or take half a pixel), the spike included.
    const QRect plot(QPoint(int(m.toCanvas(0, 0).x()), 0), QPoint(int(m.toCanvas(1, 0).x()), 469));
    for (const auto& [what, lonely] : {std::pair{"joined without exact", inkWithoutCounterpart(joined, exact, plot)},
                                       std::pair{"exact without joined", inkWithoutCounterpart(exact, joined, plot)}}) {
        EXPECT_TRUE(lonely.empty()) << what << ": " << lonely.size() << " pixels, the first at " << lonely.front().x() << ", "
                                    << lonely.front().y();
    }
    const QPoint spike = m.toCanvas(0.5, 0.97).toPoint();
    EXPECT_TRUE(blueInk(joined, spike.x(), spike.y() + 1) || blueInk(joined, spike.x() + 1, spike.y() + 1)) << "the spike";
    // The bump: the segment's highest point, three quarters of the controls' 0.3 above its ends.
    const KeyFramePtr bumped = timeline->getKeyFrameAt(20000 / 4);
    const QPoint top = m.toCanvas(bumped->anchor()->time(), bumped->anchor()->value() + 0.75 * 0.3).toPoint();
    bool bumpShown = false;
    for (int dx = -1; dx <= 1; ++dx)
        bumpShown = bumpShown || blueInk(joined, top.x() + dx, top.y() + 1);
    EXPECT_TRUE(bumpShown) << "the bump";
}

// What cannot be seen is left out of the list, while every key frame still shows a handle:
// segments beyond the plot frame, connectors that their anchor's handle covers, and handles of
// one size whose centres share a pixel, of which the topmost stays (and takes the press).
TEST(CurveGeometryTest, WhatCannotBeSeenIsLeftOut)
{
    const CurveMapping m = defaultMapping();
    {
        SCOPED_TRACE("segments beyond the frame");
        CurveTestStore s;
        std::vector<std::pair<double, double>> anchors;
        for (int i = 0; i < 100; ++i)
            anchors.push_back({-100.0 + i, 0.5});
        anchors.push_back({0.5, 0.5});
        for (int i = 0; i < 100; ++i)
            anchors.push_back({2.0 + i, 0.5});
        s.addCurve(anchors);
        const CurveDisplayList list = buildCurveDisplayList(*s.store, m);
        EXPECT_EQ(itemsOf(list, CurveItemRole::segment).size(), 2u) << "the two that cross the frame";
        // Every key frame shows: those beyond at the frame's edges, one handle per pixel there.
        const auto handles = itemsOf(list, CurveItemRole::handle);
        EXPECT_EQ(handles.size(), 3u);
        for (const CurveItem* handle : handles)
            EXPECT_TRUE(list.strokeClip.contains(handle->p0()));
    }
    {
        SCOPED_TRACE("connectors under their anchor's handle");
        CurveTestStore s;
        s.addCurve({{0.2, 0.5}, {0.6, 0.5}});
        // 2 points from the anchor: covered; 20 points: drawn.
        setPoint(s.right(0, 0), 2 / 940.0, 0);
        setPoint(s.left(0, 1), -20 / 940.0, 0);
        curveEditorDrain();
        const CurveDisplayList list = buildCurveDisplayList(*s.store, m);
        const auto connectors = itemsOf(list, CurveItemRole::connector);
        ASSERT_EQ(connectors.size(), 1u);
        EXPECT_EQ(connectors[0]->point, CurvePointRole::leftControl);
        // Both control handles stay: the covered one still takes its presses.
        int controls = 0;
        for (const CurveItem* handle : itemsOf(list, CurveItemRole::handle))
            controls += handle->point != CurvePointRole::anchor;
        EXPECT_EQ(controls, 2);
    }
    {
        SCOPED_TRACE("handles sharing a pixel");
        CurveTestStore s;
        s.addCurve({{0.5, 0.5}, {0.5 + 0.1 / 940, 0.5}, {0.7, 0.5}});
        const CurveDisplayList list = buildCurveDisplayList(*s.store, m);
        std::vector<int> anchors;
        for (const CurveItem* handle : itemsOf(list, CurveItemRole::handle))
            anchors.push_back(handle->keyFrameIndex);
        EXPECT_EQ(anchors, (std::vector<int>{1, 2})) << "the later of the two, drawn above the other, stays";
        const int hit = hitTestCurveDisplayList(list, m.toCanvas(0.5, 0.5));
        ASSERT_GE(hit, 0);
        EXPECT_EQ(list.items[size_t(hit)].keyFrameIndex, 1);
    }
}

// A smooth curve of 100,000 key frames makes a list about as long as the canvas is wide, and its
// handles still take presses.
TEST(CurveGeometryTest, ALargeCurveMakesAShortList)
{
    CurveTestStore s;
    addWaveCurve(s, 100000, false);
    const CurveMapping m = defaultMapping();
    const CurveDisplayList list = buildCurveDisplayList(*s.store, m);
    EXPECT_LT(list.items.size(), size_t(20 * m.plotWidth()));
    EXPECT_GT(itemsOf(list, CurveItemRole::handle).size(), size_t(m.plotWidth() / 2));
    const QPointF onCurve = m.toCanvas(0.25, s.anchor(0, 25000)->value());
    const int hit = hitTestCurveDisplayList(list, onCurve);
    ASSERT_GE(hit, 0);
    const CurveItem& item = list.items[size_t(hit)];
    EXPECT_EQ(item.role, CurveItemRole::handle);
    EXPECT_LE(QLineF(item.p0(), onCurve).length(), 3 * kCurveAnchorRadius);
}

namespace {

// A curve of n key frames over the times 0 ... 1 with uniformly random values (a fixed seed),
// controls a third of the way to the neighbours, flat.
TimelinePtr addJaggedCurve(CurveTestStore& s, int n, uint64_t seed)
{
    const TimelinePtr timeline = Timeline::make();
    s.store->addTimeline(timeline);
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> value(0.02, 0.98);
    const double step = 1.0 / n;
    std::vector<KeyFramePtr> keyFrames;
    for (int i = 0; i < n; ++i) {
        keyFrames.push_back(KeyFrame::make(timeline, TimeValue::makeRead(timeline, (i + 0.5) * step, value(random)),
                                           TimeValue::makeRead(timeline, -step / 3, 0.0), TimeValue::makeRead(timeline, step / 3, 0.0)));
    }
    timeline->setKeyFramesArray(std::move(keyFrames));
    curveEditorDrain();
    return timeline;
}

} // namespace

// A pixel column of a dense curve draws at most 10 handles of each size and the connectors of
// those only, so the list stays as long for 100,000 key frames as for 10,000; its strokes still
// cover every column from its lowest to its highest key frame; the dragged key frame is drawn
// wherever it lies, and a press on a drawn handle takes that handle.
TEST(CurveGeometryTest, DenseColumnsDrawABoundedNumberOfHandlesAndTheirEnvelope)
{
    const CurveMapping m = defaultMapping();
    size_t itemsOfSmallest = 0;
    for (const int n : {10000, 100000}) {
        SCOPED_TRACE(n);
        CurveTestStore s;
        const TimelinePtr timeline = addJaggedCurve(s, n, 7);
        const int dragged = n / 2 + 1;
        const CurveDisplayList list = buildCurveDisplayList(*s.store, m, {0, dragged, CurvePointRole::anchor});

        std::map<std::pair<int64_t, bool>, int> handlesPerColumn;
        std::map<int64_t, int> connectorsPerColumn;
        std::set<CurvePointRole> draggedDrawn;
        for (const CurveItem& item : list.items) {
            // The column as the build finds it, in double precision (an item's single-precision
            // point may round into the next column).
            int64_t column = int64_t(std::floor(item.p0().x()));
            if (item.role == CurveItemRole::handle || item.role == CurveItemRole::connector) {
                const KeyFrame& keyFrame = *timeline->getKeyFrameAt(item.keyFrameIndex);
                const TimeValue& anchor = *keyFrame.anchor();
                const TimeValue* control = item.role == CurveItemRole::connector || item.point == CurvePointRole::anchor
                                               ? nullptr
                                               : (item.point == CurvePointRole::leftControl ? keyFrame.leftControl() : keyFrame.rightControl()).get();
                column = int64_t(std::floor(m.toCanvas(anchor.time() + (control ? control->time() : 0.0), 0.0).x()));
            }
            if (item.role == CurveItemRole::handle) {
                ++handlesPerColumn[{column, item.point != CurvePointRole::anchor}];
                if (item.keyFrameIndex == dragged)
                    draggedDrawn.insert(item.point);
            } else if (item.role == CurveItemRole::connector) {
                ++connectorsPerColumn[column];
            }
        }
        int most = 0;
        for (const auto& [column, count] : handlesPerColumn)
            most = std::max(most, count);
        // The dragged key frame's handles come on top of the column's ten.
        EXPECT_LE(most, 10 + 2);
        for (const auto& [column, count] : connectorsPerColumn)
            EXPECT_LE(count, 2 * (10 + 10) + 2) << "column " << column;
        EXPECT_EQ(draggedDrawn, (std::set<CurvePointRole>{CurvePointRole::anchor, CurvePointRole::leftControl, CurvePointRole::rightControl}));
        if (itemsOfSmallest == 0)
            itemsOfSmallest = list.items.size();
        else
            EXPECT_LE(list.items.size(), 2 * itemsOfSmallest) << "bounded per column, not by the key frames";

        // Every column is inked from its lowest to its highest anchor.
        // (Without the dragged point's red limit lines.)
        const CurveDisplayList undragged = buildCurveDisplayList(*s.store, m);
        QImage image(1000, 500, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            paintCurveDisplayList(painter, undragged);
        }
        std::map<int64_t, std::pair<double, double>> rows;
        for (const KeyFramePtr& keyFrame : timeline->keyFramesArray()) {
            const QPointF p = m.toCanvas(keyFrame->anchor()->time(), keyFrame->anchor()->value());
            auto [entry, added] = rows.try_emplace(int64_t(std::floor(p.x())), p.y(), p.y());
            entry->second = {std::min(entry->second.first, p.y()), std::max(entry->second.second, p.y())};
        }
        int uncovered = 0;
        for (const auto& [column, range] : rows) {
            for (int y = int(std::ceil(range.first)); y <= int(std::floor(range.second)); ++y)
                uncovered += !blueInk(image, int(column), y);
        }
        EXPECT_EQ(uncovered, 0) << "pixels between a column's lowest and highest key frame left blank";

        // A press on a drawn anchor handle takes a handle under it.
        for (size_t i = 0; i < list.items.size(); i += 37) {
            const CurveItem& item = list.items[i];
            if (item.role != CurveItemRole::handle || item.point != CurvePointRole::anchor)
                continue;
            const int hit = hitTestCurveDisplayList(list, item.p0());
            ASSERT_GE(hit, 0);
            const CurveItem& taken = list.items[size_t(hit)];
            EXPECT_EQ(taken.role, CurveItemRole::handle);
            EXPECT_LE(QLineF(taken.p0(), item.p0()).length(), 3 * kCurveAnchorRadius);
        }
    }
}

// A curve whose columns hold few key frames draws every segment, connector and handle as its
// model gives them.
TEST(CurveGeometryTest, ASparseCurveDrawsEveryItem)
{
    CurveTestStore s;
    const int n = 40;
    const TimelinePtr timeline = addJaggedCurve(s, n, 11);
    const CurveMapping m = defaultMapping();
    const CurveDisplayList list = buildCurveDisplayList(*s.store, m);
    const auto segments = itemsOf(list, CurveItemRole::segment);
    const auto connectors = itemsOf(list, CurveItemRole::connector);
    const auto handles = itemsOf(list, CurveItemRole::handle);
    ASSERT_EQ(segments.size(), size_t(n - 1));
    ASSERT_EQ(connectors.size(), size_t(2 * n));
    ASSERT_EQ(handles.size(), size_t(3 * n));
    const auto canvas = [&](const TimeValue& anchor, const TimeValue* control) {
        return m.toCanvas(anchor.time() + (control ? control->time() : 0.0), anchor.value() + (control ? control->value() : 0.0));
    };
    for (int k = 0; k < n; ++k) {
        const KeyFrame& keyFrame = *timeline->getKeyFrameAt(k);
        const TimeValue& anchor = *keyFrame.anchor();
        if (k > 0) {
            const KeyFrame& previous = *timeline->getKeyFrameAt(k - 1);
            const CurveItem& segment = *segments[size_t(k - 1)];
            EXPECT_EQ(segment.kind, CurveItemKind::cubic);
            expectNear(segment.p0(), canvas(*previous.anchor(), nullptr), "segment start", kItemTolerance);
            expectNear(segment.c0(), canvas(*previous.anchor(), previous.rightControl().get()), "first control", kItemTolerance);
            expectNear(segment.c1(), canvas(anchor, keyFrame.leftControl().get()), "second control", kItemTolerance);
            expectNear(segment.p1(), canvas(anchor, nullptr), "segment end", kItemTolerance);
        }
        const CurveItem* drawn[] = {handles[size_t(3 * k)], handles[size_t(3 * k + 1)], handles[size_t(3 * k + 2)]};
        EXPECT_EQ(drawn[0]->point, CurvePointRole::anchor);
        EXPECT_EQ(drawn[1]->point, CurvePointRole::leftControl);
        EXPECT_EQ(drawn[2]->point, CurvePointRole::rightControl);
        expectNear(drawn[0]->p0(), canvas(anchor, nullptr), "anchor", kItemTolerance);
        expectNear(drawn[1]->p0(), canvas(anchor, keyFrame.leftControl().get()), "left control", kItemTolerance);
        expectNear(drawn[2]->p0(), canvas(anchor, keyFrame.rightControl().get()), "right control", kItemTolerance);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(drawn[i]->keyFrameIndex, k);
        EXPECT_EQ(connectors[size_t(2 * k)]->keyFrameIndex, k);
        EXPECT_EQ(connectors[size_t(2 * k + 1)]->keyFrameIndex, k);
    }
}
