/*
 * Keeps the drawn legs in step with one connection and turns leg drags and menu choices into edits
 * of it. refresh() is the hub: it looks up the centres of both port frames, then either shows the
 * placeholder box without legs or hands each leg a fresh Line. Legs send their drags to legDrag,
 * which asks the controller's state machine, changes the connection under the graph lock and
 * refreshes. m_lastDragLocation and m_routeChanged carry a drag from one step to the next until
 * its end. Splitter insertion and deletion use the same lock and note the edit after releasing it.
 */
#include "ConnectionView.h"

#include "App/TKPreferences.h"
#include "Editor/EditorController.h"

#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "Patches/Routing/TKPatchSplitter.h"

#include <QAction>
#include <QGraphicsRectItem>
#include <QPen>
#include <QPointer>

#include <cmath>

namespace {

// A centre that is not finite counts as a missing frame, so NaN or infinity does not reach the
// path geometry or the box position.
std::optional<QPointF> frameCentre(const EditorController& controller, const std::shared_ptr<TKPort>& port)
{
    const std::optional<QRectF> frame = controller.portFrames().value(port);
    if (!frame)
        return std::nullopt;
    const QPointF centre = frame->center();
    if (!std::isfinite(centre.x()) || !std::isfinite(centre.y()))
        return std::nullopt;
    return centre;
}

} // namespace

ConnectionView::ConnectionView(std::shared_ptr<TKConnection> connection, std::shared_ptr<EditorController> editorController,
                               TKPreferences& preferences, QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , m_connection(std::move(connection))
    , m_editorController(std::move(editorController))
    , m_preferences(preferences)
{
    // Everything visible is a child item that paints itself, which is why this item can have an
    // empty bounding rectangle.
    setFlag(ItemHasNoContents);
    setAcceptedMouseButtons(Qt::NoButton);
}

ConnectionView::~ConnectionView() = default;

std::optional<std::pair<QPointF, QPointF>> ConnectionView::endPoints() const
{
    const std::optional<QPointF> start = frameCentre(*m_editorController, m_connection->sourcePort());
    const std::optional<QPointF> end = frameCentre(*m_editorController, m_connection->destinationPort());
    if (!start || !end)
        return std::nullopt;
    return std::make_pair(*start, *end);
}

void ConnectionView::refresh()
{
    const auto points = endPoints();
    showMissingFrame(!points);
    if (!points) {
        showLegs(0);
        // The box stands where the known end is, else at the origin.
        const auto known = frameCentre(*m_editorController, m_connection->sourcePort());
        const QPointF centre = known ? *known : frameCentre(*m_editorController, m_connection->destinationPort()).value_or(QPointF());
        // The item's position is its top left corner, so half the size is taken off: a known end
        // at (100, 80) puts the box at (75, 55).
        m_missingFrameBox->setPos(centre - QPointF(missingFrameBoxSize / 2, missingFrameBoxSize / 2));
        return;
    }
    const auto [start, end] = *points;
    const TKPreferences::LineStyle style = m_preferences.lineStyle();
    const ConnectionLineState state =
        connectionLineState(m_connection->sourcePort(), m_connection->destinationPort(), *m_editorController);
    const bool highlighted = m_editorController->debugHighlightForConnection(start, end);
    const TKConnection& c = *m_connection;
    ConnectionLineView::Line line{style, start, end, state, ConnectionRoute{}, 0, ConnectionLineGeometry::circleWidth};
    if (style != TKPreferences::LineStyle::rectangular) {
        showLegs(1);
        // Only xRatio comes from the connection here. The other values are constants, so changes
        // to the stored distances or yRatio do not make the leg re-path.
        line.route = ConnectionRoute{30, -30, c.xRatio(), 0.5};
        m_legs[0]->setLine(line);
    } else {
        showLegs(3);
        for (int part = 0; part < 3; ++part) {
            line.part = part;
            // The legs share both end points and differ by part. Leg 0 gets a constant in place of
            // xDistance2, so its route does not depend on that value.
            line.route = ConnectionRoute{c.xDistance, part == 0 ? -30 : c.xDistance2, c.xRatio(), c.yRatio()};
            m_legs[static_cast<size_t>(part)]->setLine(line);
        }
    }
    for (ConnectionLineView* leg : m_legs)
        leg->setHighlighted(highlighted);
}

// Legs are added and removed at the back only, so a leg's index stays equal to the part number its
// handler captured. Going from three legs to one deletes parts 2 and 1 and keeps part 0.
void ConnectionView::showLegs(int count)
{
    while (static_cast<int>(m_legs.size()) > count) {
        delete m_legs.back();
        m_legs.pop_back();
    }
    while (static_cast<int>(m_legs.size()) < count) {
        const int part = static_cast<int>(m_legs.size());
        auto* leg = new ConnectionLineView(this);
        // Capturing this is enough, because the leg is a child item and is deleted with the view.
        leg->setDragHandler([this, part](const CanvasDragValue& value, bool ended) { legDrag(part, value, ended); });
        m_legs.push_back(leg);
    }
}

// Can be called repeatedly with the same value: an existing box is kept, and deleting a null
// pointer does nothing. After a call with true the box exists, which refresh relies on when it
// positions it.
void ConnectionView::showMissingFrame(bool missing)
{
    if (!missing) {
        delete m_missingFrameBox;
        m_missingFrameBox = nullptr;
        return;
    }
    if (m_missingFrameBox)
        return;
    // A 1-point orange border drawn inside the box's edge.
    m_missingFrameBox = new QGraphicsRectItem(QRectF(0.5, 0.5, missingFrameBoxSize - 1, missingFrameBoxSize - 1), this);
    // The pen reaches half a unit to each side of the rectangle, so the stroke covers exactly 0 to
    // 50.
    m_missingFrameBox->setPen(QPen(QColor(255, 149, 0), 1));
    m_missingFrameBox->setBrush(Qt::NoBrush);
    m_missingFrameBox->setAcceptedMouseButtons(Qt::NoButton);
}

// ---- Route drags

void ConnectionView::legDrag(int part, const CanvasDragValue& value, bool ended)
{
    EditorController& controller = *m_editorController;
    if (ended) {
        // An end is ignored unless a route drag is under way, for instance when the state machine
        // refused the drag.
        if (controller.uiState() != TKUIState::adjustingConnection)
            return;
        // Without this the next drag would measure its first step from where this one stopped, and
        // the route would jump.
        m_lastDragLocation.reset();
        controller.uiStateMachine(TKUIEvent::dragEnded);
        // Reads and clears the flag in one step: a drag that moved nothing notes no edit, and the
        // next one starts with a clear flag.
        if (std::exchange(m_routeChanged, false))
            controller.noteEditWithoutUndo();
        return;
    }
    // Sent on every move, not just the first. The move counts only if the machine answers with
    // adjustingConnection.
    if (controller.uiStateMachine(TKUIEvent::connectionDragStarted) != TKUIState::adjustingConnection)
        return;
    const auto points = endPoints();
    if (!points)
        return;
    {
        // Held for the change to the connection only; it is released at the end of the block,
        // before refresh runs.
        const auto lock = controller.lockGraph();
        switch (part) {
        case 1: performYDragGesture(value.scenePoint, points->first, points->second); break;
        case 2: performXDragGesture(value.scenePoint, m_connection->xDistance2); break;
        default: performXDragGesture(value.scenePoint, m_connection->xDistance); break;
        }
    }
    refresh();
}

// Works in increments. The first call of a drag only records the location, so dx is 0; later calls
// add the movement since the previous one. The distance is a reference to the connection's own
// field, so it changes in place. The ratio moves the opposite way: 35 to the right adds 35 to the
// distance and passes setXRatio a value 0.2 lower.
void ConnectionView::performXDragGesture(const QPointF& location, double& distance)
{
    if (!m_lastDragLocation)
        m_lastDragLocation = location;
    const double dx = location.x() - m_lastDragLocation->x();
    if (dx != 0) {
        distance += dx;
        m_connection->setXRatio(m_connection->xRatio() + dx / -175);
        m_routeChanged = true;
    }
    m_lastDragLocation->setX(location.x());
}

// Incremental like the horizontal step. The sign flips when the destination lies above the source,
// scene y growing downwards: moving down by 45 raises the ratio by 0.2 with the destination below
// or level, and lowers it by 0.2 with the destination above.
void ConnectionView::performYDragGesture(const QPointF& location, const QPointF& sourcePoint, const QPointF& destinationPoint)
{
    if (!m_lastDragLocation)
        m_lastDragLocation = location;
    const double dy = location.y() - m_lastDragLocation->y();
    if (dy != 0) {
        m_connection->setYRatio(m_connection->yRatio() + (destinationPoint.y() < sourcePoint.y() ? -dy : dy) / 225);
        m_routeChanged = true;
    }
    m_lastDragLocation->setY(location.y());
}

// ---- Menu

QList<QAction*> ConnectionView::contextMenuActions(QObject* parent)
{
    QList<QAction*> actions;
    const auto points = endPoints();
    if (!points)
        return actions;
    // The view may be gone by the time an entry is chosen; the guarded pointer is then null and
    // the entry does nothing.
    const QPointer<ConnectionView> self(this);
    const auto add = [&](const QString& title, void (ConnectionView::*operation)()) {
        auto* action = new QAction(title, parent);
        QObject::connect(action, &QAction::triggered, action, [self, operation] {
            if (self)
                (self->*operation)();
        });
        actions.append(action);
    };
    add(QObject::tr("Insert Splitter"), &ConnectionView::insertSplitter);
    add(QObject::tr("Delete"), &ConnectionView::deleteConnection);
    if (m_editorController->debugMode()) {
        // With no lines picked out the entry reads Highlight, whatever the lookup for this line
        // answers.
        const bool highlighted = !m_editorController->highlightedConnectionLines().empty() &&
                                 m_editorController->debugHighlightForConnection(points->first, points->second);
        add(highlighted ? QObject::tr("Unhighlight") : QObject::tr("Highlight"), &ConnectionView::toggleHighlight);
    }
    return actions;
}

// Replaces the connection by two, source to splitter and splitter to destination. Each check that
// can return early comes before deleteConnection, so a refusal leaves the graph as it was and
// notes no edit.
void ConnectionView::insertSplitter()
{
    EditorController& controller = *m_editorController;
    const auto points = endPoints();
    {
        // One step for every frame: the graph never shows the connection half replaced.
        const auto lock = controller.lockGraph();
        const std::shared_ptr<TKPatch> macro = m_connection->owner();
        const std::shared_ptr<TKPort> sourcePort = m_connection->sourcePort();
        const std::shared_ptr<TKPort> destinationPort = m_connection->destinationPort();
        if (!macro || !sourcePort || !destinationPort)
            return;
        auto splitter = std::make_shared<TKPatchSplitter>();
        splitter->setSplitterType(sourcePort->portType());
        if (splitter->inputPorts().empty() || splitter->outputPorts().empty())
            return;
        // Fetched after the type is set, so these are the ports of the splitter in its final type.
        const std::shared_ptr<TKPort> splitterInput = splitter->inputPorts().front();
        const std::shared_ptr<TKPort> splitterOutput = splitter->outputPorts().front();
        macro->deleteConnection(m_connection);
        macro->addSubnode(splitter);
        // The midpoint of the line: ends at (0, 0) and (100, 60) give (50, 30). While a frame is
        // missing the splitter keeps the position it was created with.
        if (points)
            splitter->setPosition((points->first + points->second) / 2);
        macro->connect(sourcePort, splitterInput);
        macro->connect(splitterOutput, destinationPort);
    }
    controller.noteEditWithoutUndo();
}

void ConnectionView::deleteConnection()
{
    EditorController& controller = *m_editorController;
    {
        const auto lock = controller.lockGraph();
        const std::shared_ptr<TKPatch> macro = m_connection->owner();
        // Returning here skips the note below, so unsaved edits are counted only when the owner
        // reports a removal.
        if (!macro || !macro->deleteConnection(m_connection))
            return;
    }
    controller.noteEditWithoutUndo();
}

void ConnectionView::toggleHighlight()
{
    const auto points = endPoints();
    if (!points)
        return;
    // A picked-out line is identified by its two end points, the same pair refresh uses to look
    // the highlight up.
    m_editorController->debugHighlightedConnectionLines(points->first, points->second);
    // Prompts followers of the controller, such as DeferredRefresh, to schedule a refresh.
    Q_EMIT m_editorController->objectWillChange();
}
