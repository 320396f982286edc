/*
 * Draws a store's curves and turns mouse and menu input into edits of them. Painting, hit-testing
 * and the context menu share one cached display list, which displayList() checks against the
 * store, mapping and dragged point before each use. Presses, moves and releases go through hitAt()
 * and the tests here to the gesture controller, which reaches back through the host functions set
 * in the constructor. Model changes and gesture changes end in update(), so the list is brought up
 * to date at the next paint or hit test.
 */
#include "CurveCanvas.h"

#include "CurveHitTest.h"
#include "CurvePainting.h"
#include "CurveValuePopovers.h"
#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

CurveCanvas::CurveCanvas(QWidget* parent) : QWidget(parent), m_observer([this] { modelChanged(); })
{
    // Moves matter only during a drag, when a button is held, and Qt delivers those without
    // tracking.
    setMouseTracking(false);
    CurveGestureController::Host host;
    // The host functions read the canvas's members when called, so a later setStore() or
    // setEditedCallback() takes effect without rebuilding the controller.
    host.store = [this] { return m_store; };
    host.mapping = [this] { return mapping(); };
    host.edited = [this] {
        if (m_edited)
            m_edited();
    };
    host.openValueInput = [this](const CurvePointKey& key) { openValueInput(key); };
    host.changed = [this] { gestureStateChanged(); };
    m_gestures = std::make_unique<CurveGestureController>(std::move(host));
    m_readout = new CurveDragReadout(this);
}

CurveCanvas::~CurveCanvas()
{
    // A gesture ends while the store, the read-out and the callbacks its host functions use still
    // exist.
    m_gestures->cancel();
    m_observer.setStore(nullptr);
    // The input's edited callback captures this canvas, so the input goes before m_edited is
    // destroyed instead of being left to the QWidget destructor.
    if (m_valueInput)
        delete m_valueInput.data();
}

void CurveCanvas::setStore(TimelinesPtr store)
{
    if (store == m_store)
        return;
    // Must come before m_store changes: the controller asks the host for the store, and the
    // gesture has to end on the one it began on.
    m_gestures->cancel();
    if (m_valueInput)
        m_valueInput->close();
    m_store = std::move(store);
    m_observer.setStore(m_store);
    update();
}

// The cached list needs no reset here, because the insets are part of the mapping that
// displayList() compares.
void CurveCanvas::setInsets(double horizontal, double vertical)
{
    m_horizontalInset = horizontal;
    m_verticalInset = vertical;
    update();
}

void CurveCanvas::setUnderlay(UnderlayPainter painter)
{
    m_underlay = std::move(painter);
    update();
}

void CurveCanvas::setEditedCallback(EditedCallback callback) { m_edited = std::move(callback); }

CurveMapping CurveCanvas::mapping() const
{
    // Without a store the mapping covers 0 to 1 on both axes.
    return CurveMapping::fromStore(m_store.get(), QSizeF(size()), m_horizontalInset, m_verticalInset);
}

namespace {

// Range bounds are compared exactly. A NaN bound differs even from itself, so such a mapping makes
// displayList() build again at each call.
bool curveSameMapping(const CurveMapping& a, const CurveMapping& b)
{
    return a.size == b.size && a.horizontalInset == b.horizontalInset && a.verticalInset == b.verticalInset && a.xl == b.xl &&
           a.xu == b.xu && a.yl == b.yl && a.yu == b.yu;
}

} // namespace

const CurveDisplayList& CurveCanvas::displayList()
{
    if (!m_store) {
        m_list.items.clear();
        m_list.timelines.clear();
        m_list.unplaced.clear();
        // Forces a build when a store is set again, whatever m_listSource still holds.
        m_listBuilt = false;
        return m_list;
    }
    const CurveMapping map = mapping();
    // The dragged point belongs to the key because the build adds its limit lines and draws its
    // key frame's handles even in crowded columns.
    const CurvePointKey& dragged = m_gestures->draggedPoint();
    const std::vector<TimelinePtr>& timelines = m_store->timelinesArray();
    bool current = m_listBuilt && m_listSource.store == m_store.get() && curveSameMapping(m_listSource.mapping, map) &&
                   m_listSource.dragged == dragged && m_listSource.curves.size() == timelines.size();
    // Stops at the first difference: with three curves of which the second was edited, i = 1 finds
    // another stamp and the list is built again. A null timeline matches only a null one and has
    // no stamp to compare.
    for (size_t i = 0; current && i < timelines.size(); ++i) {
        current = m_listSource.curves[i].first == timelines[i] &&
                  (!timelines[i] || m_listSource.curves[i].second == timelines[i]->editStamp());
    }
    if (current) {
        // Colour, visibility and selection change no item.
        refreshCurveDisplayStyles(*m_store, m_list);
        return m_list;
    }
    m_listSource.store = m_store.get();
    m_listSource.mapping = map;
    m_listSource.dragged = dragged;
    m_listSource.curves.clear();
    for (const TimelinePtr& timeline : timelines)
        m_listSource.curves.emplace_back(timeline, timeline ? timeline->editStamp() : 0);
    buildCurveDisplayList(*m_store, map, dragged, m_list);
    m_listBuilt = true;
    ++m_displayListBuilds;
    return m_list;
}

void CurveCanvas::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_gestures->cancel();
}

void CurveCanvas::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Qt sends ActivationChange on gaining as well as losing activation; only the loss ends the
    // gesture.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        m_gestures->cancel();
}

// ---- Observation

void CurveCanvas::modelChanged()
{
    if (m_valueInput)
        m_valueInput->refresh();
    // No rebuild is forced here: the changed edit stamps make displayList() build when the paint
    // asks for it.
    update();
}

void CurveCanvas::gestureStateChanged()
{
    const CurveGestureController::Readout& readout = m_gestures->readout();
    if (readout.visible)
        m_readout->show(readout.position, readout.radius, readout.value);
    else
        m_readout->hide();
    update();
}

// ---- Painting

void CurveCanvas::paintEvent(QPaintEvent*)
{
    m_observer.followCurves();
    QPainter painter(this);
    // Painted back to front: background, underlay, curves.
    painter.fillRect(rect(), Qt::white);
    const CurveMapping map = mapping();
    if (m_underlay)
        m_underlay(painter, map);
    paintCurveDisplayList(painter, displayList());
}

// ---- Pointer

CurveGestureController::Hit CurveCanvas::hitAt(QPointF canvasPoint)
{
    const CurveDisplayList& list = displayList();
    const int index = hitTestCurveDisplayList(list, canvasPoint);
    CurveGestureController::Hit hit;
    if (index < 0)
        return hit;
    const CurveItem& item = list.items[size_t(index)];
    hit.key.timelineIndex = item.timelineIndex;
    // Only a handle names a key frame and a point; another item, such as a segment, names just its
    // timeline. p0() is the centre as drawn, held inside the plot frame, so it can differ from
    // where the model point maps.
    if (item.role == CurveItemRole::handle) {
        hit.key.keyFrameIndex = item.keyFrameIndex;
        hit.key.point = item.point;
        hit.centre = item.p0();
    }
    return hit;
}

void CurveCanvas::mousePressEvent(QMouseEvent* event)
{
    // The button is tested first, so other buttons never reach the controller.
    if (event->button() != Qt::LeftButton || !m_gestures->press(hitAt(event->position()), event->position(), event->modifiers())) {
        event->ignore();
        return;
    }
    event->accept();
}

void CurveCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_gestures->isActive()) {
        event->ignore();
        return;
    }
    m_gestures->move(event->position(), event->modifiers());
}

void CurveCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button in the middle of a drag leaves the gesture running.
    if (event->button() != Qt::LeftButton || !m_gestures->isActive()) {
        event->ignore();
        return;
    }
    m_gestures->release(event->position(), event->modifiers());
}

void CurveCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const CurveGestureController::Hit hit = hitAt(event->position());
    if (m_gestures->doubleClick(hit)) {
        event->accept();
        return;
    }
    // Off a point the second press acts as a press, unless it was delivered as one already.
    if (m_gestures->isActive())
        return;
    mousePressEvent(event);
}

CurveValueInput* CurveCanvas::valueInput() const { return m_valueInput.data(); }

void CurveCanvas::openValueInput(const CurvePointKey& key)
{
    // One input at a time: a second request raises the open one, even when it names another point.
    if (m_valueInput) {
        m_valueInput->raise();
        return;
    }
    if (!m_store)
        return;
    const KeyFramePtr keyFrame = curveKeyFrame(*m_store, key.timelineIndex, key.keyFrameIndex);
    const TimeValuePtr point = curvePoint(*m_store, key);
    // Both are null when the indices no longer lead to a key frame; the point is also null for the
    // role `none`.
    if (!keyFrame || !point)
        return;
    const TimeValuePtr anchor = key.point == CurvePointRole::anchor ? nullptr : keyFrame->anchor();
    auto* input = new CurveValueInput(m_store, point, anchor, this);
    input->setEditedCallback([this] {
        if (m_edited)
            m_edited();
    });
    // A control stores its offset from the anchor, so its place is the sum: anchor (2, 5) and
    // control (-0.5, 1) give (1.5, 6).
    QPointF model(point->time(), point->value());
    if (anchor)
        model += QPointF(anchor->time(), anchor->value());
    // Centred 50 points right of and below the point's handle, inside the screen.
    const CurveMapping map = mapping();
    const double radius = anchor ? kCurveControlRadius : kCurveAnchorRadius;
    const QPointF centre = map.handleCentre(map.toCanvas(model), radius) + QPointF(50.0, 50.0);
    // Sized before placing, since the top-left corner is the centre less half the size: 150 by 50
    // around (250, 150) starts at (175, 125).
    input->resize(input->sizeHint().expandedTo(QSize(150, 50)));
    placeOnScreen(input, mapToGlobal((centre - QPointF(input->width() / 2.0, input->height() / 2.0)).toPoint()));
    m_valueInput = input;
    input->show();
    input->timeField()->setFocus();
}

bool CurveCanvas::fillContextMenu(QMenu& menu, QPointF canvasPoint)
{
    if (!m_store)
        return false;
    const CurveGestureController::Hit hit = hitAt(canvasPoint);
    // The actions capture this raw pointer; the canvas owns the controller and is also the
    // actions' context object, so they are disconnected when it is destroyed.
    CurveGestureController* gestures = m_gestures.get();
    if (!hit.isValid()) {
        // Off the curves: a key frame for the selected timeline, which may have none to click.
        const TimelinePtr selected = m_store->getSelectedTimeline();
        const auto& timelines = m_store->timelinesArray();
        const int index = selected ? int(std::find(timelines.begin(), timelines.end(), selected) - timelines.begin()) : -1;
        QAction* add = menu.addAction(tr("Add Key Frame"), this, [gestures, index, canvasPoint] { gestures->addKeyFrame(index, canvasPoint); });
        // With no selected timeline the index is -1; the entry then appears disabled and the
        // controller is not asked.
        add->setEnabled(index >= 0 && gestures->canAddKeyFrame(index, canvasPoint));
        return true;
    }
    const CurvePointKey key = hit.key;
    switch (key.point) {
    // On a curve but off its points: the key frame goes to the curve under the pointer, whichever
    // timeline is selected.
    case CurvePointRole::none: {
        QAction* add = menu.addAction(tr("Add Key Frame"), this, [gestures, key, canvasPoint] {
            gestures->addKeyFrame(key.timelineIndex, canvasPoint);
        });
        add->setEnabled(gestures->canAddKeyFrame(key.timelineIndex, canvasPoint));
        break;
    }
    case CurvePointRole::anchor:
        menu.addAction(tr("Delete Key Frame"), this, [gestures, key] { gestures->deleteKeyFrame(key); });
        menu.addAction(tr("Collapse Controls"), this, [gestures, key] { gestures->collapse(key); });
        menu.addAction(tr("Edit Values…"), this, [this, key] { openValueInput(key); });
        break;
    case CurvePointRole::leftControl:
    case CurvePointRole::rightControl:
        menu.addAction(tr("Collapse Control"), this, [gestures, key] { gestures->collapse(key); });
        menu.addAction(tr("Edit Values…"), this, [this, key] { openValueInput(key); });
        break;
    }
    // Added for each hit on a curve or point; the label follows the selection as the menu is
    // filled.
    const TimelinePtr timeline = m_store->timelineAt(key.timelineIndex);
    menu.addAction(timeline && timeline->isSelected() ? tr("Deselect Timeline") : tr("Select Timeline"), this,
                   [gestures, key] { gestures->toggleSelection(key.timelineIndex); });
    return true;
}

void CurveCanvas::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    if (!fillContextMenu(menu, event->pos())) {
        event->ignore();
        return;
    }
    // exec() blocks until the menu closes, so the menu can live on the stack.
    menu.exec(event->globalPos());
}
