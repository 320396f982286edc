// A command pool's own heap for the driver's allocations.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gpu {

// A software driver allocates a block for every command recorded and frees them all when the
// pool is reset: here that is a pop from a free list per size class and a push back, from slabs
// the pool keeps, instead of a round trip through the process heap, whose arenas the recording
// and resetting threads would share.
//
// A pool is externally synchronised, so the callbacks are never entered from two threads at once;
// the guard only keeps a broken caller from corrupting the lists.
class CommandPoolHeap {
public:
    CommandPoolHeap() = default;
    CommandPoolHeap(const CommandPoolHeap&) = delete;
    CommandPoolHeap& operator=(const CommandPoolHeap&) = delete;
    ~CommandPoolHeap();

    // Callbacks that allocate from this heap, which must outlive every object made with them.
    VkAllocationCallbacks callbacks();

    // What the callbacks do. Blocks are aligned to `alignment` (a power of two) and to 32 bytes;
    // null only when out of memory (a reallocation that fails leaves the original as it was).
    void* allocate(size_t size, size_t alignment);
    void* reallocate(void* original, size_t size, size_t alignment);
    void release(void* memory);

private:
    // Every block has a header just before it: its size class, or for a large block its size,
    // alignment and where its allocation starts.
    struct Header {
        uint32_t sizeClass;
        uint32_t alignment;
        size_t size;
        std::byte* base;
        size_t pad;
    };
    static constexpr size_t kHeaderSize = 32;
    static_assert(sizeof(Header) == kHeaderSize);
    static constexpr uint32_t kLarge = UINT32_MAX;
    static constexpr size_t kMinimumClass = 32;
    static constexpr size_t kClassCount = 8; // 32 .. 4096 bytes: blocks stay 32-byte aligned
    static constexpr size_t kSlabSize = 256 * 1024;

    void* allocateLarge(size_t size, size_t alignment);
    static Header headerOf(void* memory);

    std::atomic_flag m_busy = ATOMIC_FLAG_INIT;
    void* m_free[kClassCount] = {};
    std::vector<std::byte*> m_slabs;
    size_t m_used = 0; // in the last slab
};

} // namespace gpu
