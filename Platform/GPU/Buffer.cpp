/*
 * Creates Vulkan buffers, each with its own memory, and tears them down. make constructs the
 * object first and then fills in handle, memory and mapping, so a failing step can simply return
 * and leave the cleanup to the destructor, which tests each handle. Shared buffers stay mapped
 * until destruction; private ones are not mapped.
 */
#include "GPU/Buffer.h"

#include "GPU/Device.h"

namespace gpu {

Result<BufferPtr> Buffer::make(const DevicePtr& device, size_t length, StorageMode mode)
{
    if (length == 0)
        return Result<BufferPtr>::failure("a buffer needs a length above 0");
    if (device->isLost())
        return Result<BufferPtr>::failure("the GPU device was lost");
    BufferPtr buffer(new Buffer(device));
    buffer->m_length = length;
    // Any mode other than Private is stored as Shared, so the choices below have two cases.
    buffer->m_mode = mode == StorageMode::Private ? StorageMode::Private : StorageMode::Shared;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = length;
    info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                 VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device->vkDevice(), &info, nullptr, &buffer->m_buffer) != VK_SUCCESS) {
        // The handle is not to be relied on after a failed create; null keeps the destructor from
        // destroying it.
        buffer->m_buffer = VK_NULL_HANDLE;
        return Result<BufferPtr>::failure("could not make a buffer of " + std::to_string(length) + " bytes");
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device->vkDevice(), buffer->m_buffer, &requirements);
    VkMemoryPropertyFlags flags = buffer->m_mode == StorageMode::Shared
                                      ? (VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
                                      : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    std::string error;
    buffer->m_memory = device->allocateMemory(requirements, flags, error);
    if (!buffer->m_memory)
        return Result<BufferPtr>::failure(error);
    // The size required by Vulkan, which may exceed length. It is set before mapping so that the
    // destructor returns the right amount to freeMemory even when mapping fails.
    buffer->m_allocationSize = requirements.size;
    vkBindBufferMemory(device->vkDevice(), buffer->m_buffer, buffer->m_memory, 0);
    if (buffer->m_mode == StorageMode::Shared &&
        vkMapMemory(device->vkDevice(), buffer->m_memory, 0, VK_WHOLE_SIZE, 0, &buffer->m_mapped) != VK_SUCCESS)
        return Result<BufferPtr>::failure("could not map a buffer");
    return buffer;
}

Buffer::~Buffer()
{
    VkDevice vkDevice = m_device->vkDevice();
    if (m_buffer)
        vkDestroyBuffer(vkDevice, m_buffer, nullptr);
    if (m_memory) {
        if (m_mapped)
            vkUnmapMemory(vkDevice, m_memory);
        m_device->freeMemory(m_memory, m_allocationSize);
    }
}

void Buffer::setLabel(const std::string& label)
{
    Resource::setLabel(label);
    m_device->setObjectName(VK_OBJECT_TYPE_BUFFER, uint64_t(m_buffer), label);
}

} // namespace gpu
