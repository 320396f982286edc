#pragma once

#include <QObject>

#include <functional>
#include <memory>

class EditorController;

// Runs a view's refresh once on the next turn of the event loop after the controller announced
// one or more changes (the announcement comes before the change is made). The refresh runs with
// the view as context, so it never outlives it.
class DeferredRefresh {
public:
    DeferredRefresh(QObject* context, std::function<void()> refresh);

    // Follows the controller's announcements.
    void follow(const std::shared_ptr<EditorController>& controller);
    // Asks for a refresh on the next turn (one per turn, however often asked).
    void schedule();
    bool isScheduled() const { return m_scheduled; }

private:
    QObject* m_context;
    std::function<void()> m_refresh;
    bool m_scheduled = false;
};
