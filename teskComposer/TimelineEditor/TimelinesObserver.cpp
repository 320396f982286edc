/*
 * Gathers change announcements from a store and its curves into single calls on the main queue.
 * Each signal handler calls schedule(), which raises a flag in the shared Pending and dispatches
 * one turn; that turn lowers the flag, brings the followed curves up to date and calls changed.
 */
#include "TimelinesObserver.h"

#include "Patches/Timeline/Timeline.h"
#include "TKMainQueue.h"

#include <atomic>

struct TimelinesObserver::Pending {
    std::atomic<bool> queued{false};
    // Cleared (on the main thread) when the observer goes.
    TimelinesObserver* observer = nullptr;
    std::function<void()> changed;
};

TimelinesObserver::TimelinesObserver(std::function<void()> changed) : m_pending(std::make_shared<Pending>())
{
    m_pending->observer = this;
    m_pending->changed = std::move(changed);
}

TimelinesObserver::~TimelinesObserver()
{
    m_storeConnections.clear();
    m_curveConnections.clear();
    // Turns still queued share ownership of Pending; they find a null observer and return.
    m_pending->observer = nullptr;
}

void TimelinesObserver::setStore(TimelinesPtr store)
{
    if (store == m_store)
        return;
    m_storeConnections.clear();
    m_curveConnections.clear();
    // Emptied so that followCurves() finds a difference and connects the new store's curves.
    m_followedCurves.clear();
    m_store = std::move(store);
    if (!m_store)
        return;
    m_storeConnections.push_back(m_store->objectWillChange().connect([this](TimelinesProperty) { schedule(); }));
    m_storeConnections.push_back(m_store->timelinesCountChanged().connect([this] { schedule(); }));
    followCurves();
}

void TimelinesObserver::followCurves()
{
    std::vector<const Timeline*> current;
    if (m_store) {
        for (const TimelinePtr& timeline : m_store->timelinesArray())
            current.push_back(timeline.get());
    }
    // Compared by address and order, so a mere reordering also reconnects.
    if (current == m_followedCurves)
        return;
    m_curveConnections.clear();
    m_followedCurves = std::move(current);
    if (!m_store)
        return;
    for (const TimelinePtr& timeline : m_store->timelinesArray())
        m_curveConnections.push_back(timeline->objectWillChange().connect([this](TimelineProperty) { schedule(); }));
}

void TimelinesObserver::schedule()
{
    // One turn for all announcements until it runs.
    if (m_pending->queued.exchange(true))
        return;
    TKMainQueue::dispatch([pending = m_pending] {
        // Lowered before changed() runs, so an announcement made during the call queues another
        // turn instead of being lost.
        pending->queued = false;
        if (!pending->observer)
            return;
        pending->observer->followCurves();
        pending->changed();
    });
}
