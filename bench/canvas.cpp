// The graph canvas on a large composition: 1,000 patches of a fixed mix of patch classes (about
// 6 ports each) on a grid, with 1,500 connections and a note, in a 1280 x 800 canvas. Measured:
// building the scene until every node frame is recorded and the canvas is drawn; a drag of 20
// selected nodes in 10 mouse steps, each followed by a synchronous repaint, at zoom 1 and 1/8 (the
// nodes are grabbed on their body, and each drag checks they moved by the pointer's distance);
// 100-pixel scroll steps with a repaint at zoom 1/4; and, at zoom 1 and 1/8, against a plain
// repaint of the same canvas: a click selecting a node, a keystroke in the note and a change of
// an input's value, each with its repaint. The reference draws the same picture with Qt's stock
// items (a rect item with simple text items per node: its title, its port names and its inputs'
// values; an ellipse item per port dot; a path item per connection with the same path), built
// from geometry computed beforehand, in a view with the same settings, antialiased as the
// editor's items are, moved by the same mouse events and scrolled alike.
//
// Port frames are written into the controller as the port dots report them, so that the
// connection lines are drawn between them. Run with QT_QPA_PLATFORM=offscreen (set when unset).

#include "TKBenchMemory.h"

#include "App/TKPreferences.h"
#include "Canvas/ConnectionLineGeometry.h"
#include "Canvas/GraphNodeItem.h"
#include "Canvas/GraphView.h"
#include "Canvas/NotePatchView.h"
#include "Canvas/NoteTextItem.h"
#include "Canvas/PatchNodeGeometry.h"
#include "Canvas/PortNameView.h"
#include "Canvas/PortView.h"
#include "Document/CompositionFileWriter.h"
#include "Editor/Views/PaintedPortValueRow.h"
#include "Editor/EditorColors.h"
#include "Editor/EditorController.h"
#include "Editor/UndoManager.h"

#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "Patches/Editor/TKPatchNote.h"

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCursor>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

constexpr int patchCount = 1000;
constexpr int connectionCount = 1500;
constexpr int gridColumns = 40;
constexpr double cellWidth = 300;
constexpr double cellHeight = 220;
constexpr int draggedCount = 20;
constexpr int dragSteps = 10;
constexpr double dragStep = 12; // viewport pixels per mouse step
constexpr int scrollSteps = 10;
constexpr int scrollStep = 100;
const QSize canvasSize(1280, 800);

// What both pictures are built from: per patch its frame and title, its dots; per connection its
// path. Graph coordinates.
struct RowText {
    QRectF rect; // in the node
    QString text;
    bool trailing = false; // drawn against the rect's right edge
};

struct NodeGeometry {
    QRectF frame;
    QString title;
    QRectF titleRect;
    std::vector<QRectF> dots;
    // The port names, and the values an input's row shows beside its name.
    std::vector<RowText> rowTexts;
};

struct Picture {
    std::shared_ptr<TKComposition> composition;
    std::vector<std::shared_ptr<TKPatch>> patches; // in grid order
    std::shared_ptr<TKPatchNote> note;
    QRectF noteFrame;
    std::vector<NodeGeometry> nodes;
    std::vector<QPainterPath> paths;
    // Port frames as the port dots report them.
    std::vector<std::pair<std::shared_ptr<TKPort>, QRectF>> portFrames;
};

// The patch classes of the picture, each a plain patch with 4 to 8 ports, inputs and outputs both.
const char* const pictureClassIdentifiers[] = {
    "teskComposer.patch.anchorposition",
    "teskComposer.patch.colormixer",
    "teskComposer.patch.colortohsla",
    "teskComposer.patch.colortorgba",
    "teskComposer.patch.colortransformation",
    "teskComposer.patch.conditional",
    "teskComposer.patch.counter",
    "teskComposer.patch.demultiplexer",
    "teskComposer.patch.hslatocolor",
    "teskComposer.patch.interpolation",
    "teskComposer.patch.lfo",
    "teskComposer.patch.logic",
    "teskComposer.patch.multiplexer",
    "teskComposer.patch.queue",
    "teskComposer.patch.range",
    "teskComposer.patch.rgbatocolor",
    "teskComposer.patch.round",
    "teskComposer.patch.sampleandhold",
    "teskComposer.patch.split",
    "teskComposer.patch.stopwatch",
    "teskComposer.patch.stringreplace",
    "teskComposer.patch.stringsubrange",
    "teskComposer.patch.stringtruncate",
    "teskComposer.patch.structuresetindexmember",
    "teskComposer.patch.structuresetkeymember",
};

std::vector<const TKPatchClass*> pictureClasses()
{
    std::vector<const TKPatchClass*> classes;
    for (const char* identifier : pictureClassIdentifiers) {
        const auto types = TKComposerCore::shared().patchTypes();
        const auto found = std::find_if(types.begin(), types.end(), [identifier](const TKPatchClass* patchClass) {
            return patchClass->patchTypeIdentifier == QLatin1String(identifier);
        });
        if (found == types.end()) {
            std::fprintf(stderr, "canvas benchmark: no patch class %s\n", identifier);
            std::exit(1);
        }
        classes.push_back(*found);
    }
    return classes;
}

Picture makePicture()
{
    Picture picture;
    picture.composition = TKComposition::make();
    const std::shared_ptr<TKPatch> root = picture.composition->rootPatch();
    const std::vector<const TKPatchClass*> classes = pictureClasses();
    std::mt19937 random(52);
    std::vector<std::shared_ptr<TKPatch>>& patches = picture.patches;
    for (int k = 0; k < patchCount; ++k) {
        const TKPatchClass* patchClass = classes[std::uniform_int_distribution<size_t>(0, classes.size() - 1)(random)];
        std::shared_ptr<TKPatch> patch = patchClass->create();
        patch->generatePorts();
        patch->setPosition(QPointF(200 + (k % gridColumns) * cellWidth, 150 + (k / gridColumns) * cellHeight));
        root->addSubnode(patch);
        patches.push_back(patch);
    }
    // Forward connections only (from an earlier patch to a later one), one per input.
    int made = 0;
    for (int attempt = 0; made < connectionCount && attempt < connectionCount * 20; ++attempt) {
        const int from = std::uniform_int_distribution<int>(0, patchCount - 2)(random);
        const int to = std::min(patchCount - 1, from + 1 + std::uniform_int_distribution<int>(0, gridColumns + 1)(random));
        const auto& outputs = patches[size_t(from)]->outputPorts();
        const auto& inputs = patches[size_t(to)]->inputPorts();
        const auto& source = outputs[std::uniform_int_distribution<size_t>(0, outputs.size() - 1)(random)];
        const auto& destination = inputs[std::uniform_int_distribution<size_t>(0, inputs.size() - 1)(random)];
        if (destination->upstreamConnection())
            continue;
        if (root->connect(source, destination))
            ++made;
    }
    // A note above the first row, on screen at both zooms.
    picture.note = std::make_shared<TKPatchNote>();
    picture.note->setWidth(260);
    picture.note->setHeight(60);
    picture.note->setTitleString(QStringLiteral("Benchmark note"));
    picture.note->setPosition(QPointF(500, 20));
    root->addSubnode(picture.note);
    picture.noteFrame = QRectF(QPointF(500 - 130, 20 - 30), QSizeF(260, 60));
    // Geometry from the node layout.
    std::unordered_map<const TKPort*, QPointF> dotCentres;
    for (const std::shared_ptr<TKPatch>& patch : patches) {
        const PatchNodeGeometry::Layout layout = PatchNodeGeometry::layout(PatchNodeGeometry::inputFor(*patch));
        const QPointF origin = PatchNodeGeometry::origin(layout, patch->position());
        NodeGeometry node;
        node.frame = QRectF(origin, layout.size);
        node.title = patch->title();
        node.titleRect = layout.name;
        for (const PatchNodeGeometry::Row& row : layout.rows) {
            const auto& ports = row.input ? patch->inputPorts() : patch->outputPorts();
            if (row.port >= ports.size())
                continue;
            node.dots.push_back(row.dot);
            const std::shared_ptr<TKPort>& port = ports[row.port];
            node.rowTexts.push_back({row.row, PortNameView::text(*port), !row.input});
            if (row.input) {
                const PaintedPortValueRow valueRow(port, true, row.row.width());
                if (const QString value = valueRow.valueText(); !value.isEmpty())
                    node.rowTexts.push_back({row.row, value, true});
            }
            const QRectF frame = row.dot.translated(origin);
            dotCentres[ports[row.port].get()] = frame.center();
            picture.portFrames.emplace_back(ports[row.port], frame);
        }
        picture.nodes.push_back(std::move(node));
    }
    for (const std::shared_ptr<TKConnection>& connection : root->connections()) {
        const QPointF start = dotCentres[connection->sourcePort().get()];
        const QPointF end = dotCentres[connection->destinationPort().get()];
        picture.paths.push_back(ConnectionLineGeometry::path(TKPreferences::LineStyle::curves, start, end,
                                                             ConnectionRoute{30, -30, connection->xRatio(), 0.5}, 0));
    }
    return picture;
}

Picture& picture()
{
    static Picture shared = makePicture();
    return shared;
}

void settle()
{
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void sendMouse(QWidget* viewport, QEvent::Type type, const QPointF& point)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, point, viewport->mapToGlobal(point), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &event);
}

// ---- The editor's canvas

struct OurCanvas {
    QTemporaryDir settingsDir;
    std::unique_ptr<UndoManager> undoManager = std::make_unique<UndoManager>();
    std::unique_ptr<TKPreferences> preferences;
    std::shared_ptr<EditorController> controller;
    std::unique_ptr<GraphView> view;

    OurCanvas()
    {
        preferences = std::make_unique<TKPreferences>(
            std::make_unique<QSettings>(settingsDir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat));
        controller = EditorController::make(picture().composition, undoManager.get(), nullptr);
        for (const auto& [port, frame] : picture().portFrames)
            controller->portFrames().set(port, frame);
    }
    ~OurCanvas()
    {
        view.reset();
        controller->shutdown();
        settle();
    }

    // Builds the canvas until every node has recorded its frame and the canvas is drawn.
    void build(double zoom)
    {
        controller->nodeFrames().clear();
        controller->setZoomFactor(zoom);
        view = std::make_unique<GraphView>(controller, *preferences);
        view->setFrameShape(QFrame::NoFrame);
        view->resize(canvasSize);
        view->show();
        const std::shared_ptr<TKPatch> root = picture().composition->rootPatch();
        while (!std::all_of(root->subnodes().begin(), root->subnodes().end(),
                            [this](const auto& patch) { return controller->nodeFrames().contains(patch); }))
            settle();
        settle();
        view->viewport()->repaint();
    }
};

// ---- Qt's stock items

struct StockCanvas {
    std::unique_ptr<QGraphicsScene> scene;
    std::unique_ptr<QGraphicsView> view;
    std::vector<QGraphicsRectItem*> nodes;

    void build(double zoom, const QRectF& sceneRect)
    {
        const Picture& shared = picture();
        scene = std::make_unique<QGraphicsScene>();
        const QColor fill = EditorColors::color(EditorColors::Name::PatchColorExecutionModeProcessor);
        const QPen linePen = ConnectionLineGeometry::pen(ConnectionLineState::passedThrough);
        for (const NodeGeometry& node : shared.nodes) {
            auto* rect = new QGraphicsRectItem(QRectF(QPointF(0, 0), node.frame.size()));
            rect->setPos(node.frame.topLeft());
            rect->setBrush(fill);
            rect->setPen(Qt::NoPen);
            rect->setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable);
            auto* title = new QGraphicsSimpleTextItem(node.title, rect);
            title->setPos(node.titleRect.topLeft());
            for (const RowText& rowText : node.rowTexts) {
                auto* text = new QGraphicsSimpleTextItem(rowText.text, rect);
                const double width = text->boundingRect().width();
                text->setPos(rowText.trailing ? rowText.rect.right() - width : rowText.rect.left(), rowText.rect.top());
            }
            for (const QRectF& dot : node.dots) {
                auto* ellipse = new QGraphicsEllipseItem(dot, rect);
                ellipse->setBrush(Qt::white);
                ellipse->setPen(Qt::NoPen);
                ellipse->setFlag(QGraphicsItem::ItemStacksBehindParent, false);
            }
            scene->addItem(rect);
            nodes.push_back(rect);
        }
        for (const QPainterPath& path : shared.paths) {
            auto* line = new QGraphicsPathItem(path);
            line->setPen(linePen);
            line->setZValue(-1);
            scene->addItem(line);
        }
        view = std::make_unique<QGraphicsView>();
        view->setScene(scene.get());
        view->setFrameShape(QFrame::NoFrame);
        view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view->setTransformationAnchor(QGraphicsView::NoAnchor);
        view->setResizeAnchor(QGraphicsView::NoAnchor);
        view->setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
        view->setCacheMode(QGraphicsView::CacheNone);
        // The editor's nodes, dots and connection lines paint antialiased (each item sets the
        // hint), so the stock rects, ellipses and path items are antialiased too; the background
        // is the canvas's colour, as the editor's view fills it.
        view->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        view->setBackgroundBrush(EditorColors::color(EditorColors::Name::EditorCanvasBackground));
        view->setSceneRect(sceneRect);
        view->setTransform(QTransform::fromScale(zoom, zoom));
        view->resize(canvasSize);
        view->show();
        settle();
        view->viewport()->repaint();
    }
};

// The graph bounds the editor's canvas grows to, so both views scroll over the same area.
QRectF editorSceneRect()
{
    static const QRectF rect = [] {
        OurCanvas canvas;
        canvas.build(1);
        return canvas.view->sceneRect();
    }();
    return rect;
}

// The nodes dragged: the first rows of the first columns, the first of them grabbed.
std::vector<int> draggedNodes()
{
    std::vector<int> indices;
    for (int row = 0; static_cast<int>(indices.size()) < draggedCount; ++row)
        for (int column = 0; column < 5 && static_cast<int>(indices.size()) < draggedCount; ++column)
            indices.push_back(row * gridColumns + column);
    return indices;
}

// A point on a node's body at a zoom, as an offset from its frame's top-left corner: the first
// point, scanning the node from its middle row outwards, where the editor's canvas finds the node
// itself (not a dot, a row's editor or the name). Both canvases grab there.
QPointF bodyOffset(int index, double zoom)
{
    static std::map<std::pair<int, double>, QPointF> offsets;
    const auto key = std::make_pair(index, zoom);
    if (const auto found = offsets.find(key); found != offsets.end())
        return found->second;
    OurCanvas canvas;
    canvas.build(zoom);
    const std::shared_ptr<TKPatch>& patch = picture().patches[size_t(index)];
    const QGraphicsItem* item = canvas.view->itemForPatch(patch.get());
    const QRectF frame = item->sceneBoundingRect();
    const double step = 2 / zoom;
    for (double dy = 0; dy < frame.height() / 2; dy += step) {
        for (double y : {frame.height() / 2 + dy, frame.height() / 2 - dy}) {
            for (double x = step; x < frame.width(); x += step) {
                const QPoint at = canvas.view->mapFromScene(frame.topLeft() + QPointF(x, y));
                if (canvas.view->itemAt(at) == item) {
                    offsets[key] = QPointF(x, y);
                    return offsets[key];
                }
            }
        }
    }
    std::fprintf(stderr, "canvas benchmark: node %d shows no body to grab\n", index);
    std::exit(1);
}

QPointF bodyPoint(const QGraphicsView& view, const QRectF& frame, int index, double zoom)
{
    return view.mapFromScene(frame.topLeft() + bodyOffset(index, zoom));
}

// Press, the steps (each with a repaint) and the release; back and forth on alternate runs.
void dragOnce(QGraphicsView& view, const QPointF& start, double direction)
{
    QWidget* viewport = view.viewport();
    sendMouse(viewport, QEvent::MouseButtonPress, start);
    QPointF at = start;
    for (int step = 0; step < dragSteps; ++step) {
        at += QPointF(dragStep * direction, 0);
        sendMouse(viewport, QEvent::MouseMove, at);
        settle();
        viewport->repaint();
    }
    sendMouse(viewport, QEvent::MouseButtonRelease, at);
    settle();
    viewport->repaint();
}

// Whether every dragged node moved by the pointer's distance in graph units.
bool movedAsDragged(const std::vector<QPointF>& before, const std::vector<QPointF>& after, double direction, double zoom)
{
    const double expected = direction * dragSteps * dragStep / zoom;
    for (size_t k = 0; k < before.size(); ++k) {
        const QPointF moved = after[k] - before[k];
        if (std::abs(moved.x() - expected) > 1 || std::abs(moved.y()) > 1)
            return false;
    }
    return true;
}

// Seconds per step (the drag's release counts with its steps).
void setPerStep(benchmark::State& state, int steps)
{
    state.counters["per_step"] = benchmark::Counter(double(steps) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Benchmarks

void BM_BuildScene_Editor(benchmark::State& state)
{
    for (auto _ : state) {
        OurCanvas canvas;
        canvas.build(1);
        state.PauseTiming();
        canvas.view.reset();
        state.ResumeTiming();
    }
}

void BM_BuildScene_Stock(benchmark::State& state)
{
    const QRectF sceneRect = editorSceneRect();
    for (auto _ : state) {
        StockCanvas canvas;
        canvas.build(1, sceneRect);
        state.PauseTiming();
        canvas.view.reset();
        canvas.scene.reset();
        state.ResumeTiming();
    }
}

// Drags the grabbed node back and forth, each run timed, and stops with an error once the dragged
// nodes did not follow the pointer. `frame` gives the grabbed node's frame, `positions` those of
// the dragged nodes; `after` runs untimed after each drag.
void dragRuns(benchmark::State& state, QGraphicsView& view, int grabbed, double zoom, const std::function<QRectF()>& frame,
              const std::function<std::vector<QPointF>()>& positions, const std::function<void()>& after)
{
    double direction = 1;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<QPointF> before = positions();
        const QPointF start = bodyPoint(view, frame(), grabbed, zoom);
        state.ResumeTiming();
        dragOnce(view, start, direction);
        state.PauseTiming();
        if (!movedAsDragged(before, positions(), direction, zoom)) {
            state.SkipWithError("the dragged nodes did not move with the pointer");
            break;
        }
        direction = -direction;
        after();
        state.ResumeTiming();
    }
    setPerStep(state, dragSteps);
}

// Zoom as 1/range.
void BM_DragStep_Editor(benchmark::State& state)
{
    const double zoom = 1.0 / double(state.range(0));
    const std::vector<int> dragged = draggedNodes();
    bodyOffset(dragged.front(), zoom);
    OurCanvas canvas;
    canvas.build(zoom);
    const std::vector<std::shared_ptr<TKPatch>>& patches = picture().patches;
    canvas.controller->undoable_clearSelection();
    for (int index : dragged)
        canvas.controller->undoable_addPatchToSelectionByID(patches[size_t(index)]->id());
    settle();
    const auto positions = [&] {
        std::vector<QPointF> result;
        for (int index : dragged)
            result.push_back(patches[size_t(index)]->position());
        return result;
    };
    const std::vector<QPointF> home = positions();
    const TKPatch* grabbed = patches[size_t(dragged.front())].get();
    dragRuns(state, *canvas.view, dragged.front(), zoom, [&] { return canvas.view->itemForPatch(grabbed)->sceneBoundingRect(); },
             positions, [&] { canvas.undoManager->removeAllActions(); });
    // The picture is shared: the dragged nodes go back to where they stood.
    for (size_t k = 0; k < dragged.size(); ++k)
        patches[size_t(dragged[k])]->setPosition(home[k]);
    settle();
}

void BM_DragStep_Stock(benchmark::State& state)
{
    const double zoom = 1.0 / double(state.range(0));
    const std::vector<int> dragged = draggedNodes();
    bodyOffset(dragged.front(), zoom);
    StockCanvas canvas;
    canvas.build(zoom, editorSceneRect());
    for (int index : dragged)
        canvas.nodes[size_t(index)]->setSelected(true);
    const auto positions = [&] {
        std::vector<QPointF> result;
        for (int index : dragged)
            result.push_back(canvas.nodes[size_t(index)]->pos());
        return result;
    };
    const QGraphicsRectItem* grabbed = canvas.nodes[size_t(dragged.front())];
    dragRuns(state, *canvas.view, dragged.front(), zoom, [&] { return grabbed->sceneBoundingRect(); }, positions, [] {});
}

// Steps of 100 pixels right, then back, each with a repaint.
void scrollSteps10(QGraphicsView& view, int& direction)
{
    QScrollBar* bar = view.horizontalScrollBar();
    for (int step = 0; step < scrollSteps; ++step) {
        if (bar->value() + direction * scrollStep > bar->maximum() || bar->value() + direction * scrollStep < bar->minimum())
            direction = -direction;
        bar->setValue(bar->value() + direction * scrollStep);
        settle();
        view.viewport()->repaint();
    }
}

void BM_ScrollStep_Editor(benchmark::State& state)
{
    OurCanvas canvas;
    canvas.build(0.25);
    int direction = 1;
    for (auto _ : state)
        scrollSteps10(*canvas.view, direction);
    setPerStep(state, scrollSteps);
}

void BM_ScrollStep_Stock(benchmark::State& state)
{
    StockCanvas canvas;
    canvas.build(0.25, editorSceneRect());
    int direction = 1;
    for (auto _ : state)
        scrollSteps10(*canvas.view, direction);
    setPerStep(state, scrollSteps);
}

// ---- Edits against a plain repaint of the editor's canvas (zoom as 1/range)

void BM_Repaint_Editor(benchmark::State& state)
{
    OurCanvas canvas;
    canvas.build(1.0 / double(state.range(0)));
    for (auto _ : state) {
        settle();
        canvas.view->viewport()->repaint();
    }
}

// A click on the body of one node, then of another: each selects its node alone.
void BM_SelectionClick_Editor(benchmark::State& state)
{
    const double zoom = 1.0 / double(state.range(0));
    const int clicked[2] = {gridColumns + 1, gridColumns + 2};
    for (int index : clicked)
        bodyOffset(index, zoom);
    OurCanvas canvas;
    canvas.build(zoom);
    QWidget* viewport = canvas.view->viewport();
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int index = clicked[turn++ % 2];
        const std::shared_ptr<TKPatch>& patch = picture().patches[size_t(index)];
        const QPointF at = bodyPoint(*canvas.view, canvas.view->itemForPatch(patch.get())->sceneBoundingRect(), index, zoom);
        state.ResumeTiming();
        sendMouse(viewport, QEvent::MouseButtonPress, at);
        sendMouse(viewport, QEvent::MouseButtonRelease, at);
        settle();
        viewport->repaint();
        state.PauseTiming();
        const auto& selection = canvas.controller->selectedPatches();
        if (selection.size() != 1 || !selection.contains(patch)) {
            state.SkipWithError("the click did not select the node");
            break;
        }
        canvas.undoManager->removeAllActions();
        state.ResumeTiming();
    }
}

// A key typed into the note, then Backspace: each changes the note's text.
void BM_NoteKeystroke_Editor(benchmark::State& state)
{
    OurCanvas canvas;
    canvas.build(1.0 / double(state.range(0)));
    const std::shared_ptr<TKPatchNote>& note = picture().note;
    auto* noteView = dynamic_cast<NotePatchView*>(canvas.view->itemForPatch(note.get()));
    if (!noteView) {
        state.SkipWithError("the note is not on the canvas");
        return;
    }
    NoteTextItem* text = noteView->textItem();
    QTextCursor cursor = text->textCursor();
    cursor.movePosition(QTextCursor::End);
    text->setTextCursor(cursor);
    const QString original = note->titleString();
    int turn = 0;
    for (auto _ : state) {
        const bool typing = turn++ % 2 == 0;
        QKeyEvent key(QEvent::KeyPress, typing ? Qt::Key_X : Qt::Key_Backspace, Qt::NoModifier,
                      typing ? QStringLiteral("x") : QString());
        canvas.view->scene()->sendEvent(text, &key);
        settle();
        canvas.view->viewport()->repaint();
        state.PauseTiming();
        if (note->titleString() != (typing ? original + QLatin1Char('x') : original)) {
            state.SkipWithError("the keystroke did not reach the note");
            break;
        }
        state.ResumeTiming();
    }
}

// The value of a number input on a node in view changes, as evaluation or an edit changes it, and
// the ports' refresh shows it.
void BM_ValueChange_Editor(benchmark::State& state)
{
    OurCanvas canvas;
    canvas.build(1.0 / double(state.range(0)));
    PaintedPortValueRow* row = nullptr;
    std::shared_ptr<TKPort> port;
    for (const std::shared_ptr<TKPatch>& patch : picture().patches) {
        for (PortView* view : PortView::rowsOf(*canvas.view->itemForPatch(patch.get()))) {
            if (view->valueRow() && view->valueRow()->editorKind() == PortValueEditorKind::numberText) {
                row = view->valueRow();
                port = view->port();
                break;
            }
        }
        if (row)
            break;
    }
    if (!row) {
        state.SkipWithError("no number input on the canvas");
        return;
    }
    const std::shared_ptr<TKPatch> root = picture().composition->rootPatch();
    int turn = 0;
    for (auto _ : state) {
        const double value = 10 + turn++ % 2;
        port->setValue(TKValue(value));
        CompositionFileWriter::portUIUpdatesRecursively(*root);
        settle();
        canvas.view->viewport()->repaint();
        state.PauseTiming();
        if (!row->valueText().startsWith(QString::number(value))) {
            state.SkipWithError("the row does not show the new value");
            break;
        }
        state.ResumeTiming();
    }
}

BENCHMARK(BM_BuildScene_Editor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildScene_Stock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragStep_Editor)->Arg(1)->Arg(8)->ArgName("zoom_1_over")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragStep_Stock)->Arg(1)->Arg(8)->ArgName("zoom_1_over")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrollStep_Editor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrollStep_Stock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Repaint_Editor)->Arg(1)->Arg(8)->ArgName("zoom_1_over")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectionClick_Editor)->Arg(1)->Arg(8)->ArgName("zoom_1_over")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoteKeystroke_Editor)->Arg(1)->Arg(8)->ArgName("zoom_1_over")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValueChange_Editor)->Arg(1)->Arg(8)->ArgName("zoom_1_over")->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory a canvas takes: heap kept and the peak growth of the resident size while it is built
// and drawn, measured here (the raster engine's thread pool rules out a child process).
template <typename Build>
tkbench::MemoryUse measureBuild(Build build)
{
    malloc_trim(0);
    if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
    const long residentBefore = tkbench::statusKiB("VmRSS:");
    const size_t heapBefore = tkbench::heapInUse();
    auto canvas = build();
    tkbench::MemoryUse use;
    use.keptMiB = (double(tkbench::heapInUse()) - double(heapBefore)) / 1048576.0;
    use.peakGrowthMiB = double(tkbench::statusKiB("VmHWM:") - residentBefore) / 1024.0;
    return use;
}

void reportMemory()
{
    const QRectF sceneRect = editorSceneRect();
    const tkbench::MemoryUse editor = measureBuild([] {
        auto canvas = std::make_unique<OurCanvas>();
        canvas->build(1);
        return canvas;
    });
    const tkbench::MemoryUse stock = measureBuild([sceneRect] {
        auto canvas = std::make_unique<StockCanvas>();
        canvas->build(1, sceneRect);
        return canvas;
    });
    std::printf("memory editor canvas: heap kept %.1f MiB, peak resident growth %.1f MiB\n", editor.keptMiB, editor.peakGrowthMiB);
    std::printf("memory stock items: heap kept %.1f MiB, peak resident growth %.1f MiB\n", stock.keptMiB, stock.peakGrowthMiB);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const Picture& shared = picture();
    std::printf("composition: %zu patches, %zu connections, %zu port dots\n", shared.nodes.size(), shared.paths.size(),
                shared.portFrames.size());
    reportMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("peak resident size of the run: %.1f MiB\n", double(tkbench::statusKiB("VmHWM:")) / 1024.0);
    return 0;
}
