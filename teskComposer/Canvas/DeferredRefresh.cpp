/*
 * Merges a burst of change announcements into one refresh with a flag and a zero-delay timer.
 */
#include "DeferredRefresh.h"

#include "Editor/EditorController.h"

#include <QTimer>

DeferredRefresh::DeferredRefresh(QObject* context, std::function<void()> refresh)
    : m_context(context)
    , m_refresh(std::move(refresh))
{
}

void DeferredRefresh::follow(const std::shared_ptr<EditorController>& controller)
{
    QObject::connect(controller.get(), &EditorController::objectWillChange, m_context, [this] { schedule(); });
}

void DeferredRefresh::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, m_context, [this] {
        // Cleared before the refresh runs, so a change announced during it schedules another one.
        m_scheduled = false;
        m_refresh();
    });
}
