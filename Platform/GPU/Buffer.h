// A GPU buffer; shared buffers are mapped and writable from the CPU.
#pragma once

#include "GPU/Resource.h"

#include <vulkan/vulkan.h>

namespace gpu {

class Buffer : public Resource {
public:
    static Result<BufferPtr> make(const DevicePtr& device, size_t length, StorageMode mode);
    ~Buffer() override;

    size_t length() const { return m_length; }
    StorageMode storageMode() const { return m_mode; }
    // CPU address of a shared buffer; null for private buffers.
    void* contents() const { return m_mapped; }
    void didModifyRange(size_t, size_t) {}
    void setLabel(const std::string& label) override;

    VkBuffer vk() const { return m_buffer; }

private:
    explicit Buffer(DevicePtr device) : Resource(std::move(device)) {}
    VkBuffer m_buffer = VK_NULL_HANDLE;
    VkDeviceMemory m_memory = VK_NULL_HANDLE;
    VkDeviceSize m_allocationSize = 0;
    void* m_mapped = nullptr;
    size_t m_length = 0;
    StorageMode m_mode = StorageMode::Shared;
};

} // namespace gpu
