/*
 * Draws one patch as a canvas node and keeps it in step with the patch and the controller. The
 * constructor makes the child parts once; after that refresh() reads the current state, and
 * layoutParts() measures the texts, computes the layout, places the parts and moves the item.
 * Drags, presses, double clicks and context menus are handed to the interaction object. The patch
 * is held weakly, so refresh() and the expand methods lock it first and do nothing once it is
 * gone.
 */
#include "GraphNodeItem.h"

#include "CanvasToolTip.h"
#include "EditableLabel.h"
#include "GraphCanvasGeometry.h"
#include "NodeActionButton.h"
#include "NodeTextButton.h"
#include "PatchNodeInteraction.h"
#include "PortView.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Editor/EditorColors.h"
#include "Editor/EditorController.h"
#include "Inspectors/TKSplitterInspectorView.h"

#include "Patches/Editor/TKPatchNote.h"
#include "Patches/Routing/TKPatchSplitter.h"
#include "TKPatch.h"
#include "TKPort.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

constexpr double cornerRadius = PatchNodeGeometry::cornerRadius;
constexpr double disclosurePointSize = 12;
constexpr double disclosureTrailingPadding = 3;
constexpr double indicatorPointSize = 25;

// A size of 0 or less keeps the default font's own size; the badge asks for that with 0.
QFont nodeFont(double pointSize)
{
    QFont font;
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    return font;
}

QString disclosureGlyph(bool expanded)
{
    return expanded ? QStringLiteral("\u25BC") : QStringLiteral("\u25B6");
}

QString indicatorText()
{
    return QCoreApplication::translate("GraphNodeItem", "\u2026");
}

// Puts a part at its rectangle; an empty rectangle hides it.
void place(QGraphicsItem* part, const QRectF& rect)
{
    // A splitter has no badge, disclosure button or indicator, and some nodes have no action
    // button. The null check lets layoutParts() pass each part without asking first.
    if (!part)
        return;
    part->setVisible(!rect.isNull());
    part->setPos(rect.topLeft());
}

} // namespace

GraphNodeItem::GraphNodeItem(std::weak_ptr<TKPatch> patch, std::shared_ptr<EditorController> controller)
    : m_patch(std::move(patch))
    , m_controller(std::move(controller))
{
    // Hover is taken even without a controller, because it is what drives the action button.
    setAcceptHoverEvents(true);
    if (m_controller)
        m_interaction = std::make_unique<PatchNodeInteraction>(*this, m_controller);
    else
        setAcceptedMouseButtons(Qt::NoButton);
    // The parts must exist before refresh(), since layoutParts() uses m_label unchecked. If the
    // patch is already gone no parts are made, and refresh() returns before it needs them.
    if (const std::shared_ptr<TKPatch> shown = m_patch.lock())
        makeParts(*shown);
    // refresh() is virtual, but a call from this constructor runs this class's version, even while
    // a derived item is being built.
    refresh();
}

// Defined here and not in the header because unique_ptr needs the complete PatchNodeInteraction
// type to delete it.
GraphNodeItem::~GraphNodeItem() = default;

void GraphNodeItem::makeParts(const TKPatch& patch)
{
    m_isNote = dynamic_cast<const TKPatchNote*>(&patch) != nullptr;
    m_isSplitter = dynamic_cast<const TKPatchSplitter*>(&patch) != nullptr;
    // A note leaves with no child parts, so m_label stays null. refresh() therefore tests the
    // label in its snapshot and keeps notes out of layoutParts().
    if (m_isNote)
        return;
    if (m_isSplitter) {
        m_inspectorView = patchViewFactory<TKPatchSplitter, TKSplitterInspectorView>();
    } else if (const std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(&patch)) {
        // Only the factories are kept here; the body itself is made in layoutParts(). A patch
        // without a definition leaves both factories empty and gets neither an action button nor a
        // body.
        m_inspectorView = definition->patchInspectorView;
        m_bodyView = definition->patchBodyView;
    }

    if (!m_isSplitter) {
        m_badge = new NodeTextButton(this);
        m_badge->setFont(nodeFont(0));
        m_disclosure = new NodeTextButton(this);
        m_disclosure->setFont(nodeFont(disclosurePointSize));
        m_disclosure->setAction([this] { toggleExpanded(); });
        m_indicator = new NodeTextButton(this);
        m_indicator->setFont(nodeFont(indicatorPointSize));
        m_indicator->setText(indicatorText());
        m_indicator->setColor(Qt::black);
        m_indicator->setOpacity(0.5);
        m_indicator->setAlignment(Qt::AlignHCenter);
        m_indicator->setAction([this] { expand(); });
    }

    // The label's callbacks hold the patch weakly, so the label does not keep a removed patch
    // alive.
    const std::weak_ptr<TKPatch> weakPatch = m_patch;
    EditableLabel::Binding name{
        [weakPatch] {
            const std::shared_ptr<TKPatch> patch = weakPatch.lock();
            if (!patch)
                return QString();
            // This is a reference into the patch; the shared pointer locked above keeps it valid
            // until the return. A name that is unset or empty falls back to the patch's title.
            const std::optional<QString>& displayName = patch->displayName();
            return displayName && !displayName->isEmpty() ? *displayName : patch->title();
        },
        [this, weakPatch](const QString& value) {
            const std::shared_ptr<TKPatch> patch = weakPatch.lock();
            if (!patch)
                return;
            {
                // The graph lock covers the write alone and is released before the controller is
                // told of the edit. Without a controller an empty unique_lock takes its place and
                // locks nothing.
                const auto lock = m_controller ? m_controller->lockGraph() : std::unique_lock<std::recursive_mutex>();
                patch->setDisplayName(value);
            }
            // Not undoable, but the document has changed.
            if (m_controller)
                m_controller->noteEditWithoutUndo();
        }};
    // The callback lays the node out again because the name's width feeds the layout, then has the
    // controller announce the change.
    m_label = new EditableLabel(std::move(name), patch.patchClass().localizedName, [this] {
        refresh();
        if (m_controller)
            Q_EMIT m_controller->objectWillChange();
    }, this);
    // Presses on the name are the node's: a click selects, a drag moves, a double click renames
    // (or enters a container) through the node.
    m_label->setAcceptedMouseButtons(Qt::NoButton);

    // The button's presence is also what layoutParts() passes on as hasInspector. The patch is
    // locked when the inspector is asked for, so a patch that has gone gives no widget.
    if (m_inspectorView) {
        m_actionButton = new NodeActionButton([this](QWidget* parent) -> QWidget* {
            const std::shared_ptr<TKPatch> patch = m_patch.lock();
            return patch ? m_inspectorView(patch, parent) : nullptr;
        }, this);
    }
}

// The pointer's gestures are the interaction's.
void GraphNodeItem::dragChanged(const CanvasDragValue& value)
{
    if (m_interaction)
        m_interaction->dragChanged(value);
}

void GraphNodeItem::dragEnded(const CanvasDragValue& value)
{
    if (m_interaction)
        m_interaction->dragEnded(value);
}

void GraphNodeItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Ignoring the press lets Qt offer it to whatever lies beneath the node.
    if (m_interaction)
        m_interaction->mousePressEvent(event);
    else
        event->ignore();
}

// Nothing is ignored here: Qt sends a release to the item that accepted the press, and without an
// interaction no press is accepted.
void GraphNodeItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_interaction)
        m_interaction->mouseReleaseEvent(event);
}

void GraphNodeItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_interaction)
        m_interaction->mouseDoubleClickEvent(event);
    else
        event->ignore();
}

void GraphNodeItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    // An ignored event comes back to GraphView::contextMenuEvent() unaccepted, and the canvas then
    // shows its own menu.
    if (m_interaction)
        m_interaction->contextMenuEvent(event);
    else
        event->ignore();
}

// For a note, negative, infinite and NaN extents become 0: a width of -40 with a height of 90
// gives 0 by 90.
QSizeF GraphNodeItem::nodeSize(const TKPatch& patch)
{
    if (const auto* note = dynamic_cast<const TKPatchNote*>(&patch)) {
        // A size a file made unusable draws nothing.
        const auto extent = [](double value) { return std::isfinite(value) ? std::max(0.0, value) : 0.0; };
        return QSizeF(extent(note->width()), extent(note->height()));
    }
    return PatchNodeGeometry::layout(PatchNodeGeometry::inputFor(patch)).size;
}

std::optional<EditorColors::Name> GraphNodeItem::backgroundColorName(const TKPatch& patch, bool debugMode)
{
    if (debugMode) {
        switch (patch.lastRenderCycleProcessedState()) {
        case TKProcessedState::untouched:
            return EditorColors::Name::PatchColorProcessStateUntouched;
        case TKProcessedState::evaluated:
            return EditorColors::Name::PatchColorProcessStateEvaluated;
        // Covers every state other than untouched and evaluated.
        default:
            return EditorColors::Name::PatchColorProcessStateProcessed;
        }
    }
    if (dynamic_cast<const TKPatchNote*>(&patch))
        return std::nullopt;
    return EditorColors::executionModeColorName(patch.executionMode());
}

QString GraphNodeItem::badgeText(const TKPatch& patch)
{
    if (patch.executionMode() != TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer || !patch.owner())
        return {};
    // The order is stored from 0, so the first consumer reads "#1".
    return QCoreApplication::translate("GraphNodeItem", "#%1").arg(patch.executionOrder() + 1);
}

// The offsets count only in their own UI state, so a value left over from a finished gesture moves
// nothing.
QSizeF GraphNodeItem::offsetWhileDragging() const
{
    const std::shared_ptr<TKPatch> patch = m_patch.lock();
    if (!m_controller || !patch)
        return QSizeF(0, 0);
    const TKUIState state = m_controller->uiState();
    if (state == TKUIState::draggingPatch && m_controller->isSelected(patch))
        return m_controller->draggingSelectionOffset();
    // Half the offset, because a node is placed by its centre. When a note has grown 40 wider,
    // centring moves its left edge by -20, and half of an offset of 40 brings it back by 20, so
    // the corner stays put.
    if (state == TKUIState::adjustingNote && m_controller->currentPatchResizing() == patch)
        return m_controller->notePatchResizingOffset() * 0.5;
    return QSizeF(0, 0);
}

void GraphNodeItem::refresh()
{
    const std::shared_ptr<TKPatch> patch = m_patch.lock();
    if (!patch)
        return;
    // What paint() draws, to repaint only when it changed.
    const auto drawn = [this] {
        return std::tuple(m_fill, m_cornerRadius, m_selectionRadius, m_selected, m_size, m_label ? m_label->text() : QString());
    };
    // The snapshot has to come before the first assignment below. Taken later, a change of
    // selection alone would look like no change, and the border would not be repainted.
    const auto drawnBefore = drawn();
    const bool debugMode = m_controller && m_controller->debugMode();
    m_selected = m_controller && m_controller->isSelected(patch);
    const QPointF centre = GraphCanvasGeometry::drawablePosition(patch->position());
    // A patch that can hold sub-patches counts as a container even while it has none.
    const bool hasSubnodes = patch->canHaveSubpatches() || !patch->subnodes().empty();
    m_title = patch->title();
    if (m_isNote) {
        const QSizeF size = nodeSize(*patch);
        // boundingRect() returns m_size, so the scene must hear of the change while the old size
        // is still in place; otherwise its index and the area to repaint go stale.
        if (size != m_size)
            prepareGeometryChange();
        m_size = size;
        const QPointF origin = centre - QPointF(size.width() * 0.5, size.height() * 0.5);
        // The recorded frame is the one without a drag offset. The offset goes into setPos() only,
        // so a drag in progress does not show in the frame.
        if (m_controller)
            m_controller->nodeFrames().set(patch, QRectF(origin, size));
        const QSizeF offset = offsetWhileDragging();
        setPos(origin + QPointF(offset.width(), offset.height()));
        if (const auto name = backgroundColorName(*patch, debugMode)) {
            m_fill = EditorColors::color(*name);
        } else {
            // m_isNote came from a dynamic_cast on this same patch, so the static_cast holds.
            const TKColor c = static_cast<const TKPatchNote&>(*patch).color();
            m_fill = QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                                      static_cast<float>(c.blue), static_cast<float>(c.alpha));
        }
        m_cornerRadius = 0;
        m_selectionRadius = 0;
    } else {
        // A splitter ignores the patch's saved flag and is shown expanded.
        m_expanded = m_isSplitter || patch->isExpanded();
        // The result is dereferenced unchecked: outside debug mode a note alone yields no colour
        // name, and notes took the branch above.
        m_fill = EditorColors::color(*backgroundColorName(*patch, debugMode));
        // Containers have square corners.
        m_cornerRadius = hasSubnodes ? 0 : cornerRadius;
        m_selectionRadius = m_cornerRadius;
        layoutParts(*patch, centre);
    }
    // A plain move changes nothing in the snapshot and needs no update(), since setPos() already
    // repaints the item at both places.
    if (drawn() != drawnBefore)
        update();
}

// The order matters: texts are set before they are measured, the body is made before its size is
// asked for, and all the sizes are in the input before the layout is computed. Not to be called
// for a note, which has no label.
void GraphNodeItem::layoutParts(const TKPatch& patch, const QPointF& centre)
{
    PatchNodeGeometry::Input input = PatchNodeGeometry::inputFor(patch);
    // Replaces the form read from the patch, so that a splitter is laid out as expanded.
    input.expanded = m_expanded;
    input.hasInspector = m_actionButton != nullptr;
    // The class name is needed in the call because the local variable hides the method of the same
    // name.
    const QString badgeText = m_isSplitter ? QString() : GraphNodeItem::badgeText(patch);
    if (m_badge) {
        m_badge->setText(badgeText);
        // An empty badge is given width 0 outright and not the label's measured width.
        input.badgeWidth = badgeText.isEmpty() ? 0 : m_badge->textWidth();
    }
    if (m_disclosure) {
        m_disclosure->setText(disclosureGlyph(m_expanded));
        input.disclosureWidth = m_disclosure->textWidth() + disclosureTrailingPadding;
    }
    input.nameWidth = m_label->preferredWidth();
    if (m_indicator) {
        const QFontMetricsF metrics(m_indicator->font());
        input.indicatorSize = QSizeF(metrics.horizontalAdvance(m_indicator->text()), metrics.height());
    }
    // The body view is made the first time the node shows it expanded, and kept while collapsed.
    if (m_bodyView && m_expanded && !m_body) {
        const std::shared_ptr<TKPatch> shared = m_patch.lock();
        // The factory gets no parent because a proxy can only embed a top-level widget;
        // setWidget() then takes over its ownership. If no widget comes back m_body stays null,
        // and the next expanded layout asks again.
        if (QWidget* body = shared ? m_bodyView(shared, nullptr) : nullptr) {
            m_body = new QGraphicsProxyWidget(this);
            m_body->setWidget(body);
        }
    }
    // A widget with neither a layout nor a size hint reports -1 by -1, which becomes 1 by 1 here,
    // so the layout never receives an empty size for a shown body.
    if (m_body && m_expanded)
        input.bodySize = m_body->widget()->sizeHint().expandedTo(QSize(1, 1));

    m_layout = PatchNodeGeometry::layout(input);
    if (m_layout.size != m_size)
        prepareGeometryChange();
    m_size = m_layout.size;

    place(m_badge, m_layout.badge);
    if (m_badge)
        m_badge->setSize(m_layout.badge.size());
    place(m_disclosure, m_layout.disclosure);
    if (m_disclosure)
        m_disclosure->setSize(m_layout.disclosure.size());
    place(m_label, m_layout.name);
    m_label->setSize(m_layout.name.size());
    CanvasToolTip::set(*m_label, m_label->text() + m_label->referenceRun());
    place(m_actionButton, m_layout.actionButton);
    place(m_indicator, m_layout.indicator);
    if (m_indicator)
        m_indicator->setSize(m_layout.indicator.size());
    // A null rectangle hides the body but leaves its size alone, so the widget is not squeezed to
    // nothing while it is hidden.
    if (m_body) {
        place(m_body, m_layout.body);
        if (!m_layout.body.isNull())
            m_body->resize(m_layout.body.size());
    }

    const QPointF origin = PatchNodeGeometry::origin(m_layout, centre);
    if (m_controller) {
        if (const std::shared_ptr<TKPatch> shared = m_patch.lock())
            m_controller->nodeFrames().set(shared, QRectF(origin, m_size));
    }
    const QSizeF offset = offsetWhileDragging();
    setPos(origin + QPointF(offset.width(), offset.height()));
    PortView::layoutRows(*this, patch, m_layout);
}

// Does nothing for a note or a splitter, whose form is fixed.
void GraphNodeItem::setExpanded(bool expanded)
{
    const std::shared_ptr<TKPatch> patch = m_patch.lock();
    if (!patch || m_isNote || m_isSplitter)
        return;
    // The node's form first, then the patch's saved flag.
    m_expanded = expanded;
    {
        const auto lock = m_controller ? m_controller->lockGraph() : std::unique_lock<std::recursive_mutex>();
        patch->setExpanded(expanded);
    }
    if (m_controller)
        m_controller->noteEditWithoutUndo();
    // refresh() reads the form back from the patch, so the patch's flag has to be written first;
    // m_expanded alone would be overwritten.
    refresh();
}

void GraphNodeItem::toggleExpanded()
{
    const std::shared_ptr<TKPatch> patch = m_patch.lock();
    if (!patch || m_isNote || m_isSplitter)
        return;
    setExpanded(!m_expanded);
    if (!m_controller)
        return;
    // Rows drawn again report their frames again.
    for (const auto& port : patch->inputPorts()) {
        if (port && !port->upstreamConnection())
            m_controller->portFrames().remove(port);
    }
    // The timer captures the controller and not the node, so the node may be deleted before the
    // next turn. With the controller as the timer's context, the call is dropped if the controller
    // goes first.
    EditorController* controller = m_controller.get();
    QTimer::singleShot(0, controller, [controller] { Q_EMIT controller->objectWillChange(); });
}

// Unlike toggleExpanded(), this drops no port frames and queues no change notice.
void GraphNodeItem::expand()
{
    setExpanded(true);
}

// No margin is added for the selection border because paint() strokes it inside m_size. Anything
// drawn beyond this rectangle could leave traces when the node moves.
QRectF GraphNodeItem::boundingRect() const
{
    return QRectF(QPointF(0, 0), m_size);
}

void GraphNodeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_fill);
    painter->drawRoundedRect(boundingRect(), m_cornerRadius, m_cornerRadius);
    if (!m_selected)
        return;
    // Stroked wholly inside the edge: the shape inset by half the line width.
    const double inset = selectionBorderWidth * 0.5;
    QPen pen(EditorColors::patchSelectionColor(), selectionBorderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Square nodes have a radius of 0, which the inset would turn into -1.
    const double radius = std::max(0.0, m_selectionRadius - inset);
    painter->drawRoundedRect(boundingRect().adjusted(inset, inset, -inset, -inset), radius, radius);
}

void GraphNodeItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    // The button reacts to the pointer only while the controller is idle, so sweeping over nodes
    // during a drag does not light it up.
    if (m_actionButton)
        m_actionButton->setHovered(!m_controller || m_controller->uiState() == TKUIState::idle);
    QGraphicsItem::hoverEnterEvent(event);
}

void GraphNodeItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    if (m_actionButton)
        m_actionButton->setHovered(false);
    QGraphicsItem::hoverLeaveEvent(event);
}
