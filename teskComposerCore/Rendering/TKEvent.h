#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>

class QEvent;

// Kinds of input events; the raw values are the platform event type numbers.
enum class TKEventType : uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    mouseEntered = 8,
    mouseExited = 9,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    scrollWheel = 22,
    tabletPoint = 23,
    tabletProximity = 24,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
};

// An input event as a view hands it to its renderer.
//
// Locations are in the coordinates of the event's window with the origin at the bottom left and
// y pointing up. The renderer queues a copy whose location is normalised to the view: 0...1 on both
// axes inside the view, (1, 1) at its top-right corner.
struct TKEvent {
    TKEventType type = TKEventType::mouseMoved;
    QPointF locationInWindow;
    // Size of the view that received the event, the window its location counts in; none when the
    // event came from no view.
    std::optional<QSizeF> viewSize;
    // Qt::KeyboardModifiers bits.
    uint64_t modifierFlags = 0;
    // Seconds.
    double timestamp = 0.0;
    int64_t windowNumber = 0;

    // Mouse events.
    int64_t eventNumber = 0;
    int64_t clickCount = 0;
    float pressure = 0.0f;

    // Key events; empty strings when the key gives no characters.
    QString characters;
    QString charactersIgnoringModifiers;
    bool isARepeat = false;
    uint16_t keyCode = 0;

    // Scroll-wheel events: points with precise deltas (trackpads), else lines (wheel notches);
    // positive y scrolls up.
    double scrollingDeltaX = 0.0;
    double scrollingDeltaY = 0.0;
    // Depth scrolling (some 3D mice); Qt gives none, so always 0 from Qt.
    double scrollingDeltaZ = 0.0;
    bool hasPreciseScrollingDeltas = false;

    bool isMouseEvent() const;
    bool isKeyEvent() const;
    bool isScrollWheelEvent() const { return type == TKEventType::scrollWheel; }
    // Mouse moved, or a drag with any button.
    bool isMouseMovedOrDragged() const;

    // Builds the event of a Qt mouse, enter, leave, key or wheel event received by a view of the
    // given size (the view counts as the event's window). Key events carry no position in Qt: they
    // take mouseLocation, in the view's Qt coordinates (origin top left). None for other events.
    static std::optional<TKEvent> fromQtEvent(const QEvent& event, const QSizeF& viewSize,
                                              const QPointF& mouseLocation = {});
};

// Where a view lies in its window: the origin of its frame in window coordinates (bottom left, y
// up) and the size of its bounds.
struct TKEventView {
    QPointF originInWindow;
    QSizeF boundsSize;
};
