// The curve canvas's mapping and display list, headless.

#include "CurveEditorTestSupport.h"

#include "TimelineEditor/CurveGeometry.h"
#include "TimelineEditor/CurveHitTest.h"

#include <cmath>
#include <limits>

using namespace tkcurveeditortest;

namespace {

constexpr double kGeometryTolerance = 1e-6;
// Items hold their canvas points in single precision.
constexpr double kItemTolerance = 1e-3;

CurveMapping defaultMapping()
{
    return CurveMapping::make(QSizeF(1000, 500), 30, 30, {{0.0f, 1.0f}, {0.0f, 1.0f}});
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

TEST(CurveGeometryTest, FloatRangesAreWidenedToDouble)
{
    const CurveMapping m = CurveMapping::make(QSizeF(1000, 500), 30, 30, {{0.1f, 0.7f}, {-0.3f, 0.3f}});
    EXPECT_EQ(m.xl, double(0.1f));
    EXPECT_EQ(m.yu, double(0.3f));
    expectNear(m.toModel(m.toCanvas(0.123456789, -0.2)), QPointF(0.123456789, -0.2), "round trip");
}

TEST(CurveGeometryTest, UnusableMappingsDrawNothingAndTakeNoClicks)
{
    CurveTestStore s;
    s.addCurve({{0.2, 0.2}, {0.8, 0.8}});
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        QSizeF size;
        Timelines::ZoomedRange ranges;
    } cases[] = {
        {"time range of length 0", QSizeF(1000, 500), {{0.5f, 0.5f}, {0.0f, 1.0f}}},
        {"value range of length 0", QSizeF(1000, 500), {{0.0f, 1.0f}, {2.0f, 2.0f}}},
        {"no wider than its insets", QSizeF(60, 500), {{0.0f, 1.0f}, {0.0f, 1.0f}}},
        {"no higher than its insets", QSizeF(1000, 40), {{0.0f, 1.0f}, {0.0f, 1.0f}}},
        {"infinite range", QSizeF(1000, 500), {{0.0f, inf}, {0.0f, 1.0f}}},
        {"NaN range", QSizeF(1000, 500), {{0.0f, 1.0f}, {std::nanf(""), 1.0f}}},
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
    EXPECT_TRUE(itemsOf(list, CurveItemRole::segment).empty());
    EXPECT_EQ(hitTestCurveDisplayList(list, QPointF(520, 230)), -1);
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

TEST(CurveGeometryTest, LargeCurvesBuildInLinearTime)
{
    // 100,000 key frames give six items at most each, and take no quadratic time.
    CurveTestStore s;
    const TimelinePtr timeline = Timeline::make();
    s.store->addTimeline(timeline);
    std::vector<KeyFramePtr> keyFrames;
    for (int i = 0; i < 100000; ++i) {
        const KeyFramePtr keyFrame = KeyFrame::make(timeline);
        setPoint(keyFrame->anchor(), i * 1e-5, (i % 7) * 0.1);
        keyFrames.push_back(keyFrame);
    }
    timeline->setKeyFramesArray(std::move(keyFrames));
    const CurveDisplayList list = buildCurveDisplayList(*s.store, defaultMapping());
    EXPECT_EQ(itemsOf(list, CurveItemRole::segment).size(), 99999u);
    EXPECT_EQ(itemsOf(list, CurveItemRole::handle).size(), 100000u);
    curveEditorDrain();
}
