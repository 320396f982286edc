// A mapped buffer that command buffers fill with inline bytes, front to back.
#pragma once

#include "GPU/Types.h"

#include <vulkan/vulkan.h>

namespace gpu {

class UploadChunk {
public:
    static std::shared_ptr<UploadChunk> make(Device& device, size_t size);
    ~UploadChunk();

    // Offset of size bytes at the given alignment, or SIZE_MAX when full.
    size_t allocate(size_t size, size_t alignment)
    {
        size_t offset = (m_used + alignment - 1) & ~(alignment - 1);
        if (offset + size > m_size)
            return SIZE_MAX;
        m_used = offset + size;
        return offset;
    }
    void reset() { m_used = 0; }
    uint8_t* data() const { return m_mapped; }
    VkBuffer vk() const { return m_buffer; }
    size_t size() const { return m_size; }

private:
    UploadChunk() = default;
    Device* m_device = nullptr;
    VkBuffer m_buffer = VK_NULL_HANDLE;
    VkDeviceMemory m_memory = VK_NULL_HANDLE;
    VkDeviceSize m_allocationSize = 0;
    uint8_t* m_mapped = nullptr;
    size_t m_size = 0;
    size_t m_used = 0;
};

} // namespace gpu
