/*
 * Shows the controller's current macro as a scene of node and connection items and keeps it up to
 * date. Controller signals and patch notices both end in queueSync(), which runs one pass on the
 * next event loop turn; applyChanges() then refreshes just the items concerned or has syncItems()
 * reconcile them all. m_viewport holds zoom, bounds and scroll offset: applyViewport() writes them
 * to the scene and the scroll bars, and reportOffset() reads scrolling back. Scene work belongs to
 * the main thread; other threads reach only the change relay.
 */
#include "GraphView.h"

#include "TKMainQueue.h"

#include "App/TKPreferences.h"
#include "Canvas/CanvasDropHandler.h"
#include "Canvas/ConnectionView.h"
#include "Canvas/GraphCanvasInteraction.h"
#include "Editor/EditorColors.h"
#include "Editor/EditorController.h"
#include "GraphCanvasGeometry.h"
#include "GraphNodeItem.h"
#include "NotePatchView.h"

#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "Patches/Render/TKPatchMacro.h"
#include "Patches/Editor/TKPatchNote.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGraphicsScene>
#include <QMenu>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

// What patch notices reach the canvas through. A notice may be handled on another thread while
// the canvas is being destroyed, so the slots hold this, not the canvas; the canvas clears `view`
// on the main thread before it goes.
struct GraphView::ChangeRelay {
    // True while a sync sent from another thread waits in the main queue, which limits it to one
    // at a time.
    std::atomic<bool> posted{false};
    GraphView* view = nullptr; // main thread only
    // What changed since the canvas last looked, guarded by `mutex`: the macro's sub-patches or
    // connections, and which sub-patches (used as keys only).
    std::mutex mutex;
    // Set when sub-patches or connections were added, removed or reordered, which needs a full
    // syncItems().
    bool structure = false;
    // A pointer may outlive its patch in here. It is looked up in m_items or compared with an
    // owner's address and not dereferenced.
    std::unordered_set<const TKPatch*> patches;
};

GraphView::GraphView(std::shared_ptr<EditorController> controller, TKPreferences& preferences, QWidget* parent)
    : QGraphicsView(parent)
    , m_controller(std::move(controller))
    , m_preferences(preferences)
    , m_scene(new QGraphicsScene(this))
{
    m_changeRelay = std::make_shared<ChangeRelay>();
    m_changeRelay->view = this;
    setScene(m_scene);
    // With this alignment and no anchors, Qt neither centres a small scene nor scrolls by itself
    // on a zoom or a resize, which leaves the scroll position to applyViewport() and the bars.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    setCacheMode(QGraphicsView::CacheNone);
    // Range changes count too: the offset is measured from the bar's minimum, so it can change
    // while the value stays the same.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, &GraphView::reportOffset);
        connect(bar, &QScrollBar::rangeChanged, this, &GraphView::reportOffset);
    }
    buildMenu();
    m_preferencesConnection = m_preferences.objectWillChange.connect([this] { preferencesChanged(); });
    preferencesChanged();
    connect(m_controller.get(), &EditorController::objectWillChange, this,
            &GraphView::controllerChanged);
    // Set before the first syncItems(), so that the first applyViewport() already uses the
    // controller's zoom.
    m_viewport.setZoomFactor(m_controller->zoomFactor());
    syncItems();
    updateGraphDimensions();
    // Made after the first sync and bounds update, which is why applyViewport() tests
    // m_interaction before using it.
    m_interaction = new GraphCanvasInteraction(this, m_controller, m_preferences);
    m_drops = std::make_unique<CanvasDropHandler>(*this, m_controller);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

GraphView::~GraphView()
{
    // No graph change reaches the canvas once it is going.
    m_changeRelay->view = nullptr;
    m_macroConnection.disconnect();
    m_patchConnections.clear();
}

// A notice that leaves both grid values as they were repaints nothing. The constructor calls this
// once to pick up the initial values.
void GraphView::preferencesChanged()
{
    const bool shown = m_preferences.showGrid();
    const double spacing = static_cast<double>(m_preferences.gridSize());
    if (shown == m_gridShown && spacing == m_gridSpacing)
        return;
    m_gridShown = shown;
    m_gridSpacing = spacing;
    resetCachedContent();
    viewport()->update();
}

// An empty function hides the Paste entry and its divider again. buildMenu() must have run, since
// both actions are used unchecked.
void GraphView::setPasteAction(std::function<void()> paste)
{
    m_paste = std::move(paste);
    m_pasteDivider->setVisible(static_cast<bool>(m_paste));
    m_pasteAction->setVisible(static_cast<bool>(m_paste));
}

// Measured from the bars' minimum, because a scene may start at negative coordinates: a bar that
// starts at -500 and stands at -380 gives an offset of 120.
QSizeF GraphView::contentOffset() const
{
    const QScrollBar* h = horizontalScrollBar();
    const QScrollBar* v = verticalScrollBar();
    return QSizeF(h->value() - h->minimum(), v->value() - v->minimum());
}

// Undoes both scroll and zoom: at zoom 2 with the horizontal bar at 100, the viewport's x of 300
// is the graph's (300 + 100) / 2 = 200.
QPointF GraphView::convertScreenToGraph(const QPointF& canvasPoint) const
{
    return viewportTransform().inverted().map(canvasPoint);
}

QGraphicsItem* GraphView::itemForPatch(const TKPatch* patch) const
{
    const auto found = m_items.find(patch);
    return found == m_items.end() ? nullptr : found->second;
}

ConnectionView* GraphView::itemForConnection(const TKConnection* connection) const
{
    const auto found = m_connectionItems.find(connection);
    return found == m_connectionItems.end() ? nullptr : found->second;
}

// Requests made in one turn share a single update. The flag is cleared before the update runs, so
// a request made during it queues another.
void GraphView::updateGraphDimensionsInNextRunLoopCycle()
{
    if (m_boundsUpdateQueued)
        return;
    m_boundsUpdateQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_boundsUpdateQueued = false;
        updateGraphDimensions();
    });
}

// The frames that the shown macro's nodes recorded while laying themselves out. Patches with no
// recorded frame are left out, and so are those at an infinite or NaN position, which would spoil
// the bounds grown from the rest.
std::vector<QRectF> GraphView::reportedFrames() const
{
    std::vector<QRectF> frames;
    const std::shared_ptr<TKPatch> macro = m_shownMacro.lock();
    if (!macro)
        return frames;
    for (const auto& patch : macro->subnodes()) {
        const QPointF position = patch->position();
        if (!std::isfinite(position.x()) || !std::isfinite(position.y()))
            continue;
        if (const auto frame = m_controller->nodeFrames().value(patch))
            frames.push_back(*frame);
    }
    return frames;
}

// The live size and scroll position are read into m_viewport first, because applyViewport() writes
// that state back to the bars and a stale offset would make the canvas jump.
void GraphView::updateGraphDimensions()
{
    m_viewport.setVisibleSize(viewport()->size());
    m_viewport.scrollTo(contentOffset());
    m_viewport.growBounds(reportedFrames());
    applyViewport();
}

void GraphView::drawBackground(QPainter* painter, const QRectF& rect)
{
    painter->fillRect(rect, EditorColors::color(EditorColors::Name::EditorCanvasBackground));
    if (!m_gridShown)
        return;
    // The lines are computed from the whole bounds and not from the exposed rectangle, so every
    // partial repaint puts them in the same places.
    const GraphCanvasGeometry::GridLines lines =
        GraphCanvasGeometry::gridLines(m_viewport.bounds(), m_gridSpacing);
    QPen pen(EditorColors::color(EditorColors::Name::EditorCanvasGridLines), 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    // A pen that is not cosmetic scales with the view: a line of width 1 is two pixels wide at
    // zoom 2.
    pen.setCosmetic(false);
    painter->setPen(pen);
    painter->drawLines(lines.vertical.data(), static_cast<int>(lines.vertical.size()));
    painter->drawLines(lines.horizontal.data(), static_cast<int>(lines.horizontal.size()));
}

void GraphView::changeEvent(QEvent* event)
{
    QGraphicsView::changeEvent(event);
    // The named colours follow the palette: light or dark.
    if (event->type() == QEvent::PaletteChange) {
        // Refreshing every item makes each node look up its named colour again; the background is
        // not an item and is repainted separately.
        syncItems();
        resetCachedContent();
        viewport()->update();
    }
}

void GraphView::contextMenuEvent(QContextMenuEvent* event)
{
    // An element under the pointer with a menu of its own shows it instead.
    QGraphicsView::contextMenuEvent(event);
    if (event->isAccepted())
        return;
    // The menu is built for each request and only borrows the actions, which belong to the view
    // and outlive it. Hidden entries, such as Paste before it has a function, are left out.
    QMenu menu(this);
    for (QAction* action : m_menuActions) {
        if (action->isVisible())
            menu.addAction(action);
    }
    menu.exec(event->globalPos());
}

// The base class is not called here or in the next two handlers, so drags are judged by the canvas
// alone and are not passed on to the scene's items.
void GraphView::dragEnterEvent(QDragEnterEvent* event)
{
    event->setAccepted(event->mimeData() && CanvasDropHandler::acceptsDrag(*event->mimeData()));
}

void GraphView::dragMoveEvent(QDragMoveEvent* event)
{
    event->setAccepted(event->mimeData() && CanvasDropHandler::acceptsDrag(*event->mimeData()));
}

void GraphView::dropEvent(QDropEvent* event)
{
    // The drop point is converted to graph coordinates first. A drop that is not taken is ignored,
    // which tells the drag's source that it failed.
    const bool taken = event->mimeData() && m_drops->handleDrop(*event->mimeData(), convertScreenToGraph(event->position()));
    if (taken)
        event->acceptProposedAction();
    else
        event->ignore();
}

// The base class goes first because it updates the scroll ranges; the pending shift goes last
// because the bar clamps it to the new range.
void GraphView::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    m_viewport.setVisibleSize(viewport()->size());
    reportOffset();
    applyPendingShift();
}

// Keeps the graph still on the screen when the canvas itself moves sideways. If a panel on the
// left pushes the canvas 200 to the right, scrolling on by 200 leaves each node where the user saw
// it. Moves while hidden, and vertical ones, are not made up for.
void GraphView::moveEvent(QMoveEvent* event)
{
    QGraphicsView::moveEvent(event);
    const int moved = event->pos().x() - event->oldPos().x();
    if (!isVisible() || moved == 0)
        return;
    // A layout resizes the canvas right after moving it: the shift waits for the new size, whose
    // scroll range it needs.
    m_pendingShift += moved;
    // Covers a move that no resize follows.
    QTimer::singleShot(0, this, [this] { applyPendingShift(); });
}

void GraphView::applyPendingShift()
{
    // Taking the shift sets it to 0, so whichever of resizeEvent() and the timer comes first
    // applies it and the other finds nothing left.
    const int shift = std::exchange(m_pendingShift, 0);
    if (shift != 0)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + shift);
}

// The entries appear in the order they are added. The view is the parent of the actions and the
// context of their connections.
void GraphView::buildMenu()
{
    const auto add = [this](const QString& title, auto function) {
        auto* action = new QAction(title, this);
        connect(action, &QAction::triggered, this, function);
        m_menuActions.append(action);
        return action;
    };
    const auto divider = [this] {
        auto* action = new QAction(this);
        action->setSeparator(true);
        m_menuActions.append(action);
        return action;
    };
    add(tr("Add Macro"), [this] { addPatchAtVisibleCentre(std::make_shared<TKPatchMacro>()); });
    add(tr("Add Note"), [this] { addPatchAtVisibleCentre(std::make_shared<TKPatchNote>()); });
    divider();
    add(tr("Expand Patch-Graph"), [this] {
        m_controller->expandPatchGraph(false);
        updateGraphDimensionsInNextRunLoopCycle();
    });
    add(tr("Condense Patch-Graph"), [this] {
        m_controller->expandPatchGraph(true);
        updateGraphDimensionsInNextRunLoopCycle();
    });
    divider();
    add(tr("Align Verticaly"), [this] {
        m_controller->alignVertically();
        updateGraphDimensionsInNextRunLoopCycle();
    });
    // Shown once the window hands the canvas its paste command.
    m_pasteDivider = divider();
    m_pasteAction = add(tr("Paste"), [this] {
        if (m_paste)
            m_paste();
    });
    m_pasteDivider->setVisible(false);
    m_pasteAction->setVisible(false);
}

// The middle of an 800 by 600 viewport is the point (400, 300), which is then converted, so the
// new patch lands in view at whatever zoom and scroll are in force.
void GraphView::addPatchAtVisibleCentre(const std::shared_ptr<TKPatch>& patch)
{
    const QSizeF visible = viewport()->size();
    m_controller->addPatch(patch, convertScreenToGraph(QPointF(visible.width() * 0.5,
                                                               visible.height() * 0.5)));
    updateGraphDimensionsInNextRunLoopCycle();
}

// The flag tells applyChanges() that the controller spoke, as opposed to a patch; see how
// `unknown` uses it.
void GraphView::controllerChanged()
{
    m_controllerChanged = true;
    queueSync();
}

void GraphView::queueSync()
{
    // objectWillChange comes before the change: read the controller on the next turn, once for
    // all the changes of this one.
    if (m_syncQueued)
        return;
    m_syncQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_syncQueued = false;
        // The zoom is handled before the check for a drag, so zooming still works while patches
        // are being dragged.
        if (m_controller->zoomFactor() != m_viewport.zoomFactor()) {
            // Size and scroll position are brought up to date before the factor changes, so that
            // the zoom starts from what is on screen now.
            m_viewport.setVisibleSize(viewport()->size());
            m_viewport.scrollTo(contentOffset());
            m_viewport.setZoomFactor(m_controller->zoomFactor());
            applyViewport();
        }
        // While patches are dragged the dragged nodes place themselves (PatchNodeInteraction):
        // the rest is brought in line when they are dropped.
        if (m_controller->uiState() == TKUIState::draggingPatch)
            return;
        // Skipping this during a drag loses nothing: the relay's contents and m_controllerChanged
        // stay as they are until a later sync gets here.
        applyChanges();
    });
}

// May run on any thread. A null patch stands for a change to the macro's own sub-patches or
// connections. `view` is read only on the main thread, either right here or in the dispatched
// function.
void GraphView::relayGraphChange(const std::shared_ptr<ChangeRelay>& relay, const TKPatch* patch)
{
    {
        // The change is recorded before `posted` is tested. A thread that finds `posted` already
        // true can leave, because the waiting sync has yet to run and will find the entry.
        const std::lock_guard lock(relay->mutex);
        if (patch)
            relay->patches.insert(patch);
        else
            relay->structure = true;
    }
    if (TKMainQueue::isMainThread()) {
        if (relay->view)
            relay->view->queueSync();
        return;
    }
    // One posted sync however many changes a frame makes, through the main queue, whose hand-over
    // race detectors can follow.
    if (relay->posted.exchange(true))
        return;
    TKMainQueue::dispatch([relay] {
        // Cleared before the sync is queued, so a change that arrives from now on posts again and
        // is not missed.
        relay->posted = false;
        if (relay->view)
            relay->view->queueSync();
    });
}

// Collects the controller state that the items' drawing depends on, so that applyChanges() can
// compare two moments. Selected patches are kept as bare addresses for comparison.
GraphView::DrawnState GraphView::drawnState() const
{
    DrawnState state;
    for (const auto& patch : m_controller->selectedPatches())
        state.selection.insert(patch.get());
    state.debugMode = m_controller->debugMode();
    state.uiState = m_controller->uiState();
    state.draggingOffset = m_controller->draggingSelectionOffset();
    state.resizing = m_controller->currentPatchResizing();
    state.resizingOffset = m_controller->notePatchResizingOffset();
    state.highlightedLines = m_controller->highlightedConnectionLines();
    return state;
}

// A patch without an item is passed over, for instance one that left the selection because it was
// removed.
void GraphView::refreshPatchItem(const TKPatch* patch)
{
    if (const auto found = m_items.find(patch); found != m_items.end())
        found->second->refresh();
}

void GraphView::applyChanges()
{
    bool structure = false;
    std::unordered_set<const TKPatch*> patches;
    {
        // The recorded changes are swapped out under the lock and worked on without it, so other
        // threads can go on recording. What they add meanwhile goes to the next sync.
        const std::lock_guard lock(m_changeRelay->mutex);
        structure = std::exchange(m_changeRelay->structure, false);
        patches = std::exchange(m_changeRelay->patches, {});
    }
    DrawnState now = drawnState();
    DrawnState before = std::exchange(m_drawnState, now);
    const bool controllerChanged = std::exchange(m_controllerChanged, false);
    const std::shared_ptr<TKPatch> macro = m_controller->currentPatch();
    // Two weak pointers share an owner when neither sorts before the other. This also holds for
    // expired or empty ones, which lock() could not tell apart.
    const bool resizingSame = !before.resizing.owner_before(now.resizing) && !now.resizing.owner_before(before.resizing);
    const bool selectionSame = before.selection == now.selection;
    const bool linesSame = before.highlightedLines == now.highlightedLines;
    const bool viewStateSame = before.uiState == now.uiState && before.draggingOffset == now.draggingOffset &&
                               resizingSame && before.resizingOffset == now.resizingOffset;
    // A controller change that none of the drawn state shows, debug mode (its marks change with
    // every frame) and changes of the graph itself bring the whole scene in line.
    const bool unknown = controllerChanged && selectionSame && linesSame && viewStateSame;
    // Choosing another patch changes only the selection, so just the nodes concerned are refreshed
    // further down. A controller notice with no visible difference makes `unknown` true and
    // everything is synced, since there is no telling what changed.
    if (structure || unknown || now.debugMode || before.debugMode != now.debugMode || macro != m_shownMacro.lock()) {
        syncItems();
        return;
    }
    // Only patches whose state flipped are refreshed: going from patches 1 and 2 to patches 2 and
    // 3 refreshes 1 and 3.
    if (!selectionSame) {
        for (const TKPatch* patch : before.selection) {
            if (!now.selection.contains(patch))
                refreshPatchItem(patch);
        }
        for (const TKPatch* patch : now.selection) {
            if (!before.selection.contains(patch))
                refreshPatchItem(patch);
        }
    }
    if (!viewStateSame) {
        // The dragged nodes and the note being resized are placed by these.
        for (const TKPatch* patch : now.selection)
            refreshPatchItem(patch);
        // The earlier note is included so that, once its resize has ended, it is placed without
        // the offset again.
        for (const auto& resizing : {before.resizing.lock(), now.resizing.lock()}) {
            if (resizing)
                refreshPatchItem(resizing.get());
        }
    }
    for (const TKPatch* patch : patches)
        refreshPatchItem(patch);
    // The lines at the changed patches, or all of them when the picked lines changed.
    for (const auto& connection : macro->connections()) {
        ConnectionView* line = itemForConnection(connection.get());
        if (!line)
            continue;
        // A missing port, or a port without an owner, does not count as changed.
        const auto endsAtChanged = [&](const std::shared_ptr<TKPort>& port) {
            const std::shared_ptr<TKPatch> owner = port ? port->owner() : nullptr;
            return owner && patches.contains(owner.get());
        };
        if (!linesSame || endsAtChanged(connection->sourcePort()) || endsAtChanged(connection->destinationPort()))
            line->refresh();
    }
    updateGraphDimensionsInNextRunLoopCycle();
}

// Reconciles the scene with the current macro. Items whose patch is still there move from m_items
// to `kept`, new patches get new items, and whatever remains in m_items belongs to patches that
// are gone and is deleted. A change of macro starts from an empty scene.
void GraphView::syncItems()
{
    // Every item is about to be brought up to date, so this state becomes the baseline for the
    // next applyChanges().
    m_drawnState = drawnState();
    const std::shared_ptr<TKPatch> macro = m_controller->currentPatch();
    const std::shared_ptr<TKPatch> shown = m_shownMacro.lock();
    const bool macroChanged = macro != shown;
    if (macroChanged) {
        // Saved under the macro being left, before m_shownMacro is replaced, so that coming back
        // can restore the position.
        if (shown)
            m_macroOffsets.set(shown, contentOffset());
        // clear() deletes the items, so both maps must be emptied with it; otherwise the clean-up
        // loops would delete the same items a second time.
        m_scene->clear();
        m_items.clear();
        m_connectionItems.clear();
        m_patchConnections.clear();
        m_macroConnection = {};
        if (macro) {
            m_macroConnection = macro->changed().connect([relay = m_changeRelay](TKPatchProperty property) {
                if (property == TKPatchProperty::subnodes || property == TKPatchProperty::connections)
                    relayGraphChange(relay, nullptr);
            });
        }
        m_shownMacro = macro;
        // Bounds are grown from the frames as patches report them, so a new macro must not inherit
        // the extent of the last one.
        m_viewport.resetBounds();
    }
    if (!macro)
        return;
    std::unordered_map<const TKPatch*, GraphNodeItem*> kept;
    double order = 0;
    for (const auto& patch : macro->subnodes()) {
        GraphNodeItem* item = nullptr;
        if (const auto found = m_items.find(patch.get()); found != m_items.end()) {
            item = found->second;
            m_items.erase(found);
            item->refresh();
        } else {
            if (auto note = std::dynamic_pointer_cast<TKPatchNote>(patch))
                item = new NotePatchView(std::move(note), m_controller);
            else
                item = new GraphNodeItem(patch, m_controller);
            m_scene->addItem(item);
            // The slot captures the patch's address as a key, not a shared pointer, so the
            // connection does not keep the patch alive.
            m_patchConnections[patch.get()] = patch->changed().connect([relay = m_changeRelay, key = patch.get()](TKPatchProperty property) {
                if (property != TKPatchProperty::portNameLocalizer)
                    relayGraphChange(relay, key);
            });
        }
        // Items of one layer stack in sub-patch order.
        const bool note = dynamic_cast<const TKPatchNote*>(patch.get()) != nullptr;
        // The third sub-patch gets its layer plus 0.000002. A thousand of them add less than
        // 0.001, so the order shows within a layer without shifting the layer noticeably.
        item->setZValue((note ? noteLayer : nodeLayer) + order * 1e-6);
        order += 1;
        kept.emplace(patch.get(), item);
    }
    // Each patch's connection is dropped along with its item. Deleting an item also takes it out
    // of the scene.
    for (const auto& [patch, item] : m_items) {
        m_patchConnections.erase(patch);
        delete item;
    }
    m_items = std::move(kept);
    syncConnectionItems(*macro);
    // In the same macro the bounds can wait for the next turn; a macro just entered goes on and is
    // positioned at once.
    if (!macroChanged) {
        updateGraphDimensionsInNextRunLoopCycle();
        return;
    }
    // A macro shown again returns to where it was left; one entered first shows its patches.
    const std::vector<QRectF> frames = reportedFrames();
    m_viewport.setVisibleSize(viewport()->size());
    m_viewport.growBounds(frames);
    // A saved offset wins. Otherwise the view centres on the union of all frames: frames spanning
    // x from 0 to 100 and from 300 to 400 centre on 200. When no macro was shown before, as at
    // start-up, the offset is left as it is.
    if (const auto offset = m_macroOffsets.value(macro)) {
        m_viewport.scrollTo(*offset);
    } else if (shown && !frames.empty()) {
        QRectF patches = frames.front();
        for (const QRectF& frame : frames)
            patches = GraphCanvasGeometry::unite(patches, frame);
        m_viewport.centreOn(patches.center());
    }
    applyViewport();
}

// Works like the node pass in syncItems(): known lines are kept, new ones are made, and those left
// in the map have lost their connection and are deleted. Kept and new lines alike are refreshed.
void GraphView::syncConnectionItems(const TKPatch& macro)
{
    std::unordered_map<const TKConnection*, ConnectionView*> kept;
    double order = 0;
    for (const auto& connection : macro.connections()) {
        ConnectionView* item = nullptr;
        if (const auto found = m_connectionItems.find(connection.get());
            found != m_connectionItems.end()) {
            item = found->second;
            m_connectionItems.erase(found);
        } else {
            item = new ConnectionView(connection, m_controller, m_preferences);
            m_scene->addItem(item);
        }
        item->setZValue(connectionLayer + order * 1e-6);
        order += 1;
        item->refresh();
        kept.emplace(connection.get(), item);
    }
    for (const auto& [connection, item] : m_connectionItems)
        delete item;
    m_connectionItems = std::move(kept);
}

void GraphView::applyViewport()
{
    const QTransform zoom = QTransform::fromScale(m_viewport.zoomFactor(), m_viewport.zoomFactor());
    // Compared before anything is set, as the calls below make both sides equal.
    const bool changed = m_scene->sceneRect() != m_viewport.bounds() || transform() != zoom;
    // Setting the scene rectangle and the transform moves the bars. Without this flag
    // reportOffset() would store one of those in-between positions in m_viewport, and the offset
    // to be applied would be lost.
    m_applying = true;
    m_scene->setSceneRect(m_viewport.bounds());
    setTransform(zoom);
    const QSizeF offset = m_viewport.contentOffset();
    // The reverse of contentOffset(): an offset of 120 on a bar that starts at -500 sets the value
    // to -380. Bars take whole pixels, hence the rounding.
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum()
                                    + static_cast<int>(std::lround(offset.width())));
    verticalScrollBar()->setValue(verticalScrollBar()->minimum()
                                  + static_cast<int>(std::lround(offset.height())));
    m_applying = false;
    // The background is drawn again only when what it covers changed; a scroll repaints itself.
    if (changed) {
        resetCachedContent();
        viewport()->update();
    }
    // Reads back what the bars accepted after rounding and clamping, so that m_viewport and
    // listeners hold the real position.
    reportOffset();
    // A zoom moves the graph under a pointer that stayed put.
    if (m_interaction)
        m_interaction->viewMoved();
}

// m_viewport is brought up to date on each call, but the signal goes out only when the offset
// differs from the last one announced.
void GraphView::reportOffset()
{
    if (m_applying)
        return;
    const QSizeF offset = contentOffset();
    m_viewport.scrollTo(offset);
    if (offset == m_reportedOffset)
        return;
    m_reportedOffset = offset;
    Q_EMIT contentOffsetChanged(offset);
}
