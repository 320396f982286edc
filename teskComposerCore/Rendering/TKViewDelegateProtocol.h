#pragma once

#include <QString>

// What a view asks of the object that hosts it (the document's editor controller), and what it
// tells it about every frame.
//
// The view holds its delegate weakly (std::weak_ptr): the delegate must be owned by a
// std::shared_ptr, and the view stops calling it once it is gone. Each call holds the delegate
// alive for its duration. The operations are called on several threads, so they must be safe to
// call concurrently with each other and with the delegate's own main-thread work:
// - meshRenderMode, antiAliasedRenderMode and willRenderComposition: on the thread that steps the
//   frame (the view's composition thread, or the caller of renderOneStep());
// - didRenderComposition: on the thread on which the renderer completes the frame (the GPU
//   completion thread, or the stepping thread when the frame is refused at once);
// - fpsDisplayMode and didLoseDevice: on the main thread.
// None of them may wait for the main thread.
class TKViewDelegateProtocol {
public:
    virtual ~TKViewDelegateProtocol() = default;

    // Once per frame step, before the frame is built, also when the step then builds nothing.
    virtual void willRenderComposition(double time) = 0;
    // Once per frame handed to the renderer, with whether the frame was drawn and completed.
    virtual void didRenderComposition(double time, bool successful) = 0;
    // True: triangles are drawn as lines.
    virtual bool meshRenderMode() const = 0;
    // True: the frame is drawn with 4 samples per pixel.
    virtual bool antiAliasedRenderMode() const = 0;
    // True: the frame-rate overlay is shown and the renderer's measurements run.
    virtual bool fpsDisplayMode() const = 0;
    // Once per loss of the view's GPU device, after playback has stopped; the next start of the
    // view makes a new device and renderer. The reason is for a message.
    virtual void didLoseDevice(const QString& reason) { (void)reason; }
};
