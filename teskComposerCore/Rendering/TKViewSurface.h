#pragma once

#include "GPU/Types.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QBackingStore;
class QWindow;
class TKViewOverlayWindow;

// Where a view's frames go and how they are shown.
//
// On window systems with Vulkan surfaces (X11, Wayland) the window is a Vulkan window and frames
// go to a swapchain; the frame-rate overlay is a small raster child window over it. Elsewhere
// (the offscreen platform) the window is a raster window: frames go to offscreen drawables, each
// presented frame is read back on the main thread and painted through a QBackingStore, with the
// overlay painted over it.
//
// Threads: nextDrawable(), drawableSize() and lastFrameImage() on any thread; everything else on
// the main thread. The presented-frame callback comes on the GPU completion thread.
class TKViewSurface {
public:
    // The frame-rate overlay: where it lies in the window (points) and what it says.
    struct Overlay {
        QRect frame;
        QString text;
    };

    // Chooses the kind of surface for the window and gives the window its surface type.
    explicit TKViewSurface(QWindow& window);
    ~TKViewSurface();
    TKViewSurface(const TKViewSurface&) = delete;
    TKViewSurface& operator=(const TKViewSurface&) = delete;

    // True when frames go to a Vulkan swapchain; false for the raster window.
    bool usesVulkanSurface() const { return m_vulkan; }

    // ---- Drawables
    // Makes the drawables of the device for the exposed window, unless there are some already or
    // making them failed before (until releaseDrawableProvider()). framePresented is called after
    // each presented frame of the raster window, from the GPU completion thread.
    void makeDrawableProvider(const gpu::DevicePtr& device, std::function<void()> framePresented);
    // The next drawable; none without drawables or while all are in use.
    gpu::DrawablePtr nextDrawable() const;
    // Drops the drawables, once no frame holds them any more (waiting up to a few seconds, or not
    // at all without waitForDrawables): a swapchain must go before its window's surface, and
    // drawables before their device.
    void releaseDrawableProvider(bool waitForDrawables = true);
    // Sets the drawables' size in pixels (kept while there are no drawables).
    void setDrawableSize(gpu::Size size);
    gpu::Size drawableSize() const;

    // ---- Showing
    // Raster window: reads the last presented frame back and paints it.
    void showLatestFrame();
    // Raster window: the last frame read back (null before the first).
    QImage lastFrameImage() const;
    // Raster window: paints the last frame and the overlay (when shown); the Vulkan window's
    // swapchain paints itself.
    void paint();
    // Shows the overlay, or hides it (none), and repaints it.
    void setOverlay(const std::optional<Overlay>& overlay);

private:
    using DrawableProviderPtr = std::shared_ptr<gpu::DrawableProvider>;

    QWindow& m_window;
    const bool m_vulkan;
    QBackingStore* m_backingStore = nullptr;
    TKViewOverlayWindow* m_overlayWindow = nullptr;
    std::optional<Overlay> m_overlay;
    bool m_providerFailed = false;

    mutable std::mutex m_mutex;
    DrawableProviderPtr m_drawableProvider;
    gpu::Size m_drawableSize{0, 0, 1};
    QImage m_frameImage;
};
