// A texture to draw a frame into, handed out by a drawable provider and presented by a command buffer.
#pragma once

#include "GPU/Types.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <vector>

namespace gpu {

class DrawableProvider;

class Drawable : public std::enable_shared_from_this<Drawable> {
public:
    Drawable(std::shared_ptr<DrawableProvider> provider, TexturePtr texture, uint32_t index, uint64_t id)
        : m_provider(std::move(provider)), m_texture(std::move(texture)), m_index(index), m_id(id)
    {
    }
    const TexturePtr& texture() const { return m_texture; }
    uint64_t drawableID() const { return m_id; }
    // Presents after the work committed so far (through an empty command buffer).
    void present();

    // --- used inside the layer ---
    const std::shared_ptr<DrawableProvider>& provider() const { return m_provider; }
    uint32_t index() const { return m_index; }
    std::atomic<bool> presentScheduled{false};
    VkSemaphore acquireSemaphore = VK_NULL_HANDLE;

private:
    std::shared_ptr<DrawableProvider> m_provider;
    TexturePtr m_texture;
    uint32_t m_index;
    uint64_t m_id;
};

// Hands out drawables: a window's swapchain, or offscreen textures.
class DrawableProvider : public std::enable_shared_from_this<DrawableProvider> {
public:
    virtual ~DrawableProvider() = default;
    // Blocks while every drawable is in use, at most one second; null then or on failure.
    virtual DrawablePtr nextDrawable() = 0;
    virtual Size drawableSize() const = 0;
    virtual void setDrawableSize(Size size) = 0;
    virtual PixelFormat pixelFormat() const = 0;
    virtual const DevicePtr& device() const = 0;

    // --- used inside the layer, at commit under the queue lock and at completion ---
    virtual VkImageLayout presentLayout() const { return VK_IMAGE_LAYOUT_UNDEFINED; }
    virtual void addSemaphores(Drawable&, std::vector<VkSemaphoreSubmitInfo>& waits,
                               std::vector<VkSemaphoreSubmitInfo>& signals)
    {
        (void)waits;
        (void)signals;
    }
    virtual void presentSubmitted(Drawable&) {}
    virtual void drawableCompleted(Drawable&, bool ok) { (void)ok; }
};

} // namespace gpu
