// A 2D, multisample or depth texture.
#pragma once

#include "GPU/Resource.h"
#include "GPU/TextureDescriptor.h"

#include <vulkan/vulkan.h>

#include <mutex>
#include <vector>

#include <QImage>

namespace gpu {

class Texture : public Resource {
public:
    static Result<TexturePtr> make(const DevicePtr& device, const TextureDescriptor& descriptor);
    static Result<TexturePtr> make(const DevicePtr& device, const QImage& image, const TextureImageOptions& options);
    // Wraps an image owned by someone else (a swapchain image).
    static TexturePtr wrap(const DevicePtr& device, VkImage image, const TextureDescriptor& descriptor);
    ~Texture() override;

    uint32_t width() const { return m_descriptor.width; }
    uint32_t height() const { return m_descriptor.height; }
    uint32_t depth() const { return 1; }
    PixelFormat pixelFormat() const { return m_descriptor.pixelFormat; }
    TextureType textureType() const { return m_descriptor.textureType; }
    uint32_t sampleCount() const { return m_descriptor.sampleCount; }
    uint32_t mipmapLevelCount() const { return m_descriptor.mipmapLevelCount; }
    uint32_t usage() const { return m_descriptor.usage; }
    StorageMode storageMode() const { return m_descriptor.storageMode; }
    const TextureDescriptor& descriptor() const { return m_descriptor; }
    void setLabel(const std::string& label) override;

    // Copies CPU pixels into a region of a level; they reach the GPU with the next
    // command buffer committed that uses the texture. Callable on any thread.
    bool replaceRegion(const Region& region, uint32_t level, const void* bytes, size_t bytesPerRow,
                       std::string* error = nullptr);
    // Reads a level back, waiting for the GPU work committed before; tightly packed rows.
    Result<std::vector<uint8_t>> readBytes(uint32_t level = 0);
    // Reads level 0 into an image (8-bit formats as premultiplied ARGB32/RGBA8888, float formats as float images).
    Result<QImage> toImage();

    // --- used inside the layer ---
    VkImage vkImage() const { return m_image; }
    VkImageView view() const { return m_view; }
    VkImageView attachmentView() const { return m_attachmentView; }
    VkFormat vkFormat() const { return m_format; }
    VkImageAspectFlags aspect() const { return m_aspect; }
    bool storageCapable() const { return m_storage; }
    VkImageLayout sampledLayout() const
    {
        return m_aspect == VK_IMAGE_ASPECT_DEPTH_BIT ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                     : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    }
    VkImageLayout attachmentLayout() const
    {
        return m_aspect == VK_IMAGE_ASPECT_DEPTH_BIT ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                                                     : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    }
    // Layout after every committed command buffer; touched only under the device's queue lock.
    VkImageLayout committedLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    struct PendingUpload {
        BufferPtr staging;
        Region region;
        uint32_t level = 0;
    };
    bool hasPendingUploads() const { return m_hasPending.load(std::memory_order_acquire); }
    std::vector<PendingUpload> takePendingUploads();

private:
    explicit Texture(DevicePtr device) : Resource(std::move(device)) {}
    bool createViews(std::string& error);

    TextureDescriptor m_descriptor;
    VkImage m_image = VK_NULL_HANDLE;
    VkDeviceMemory m_memory = VK_NULL_HANDLE;
    VkDeviceSize m_allocationSize = 0;
    VkImageView m_view = VK_NULL_HANDLE;
    VkImageView m_attachmentView = VK_NULL_HANDLE;
    VkFormat m_format = VK_FORMAT_UNDEFINED;
    VkImageAspectFlags m_aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    bool m_owned = true;
    bool m_storage = false;
    std::mutex m_pendingMutex;
    std::vector<PendingUpload> m_pending;
    std::atomic<bool> m_hasPending{false};
};

} // namespace gpu
