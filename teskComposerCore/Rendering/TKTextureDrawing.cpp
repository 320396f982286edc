/*
 * Paints with QPainter into a CPU-visible buffer and copies the result to a GPU texture, reusing
 * both from pools keyed by pixel size. drawIntoCachedTexture takes a free slot, clears its buffer,
 * runs the closure on the calling thread and commits a blit without waiting for it. Reference
 * counts decide when a slot may be used again. m_mutex guards the pools and the queues but is not
 * held while the closure draws. A failed drawing drops the pools, and skimCache removes those left
 * idle too long.
 */
#include "TKTextureDrawing.h"

#include "TKLog.h"

#include "GPU/BlitCommandEncoder.h"
#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/DelayedSweep.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <QImage>
#include <QPainter>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

// One pooled texture and the CPU-visible buffer it is filled from.
struct TKTextureDrawing::Slot {
    gpu::DevicePtr device;
    gpu::PixelFormat pixelFormat = gpu::PixelFormat::Invalid;
    uint32_t usage = 0;
    gpu::BufferPtr buffer;
    gpu::TexturePtr texture;

    // Free once nothing but the pool holds the slot, its texture and its buffer (command buffers
    // hold what they use until they complete).
    bool isFree(const std::shared_ptr<Slot>& self) const
    {
        if (self.use_count() != 1 || texture.use_count() != 1 || buffer.use_count() != 1)
            return false;
        // Pairs with the release of the last other owner, so its GPU work is seen as finished.
        std::atomic_thread_fence(std::memory_order_acquire);
        return true;
    }
};

namespace {

// The painter's image format over the texture's bytes; Invalid for formats it cannot paint.
QImage::Format canvasFormat(gpu::PixelFormat format)
{
    // The sRGB variants have the same byte layout as the plain ones, so each pair shares one image
    // format.
    switch (format) {
    case gpu::PixelFormat::RGBA8Unorm:
    case gpu::PixelFormat::RGBA8Unorm_sRGB:
        return QImage::Format_RGBA8888_Premultiplied;
    case gpu::PixelFormat::BGRA8Unorm:
    case gpu::PixelFormat::BGRA8Unorm_sRGB:
        // B, G, R, A in memory on a little-endian machine.
        return QImage::Format_ARGB32_Premultiplied;
    default:
        return QImage::Format_Invalid;
    }
}

// Truncates a pixel count toward zero; nothing when it is not a finite 64-bit integer.
std::optional<int64_t> pixelCount(qreal value)
{
    // The upper bound is 2^63, the first double too large for int64_t; casting it would be
    // undefined behaviour. Values in range lose their fraction: 99.9 gives 99 and -0.5 gives 0.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value <= -9223372036854775809.0)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

} // namespace

TKTextureDrawing& TKTextureDrawing::shared()
{
    // Kept for the life of the process (never destroyed, so no exit-time ordering issues).
    static TKTextureDrawing* instance = new TKTextureDrawing;
    return *instance;
}

TKTextureDrawing::TKTextureDrawing(Clock clock)
    : m_clock(std::move(clock))
{
    // With a clock passed in, no sweeper is made, and old pools go only when skimCache is called.
    if (!m_clock)
        m_sweeper = std::make_unique<gpu::DelayedSweep>([this] { return sweep(); });
}

std::optional<double> TKTextureDrawing::sweep()
{
    // skimCache takes m_mutex itself, so it runs before the lock below. The value returned is the
    // wait until the next pool expires.
    skimCache();
    const double time = now();
    std::lock_guard lock(m_mutex);
    return TKClock::untilFirstExpiry(m_pixelBufferPoolsDictionary, time);
}

// Defined here because destroying the sweeper and the slots needs their complete types.
TKTextureDrawing::~TKTextureDrawing() = default;

double TKTextureDrawing::now() const
{
    return TKClock::now(m_clock);
}

gpu::CommandQueuePtr TKTextureDrawing::queueFor(const gpu::DevicePtr& device)
{
    std::lock_guard lock(m_mutex);
    for (const auto& [d, queue] : m_queues)
        if (d == device)
            return queue;
    gpu::CommandQueuePtr queue = device->newCommandQueue();
    // A failed creation is not stored, so the next call for this device tries again.
    if (queue) {
        queue->setLabel("TKTextureDrawing");
        m_queues.emplace_back(device, queue);
    }
    return queue;
}

std::shared_ptr<TKTextureDrawing::Slot> TKTextureDrawing::takeSlot(const gpu::DevicePtr& device,
                                                                   gpu::PixelFormat pixelFormat, uint32_t usage,
                                                                   uint32_t width, uint32_t height)
{
    // A size of 256 by 128 gives "256-128". Device, format and usage are not in the key; they are
    // compared slot by slot.
    const QString key = QString::number(width) + QLatin1Char('-') + QString::number(height);
    const double time = now();
    std::lock_guard lock(m_mutex);
    auto it = m_pixelBufferPoolsDictionary.find(key);
    if (it == m_pixelBufferPoolsDictionary.end()) {
        const uint32_t limit = device->maxTextureDimension2D();
        if (width < 1 || height < 1 || width > limit || height > limit) {
            TKPrintLine(QStringLiteral("Allocation failure: Could not create pixel buffer pool"));
            return nullptr;
        }
        it = m_pixelBufferPoolsDictionary.insert(key, Pool{});
        // Requested only for a new pool; later waits come from the value sweep() returns.
        if (m_sweeper)
            m_sweeper->requestIn(minTimeIntervalBeforeDeletion);
    }
    // Each request for this size restarts the pool's age, whether or not a free slot is found.
    it->time = time;
    // Iterates by reference, since a copied pointer would raise the use count and isFree would
    // never hold. The returned copy is made while the mutex is held, so another thread already
    // sees the slot as taken.
    for (const std::shared_ptr<Slot>& slot : it->slots)
        if (slot->device == device && slot->pixelFormat == pixelFormat && slot->usage == usage && slot->isFree(slot))
            return slot;

    auto slot = std::make_shared<Slot>();
    slot->device = device;
    slot->pixelFormat = pixelFormat;
    slot->usage = usage;
    // Four bytes per pixel, the size of the formats canvasFormat accepts: 100 by 50 needs 20000
    // bytes.
    auto buffer = device->newBuffer(size_t(width) * size_t(height) * 4, gpu::StorageMode::Shared);
    if (!buffer || !buffer.value()->contents())
        return nullptr;
    slot->buffer = buffer.value();
    gpu::TextureDescriptor descriptor =
        gpu::TextureDescriptor::texture2DDescriptor(pixelFormat, width, height, false);
    descriptor.usage = usage;
    descriptor.label = "TKTextureDrawing " + key.toStdString();
    auto texture = device->newTexture(descriptor);
    if (!texture)
        return nullptr;
    slot->texture = texture.value();
    // Added only once buffer and texture both exist, so the pool never holds a half-built slot.
    it->slots.push_back(slot);
    return slot;
}

std::optional<TKCachedTexture> TKTextureDrawing::drawIntoCachedTexture(const gpu::DevicePtr& requestedDevice,
                                                                       gpu::PixelFormat pixelFormat, uint32_t usage,
                                                                       QSizeF size,
                                                                       const TKTextureDrawingClosure& drawingClosure)
{
    // removeAllPools locks m_mutex, so this must not be called with the lock held.
    auto failed = [this]() -> std::optional<TKCachedTexture> {
        removeAllPools();
        return std::nullopt;
    };

    gpu::DevicePtr device = requestedDevice ? requestedDevice : gpu::Device::systemDefault();
    if (!device) {
        std::lock_guard lock(m_mutex);
        // The flag keeps a missing device from printing a line on each call.
        if (!m_reportedMissingDevice) {
            m_reportedMissingDevice = true;
            TKPrintLine(QStringLiteral("Failed to create CVMetalTextureCache"));
        }
        // Cleared directly instead of through failed(), because the mutex is already held here.
        m_pixelBufferPoolsDictionary.clear();
        return std::nullopt;
    }
    const std::optional<int64_t> width = pixelCount(size.width());
    const std::optional<int64_t> height = pixelCount(size.height());
    if (!width || !height)
        return failed();
    const QImage::Format format = canvasFormat(pixelFormat);
    if (format == QImage::Format_Invalid)
        return failed();
    // Sizes the pool would refuse are refused there (and reported).
    const auto clampToPool = [](int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, int64_t(UINT32_MAX))); };

    // Clamping keeps bad sizes from wrapping into valid ones: -5 becomes 0 and is refused, where a
    // bare cast to uint32_t would give 4294967291.
    std::shared_ptr<Slot> slot = takeSlot(device, pixelFormat, usage, clampToPool(*width), clampToPool(*height));
    if (!slot)
        return failed();
    const uint32_t w = slot->texture->width();
    const uint32_t h = slot->texture->height();

    {
        const qsizetype bytesPerLine = qsizetype(w) * 4;
        // A reused buffer still holds its last drawing; zero bytes are transparent in the
        // premultiplied formats.
        std::memset(slot->buffer->contents(), 0, size_t(bytesPerLine) * h);
        // The image wraps the buffer without copying, so painting writes straight into the memory
        // the blit reads.
        QImage canvas(static_cast<uchar*>(slot->buffer->contents()), int(w), int(h), bytesPerLine, format);
        if (canvas.isNull())
            return failed();
        QPainter painter(&canvas);
        if (!painter.isActive())
            return failed();
        if (drawingClosure)
            drawingClosure(painter);
        // Painting has to be finished before the copy is committed.
        painter.end();
    }

    gpu::CommandQueuePtr queue = queueFor(device);
    gpu::CommandBufferPtr commandBuffer = queue ? queue->commandBuffer() : nullptr;
    if (!commandBuffer)
        return failed();
    commandBuffer->setLabel("TKTextureDrawing upload");
    gpu::BlitCommandEncoderPtr blit = commandBuffer->blitCommandEncoder();
    const bool copied = blit && blit->copyFromBuffer(slot->buffer, 0, size_t(w) * 4, gpu::Size{w, h, 1},
                                                     slot->texture, 0, 0, gpu::Origin{});
    // The encoder is ended even when the copy failed, before the command buffer is dropped
    // uncommitted.
    if (blit)
        blit->endEncoding();
    if (!copied)
        return failed();
    // The copy may still be running on return. The command buffer holds the slot's buffer and
    // texture until it completes, which keeps isFree false.
    commandBuffer->commit();
    // The slot travels with the texture, so the pool does not hand it out again while the caller
    // holds the result.
    return TKCachedTexture{slot->texture, slot};
}

void TKTextureDrawing::removeAllPools()
{
    std::lock_guard lock(m_mutex);
    // Drops only the pool's own references; textures already handed out stay valid through their
    // holders.
    m_pixelBufferPoolsDictionary.clear();
}

void TKTextureDrawing::skimCache()
{
    const double time = now();
    std::lock_guard lock(m_mutex);
    // erase returns the following entry, so the iterator advances by hand only when a pool is
    // kept.
    for (auto it = m_pixelBufferPoolsDictionary.begin(); it != m_pixelBufferPoolsDictionary.end();) {
        // A pool stamped at or after the skim's time is never old.
        if (time > it->time && time - it->time > minTimeIntervalBeforeDeletion)
            it = m_pixelBufferPoolsDictionary.erase(it);
        else
            ++it;
    }
}

QStringList TKTextureDrawing::poolKeys() const
{
    std::lock_guard lock(m_mutex);
    QStringList keys = m_pixelBufferPoolsDictionary.keys();
    // Sorted as text, not by size: "100-50" comes before "64-64".
    keys.sort();
    return keys;
}

std::optional<TKCachedTexture> TKDrawIntoCachedTexture(const gpu::DevicePtr& device, gpu::PixelFormat pixelFormat,
                                                       uint32_t usage, QSizeF size,
                                                       const TKTextureDrawingClosure& drawingClosure)
{
    return TKTextureDrawing::shared().drawIntoCachedTexture(device, pixelFormat, usage, size, drawingClosure);
}

void TKSkimTextureCache()
{
    TKTextureDrawing::shared().skimCache();
}
