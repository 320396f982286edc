// A curve canvas of 1000 x 500 over a test store, and pointer events with the modifiers of each
// event, sent as the window system would deliver them to the canvas.
#pragma once

#include "CurveEditorTestSupport.h"

#include "TimelineEditor/CurveCanvas.h"
#include "TimelineEditor/CurveGestureController.h"

#include <QMouseEvent>
#include <QWidget>

namespace tkcurveeditortest {

// Counts the presses that reach it: those the canvas leaves to its parent (the pan).
class CurveTestParent : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

class CurveCanvasFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        parent.resize(1000, 500);
        canvas = new CurveCanvas(&parent);
        canvas->resize(1000, 500);
        canvas->setStore(s.store);
        canvas->setEditedCallback([this] { ++edits; });
        parent.show();
        curveEditorDrain();
    }
    void TearDown() override { curveEditorDrain(); }

    CurveMapping mapping() const { return canvas->mapping(); }
    QPointF at(double time, double value) const { return mapping().toCanvas(time, value); }

    // Sends one event to the canvas; the application hands a press it leaves to its parent.
    bool send(QEvent::Type type, QPointF position, Qt::KeyboardModifiers modifiers,
              Qt::MouseButtons buttons = Qt::LeftButton)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, position, canvas->mapToGlobal(position), button, buttons, modifiers);
        event.setAccepted(true);
        QCoreApplication::sendEvent(canvas, &event);
        return event.isAccepted();
    }
    bool press(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier) { return send(QEvent::MouseButtonPress, p, m); }
    void moveTo(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        send(QEvent::MouseMove, p, m);
        curveEditorDrain();
    }
    void release(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        send(QEvent::MouseButtonRelease, p, m, Qt::NoButton);
        curveEditorDrain();
    }
    void click(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        press(p, m);
        release(p, m);
    }
    void doubleClick(QPointF p)
    {
        click(p);
        send(QEvent::MouseButtonDblClick, p, Qt::NoModifier);
        release(p);
    }
    // A drag in `steps` moves from `from` to `to`.
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers m = Qt::NoModifier, int steps = 5)
    {
        press(from, m);
        for (int i = 1; i <= steps; ++i)
            moveTo(from + (to - from) * (double(i) / steps), m);
        release(to, m);
    }

    CurveTestStore s;
    CurveTestParent parent;
    CurveCanvas* canvas = nullptr;
    int edits = 0;
};

} // namespace tkcurveeditortest
