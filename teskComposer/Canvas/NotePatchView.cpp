/*
 * Presents one note as a canvas item built from child items for text, inspector button, resize
 * grip and two borders. refresh() is the way in for model and controller state: it computes
 * position, size and colours, hands them to the children and ends in layoutChildren(). Edits go
 * the other way, from the text item through textEdited() into the note. Note and controller are
 * held weakly, so each use locks them first and copes with their being gone.
 */
#include "NotePatchView.h"

#include "Canvas/GraphCanvasGeometry.h"
#include "Canvas/NodeActionButton.h"
#include "Canvas/NoteResizeGrip.h"
#include "Canvas/NoteTextItem.h"
#include "Definitions/PatchDefinitionRegistry.h"
#include "Editor/EditorColors.h"
#include "Editor/EditorController.h"

#include "Patches/Editor/TKPatchNote.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>

#include <algorithm>
#include <tuple>

// The base is built before the members, so it can still lock the controller that is moved from
// afterwards. The grip below takes m_controller because the parameter is empty by then.
NotePatchView::NotePatchView(std::shared_ptr<TKPatchNote> note, std::weak_ptr<EditorController> controller)
    : GraphNodeItem(note, controller.lock())
    , m_note(note)
    , m_controller(std::move(controller))
{
    setAcceptHoverEvents(true);
    // Text, button, grip and borders are cut off at the note's edge when it is shrunk below their
    // size.
    setFlag(ItemClipsChildrenToShape);
    const std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(note.get());
    m_hasInspector = definition && definition->patchInspectorView;

    m_text = new NoteTextItem([this](const QString& text) { textEdited(text); }, this);
    if (m_hasInspector) {
        // The maker runs when the popover opens, so it locks the note then rather than keeping it
        // alive through the button. A note that is gone gives no content.
        m_button = new NodeActionButton([this, inspector = definition->patchInspectorView](QWidget* parent) -> QWidget* {
            const std::shared_ptr<TKPatchNote> shown = m_note.lock();
            return shown ? inspector(shown, parent) : nullptr;
        }, this);
        // Stacking is text at 0, button and grip at 1, borders at 2, so the text cannot cover the
        // controls.
        m_button->setZValue(1);
    }
    m_grip = new NoteResizeGrip(note, m_controller, this);
    m_grip->setZValue(1);
    // Borders lie over the text; the pointer passes through them.
    const auto makeBorder = [this](const QPen& pen) {
        auto* border = new QGraphicsRectItem(this);
        border->setPen(pen);
        border->setBrush(Qt::NoBrush);
        border->setAcceptedMouseButtons(Qt::NoButton);
        border->setZValue(2);
        return border;
    };
    m_border = makeBorder(QPen(Qt::NoPen));
    QPen selection(EditorColors::patchSelectionColor(), selectionBorderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    selection.setMiterLimit(10);
    m_selectionBorder = makeBorder(selection);
    // Has to come last: refresh() and layoutChildren() use the text, the grip and both borders
    // without a null check.
    refresh();
}

NotePatchView::~NotePatchView() = default;

void NotePatchView::refresh()
{
    // The node's part: the selection flag and the recorded frame.
    GraphNodeItem::refresh();
    const std::shared_ptr<TKPatchNote> note = m_note.lock();
    if (!note)
        return;
    // These three values are all that paint() uses. Comparing them before and after spares a
    // repaint when just the position or a child changed.
    const auto drawn = [this] { return std::tuple(m_fill, m_debugBackground, m_shownSize); };
    const auto drawnBefore = drawn();
    const QSizeF size = nodeSize(*note);
    const std::shared_ptr<EditorController> controller = m_controller.lock();
    QSizeF pending(0, 0);
    if (controller && controller->currentPatchResizing() == note)
        pending = controller->notePatchResizingOffset();
    // Placed by the stored size, so the top-left corner stays while the pending size changes.
    const QPointF centre = GraphCanvasGeometry::drawablePosition(note->position());
    // With a centre of (300, 200) and a stored size of 200 x 100 the origin is (200, 150). A
    // pending change of (20, -10) then shows 220 x 90 from that same corner.
    const QPointF origin = centre - QPointF(size.width() * 0.5, size.height() * 0.5);
    // A selection drag moves it; a resize does not (the shown size grows from the top-left).
    QSizeF dragOffset(0, 0);
    if (controller && controller->uiState() == TKUIState::draggingPatch && controller->isSelected(note))
        dragOffset = controller->draggingSelectionOffset();
    setPos(origin + QPointF(dragOffset.width(), dragOffset.height()));
    // Shrinking stops at zero: a width of 50 with a pending -80 shows 0, never a negative
    // rectangle.
    const QSizeF shown(std::max(0.0, size.width() + pending.width()), std::max(0.0, size.height() + pending.height()));
    // Must precede the assignment, since boundingRect() reads m_shownSize and the scene needs the
    // old bounds.
    if (shown != m_shownSize)
        prepareGeometryChange();
    m_shownSize = shown;

    const TKColor c = note->color();
    m_fill = QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                              static_cast<float>(c.alpha));
    // Cleared first so that leaving debug mode removes the colour.
    m_debugBackground.reset();
    if (controller && controller->debugMode())
        m_debugBackground = EditorColors::color(*backgroundColorName(*note, true));
    m_selectionBorder->setVisible(showsSelection());
    QPen border(m_fill, borderWidth);
    border.setJoinStyle(Qt::MiterJoin);
    m_border->setPen(border);
    const bool dark = EditorColors::currentAppearance() == EditorColors::Appearance::dark;
    m_text->setDefaultTextColor(dark ? Qt::white : Qt::black);
    m_text->setBackgroundColor(m_fill);
    // After an edit this text is already the one shown, so the call leaves the cursor alone. A
    // text changed elsewhere is replaced without coming back through textEdited().
    m_text->showText(note->titleString());
    m_grip->setColor(m_fill);
    layoutChildren();
    if (drawn() != drawnBefore)
        update();
}

// Places the children from m_shownSize, so it has to run after that is set. For 200 x 100 the text
// gets 200 x 86.5, the button sits at (180, 5) and the grip at (186.5, 86.5), exactly where the
// text ends.
void NotePatchView::layoutChildren()
{
    const double width = m_shownSize.width();
    const double height = m_shownSize.height();
    m_text->setPos(0, 0);
    m_text->setArea(QSizeF(width, std::max(0.0, height - gripRowHeight)));
    if (m_button)
        m_button->setPos(width - actionButtonPadding - NodeActionButton::side, actionButtonPadding);
    m_grip->setPos(width - NoteResizeGrip::padding - NoteResizeGrip::hitSize,
                   height - NoteResizeGrip::padding - NoteResizeGrip::hitSize);
    // Each stroke lies inside the frame.
    const auto inside = [this](double lineWidth) {
        // A stroke is centred on its rectangle, so half its width is taken off each side: 0.75 for
        // the note's border, 1 for the selection's. Without it the clip would cut the outer half
        // away.
        const double inset = lineWidth / 2;
        return boundingRect().adjusted(inset, inset, -inset, -inset);
    };
    m_border->setRect(inside(borderWidth));
    m_selectionBorder->setRect(inside(selectionBorderWidth));
}

QRectF NotePatchView::boundingRect() const
{
    return QRectF(QPointF(0, 0), m_shownSize);
}

void NotePatchView::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF frame = boundingRect();
    if (m_debugBackground)
        painter->fillRect(frame, *m_debugBackground);
    // Laid over the debug colour, which therefore shows through as far as the note's colour is
    // translucent.
    painter->fillRect(frame, m_fill);
}

void NotePatchView::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    m_hovered = true;
    // There is no button when the patch definition offers no inspector.
    if (m_button)
        m_button->setHovered(true);
    GraphNodeItem::hoverEnterEvent(event);
}

void NotePatchView::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    m_hovered = false;
    if (m_button)
        m_button->setHovered(false);
    GraphNodeItem::hoverLeaveEvent(event);
}

void NotePatchView::showInspector()
{
    if (m_button)
        m_button->click();
}

QWidget* NotePatchView::inspectorPopup() const
{
    return m_button ? m_button->popover() : nullptr;
}

void NotePatchView::textEdited(const QString& text)
{
    const std::shared_ptr<TKPatchNote> note = m_note.lock();
    // Text equal to the stored title is not written, so it does not count as an unsaved edit.
    if (!note || note->titleString() == text)
        return;
    // The note's setter takes the graph lock.
    note->setTitleString(text);
    if (const std::shared_ptr<EditorController> controller = m_controller.lock())
        controller->noteEditWithoutUndo();
}
