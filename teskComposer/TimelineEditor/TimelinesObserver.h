#pragma once

#include "Patches/Timeline/Timelines.h"
#include "TKSignal.h"

#include <functional>
#include <memory>
#include <vector>

class Timeline;

// Follows a Timelines store and each of its curves for a view of them: after the store or any
// curve announces a change (on whichever thread makes it), `changed` runs once on the main
// thread, on a later turn of the main queue, however many announcements came in between; by
// then the curves followed are those the store holds. Announcements come before the change
// they announce, so the view reads the model when `changed` runs, after it. Nothing runs once
// the observer is gone. Main thread, except for the announcements.
class TimelinesObserver {
public:
    explicit TimelinesObserver(std::function<void()> changed);
    ~TimelinesObserver();
    TimelinesObserver(const TimelinesObserver&) = delete;
    TimelinesObserver& operator=(const TimelinesObserver&) = delete;

    // Follows this store (none: nothing) from now on.
    void setStore(TimelinesPtr store);
    // Follows the store's curves, if they are not the ones followed already (a view that reads
    // the store outside `changed`, such as a paint, calls it first).
    void followCurves();

private:
    void schedule();

    // What a queued turn needs of the observer; it outlives the observer while turns are queued.
    struct Pending;
    std::shared_ptr<Pending> m_pending;
    TimelinesPtr m_store;
    std::vector<TKSignalConnection> m_storeConnections;
    std::vector<TKSignalConnection> m_curveConnections;
    std::vector<const Timeline*> m_followedCurves;
};
