#pragma once

#include "TKClock.h"

#include "GPU/Types.h"

#include <QHash>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QPainter;

namespace gpu {
class DelayedSweep;
}

// A texture drawn on the CPU, with the pooled storage it came from. Keep textureStorage for as
// long as metalTexture is used (TKMetalImage holds both).
struct TKCachedTexture {
    gpu::TexturePtr metalTexture;
    std::shared_ptr<void> textureStorage;
};

// Receives a painter on a transparent canvas of the texture's size. The painter's coordinates are
// Qt's: origin at the top left, y downwards; the top row of the canvas is row 0 of the texture.
using TKTextureDrawingClosure = std::function<void(QPainter&)>;

// Textures painted with QPainter (text images) without allocating per drawing: each pixel size has
// a pool of textures, each with a CPU-visible buffer that the painter draws into and that one
// small blit copies into the texture. A pooled texture is handed out again once nothing but its
// pool holds it (images released, GPU work done). Pools stay while they are used and are dropped
// by a skim once they have not been handed out for longer than the age limit; the renderer skims
// after every frame, and without frames (nothing renders) drawings on the real clock skim
// themselves, so that no size outlives its use by much.
//
// Thread-safe: drawings come from composition threads, skims from the GPU completion thread; the
// pool table is one critical section per lookup, skim or reset, and the painting runs outside it.
class TKTextureDrawing {
public:
    using Clock = TKClock::Function;
    static constexpr double minTimeIntervalBeforeDeletion = TKClock::kCacheEntryLifetime;

    static TKTextureDrawing& shared();

    // The clock defaults to TKClock; tests inject their own (pools then go only when skimmed).
    explicit TKTextureDrawing(Clock clock = {});
    ~TKTextureDrawing();
    TKTextureDrawing(const TKTextureDrawing&) = delete;
    TKTextureDrawing& operator=(const TKTextureDrawing&) = delete;

    // Paints into a pooled texture of the device (the system default one when null) of the size in
    // pixels, truncated toward zero. Pixel formats: RGBA8 and BGRA8 (and their sRGB forms); the
    // canvas holds premultiplied pixels. Nothing when the drawing cannot be made; every pool is then
    // dropped.
    std::optional<TKCachedTexture> drawIntoCachedTexture(const gpu::DevicePtr& device, gpu::PixelFormat pixelFormat,
                                                         uint32_t usage, QSizeF size,
                                                         const TKTextureDrawingClosure& drawingClosure);
    // Drops the pools not handed out for longer than the age limit. Textures still in use stay valid.
    void skimCache();

    // The pools' keys, "width-height", sorted.
    QStringList poolKeys() const;

private:
    struct Slot;
    struct Pool {
        double time = 0;
        std::vector<std::shared_ptr<Slot>> slots;
    };

    double now() const;
    // The skim of the drawing's own: old pools go; when the next is due.
    std::optional<double> sweep();
    // Looks the pool up (stamping it) or makes it, and takes a free slot or makes one. Null slot
    // on failure.
    std::shared_ptr<Slot> takeSlot(const gpu::DevicePtr& device, gpu::PixelFormat pixelFormat, uint32_t usage,
                                   uint32_t width, uint32_t height);
    gpu::CommandQueuePtr queueFor(const gpu::DevicePtr& device);
    void removeAllPools();

    Clock m_clock;
    mutable std::mutex m_mutex;
    QHash<QString, Pool> m_pixelBufferPoolsDictionary;
    std::vector<std::pair<gpu::DevicePtr, gpu::CommandQueuePtr>> m_queues;
    bool m_reportedMissingDevice = false;
    // Last, so that it stops before the pools go.
    std::unique_ptr<gpu::DelayedSweep> m_sweeper;
};

// The shared instance's operations.
std::optional<TKCachedTexture> TKDrawIntoCachedTexture(const gpu::DevicePtr& device, gpu::PixelFormat pixelFormat,
                                                       uint32_t usage, QSizeF size,
                                                       const TKTextureDrawingClosure& drawingClosure);
void TKSkimTextureCache();
