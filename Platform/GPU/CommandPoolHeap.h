// A command pool's own heap for the driver's allocations.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gpu {

// A software driver allocates a block for every command recorded, walks the blocks in recording
// order when it executes the buffer, and frees them all when the pool is reset. Here blocks are
// carved one after another from slabs the pool keeps, so the commands of a frame lie in memory in
// the order they were recorded and the executing thread streams through them; a slab whose blocks
// are all freed is used again from its start.
//
// A pool is externally synchronised, so the callbacks are never entered from two threads at once;
// the guard only keeps a broken caller from corrupting the slabs.
class CommandPoolHeap {
public:
    CommandPoolHeap() = default;
    CommandPoolHeap(const CommandPoolHeap&) = delete;
    CommandPoolHeap& operator=(const CommandPoolHeap&) = delete;
    ~CommandPoolHeap();

    // Callbacks that allocate from this heap, which must outlive every object made with them.
    VkAllocationCallbacks callbacks();

    // What the callbacks do. Blocks are aligned to `alignment` (a power of two) and to 16 bytes;
    // null only when out of memory (a reallocation that fails leaves the original as it was).
    void* allocate(size_t size, size_t alignment);
    void* reallocate(void* original, size_t size, size_t alignment);
    void release(void* memory);

    static constexpr size_t kSlabSize = 256 * 1024;

private:
    // Every block has a header just before it: its capacity, and for a block outside the slabs
    // the alignment its allocation was made with (zero for a block in a slab).
    struct Header {
        size_t capacity;
        size_t alignment;
    };
    static constexpr size_t kHeaderSize = 16;
    static_assert(sizeof(Header) == kHeaderSize);
    // A slab starts with its bookkeeping; slabs are aligned to their size, so a block finds its slab.
    struct Slab {
        size_t live = 0;    // blocks not yet freed
        Slab* next = nullptr; // in the list of empty slabs
    };
    static constexpr size_t kSlabStart = 64;
    static_assert(sizeof(Slab) <= kSlabStart);
    static constexpr size_t kLargest = kSlabSize / 4; // larger blocks come from the process heap

    void* allocateLarge(size_t size, size_t alignment);
    void* carve(size_t size, size_t alignment);
    bool nextSlab();
    Slab* takeEmptySlab();
    static Header headerOf(void* memory);
    static Slab* slabOf(void* memory);

    std::atomic_flag m_busy = ATOMIC_FLAG_INIT;
    std::vector<Slab*> m_slabs;
    Slab* m_current = nullptr;
    size_t m_used = 0; // in the current slab
    // Slabs emptied while not current, oldest first.
    Slab* m_emptyHead = nullptr;
    Slab* m_emptyTail = nullptr;
};

} // namespace gpu
