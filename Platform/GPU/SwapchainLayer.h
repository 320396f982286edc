// Drawables of a Qt window: a Vulkan swapchain on the window's surface (QVulkanInstance).
#pragma once

#include "GPU/Drawable.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

class QVulkanInstance;
class QWindow;

namespace gpu {

class SwapchainLayer : public DrawableProvider {
public:
    // The Qt instance wrapping the layer's Vulkan instance; set it on a window
    // (QWindow::setVulkanInstance, surface type VulkanSurface) before the window is created.
    // Null, with error set, when Vulkan or window surfaces are not available.
    static QVulkanInstance* vulkanInstance(std::string* error = nullptr);
    static Result<std::shared_ptr<SwapchainLayer>> make(const DevicePtr& device, QWindow* window,
                                                        PixelFormat format = PixelFormat::BGRA8Unorm);
    ~SwapchainLayer() override;

    // Recreates the swapchain when the size changed or the surface went out of date.
    DrawablePtr nextDrawable() override;
    Size drawableSize() const override;
    void setDrawableSize(Size size) override;
    PixelFormat pixelFormat() const override { return m_format; }
    const DevicePtr& device() const override { return m_device; }
    uint32_t maximumDrawableCount() const { return uint32_t(m_images.size()); }

    VkImageLayout presentLayout() const override { return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR; }
    void addSemaphores(Drawable& drawable, std::vector<VkSemaphoreSubmitInfo>& waits,
                       std::vector<VkSemaphoreSubmitInfo>& signals) override;
    void presentSubmitted(Drawable& drawable) override;
    void drawableCompleted(Drawable& drawable, bool ok) override;

private:
    SwapchainLayer(DevicePtr device, QWindow* window, VkSurfaceKHR surface, PixelFormat format);
    bool recreate(std::string& error);
    VkSemaphore takeSemaphore();
    void abandoned(uint32_t index, VkSemaphore acquire);
    // A drawable handed out is released once its present is queued or it is dropped; the
    // swapchain its image belongs to stays until then.
    void released();
    bool waitForReleasedDrawables(std::string& error);

    DevicePtr m_device;
    QWindow* m_window;
    VkSurfaceKHR m_surface;
    PixelFormat m_format;
    mutable std::mutex m_mutex;
    Size m_size;
    Size m_builtSize;
    std::atomic<bool> m_outOfDate{true};
    VkSwapchainKHR m_swapchain = VK_NULL_HANDLE;
    std::vector<TexturePtr> m_images;
    std::vector<VkSemaphore> m_renderDone;
    std::vector<VkSemaphore> m_freeSemaphores;
    std::vector<VkSemaphore> m_allSemaphores;
    uint64_t m_nextID = 1;
    // Taken without m_mutex (releases come under the queue lock, which nests inside m_mutex).
    std::mutex m_releaseMutex;
    std::condition_variable m_releaseCondition;
    uint32_t m_outstanding = 0;
    std::vector<std::pair<uint32_t, VkSemaphore>> m_abandoned;
};

} // namespace gpu
