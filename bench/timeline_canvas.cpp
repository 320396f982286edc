// The timeline editor's curve canvas: 10 curves of 1,000 key frames (both controls out, so each
// key frame draws an anchor, two controls and two connectors) on a 1000 x 500 canvas over the
// editor's axes (a grid line and a label per 0.1 of time and value), offscreen.
//
// BuildAndPaint: the axes and the display list built from the store and painted by the canvas
// into an image, as each repaint does. HandPainter: the reference, QPainter drawing the same grid
// lines, labels, cubics, connector lines and circles, with the same pens, from points and texts
// computed before the timing. Goal: at most 2
// times the reference. Each run checks that it drew the items it should and that pixels changed.
//
// BuildList: the display list alone for one curve of n key frames, rebuilt into the same list as
// the canvas does. Goal: linear, 100,000 key frames within 12 times 10,000.
//
// WalkModel: only reading the numbers of the same curves' points, the part of BuildList that no
// list can do without: where 100,000 key frames no longer fit the caches, its time shows what
// reading the model costs there.
//
// Run with QT_QPA_PLATFORM=offscreen (set when unset).

#include "TimelineEditor/CurveCanvas.h"
#include "TimelineEditor/CurveGeometry.h"
#include "TimelineEditor/TimelineAxes.h"
#include "TimelineEditor/TimelineTicks.h"

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "Patches/Timeline/Timelines.h"
#include "TKMainQueue.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace {

constexpr int kCanvasWidth = 1000;
constexpr int kCanvasHeight = 500;

// Curves with key frames at times 0 ... 1 (n of them) and values on a wave per curve.
TimelinesPtr makeCurveStore(int curves, int keyFrames)
{
    TimelinesPtr store = Timelines::make();
    store->setXRange({0.0f, 1.0f});
    store->setYRange({0.0f, float(curves)});
    const double step = 1.0 / keyFrames;
    for (int c = 0; c < curves; ++c) {
        const TimelinePtr timeline = Timeline::make();
        store->addTimeline(timeline);
        std::vector<KeyFramePtr> frames;
        frames.reserve(size_t(keyFrames));
        for (int k = 0; k < keyFrames; ++k) {
            const KeyFramePtr frame = KeyFrame::make(timeline);
            frame->anchor()->setTime(k * step);
            frame->anchor()->setValue(c + 0.5 + 0.4 * std::sin(k * 0.37 + c));
            frame->leftControl()->setTime(-step / 3);
            frame->leftControl()->setValue(0.05);
            frame->rightControl()->setTime(step / 3);
            frame->rightControl()->setValue(-0.05);
            frames.push_back(frame);
        }
        timeline->setKeyFramesArray(std::move(frames));
    }
    TKMainQueue::runPending();
    return store;
}

// Pixels that are not white.
int64_t inkedPixels(const QImage& image)
{
    int64_t count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += (line[x] & 0xffffff) != 0xffffff;
    }
    return count;
}

// The editor's axes over the store's ranges, a tick per 0.1.
TimelineAxes benchAxes(const Timelines& store, QSizeF size)
{
    const Timelines::ZoomedRange shown = store.zoomedRange();
    return TimelineAxes::build({size.width(), size.height(), 30, 30}, shown,
                               TimelineTicks::plainTicks(shown.x.lowerBound, shown.x.upperBound, 0.1f),
                               TimelineTicks::plainTicks(shown.y.lowerBound, shown.y.upperBound, 0.1f));
}

// 11 time ticks over 0 ... 1, 101 value ticks over 0 ... 10.
constexpr size_t kAxisTicks = 11 + 101;

void ensureBenchApplication()
{
    if (QCoreApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_timeline_canvas";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

void BM_BuildAndPaint(benchmark::State& state)
{
    ensureBenchApplication();
    const TimelinesPtr store = makeCurveStore(10, 1000);
    CurveCanvas canvas;
    canvas.resize(kCanvasWidth, kCanvasHeight);
    canvas.setStore(store);
    size_t axisLines = 0;
    canvas.setUnderlay([&](QPainter& painter, const CurveMapping& mapping) {
        painter.fillRect(QRectF(QPointF(0, 0), mapping.size), Qt::white);
        const TimelineAxes axes = benchAxes(*store, mapping.size);
        axes.paint(painter);
        axisLines = axes.lines.size();
    });
    QImage image(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        canvas.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    if (axisLines != kAxisTicks)
        state.SkipWithError("the axes were not drawn");
    const size_t items = canvas.displayList().items.size();
    if (items != 10 * (1000 * 5 + 999 + 2))
        state.SkipWithError("the list does not hold every curve's items");
    if (inkedPixels(image) < 100000)
        state.SkipWithError("the curves were not drawn");
    state.counters["items"] = double(items);
}

// The same picture from points computed once: cubics, connectors, circles.
void BM_HandPainter(benchmark::State& state)
{
    ensureBenchApplication();
    const TimelinesPtr store = makeCurveStore(10, 1000);
    const CurveMapping mapping = CurveMapping::fromStore(store.get(), QSizeF(kCanvasWidth, kCanvasHeight), 30, 30);
    struct HandCurve {
        QColor color;
        std::vector<QPointF> anchors, lefts, rights;
    };
    std::vector<HandCurve> curves;
    for (const TimelinePtr& timeline : store->timelinesArray()) {
        HandCurve& curve = curves.emplace_back();
        curve.color = QColor::fromRgbF(0, 0, 1);
        for (const KeyFramePtr& frame : timeline->keyFramesArray()) {
            const QPointF a(frame->anchor()->time(), frame->anchor()->value());
            curve.anchors.push_back(mapping.toCanvas(a));
            curve.lefts.push_back(mapping.toCanvas(a + QPointF(frame->leftControl()->time(), frame->leftControl()->value())));
            curve.rights.push_back(mapping.toCanvas(a + QPointF(frame->rightControl()->time(), frame->rightControl()->value())));
        }
    }
    // The grid: lines with their pens, labels with their boxes.
    const TimelineAxes axes = benchAxes(*store, QSizeF(kCanvasWidth, kCanvasHeight));
    struct HandLabel {
        QRectF box;
        QString text;
    };
    std::vector<HandLabel> labels;
    const QFont labelFont = TimelineAxes::labelFont();
    for (const TimelineAxes::Label& label : axes.labels)
        labels.push_back({label.box, label.text});
    QImage image(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied);
    int64_t drawn = 0;
    int64_t gridDrawn = 0;
    for (auto _ : state) {
        drawn = 0;
        gridDrawn = 0;
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen pen;
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        for (const TimelineAxes::Line& line : axes.lines) {
            pen.setColor(line.zero ? QColor(Qt::black) : QColor(Qt::gray));
            pen.setWidthF(line.zero ? TimelineAxes::kZeroLineWidth : TimelineAxes::kGridLineWidth);
            painter.setPen(pen);
            painter.drawLine(line.line);
            ++gridDrawn;
        }
        painter.setFont(labelFont);
        painter.setOpacity(TimelineAxes::kLabelOpacity);
        painter.setPen(Qt::black);
        for (const HandLabel& label : labels) {
            painter.drawText(label.box, Qt::AlignCenter, label.text);
            ++gridDrawn;
        }
        painter.setOpacity(1.0);
        for (const HandCurve& curve : curves) {
            pen.setColor(curve.color);
            pen.setWidthF(2.0);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            for (size_t k = 1; k < curve.anchors.size(); ++k) {
                QPainterPath path(curve.anchors[k - 1]);
                path.cubicTo(curve.rights[k - 1], curve.lefts[k], curve.anchors[k]);
                painter.drawPath(path);
                ++drawn;
            }
            pen.setWidthF(1.0);
            painter.setPen(pen);
            for (size_t k = 0; k < curve.anchors.size(); ++k) {
                painter.drawLine(QLineF(curve.anchors[k], curve.lefts[k]));
                painter.drawLine(QLineF(curve.anchors[k], curve.rights[k]));
                drawn += 2;
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(curve.color);
            for (size_t k = 0; k < curve.anchors.size(); ++k) {
                painter.drawEllipse(curve.anchors[k], kCurveAnchorRadius, kCurveAnchorRadius);
                painter.drawEllipse(curve.lefts[k], kCurveControlRadius, kCurveControlRadius);
                painter.drawEllipse(curve.rights[k], kCurveControlRadius, kCurveControlRadius);
                drawn += 3;
            }
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    if (drawn != 10 * (999 + 1000 * 5) || gridDrawn != int64_t(2 * kAxisTicks))
        state.SkipWithError("not every item was drawn");
    if (inkedPixels(image) < 100000)
        state.SkipWithError("the curves were not drawn");
    state.counters["items"] = double(drawn);
}

void BM_BuildList(benchmark::State& state)
{
    const int keyFrames = int(state.range(0));
    const TimelinesPtr store = makeCurveStore(1, keyFrames);
    const CurveMapping mapping = CurveMapping::fromStore(store.get(), QSizeF(kCanvasWidth, kCanvasHeight), 30, 30);
    // Built again into the same list, as the canvas does at each repaint; its storage is grown
    // once before the timing, as a canvas's is by its first paint.
    CurveDisplayList list;
    buildCurveDisplayList(*store, mapping, {}, list);
    size_t items = 0;
    for (auto _ : state) {
        buildCurveDisplayList(*store, mapping, {}, list);
        items = list.items.size();
        benchmark::DoNotOptimize(list.items.data());
    }
    if (items != size_t(keyFrames) * 5 + size_t(keyFrames - 1) + 2)
        state.SkipWithError("the list does not hold every key frame's items");
    state.counters["items"] = double(items);
}

void BM_WalkModel(benchmark::State& state)
{
    const int keyFrames = int(state.range(0));
    const TimelinesPtr store = makeCurveStore(1, keyFrames);
    const std::vector<KeyFramePtr>& frames = store->timelineAt(0)->keyFramesArray();
    double sum = 0.0;
    for (auto _ : state) {
        sum = 0.0;
        for (const KeyFramePtr& frame : frames) {
            for (const TimeValuePtr& point : {frame->anchor(), frame->leftControl(), frame->rightControl()})
                sum += point->time() + point->value();
        }
        benchmark::DoNotOptimize(sum);
    }
    if (frames.size() != size_t(keyFrames) || !std::isfinite(sum) || sum == 0.0)
        state.SkipWithError("the curve's points were not read");
}

} // namespace

BENCHMARK(BM_BuildAndPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandPainter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkModel)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
