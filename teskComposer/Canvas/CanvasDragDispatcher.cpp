#include "CanvasDragDispatcher.h"

#include <cmath>

void CanvasDragDispatcher::press(const QPointF& location, const QPointF& scenePoint, CanvasDragTarget* owner)
{
    if (m_pressed)
        release(m_value.location, m_value.scenePoint);
    const CanvasDragRole role = owner ? owner->dragRole() : CanvasDragRole::canvas;
    if (role == CanvasDragRole::inlineEditor)
        return;
    m_owner = owner ? owner : &m_canvas;
    m_value = CanvasDragValue{location, location, scenePoint, scenePoint};
    m_pressed = true;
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
        const QSizeF moved = m_value.translation();
        if (std::hypot(moved.width(), moved.height()) < thresholdFor(m_owner->dragRole()))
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
    CanvasDragTarget* owner = m_owner;
    const bool dragging = m_dragging;
    m_pressed = false;
    m_dragging = false;
    m_owner = nullptr;
    if (!dragging)
        return;
    if (owner != &m_canvas)
        owner->dragEnded(m_value);
    m_canvas.dragEnded(m_value);
}

void CanvasDragDispatcher::sendChange()
{
    // The handlers may press anew (a nested event loop); keep what this change is about.
    CanvasDragTarget* owner = m_owner;
    const CanvasDragValue value = m_value;
    m_canvas.dragChanged(value);
    if (owner != &m_canvas)
        owner->dragChanged(value);
}
