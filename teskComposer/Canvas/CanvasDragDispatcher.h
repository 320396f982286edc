#pragma once

#include <QPointF>
#include <QSizeF>

#include <memory>

// Who takes a pointer drag that starts on it.
enum class CanvasDragRole {
    canvas,         // the empty canvas
    node,           // a patch node's body
    noteGrip,       // a note's resize grip
    portDot,        // a port's connection dot
    connectionLine, // a leg of a connection line
    inlineEditor,   // an inline value editor: its presses are its own
};

// One drag as its gestures see it: where the button went down and where the pointer is, in the
// canvas's visible area and in graph coordinates.
struct CanvasDragValue {
    QPointF startLocation;
    QPointF location;
    QPointF startScenePoint;
    QPointF scenePoint;

    QSizeF translation() const { return QSizeF(location.x() - startLocation.x(), location.y() - startLocation.y()); }
};

// An element of the canvas with a drag gesture of its own.
class CanvasDragTarget {
public:
    CanvasDragTarget() = default;
    CanvasDragTarget(const CanvasDragTarget&) = delete;
    CanvasDragTarget& operator=(const CanvasDragTarget&) = delete;
    virtual ~CanvasDragTarget() = default;
    virtual CanvasDragRole dragRole() const = 0;
    // Each change of a drag past the threshold.
    virtual void dragChanged(const CanvasDragValue& value) = 0;
    // The release of a drag that passed the threshold.
    virtual void dragEnded(const CanvasDragValue& value) = 0;
    // The release of a press that never passed the threshold.
    virtual void clicked(const CanvasDragValue&) {}

protected:
    // Expires when this element goes.
    std::weak_ptr<const bool> aliveToken() const { return m_alive; }

private:
    friend class CanvasDragDispatcher;
    // Expires with the element, so a drag outlives an element removed under it.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

// Runs the gestures of one pointer drag on the canvas. The element under the press owns the drag
// beside the canvas, whose gesture sees every drag. Once the pointer has moved the owner's
// threshold away from the press, each move sends the canvas's change, then the owner's; the
// release sends the owner's end, then the canvas's. A drag that never passed the threshold is a
// click: its release tells the owner alone. A press on an inline editor is the editor's alone.
// An owner removed during its drag hears no more of it; the canvas still does.
class CanvasDragDispatcher {
public:
    // Viewport pixels a drag must move before it counts.
    static constexpr double threshold = 10;
    // The grip's drag counts from the press.
    static double thresholdFor(CanvasDragRole role) { return role == CanvasDragRole::noteGrip ? 0 : threshold; }
    // Whether a pointer that moved this far (viewport pixels) from its press drags: the one test
    // that tells drags from clicks on the canvas.
    static bool passesThreshold(const QPointF& moved, CanvasDragRole role = CanvasDragRole::canvas);

    explicit CanvasDragDispatcher(CanvasDragTarget& canvas) : m_canvas(canvas) {}

    // The owner is the element under the press (none: the canvas). A press while a drag is under
    // way ends that drag first.
    void press(const QPointF& location, const QPointF& scenePoint, CanvasDragTarget* owner);
    void move(const QPointF& location, const QPointF& scenePoint);
    void release(const QPointF& location, const QPointF& scenePoint);

    bool isPressed() const { return m_pressed; }
    bool isDragging() const { return m_dragging; }
    // The press under way and where the pointer is now.
    const CanvasDragValue& value() const { return m_value; }
    // The owner of the drag under way (the canvas when the press was on no element).
    const CanvasDragTarget* owner() const { return m_pressed ? m_owner : nullptr; }

private:
    void sendChange();
    // The owner if it is an element that still exists.
    CanvasDragTarget* liveElement() const;

    CanvasDragTarget& m_canvas;
    CanvasDragTarget* m_owner = nullptr;
    std::weak_ptr<const bool> m_ownerAlive;
    CanvasDragValue m_value;
    bool m_pressed = false;
    bool m_dragging = false;
};
