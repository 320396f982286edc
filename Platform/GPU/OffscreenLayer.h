// A drawable provider without a window: a ring of textures, for tests and headless rendering.
#pragma once

#include "GPU/Drawable.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace gpu {

class OffscreenLayer : public DrawableProvider {
public:
    static std::shared_ptr<OffscreenLayer> make(const DevicePtr& device, Size size,
                                                PixelFormat format = PixelFormat::BGRA8Unorm, uint32_t drawableCount = 3);

    DrawablePtr nextDrawable() override;
    Size drawableSize() const override;
    // Takes effect for drawables handed out afterwards.
    void setDrawableSize(Size size) override;
    PixelFormat pixelFormat() const override { return m_format; }
    const DevicePtr& device() const override { return m_device; }
    uint32_t maximumDrawableCount() const { return m_count; }

    // The texture of the last drawable whose presenting command buffer completed.
    TexturePtr lastPresentedTexture() const;
    uint64_t presentedCount() const;
    // Called on the completion thread for every presented drawable.
    void setPresentedHandler(std::function<void(const TexturePtr&)> handler);

    void drawableCompleted(Drawable& drawable, bool ok) override;

private:
    OffscreenLayer(DevicePtr device, Size size, PixelFormat format, uint32_t count);
    void release(uint32_t index, const TexturePtr& texture);

    DevicePtr m_device;
    PixelFormat m_format;
    uint32_t m_count;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    Size m_size;
    std::vector<TexturePtr> m_textures;
    std::vector<bool> m_busy;
    uint64_t m_nextID = 1;
    TexturePtr m_lastPresented;
    uint64_t m_presented = 0;
    std::function<void(const TexturePtr&)> m_handler;
};

} // namespace gpu
