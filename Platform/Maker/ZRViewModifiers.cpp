/*
 * Adds key handling and edge alignment to existing widgets without subclassing them. The key
 * handler is an event filter owned by the widget it watches; alignment wraps the widget in a new
 * container, which the caller has to place in its own layout.
 */
#include "ZRViewModifiers.h"

#include <QHBoxLayout>
#include <QObject>
#include <QWidget>

namespace {

class KeyDownFilter : public QObject {
public:
    KeyDownFilter(QWidget* widget, std::function<bool(const QKeyEvent&)> action)
        : QObject(widget), m_action(std::move(action))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The answer becomes the filter's result: true stops the event before the widget sees it,
        // false lets it carry on.
        if (event->type() == QEvent::KeyPress && watched == parent())
            return m_action(*static_cast<QKeyEvent*>(event));
        return false;
    }

private:
    std::function<bool(const QKeyEvent&)> m_action;
};

QWidget* aligned(QWidget* widget, bool leading)
{
    auto* container = new QWidget();
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!leading)
        layout->addStretch(1);
    // Adding the widget to the layout makes the container its parent, so it is destroyed with the
    // container.
    layout->addWidget(widget);
    if (leading)
        layout->addStretch(1);
    return container;
}

} // namespace

namespace ZRViewKit {

void onKeyDown(QWidget* widget, std::function<bool(const QKeyEvent& event)> action)
{
    new KeyDownFilter(widget, std::move(action));
}

QWidget* leftAligned(QWidget* widget)
{
    return aligned(widget, true);
}

QWidget* rightAligned(QWidget* widget)
{
    return aligned(widget, false);
}

QWidget* enabled(QWidget* widget, bool isEnabled)
{
    widget->setEnabled(isEnabled);
    return widget;
}

} // namespace ZRViewKit
