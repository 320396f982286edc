#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class TKComposition;
class TKViewDelegateProtocol;

// What the editor controller asks of the document's viewer: the application adapts the
// composition view (TKView) to it, tests give a fake. Main thread, except that the viewer calls
// its delegate from its own threads (see TKViewDelegateProtocol).
class EditorViewer {
public:
    virtual ~EditorViewer() = default;

    // Loads the composition for playing; whether it loaded.
    virtual bool loadComposition(const std::shared_ptr<TKComposition>& composition) = 0;
    // Starts when stopped, resumes when paused.
    virtual void start() = 0;
    // Pauses.
    virtual void stop() = 0;
    // Renders one frame while paused.
    virtual void step() = 0;
    // Ends the viewer's threads; later starts do nothing.
    virtual void shutDown() = 0;
    // True while playing (not stopped and not paused).
    virtual bool isRendering() const = 0;
    // Held weakly; none detaches.
    virtual void setDelegate(const std::shared_ptr<TKViewDelegateProtocol>& delegate) = 0;
    virtual std::shared_ptr<TKViewDelegateProtocol> delegate() const = 0;

    // The timings the viewer collects, one sample per frame while its delegate's fpsDisplayMode
    // is on (milliseconds, oldest first); a viewer without statistics has none.
    enum class StatisticsSeries { spf, renderingTime, executionTime };
    virtual std::vector<float> statisticsSamples(StatisticsSeries) const { return {}; }
    // Drops the oldest samples of the series so that at most count remain.
    virtual void keepNewestStatisticsSamples(StatisticsSeries, size_t /*count*/) {}
};
