// The Vulkan command pool and buffers behind one command buffer, recycled by the device.
#pragma once

#include <vulkan/vulkan.h>

#include <memory>
#include <vector>

namespace gpu {

class CommandPoolHeap;

class CommandAllocator {
public:
    static std::unique_ptr<CommandAllocator> make(VkDevice device, uint32_t queueFamily);
    ~CommandAllocator();
    // Makes the buffers recordable again; everything recorded before is dropped.
    bool reset();
    VkCommandBuffer primary() const { return m_primary; }
    VkCommandBuffer prologue() const { return m_prologue; }
    // A secondary buffer for the next render pass; null when out of memory.
    VkCommandBuffer nextSecondary();

private:
    CommandAllocator();
    // Where the driver keeps what it records into the pool's buffers; outlives the pool.
    std::unique_ptr<CommandPoolHeap> m_heap;
    VkAllocationCallbacks m_callbacks{};
    VkDevice m_device = VK_NULL_HANDLE;
    VkCommandPool m_pool = VK_NULL_HANDLE;
    VkCommandBuffer m_primary = VK_NULL_HANDLE;
    VkCommandBuffer m_prologue = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> m_secondaries;
    size_t m_secondaryUsed = 0;
};

} // namespace gpu
