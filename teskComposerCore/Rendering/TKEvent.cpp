/*
 * Translates Qt input events into TKEvent values and sorts those values into mouse and key kinds.
 * The caller passes the view's size, needed to turn positions upside down, and the last mouse
 * location, used for leave and key events, which carry none. Each case fills only the fields its
 * Qt event can supply and leaves the others at their defaults. Event types without a case give an
 * empty result.
 */
#include "TKEvent.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

// Scroll wheel events don't count as mouse events here, although they carry a location too.
bool TKEvent::isMouseEvent() const
{
    switch (type) {
    case TKEventType::leftMouseDown:
    case TKEventType::leftMouseUp:
    case TKEventType::rightMouseDown:
    case TKEventType::rightMouseUp:
    case TKEventType::mouseMoved:
    case TKEventType::leftMouseDragged:
    case TKEventType::rightMouseDragged:
    case TKEventType::mouseEntered:
    case TKEventType::mouseExited:
    case TKEventType::otherMouseDown:
    case TKEventType::otherMouseUp:
    case TKEventType::otherMouseDragged:
        return true;
    default:
        return false;
    }
}

bool TKEvent::isKeyEvent() const
{
    return type == TKEventType::keyDown || type == TKEventType::keyUp;
}

bool TKEvent::isMouseMovedOrDragged() const
{
    return type == TKEventType::mouseMoved || type == TKEventType::leftMouseDragged ||
           type == TKEventType::rightMouseDragged || type == TKEventType::otherMouseDragged;
}

namespace {

// Qt positions have their origin at the top left; events count from the bottom left.
QPointF flipped(const QPointF& position, const QSizeF& viewSize)
{
    // In a view 600 high, a Qt y of 150 becomes 450, and the top edge, 0, becomes 600.
    return {position.x(), viewSize.height() - position.y()};
}

// Every button besides left and right, such as the middle one, falls under other.
TKEventType buttonType(Qt::MouseButton button, TKEventType left, TKEventType right, TKEventType other)
{
    if (button == Qt::LeftButton)
        return left;
    if (button == Qt::RightButton)
        return right;
    return other;
}

} // namespace

// mouseLocation is expected in Qt's top-left coordinates, as it is flipped here like the positions
// the events bring.
std::optional<TKEvent> TKEvent::fromQtEvent(const QEvent& event, const QSizeF& viewSize, const QPointF& mouseLocation)
{
    TKEvent out;
    out.viewSize = viewSize;

    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        const auto& mouse = static_cast<const QMouseEvent&>(event);
        if (event.type() == QEvent::MouseMove) {
            // A move has no button of its own, so the kind comes from the buttons held. Left wins
            // over right and right over the rest: with left and right both down, it is a left
            // drag.
            const Qt::MouseButtons buttons = mouse.buttons();
            if (buttons & Qt::LeftButton)
                out.type = TKEventType::leftMouseDragged;
            else if (buttons & Qt::RightButton)
                out.type = TKEventType::rightMouseDragged;
            else if (buttons != Qt::NoButton)
                out.type = TKEventType::otherMouseDragged;
            else
                out.type = TKEventType::mouseMoved;
            out.pressure = buttons != Qt::NoButton ? 1.0f : 0.0f;
        } else if (event.type() == QEvent::MouseButtonRelease) {
            // For a press or release, button() names the one that changed, whatever others are
            // still held.
            out.type = buttonType(mouse.button(), TKEventType::leftMouseUp, TKEventType::rightMouseUp,
                                  TKEventType::otherMouseUp);
            out.clickCount = 1;
        } else {
            out.type = buttonType(mouse.button(), TKEventType::leftMouseDown, TKEventType::rightMouseDown,
                                  TKEventType::otherMouseDown);
            // Qt delivers the second press of a double click as MouseButtonDblClick in place of a
            // press, hence the count of 2. The release that follows still reports 1.
            out.clickCount = event.type() == QEvent::MouseButtonDblClick ? 2 : 1;
            out.pressure = 1.0f;
        }
        out.locationInWindow = flipped(mouse.position(), viewSize);
        // These are Qt's own modifier bits, passed on without translation, so whoever reads them
        // must test against Qt's values.
        out.modifierFlags = uint64_t(mouse.modifiers().toInt());
        // Qt stamps events in milliseconds and TKEvent holds seconds: 2500 becomes 2.5.
        out.timestamp = double(mouse.timestamp()) / 1000.0;
        return out;
    }
    case QEvent::Enter: {
        // The cast relies on Qt 6 sending Enter as a QEnterEvent; a bare QEvent built with that
        // type must not be passed in.
        const auto& enter = static_cast<const QEnterEvent&>(event);
        out.type = TKEventType::mouseEntered;
        out.locationInWindow = flipped(enter.position(), viewSize);
        out.timestamp = double(enter.timestamp()) / 1000.0;
        return out;
    }
    case QEvent::Leave:
        out.type = TKEventType::mouseExited;
        // A leave event is a plain QEvent without position, time or modifiers, so only the
        // location can be filled in, from the caller's last known one.
        out.locationInWindow = flipped(mouseLocation, viewSize);
        return out;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(event);
        out.type = event.type() == QEvent::KeyPress ? TKEventType::keyDown : TKEventType::keyUp;
        out.locationInWindow = flipped(mouseLocation, viewSize);
        out.modifierFlags = uint64_t(key.modifiers().toInt());
        out.timestamp = double(key.timestamp()) / 1000.0;
        out.characters = key.text();
        // The text the key gives without Shift and the other modifiers: its key name for
        // printable keys (lower case for letters), else the text as typed.
        const int code = key.key();
        // Within this range Qt's key codes equal the ASCII codes, so the code converts directly to
        // a character. Shift+A has the text "A" but code 65, which gives "a". Return lies outside
        // the range and keeps its text.
        if (code >= Qt::Key_Space && code <= Qt::Key_AsciiTilde)
            out.charactersIgnoringModifiers = QString(QChar(code)).toLower();
        else
            out.charactersIgnoringModifiers = key.text();
        out.isARepeat = key.isAutoRepeat();
        // The scan code depends on the platform, and only its low 16 bits are kept.
        out.keyCode = uint16_t(key.nativeScanCode());
        return out;
    }
    case QEvent::Wheel: {
        const auto& wheel = static_cast<const QWheelEvent&>(event);
        out.type = TKEventType::scrollWheel;
        out.locationInWindow = flipped(wheel.position(), viewSize);
        out.modifierFlags = uint64_t(wheel.modifiers().toInt());
        out.timestamp = double(wheel.timestamp()) / 1000.0;
        // Pixel deltas are null on devices that report only notches. The two branches use
        // different units, pixels here and notches below, and hasPreciseScrollingDeltas tells a
        // reader which one applies.
        if (!wheel.pixelDelta().isNull()) {
            out.scrollingDeltaX = wheel.pixelDelta().x();
            out.scrollingDeltaY = wheel.pixelDelta().y();
            out.hasPreciseScrollingDeltas = true;
        } else {
            // One notch of a wheel is 120 units of angle delta.
            out.scrollingDeltaX = wheel.angleDelta().x() / 120.0;
            // Dividing by a double keeps partial notches: 240 gives 2.0 and 60 gives 0.5.
            out.scrollingDeltaY = wheel.angleDelta().y() / 120.0;
        }
        return out;
    }
    default:
        return std::nullopt;
    }
}
