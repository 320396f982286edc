// The timeline editor's curve canvas: 10 curves of 1,000 key frames (both controls out, so each
// key frame draws an anchor, two controls and two connectors) on a 1000 x 500 canvas over the
// editor's axes (a grid line and a label per 0.1 of time and value), offscreen.
//
// BuildAndPaint: the axes and the display list built from the store and painted by the canvas
// into an image, as a repaint after the view moved does. HandPainter: the reference, QPainter
// drawing the same grid lines, labels, cubics, connector lines and circles, with the same pens,
// from points and texts computed before the timing (every item, where the list leaves out what
// cannot be seen). Goal: at most 2 times the reference. Each run checks that it built the list
// each time, that the list holds a handle for each pixel where a key frame's anchor lies (in a
// pixel column of more than 10 anchors, at most 10 with those at its highest and lowest row),
// and that pixels changed.
//
// BuildList: the display list alone for one curve of n key frames, rebuilt into the same list as
// the canvas does. Goal: linear, 100,000 key frames within 12 times 10,000.
//
// DragStepPast3000_100000: one step of a key frame drag past 3,000 neighbours on a curve of
// 100,000, with the correction pass and the repaint it brings. Goal: within 50 ms.
// DragStepPast3000_100000_ControlsOut: the same with every key frame's controls out, each
// reaching six tenths of the way to its neighbour (so that neighbouring controls cross and every
// step brings corrections where the key frame leaves and where it lands). Goal: within 50 ms.
//
// WalkModel: only reading the numbers of the same curves' points, the part of BuildList that no
// list can do without: where 100,000 key frames no longer fit the caches, its time shows what
// reading the model costs there.
//
// Large curves, at 10,000 and 100,000 key frames: one curve of n key frames over times 0 ... 1
// following a smooth wave (three periods), each key frame with both controls out along the
// curve's tangent, the whole curve in view, as Fit All shows it. Goal for each: 100,000 key
// frames within 3 times 10,000 (the program prints the ratios of the medians).
//   Paint_n       a repaint of the canvas after the view changed: the list built again and
//                 painted over the axes. Checks that it built the list each time and drew it.
//   Open_n        reading a composition file that holds the curve (its Timeline patch at the
//                 root), the curve's correction passes included. Checks the key frames read.
//   OpenEditor_n  opening the patch's editor as the node's popover does: the editor made, shown
//                 and painted once. Checks that the canvas drew the curve.
//
// Jagged curves, at 10,000 and 100,000 key frames: one curve of n key frames over times 0 ... 1
// with uniformly random values (a fixed seed) and both controls out, on a 700 x 300 canvas, as
// Fit All shows it: every pixel column holds many key frames. Goal: 100,000 within 3 times
// 10,000.
//   JaggedPaint_n a repaint after the view changed, as Paint_n. Checks that it built the list each
//                 time, that no pixel column holds more than 10 anchor handles, and that the
//                 canvas drew the curve across its values.
//
// Key frames without a place: one curve of 50,000 key frames on the wave and, with `_50000`,
// 50,000 more with a NaN time (listed under the canvas). Goal: with them within 3 times without.
//   OpenUnplaced_n    opening the patch's editor as the node's popover does (made, shown, painted,
//                     its queued refreshes run). Checks the listed rows and that the curve drew.
//   UnplacedDragStep  one drag step of a placed key frame in the editor with the 50,000 listed:
//                     press, move, release, the refreshes that follow and a repaint. Checks that
//                     the key frame moved and that the list of 50,000 rows was kept (no row
//                     inserted or removed).
//
// Run with QT_QPA_PLATFORM=offscreen (set when unset); 7 interleaved repetitions unless the
// arguments choose.

#include "TimelineEditor/CurveCanvas.h"
#include "TimelineEditor/CurveGeometry.h"
#include "TimelineEditor/CurveHitTest.h"
#include "TimelineEditor/TKPatchTimelineInspectorView.h"
#include "TimelineEditor/TimelineAxes.h"
#include "TimelineEditor/TimelineTicks.h"
#include "TimelineEditor/TimelineUnplacedKeyFramesView.h"

#include "App/AppDelegate.h"
#include "App/DocumentController.h"
#include "Document/Document.h"
#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "Patches/Timeline/Timelines.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKMainQueue.h"

#include "TKBenchMedians.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <set>

namespace {

constexpr int kCanvasWidth = 1000;
constexpr int kCanvasHeight = 500;

// Runs the main thread's queued work: with an application it is posted to the event loop.
void drainBenchMainQueue()
{
    for (int round = 0; round < 4; ++round) {
        TKMainQueue::runPending();
        if (QCoreApplication::instance()) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
}

// Curves with key frames at times 0 ... 1 (n of them) and values on a wave per curve.
TimelinesPtr makeCurveStore(int curves, int keyFrames)
{
    TimelinesPtr store = Timelines::make();
    store->setXRange({0.0, 1.0});
    store->setYRange({0.0, double(curves)});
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
    drainBenchMainQueue();
    return store;
}

// Whether the list holds the anchor handles it must: per curve and pixel column (found from the
// anchors in double precision), one for each pixel where an anchor lies in a column of at most
// 10 anchors; in a denser column at most 10, those at its highest and lowest row among them.
bool benchAnchorHandlesAsExpected(const CurveDisplayList& list, const Timelines& store, const CurveMapping& mapping)
{
    struct Column {
        int anchors = 0;
        std::set<int64_t> rows;    // where anchors lie
        std::set<int64_t> handles; // rows of the list's anchor handles
        int handleCount = 0;
    };
    std::map<std::pair<int, int64_t>, Column> columns;
    const auto pixel = [&](const TimeValue& anchor) {
        const QPointF centre = mapping.handleCentre(mapping.toCanvas(anchor.time(), anchor.value()), kCurveAnchorRadius);
        return std::pair{int64_t(std::floor(centre.x())), int64_t(std::floor(centre.y()))};
    };
    for (int t = 0; t < int(store.timelinesCount()); ++t) {
        for (const KeyFramePtr& frame : store.timelineAt(t)->keyFramesArray()) {
            const auto [x, y] = pixel(*frame->anchor());
            Column& column = columns[{t, x}];
            ++column.anchors;
            column.rows.insert(y);
        }
    }
    for (const CurveItem& item : list.items) {
        if (item.role != CurveItemRole::handle || item.point != CurvePointRole::anchor)
            continue;
        const auto [x, y] = pixel(*store.timelineAt(item.timelineIndex)->getKeyFrameAt(item.keyFrameIndex)->anchor());
        Column& column = columns[{item.timelineIndex, x}];
        column.handles.insert(y);
        ++column.handleCount;
    }
    for (const auto& [where, column] : columns) {
        if (column.anchors <= 10 ? column.handles != column.rows || column.handleCount != int(column.rows.size())
                                 : column.handleCount > 10 || !column.handles.contains(*column.rows.begin()) ||
                                       !column.handles.contains(*column.rows.rbegin()))
            return false;
    }
    return true;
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
                               TimelineTicks::plainTicks(shown.x.lowerBound, shown.x.upperBound, 0.1),
                               TimelineTicks::plainTicks(shown.y.lowerBound, shown.y.upperBound, 0.1));
}

// 11 time ticks over 0 ... 1, 101 value ticks over 0 ... 10.
constexpr size_t kAxisTicks = 11 + 101;

void ensureBenchApplication()
{
    if (QCoreApplication::instance())
        return;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Settings, autosaves and caches of the benchmark's own, never the user's.
    static QTemporaryDir home;
    setenv("XDG_CONFIG_HOME", qPrintable(home.filePath(QStringLiteral("config"))), 1);
    setenv("XDG_DATA_HOME", qPrintable(home.filePath(QStringLiteral("data"))), 1);
    setenv("XDG_CACHE_HOME", qPrintable(home.filePath(QStringLiteral("cache"))), 1);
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
    canvas.render(&image);
    const int64_t buildsBefore = canvas.displayListBuilds();
    int64_t iterations = 0;
    bool wider = false;
    for (auto _ : state) {
        // The view moves by a hair: the list is built again.
        wider = !wider;
        store->setXRange({0.0, wider ? 1.0 + 1e-9 : 1.0});
        canvas.render(&image);
        benchmark::DoNotOptimize(image.constBits());
        ++iterations;
    }
    if (axisLines != kAxisTicks)
        state.SkipWithError("the axes were not drawn");
    if (canvas.displayListBuilds() - buildsBefore != iterations)
        state.SkipWithError("the list was not built at every repaint");
    const size_t items = canvas.displayList().items.size();
    if (!benchAnchorHandlesAsExpected(canvas.displayList(), *store, canvas.mapping()))
        state.SkipWithError("the list does not hold the curves' anchors");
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
    if (!benchAnchorHandlesAsExpected(list, *store, mapping) || items == 0)
        state.SkipWithError("the list does not hold the key frames' anchors");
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

// ---- Large curves

// The value of the wave at time t, and its slope.
double benchWave(double t)
{
    return 0.5 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
}

double benchWaveSlope(double t)
{
    return 0.4 * 2.0 * std::numbers::pi * 3.0 * std::cos(2.0 * std::numbers::pi * 3.0 * t);
}

// One curve of n key frames on the wave, controls a third of the way to the neighbours along the
// tangent, in a store showing 0 ... 1 on both axes.
TimelinesPtr makeWaveStore(int keyFrames)
{
    TimelinesPtr store = Timelines::make();
    store->setXRange({0.0, 1.0});
    store->setYRange({0.0, 1.0});
    const TimelinePtr timeline = Timeline::make();
    store->addTimeline(timeline);
    const double step = 1.0 / keyFrames;
    std::vector<KeyFramePtr> frames;
    frames.reserve(size_t(keyFrames));
    for (int k = 0; k < keyFrames; ++k) {
        const double t = k * step;
        const KeyFramePtr frame = KeyFrame::make(timeline);
        frame->anchor()->setTime(t);
        frame->anchor()->setValue(benchWave(t));
        frame->leftControl()->setTime(-step / 3);
        frame->leftControl()->setValue(-benchWaveSlope(t) * step / 3);
        frame->rightControl()->setTime(step / 3);
        frame->rightControl()->setValue(benchWaveSlope(t) * step / 3);
        frames.push_back(frame);
    }
    timeline->setKeyFramesArray(std::move(frames));
    drainBenchMainQueue();
    return store;
}

void benchPaint(benchmark::State& state, int keyFrames)
{
    ensureBenchApplication();
    const TimelinesPtr store = makeWaveStore(keyFrames);
    CurveCanvas canvas;
    canvas.resize(kCanvasWidth, kCanvasHeight);
    canvas.setStore(store);
    canvas.setUnderlay([&](QPainter& painter, const CurveMapping& mapping) {
        painter.fillRect(QRectF(QPointF(0, 0), mapping.size), Qt::white);
        benchAxes(*store, mapping.size).paint(painter);
    });
    QImage image(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied);
    canvas.render(&image);
    const int64_t buildsBefore = canvas.displayListBuilds();
    int64_t iterations = 0;
    bool wider = false;
    for (auto _ : state) {
        // The view moves by a hair, as a pan or zoom step does: the list is built again.
        wider = !wider;
        store->setXRange({0.0, wider ? 1.0 + 1e-9 : 1.0});
        canvas.render(&image);
        benchmark::DoNotOptimize(image.constBits());
        ++iterations;
    }
    if (canvas.displayListBuilds() - buildsBefore != iterations)
        state.SkipWithError("the list was not built at every repaint");
    if (canvas.displayList().items.empty() || inkedPixels(image) < 20000)
        state.SkipWithError("the curve was not drawn");
    state.counters["items"] = double(canvas.displayList().items.size());
}

// A composition file whose root holds a Timeline patch with the wave curve of n key frames.
class BenchTimelineFile {
public:
    explicit BenchTimelineFile(int keyFrames) : m_keyFrames(keyFrames)
    {
        TKComposerCore::shared();
        const auto composition = TKComposition::make();
        const auto patch = std::make_shared<TKPatchTimeline>();
        patch->setTimelinesTestStore(makeWaveStore(keyFrames));
        composition->rootPatch()->addSubnode(patch);
        m_path = m_dir.filePath(QStringLiteral("Curve.tkcomposition"));
        Document writer;
        writer.setComposition(composition);
        QString reason;
        m_written = writer.saveToPath(m_path, Document::SaveOperation::saveTo, &reason);
        drainBenchMainQueue();
    }
    bool isWritten() const { return m_written; }
    const QString& path() const { return m_path; }

    // The Timeline patch of a document read from the file, when it holds the whole curve.
    std::shared_ptr<TKPatchTimeline> patchOf(const Document& document) const
    {
        const std::shared_ptr<TKComposition> composition = document.composition();
        if (!composition || composition->rootPatch()->subnodes().size() != 1)
            return nullptr;
        auto patch = std::dynamic_pointer_cast<TKPatchTimeline>(composition->rootPatch()->subnodes().front());
        const TimelinePtr curve = patch ? patch->timelinesTestStore()->timelineAt(0) : nullptr;
        return curve && curve->keyFramesArray().size() == size_t(m_keyFrames) ? patch : nullptr;
    }

private:
    int m_keyFrames;
    QTemporaryDir m_dir;
    QString m_path;
    bool m_written = false;
};

// The application's delegate, made once: opening a file goes through its document controller.
AppDelegate& benchAppDelegate()
{
    static AppDelegate* delegate = new AppDelegate();
    return *delegate;
}

void benchRead(benchmark::State& state, int keyFrames)
{
    ensureBenchApplication();
    const BenchTimelineFile file(keyFrames);
    if (!file.isWritten()) {
        state.SkipWithError("the composition was not written");
        return;
    }
    bool read = true;
    for (auto _ : state) {
        Document document;
        QString reason;
        read = read && document.readFromFile(file.path(), &reason);
        // The curve's correction passes, which reading asks for.
        drainBenchMainQueue();
        read = read && file.patchOf(document) != nullptr;
    }
    if (!read)
        state.SkipWithError("the composition was not read whole");
}

void benchOpen(benchmark::State& state, int keyFrames)
{
    ensureBenchApplication();
    const BenchTimelineFile file(keyFrames);
    if (!file.isWritten()) {
        state.SkipWithError("the composition was not written");
        return;
    }
    DocumentController& documents = benchAppDelegate().documentController();
    bool opened = true;
    for (auto _ : state) {
        QString reason;
        Document* document = documents.openDocument(file.path(), &reason);
        // The windows laid out and painted, the curve's correction passes run.
        drainBenchMainQueue();
        opened = opened && document && file.patchOf(*document) && document->editorWindowController();
        state.PauseTiming();
        if (document)
            opened = documents.closeDocument(document) && opened;
        drainBenchMainQueue();
        state.ResumeTiming();
    }
    if (!opened)
        state.SkipWithError("the composition was not opened whole, with its windows");
}

void benchOpenEditor(benchmark::State& state, int keyFrames)
{
    ensureBenchApplication();
    const BenchTimelineFile file(keyFrames);
    Document document;
    QString reason;
    const std::shared_ptr<TKPatchTimeline> patch =
        file.isWritten() && document.readFromFile(file.path(), &reason) ? (drainBenchMainQueue(), file.patchOf(document)) : nullptr;
    if (!patch) {
        state.SkipWithError("the composition was not read");
        return;
    }
    bool drawn = true;
    for (auto _ : state) {
        auto editor = std::make_unique<TKPatchTimelineInspectorView>(patch);
        editor->resize(1100, 700);
        editor->show();
        QImage image(editor->size(), QImage::Format_ARGB32_Premultiplied);
        editor->render(&image);
        // What showing it queued (the store's announcements, the observers' refreshes).
        drainBenchMainQueue();
        drawn = drawn && !editor->canvas()->displayList().items.empty();
        benchmark::DoNotOptimize(image.constBits());
    }
    if (!drawn)
        state.SkipWithError("the editor did not draw the curve");
}

// One drag step of a key frame past 3,000 neighbours on a curve of 100,000, through the canvas's
// pointer events, as the application takes it: the press, the move, the release, the curve's
// correction passes and the repaint. The steps go there and back. Checks that each moved its key
// frame past the neighbours, and with controls out that the passes came to rest with the
// controls around the moved key frame apart.
void benchDragStep(benchmark::State& state, bool controlsOut)
{
    ensureBenchApplication();
    constexpr int kCount = 100000;
    const TimelinesPtr store = Timelines::make();
    store->setXRange({0.45, 0.55});
    store->setYRange({0.0, 1.0});
    const TimelinePtr timeline = Timeline::make();
    store->addTimeline(timeline);
    std::vector<KeyFramePtr> frames;
    frames.reserve(kCount);
    // Controls out reach 0.6 of the spacing in time, and up and down in value, away from the
    // anchor's handle.
    const double reach = controlsOut ? 0.6 / kCount : 0.0;
    const double lift = controlsOut ? 0.2 : 0.0;
    for (int k = 0; k < kCount; ++k)
        frames.push_back(KeyFrame::make(timeline, TimeValue::makeRead(timeline, k / double(kCount), 0.5),
                                        TimeValue::makeRead(timeline, -reach, lift), TimeValue::makeRead(timeline, reach, -lift)));
    timeline->setKeyFramesArray(frames);
    // At rest before the first step, as a read curve is.
    timeline->refresh();
    drainBenchMainQueue();
    CurveCanvas canvas;
    canvas.resize(kCanvasWidth, kCanvasHeight);
    canvas.setStore(store);
    QImage image(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied);
    canvas.render(&image);
    const CurveMapping mapping = canvas.mapping();
    const auto send = [&](QEvent::Type type, QPointF at) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, canvas.mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &event);
    };
    const QPointF there = mapping.toCanvas(0.48, 0.5);
    const QPointF back = mapping.toCanvas(0.51, 0.5);
    bool forth = true;
    bool passed = true;
    for (auto _ : state) {
        const QPointF from = forth ? there : back, to = forth ? back : there;
        forth = !forth;
        const int hit = hitTestCurveDisplayList(canvas.displayList(), from);
        const int taken = hit >= 0 ? canvas.displayList().items[size_t(hit)].keyFrameIndex : -1;
        send(QEvent::MouseButtonPress, from);
        send(QEvent::MouseMove, to);
        const int landed = canvas.gestures().draggedPoint().keyFrameIndex;
        send(QEvent::MouseButtonRelease, to);
        drainBenchMainQueue();
        canvas.render(&image);
        passed = passed && taken >= 0 && landed >= 0 && std::abs(landed - taken) >= 2500;
        if (controlsOut && landed > 0 && size_t(landed) + 1 < timeline->keyFramesArray().size()) {
            // At rest: the moved key frame's controls and its neighbours' do not cross.
            const std::vector<KeyFramePtr>& k = timeline->keyFramesArray();
            const auto end = [](const KeyFramePtr& f, const TimeValuePtr& c) { return f->anchor()->time() + c->time(); };
            for (size_t i : {size_t(landed), size_t(landed) + 1})
                passed = passed && end(k[i - 1], k[i - 1]->rightControl()) <= end(k[i], k[i]->leftControl());
        }
    }
    if (!passed)
        state.SkipWithError("a step did not take its key frame past the neighbours, or its curve is not at rest");
}

// ---- Jagged curves

constexpr int kJaggedWidth = 700;
constexpr int kJaggedHeight = 300;

// One curve of n key frames over times 0 ... 1, values uniformly random in 0 ... 1, controls a
// third of the way to the neighbours, flat.
TimelinesPtr makeJaggedStore(int keyFrames)
{
    TimelinesPtr store = Timelines::make();
    store->setXRange({0.0, 1.0});
    store->setYRange({0.0, 1.0});
    const TimelinePtr timeline = Timeline::make();
    store->addTimeline(timeline);
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    const double step = 1.0 / keyFrames;
    std::vector<KeyFramePtr> frames;
    frames.reserve(size_t(keyFrames));
    for (int k = 0; k < keyFrames; ++k) {
        frames.push_back(KeyFrame::make(timeline, TimeValue::makeRead(timeline, k * step, value(random)),
                                        TimeValue::makeRead(timeline, -step / 3, 0.0), TimeValue::makeRead(timeline, step / 3, 0.0)));
    }
    timeline->setKeyFramesArray(std::move(frames));
    drainBenchMainQueue();
    return store;
}

// The most anchor handles of one pixel column in the list, the column found as the build finds
// it: from the key frame's anchor in double precision (an item's single-precision centre may
// round into the next column).
size_t benchMostAnchorsInAColumn(const CurveDisplayList& list, const Timeline& timeline, const CurveMapping& mapping)
{
    std::map<int64_t, size_t> columns;
    size_t most = 0;
    for (const CurveItem& item : list.items) {
        if (item.role != CurveItemRole::handle || item.point != CurvePointRole::anchor)
            continue;
        const TimeValue& anchor = *timeline.getKeyFrameAt(item.keyFrameIndex)->anchor();
        const QPointF centre = mapping.handleCentre(mapping.toCanvas(anchor.time(), anchor.value()), kCurveAnchorRadius);
        most = std::max(most, ++columns[int64_t(std::floor(centre.x()))]);
    }
    return most;
}

void benchJaggedPaint(benchmark::State& state, int keyFrames)
{
    ensureBenchApplication();
    const TimelinesPtr store = makeJaggedStore(keyFrames);
    CurveCanvas canvas;
    canvas.resize(kJaggedWidth, kJaggedHeight);
    canvas.setStore(store);
    canvas.setUnderlay([&](QPainter& painter, const CurveMapping& mapping) {
        painter.fillRect(QRectF(QPointF(0, 0), mapping.size), Qt::white);
        benchAxes(*store, mapping.size).paint(painter);
    });
    QImage image(kJaggedWidth, kJaggedHeight, QImage::Format_ARGB32_Premultiplied);
    canvas.render(&image);
    const int64_t buildsBefore = canvas.displayListBuilds();
    int64_t iterations = 0;
    bool wider = false;
    for (auto _ : state) {
        wider = !wider;
        store->setXRange({0.0, wider ? 1.0 + 1e-9 : 1.0});
        canvas.render(&image);
        benchmark::DoNotOptimize(image.constBits());
        ++iterations;
    }
    const CurveDisplayList& list = canvas.displayList();
    if (canvas.displayListBuilds() - buildsBefore != iterations)
        state.SkipWithError("the list was not built at every repaint");
    if (benchMostAnchorsInAColumn(list, *store->timelineAt(0), canvas.mapping()) > 10)
        state.SkipWithError("a pixel column holds more than 10 anchor handles");
    // The curve's band: blue from near the value 0.02 to near 0.98 in the middle column.
    const CurveMapping mapping = canvas.mapping();
    const int x = int(mapping.toCanvas(0.5, 0.0).x());
    const auto blue = [&](double v) {
        const QRgb pixel = image.pixel(x, int(mapping.toCanvas(0.5, v).y()));
        return qBlue(pixel) > 128 && qRed(pixel) < 128;
    };
    if (!blue(0.02) || !blue(0.5) || !blue(0.98))
        state.SkipWithError("the curve was not drawn across its values");
    state.counters["items"] = double(list.items.size());
}

// ---- Key frames without a place

constexpr int kPlacedKeyFrames = 50000;

// A Timeline patch with one curve of 50,000 key frames on the wave (controls on their anchors),
// and `unplaced` more with a NaN time after them.
std::shared_ptr<TKPatchTimeline> makeUnplacedPatch(int unplaced)
{
    TKComposerCore::shared();
    const TimelinesPtr store = Timelines::make();
    store->setXRange({0.0, 1.0});
    store->setYRange({0.0, 1.0});
    const TimelinePtr timeline = Timeline::make();
    store->addTimeline(timeline);
    std::vector<KeyFramePtr> frames;
    frames.reserve(size_t(kPlacedKeyFrames + unplaced));
    for (int k = 0; k < kPlacedKeyFrames; ++k) {
        const double t = k / double(kPlacedKeyFrames);
        frames.push_back(KeyFrame::make(timeline, TimeValue::makeRead(timeline, t, benchWave(t)), nullptr, nullptr));
    }
    for (int k = 0; k < unplaced; ++k)
        frames.push_back(KeyFrame::make(timeline, TimeValue::makeRead(timeline, std::nan(""), k / double(unplaced)), nullptr, nullptr));
    timeline->setKeyFramesArray(std::move(frames));
    drainBenchMainQueue();
    const auto patch = std::make_shared<TKPatchTimeline>();
    patch->setTimelinesTestStore(store);
    drainBenchMainQueue();
    return patch;
}

void benchOpenUnplaced(benchmark::State& state, int unplaced)
{
    ensureBenchApplication();
    const std::shared_ptr<TKPatchTimeline> patch = makeUnplacedPatch(unplaced);
    bool listed = true;
    for (auto _ : state) {
        auto editor = std::make_unique<TKPatchTimelineInspectorView>(patch);
        editor->resize(1100, 700);
        editor->show();
        QImage image(editor->size(), QImage::Format_ARGB32_Premultiplied);
        editor->render(&image);
        drainBenchMainQueue();
        listed = listed && editor->unplacedKeyFrames()->rowCount() == unplaced && !editor->canvas()->displayList().items.empty();
        benchmark::DoNotOptimize(image.constBits());
    }
    if (!listed)
        state.SkipWithError("the editor did not list the key frames without a place, or did not draw the curve");
}

void benchUnplacedDragStep(benchmark::State& state)
{
    ensureBenchApplication();
    const std::shared_ptr<TKPatchTimeline> patch = makeUnplacedPatch(kPlacedKeyFrames);
    TKPatchTimelineInspectorView editor(patch);
    editor.resize(1100, 700);
    editor.show();
    drainBenchMainQueue();
    CurveCanvas& canvas = *editor.canvas();
    QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.render(&image);
    QAbstractItemModel* rows = editor.unplacedKeyFrames()->model();
    int64_t rowChanges = 0;
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        QObject::connect(rows, signal, [&] { ++rowChanges; });
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++rowChanges; });
    const auto send = [&](QEvent::Type type, QPointF at) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, canvas.mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &event);
    };
    // Each step presses on the key frame drawn highest in the column of the wave's first crest and
    // drags down by 5 points (found untimed, in the list the canvas painted).
    const TimelinePtr timeline = patch->timelinesTestStore()->timelineAt(0);
    const int64_t crest = int64_t(std::floor(canvas.mapping().toCanvas(1.0 / 12.0, 0.0).x()));
    bool moved = true;
    for (auto _ : state) {
        state.PauseTiming();
        const CurveItem* top = nullptr;
        for (const CurveItem& item : canvas.displayList().items) {
            if (item.role == CurveItemRole::handle && item.point == CurvePointRole::anchor && int64_t(std::floor(item.p0().x())) == crest &&
                (!top || item.p0().y() < top->p0().y()))
                top = &item;
        }
        // The press takes the handle drawn topmost under it (a later key frame's grip may cover it).
        const QPointF from = top ? top->p0() : QPointF();
        const int hit = top ? hitTestCurveDisplayList(canvas.displayList(), from) : -1;
        const KeyFramePtr keyFrame = hit >= 0 ? timeline->getKeyFrameAt(canvas.displayList().items[size_t(hit)].keyFrameIndex) : nullptr;
        const double before = keyFrame ? keyFrame->anchor()->value() : 0.0;
        state.ResumeTiming();
        send(QEvent::MouseButtonPress, from);
        send(QEvent::MouseMove, from + QPointF(0, 5));
        send(QEvent::MouseButtonRelease, from + QPointF(0, 5));
        drainBenchMainQueue();
        canvas.render(&image);
        moved = moved && keyFrame && keyFrame->anchor()->value() != before;
    }
    if (!moved)
        state.SkipWithError("a step did not move its key frame");
    if (editor.unplacedKeyFrames()->rowCount() != kPlacedKeyFrames || rowChanges != 0)
        state.SkipWithError("the list of key frames without a place was not kept");
}

void printTimelineRatio(const tkbench::MedianReporter& reporter, const char* what, const std::string& small, const std::string& large)
{
    const auto a = reporter.times.find(small), b = reporter.times.find(large);
    if (a == reporter.times.end() || b == reporter.times.end() || !(a->second > 0.0))
        return;
    const double ratio = b->second / a->second;
    std::printf("%-12s 100,000 key frames take %.2f times 10,000 (goal: at most 3): %s\n", what, ratio, ratio <= 3.0 ? "met" : "NOT MET");
}

} // namespace

BENCHMARK(BM_BuildAndPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandPainter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkModel)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    for (const int keyFrames : {10000, 100000}) {
        const std::string n = std::to_string(keyFrames);
        benchmark::RegisterBenchmark(("BM_Paint_" + n).c_str(), benchPaint, keyFrames)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Read_" + n).c_str(), benchRead, keyFrames)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Open_" + n).c_str(), benchOpen, keyFrames)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_OpenEditor_" + n).c_str(), benchOpenEditor, keyFrames)->Unit(benchmark::kMillisecond);
    }
    for (const int keyFrames : {10000, 100000})
        benchmark::RegisterBenchmark(("BM_JaggedPaint_" + std::to_string(keyFrames)).c_str(), benchJaggedPaint, keyFrames)
            ->Unit(benchmark::kMillisecond);
    for (const int unplaced : {0, kPlacedKeyFrames})
        benchmark::RegisterBenchmark(("BM_OpenUnplaced_" + std::to_string(unplaced)).c_str(), benchOpenUnplaced, unplaced)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_UnplacedDragStep", benchUnplacedDragStep)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DragStepPast3000_100000", benchDragStep, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DragStepPast3000_100000_ControlsOut", benchDragStep, true)->Unit(benchmark::kMillisecond);
    if (!tkbench::initializeInterleaved(argc, argv))
        return 1;
    tkbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    printTimelineRatio(reporter, "Paint", "BM_Paint_10000", "BM_Paint_100000");
    printTimelineRatio(reporter, "Open", "BM_Open_10000", "BM_Open_100000");
    // Reading alone grows with the file; printed for what it shows, without a goal.
    if (const auto a = reporter.times.find("BM_Read_10000"), b = reporter.times.find("BM_Read_100000");
        a != reporter.times.end() && b != reporter.times.end() && a->second > 0.0)
        std::printf("%-12s 100,000 key frames take %.2f times 10,000 (the file is 10 times larger)\n", "Read", b->second / a->second);
    printTimelineRatio(reporter, "OpenEditor", "BM_OpenEditor_10000", "BM_OpenEditor_100000");
    printTimelineRatio(reporter, "JaggedPaint", "BM_JaggedPaint_10000", "BM_JaggedPaint_100000");
    if (const auto a = reporter.times.find("BM_OpenUnplaced_0"), b = reporter.times.find("BM_OpenUnplaced_50000");
        a != reporter.times.end() && b != reporter.times.end() && a->second > 0.0) {
        const double ratio = b->second / a->second;
        std::printf("%-12s with 50,000 key frames without a place takes %.2f times without (goal: at most 3): %s\n", "OpenUnplaced",
                    ratio, ratio <= 3.0 ? "met" : "NOT MET");
    }
    benchmark::Shutdown();
    return 0;
}
