/*
 * Keeps one press at a time in the owner, its life token, the value and two flags. A press fills
 * them, a move updates the value and decides when the press becomes a drag, and a release clears
 * owner and flags before it reports the outcome. A move or release without a press does nothing.
 * Handlers may delete an element, so the stored owner pointer is dereferenced only while its token
 * is unexpired.
 */
#include "CanvasDragDispatcher.h"

#include <cmath>

bool CanvasDragDispatcher::passesThreshold(const QPointF& moved, CanvasDragRole role)
{
    // Straight-line distance: a move of (6, 8) measures 10 and passes the threshold of 10, while
    // (7, 7) measures about 9.9 and does not.
    return std::hypot(moved.x(), moved.y()) >= thresholdFor(role);
}

void CanvasDragDispatcher::press(const QPointF& location, const QPointF& scenePoint, CanvasDragTarget* owner)
{
    // A press whose release never came: a drag under way ends, a click is dropped.
    if (m_pressed && m_dragging)
        release(m_value.location, m_value.scenePoint);
    m_pressed = false;
    m_dragging = false;
    const CanvasDragRole role = owner ? owner->dragRole() : CanvasDragRole::canvas;
    if (role == CanvasDragRole::inlineEditor)
        return;
    m_owner = owner ? owner : &m_canvas;
    m_ownerAlive = m_owner->m_alive;
    m_value = CanvasDragValue{location, location, scenePoint, scenePoint};
    m_pressed = true;
    // The note grip's threshold of 0 makes the press itself a drag, so its first change goes out
    // with no translation.
    m_dragging = thresholdFor(role) <= 0;
    if (m_dragging)
        sendChange();
}

void CanvasDragDispatcher::move(const QPointF& location, const QPointF& scenePoint)
{
    if (!m_pressed)
        return;
    m_value.location = location;
    m_value.scenePoint = scenePoint;
    if (!m_dragging) {
        // An owner that has gone cannot be asked for its role; the canvas's threshold then
        // decides, and the canvas still gets its drag.
        const CanvasDragRole role = m_ownerAlive.expired() ? CanvasDragRole::canvas : m_owner->dragRole();
        if (!passesThreshold(m_value.location - m_value.startLocation, role))
            return;
        m_dragging = true;
    }
    sendChange();
}

void CanvasDragDispatcher::release(const QPointF& location, const QPointF& scenePoint)
{
    if (!m_pressed)
        return;
    m_value.location = location;
    m_value.scenePoint = scenePoint;
    // Read before the fields below are cleared, because liveElement depends on them.
    CanvasDragTarget* element = liveElement();
    const bool toCanvas = m_owner == &m_canvas;
    const bool dragging = m_dragging;
    // Cleared before any handler runs, so a press made from inside a handler is not wiped out
    // afterwards.
    m_pressed = false;
    m_dragging = false;
    m_owner = nullptr;
    m_ownerAlive.reset();
    // If the owner was an element that has since gone, both tests below fail and the click reaches
    // nobody.
    if (!dragging) {
        if (element)
            element->clicked(m_value);
        else if (toCanvas)
            m_canvas.clicked(m_value);
        return;
    }
    if (element)
        element->dragEnded(m_value);
    m_canvas.dragEnded(m_value);
}

CanvasDragTarget* CanvasDragDispatcher::liveElement() const
{
    if (m_owner == &m_canvas || m_ownerAlive.expired())
        return nullptr;
    return m_owner;
}

void CanvasDragDispatcher::sendChange()
{
    // The canvas's handler may remove the owner, or press anew (a nested event loop): keep what
    // this change is about and ask again whether the owner is there.
    const std::weak_ptr<const bool> ownerAlive = m_ownerAlive;
    CanvasDragTarget* owner = m_owner;
    const CanvasDragValue value = m_value;
    m_canvas.dragChanged(value);
    if (owner != &m_canvas && !ownerAlive.expired())
        owner->dragChanged(value);
}
