/*
 * Turns off background filling on the scroll area found by walking up a view's parents.
 */
#include "ScrollViewCleaner.h"

#include <QAbstractScrollArea>
#include <QTimer>

void ScrollViewCleaner::clean(QWidget* view)
{
    if (!view)
        return;
    // With the view as context, Qt drops the call if the view is destroyed first, so the captured
    // pointer is valid when it runs.
    QTimer::singleShot(0, view, [view] {
        if (QAbstractScrollArea* area = enclosingScrollArea(view)) {
            area->setAutoFillBackground(false);
            // The viewport is a widget of its own covering the area's inside, so it needs the same
            // setting.
            area->viewport()->setAutoFillBackground(false);
        }
    });
}

QAbstractScrollArea* ScrollViewCleaner::enclosingScrollArea(QWidget* view)
{
    for (QWidget* widget = view; widget; widget = widget->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
            return area;
    }
    return nullptr;
}
