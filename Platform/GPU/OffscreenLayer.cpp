/*
 * Hands out render-target textures from a fixed number of slots, so that rendering works without a
 * window. nextDrawable waits for a free slot, fits its texture to the current size and marks it
 * busy; destroying the drawable frees the slot and wakes the waiters. drawableCompleted keeps the
 * last finished texture and a count, then tells the handler. One mutex guards the size, slots,
 * count and handler.
 */
#include "GPU/OffscreenLayer.h"

#include "GPU/Device.h"
#include "GPU/Texture.h"

#include <chrono>

namespace gpu {

namespace {
// A drawable returns its slot when the last reference goes, presented or not.
struct SlotDrawable : Drawable {
    SlotDrawable(std::shared_ptr<DrawableProvider> provider, TexturePtr texture, uint32_t index, uint64_t id,
                 std::function<void()> onRelease)
        : Drawable(std::move(provider), std::move(texture), index, id), release(std::move(onRelease))
    {
    }
    ~SlotDrawable() { release(); }
    std::function<void()> release;
};
} // namespace

std::shared_ptr<OffscreenLayer> OffscreenLayer::make(const DevicePtr& device, Size size, PixelFormat format,
                                                     uint32_t drawableCount)
{
    if (!device || drawableCount == 0)
        return nullptr;
    return std::shared_ptr<OffscreenLayer>(new OffscreenLayer(device, size, format, drawableCount));
}

OffscreenLayer::OffscreenLayer(DevicePtr device, Size size, PixelFormat format, uint32_t count)
    : m_device(std::move(device)), m_format(format), m_count(count), m_size(size), m_textures(count), m_busy(count, false)
{
}

Size OffscreenLayer::drawableSize() const
{
    std::lock_guard lock(m_mutex);
    return m_size;
}

void OffscreenLayer::setDrawableSize(Size size)
{
    std::lock_guard lock(m_mutex);
    m_size = size;
}

DrawablePtr OffscreenLayer::nextDrawable()
{
    std::unique_lock lock(m_mutex);
    if (m_size.width == 0 || m_size.height == 0)
        return nullptr;
    // m_count is no valid slot; freeSlot puts the lowest free index here before the wait can
    // succeed.
    uint32_t index = m_count;
    auto freeSlot = [&] {
        for (uint32_t i = 0; i < m_count; ++i)
            if (!m_busy[i]) {
                index = i;
                return true;
            }
        return false;
    };
    // The wait gives up the mutex, so drawables can come back and the size can change meanwhile.
    // After a second without a free slot the caller gets null.
    if (!m_condition.wait_for(lock, std::chrono::seconds(1), freeSlot))
        return nullptr;
    TexturePtr& texture = m_textures[index];
    // After a resize each slot gets its new texture only when it is next handed out.
    if (!texture || texture->width() != m_size.width || texture->height() != m_size.height) {
        TextureDescriptor d = TextureDescriptor::texture2DDescriptor(m_format, m_size.width, m_size.height, false);
        d.usage = TextureUsageRenderTarget | TextureUsageShaderRead;
        d.storageMode = StorageMode::Private;
        d.label = "offscreen drawable";
        auto made = Texture::make(m_device, d);
        if (!made)
            return nullptr;
        texture = made.value();
    }
    // Set only once the texture exists, so a failed creation leaves the slot free.
    m_busy[index] = true;
    std::weak_ptr<OffscreenLayer> weak = std::static_pointer_cast<OffscreenLayer>(shared_from_this());
    TexturePtr handed = texture;
    return std::make_shared<SlotDrawable>(shared_from_this(), handed, index, m_nextID++, [weak, index, handed] {
        if (auto layer = weak.lock())
            layer->release(index, handed);
    });
}

void OffscreenLayer::release(uint32_t index, const TexturePtr&)
{
    {
        std::lock_guard lock(m_mutex);
        m_busy[index] = false;
    }
    // Notified after unlocking, so a woken thread does not run straight into a held mutex.
    m_condition.notify_all();
}

void OffscreenLayer::drawableCompleted(Drawable& drawable, bool ok)
{
    if (!ok)
        return;
    std::function<void(const TexturePtr&)> handler;
    {
        std::lock_guard lock(m_mutex);
        m_lastPresented = drawable.texture();
        ++m_presented;
        // Copied under the lock and called after it, so the handler may itself call
        // lastPresentedTexture or setPresentedHandler without a deadlock.
        handler = m_handler;
    }
    if (handler)
        handler(drawable.texture());
}

TexturePtr OffscreenLayer::lastPresentedTexture() const
{
    std::lock_guard lock(m_mutex);
    return m_lastPresented;
}

uint64_t OffscreenLayer::presentedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_presented;
}

void OffscreenLayer::setPresentedHandler(std::function<void(const TexturePtr&)> handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

} // namespace gpu
