#pragma once

#include <memory>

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
};
