/*
 * Makes a buffer in host-visible memory and keeps it mapped until the chunk is destroyed, so
 * inline bytes can be written straight into it. make() fills the chunk step by step and returns
 * null if one of the checked steps fails; the destructor then releases whatever was already set.
 * The chunk keeps a plain pointer to the device, which must outlive it.
 */
#include "GPU/UploadChunk.h"

#include "GPU/Device.h"

namespace gpu {

std::shared_ptr<UploadChunk> UploadChunk::make(Device& device, size_t size)
{
    std::shared_ptr<UploadChunk> chunk(new UploadChunk());
    chunk->m_device = &device;
    chunk->m_size = size;
    // The free space lies between m_used and m_back, so a new chunk starts with all of it: 0 to
    // size.
    chunk->m_back = size;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (vkCreateBuffer(device.vkDevice(), &info, nullptr, &chunk->m_buffer) != VK_SUCCESS) {
        // The destructor tests this handle, so it must be null after a failed creation.
        chunk->m_buffer = VK_NULL_HANDLE;
        return nullptr;
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device.vkDevice(), chunk->m_buffer, &requirements);
    std::string error;
    chunk->m_memory = device.allocateMemory(
        requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, error);
    if (!chunk->m_memory)
        return nullptr;
    // The driver may require more than size; freeMemory() has to be given this same figure later.
    chunk->m_allocationSize = requirements.size;
    vkBindBufferMemory(device.vkDevice(), chunk->m_buffer, chunk->m_memory, 0);
    void* mapped = nullptr;
    if (vkMapMemory(device.vkDevice(), chunk->m_memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
        return nullptr;
    chunk->m_mapped = static_cast<uint8_t*>(mapped);
    return chunk;
}

UploadChunk::~UploadChunk()
{
    if (m_buffer)
        vkDestroyBuffer(m_device->vkDevice(), m_buffer, nullptr);
    if (m_memory) {
        if (m_mapped)
            vkUnmapMemory(m_device->vkDevice(), m_memory);
        m_device->freeMemory(m_memory, m_allocationSize);
    }
}

} // namespace gpu
