// A mapped buffer that command buffers fill with inline bytes: vertex data front to back, at the
// strides' alignment, everything else back to front, packed, so that neither leaves gaps in the other.
#pragma once

#include "GPU/Types.h"

#include <vulkan/vulkan.h>

namespace gpu {

class UploadChunk {
public:
    static std::shared_ptr<UploadChunk> make(Device& device, size_t size);
    ~UploadChunk();

    // Offset of size bytes at the given alignment (a power of two), from the front or from the
    // back, or SIZE_MAX when the two ends would meet.
    size_t allocate(size_t size, size_t alignment)
    {
        const size_t offset = (m_used + alignment - 1) & ~(alignment - 1);
        if (offset > m_back || m_back - offset < size)
            return SIZE_MAX;
        m_used = offset + size;
        return offset;
    }
    size_t allocateFromBack(size_t size, size_t alignment)
    {
        if (size > m_back)
            return SIZE_MAX;
        const size_t offset = (m_back - size) & ~(alignment - 1);
        if (offset < m_used)
            return SIZE_MAX;
        m_back = offset;
        return offset;
    }
    void reset()
    {
        m_used = 0;
        m_back = m_size;
    }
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
    size_t m_used = 0; // the front end
    size_t m_back = 0; // the back end
};

} // namespace gpu
