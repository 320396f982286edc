/*
 * Bundles one Vulkan command pool with the heap its driver allocations come from, two
 * primary-level buffers and a growing list of secondaries. make() builds the set or returns null,
 * and nextSecondary() hands out secondaries in order. reset() rewinds the whole pool, so the GPU
 * must have finished with its buffers by then.
 */
#include "GPU/CommandAllocator.h"

#include "GPU/CommandPoolHeap.h"

namespace gpu {

CommandAllocator::CommandAllocator() : m_heap(std::make_unique<CommandPoolHeap>())
{
    m_callbacks = m_heap->callbacks();
}

std::unique_ptr<CommandAllocator> CommandAllocator::make(VkDevice device, uint32_t queueFamily)
{
    std::unique_ptr<CommandAllocator> allocator(new CommandAllocator());
    allocator->m_device = device;
    const VkAllocationCallbacks* callbacks = &allocator->m_callbacks;
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    poolInfo.queueFamilyIndex = queueFamily;
    if (vkCreateCommandPool(device, &poolInfo, callbacks, &allocator->m_pool) != VK_SUCCESS) {
        allocator->m_pool = VK_NULL_HANDLE;
        return nullptr;
    }
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = allocator->m_pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 2;
    VkCommandBuffer buffers[2];
    // On failure the half-built allocator's destructor destroys the pool.
    if (vkAllocateCommandBuffers(device, &allocate, buffers) != VK_SUCCESS)
        return nullptr;
    allocator->m_primary = buffers[0];
    allocator->m_prologue = buffers[1];
    return allocator;
}

CommandAllocator::~CommandAllocator()
{
    // The pool goes here, in the destructor body, because it still frees through m_heap, a member
    // destroyed afterwards.
    if (m_pool)
        vkDestroyCommandPool(m_device, m_pool, &m_callbacks);
}

bool CommandAllocator::reset()
{
    m_secondaryUsed = 0;
    return vkResetCommandPool(m_device, m_pool, 0) == VK_SUCCESS;
}

VkCommandBuffer CommandAllocator::nextSecondary()
{
    // With three secondaries made and two used, the third is reused; once all three are out, a
    // fourth is allocated.
    if (m_secondaryUsed < m_secondaries.size())
        return m_secondaries[m_secondaryUsed++];
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = m_pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    allocate.commandBufferCount = 1;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(m_device, &allocate, &secondary) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    m_secondaries.push_back(secondary);
    ++m_secondaryUsed;
    return secondary;
}

} // namespace gpu
