/*
 * Serves a Vulkan driver's allocations by carving blocks one after another from large aligned
 * slabs, and sends big or strongly aligned requests to the process heap. A header before each
 * block tells the two kinds apart, which release() and reallocate() rely on. Slabs count their
 * live blocks; an emptied one is rewound or queued for reuse, and goes back to the system only
 * with the heap itself. Slab state is touched under a spin guard that must not be taken twice by
 * one thread.
 */
#include "GPU/CommandPoolHeap.h"

#include <cstring>
#include <new>

namespace gpu {

namespace {

class Guard {
public:
    explicit Guard(std::atomic_flag& flag) : m_flag(flag)
    {
        while (m_flag.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Guard() { m_flag.clear(std::memory_order_release); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    std::atomic_flag& m_flag;
};

// Needs a power-of-two alignment: 100 aligned to 16 gives 112.
size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

} // namespace

// Frees the slabs whatever their live counts say, so the pool must be destroyed first. Large
// blocks are not listed here and go only through release().
CommandPoolHeap::~CommandPoolHeap()
{
    for (Slab* slab : m_slabs) {
        slab->~Slab();
        ::operator delete(static_cast<void*>(slab), std::align_val_t(kSlabSize));
    }
}

VkAllocationCallbacks CommandPoolHeap::callbacks()
{
    VkAllocationCallbacks callbacks{};
    // The callbacks find the heap through this pointer, so it must stay at one address.
    callbacks.pUserData = this;
    callbacks.pfnAllocation = [](void* heap, size_t size, size_t alignment, VkSystemAllocationScope) -> void* {
        return static_cast<CommandPoolHeap*>(heap)->allocate(size, alignment);
    };
    callbacks.pfnReallocation = [](void* heap, void* original, size_t size, size_t alignment,
                                   VkSystemAllocationScope) -> void* {
        return static_cast<CommandPoolHeap*>(heap)->reallocate(original, size, alignment);
    };
    callbacks.pfnFree = [](void* heap, void* memory) { static_cast<CommandPoolHeap*>(heap)->release(memory); };
    return callbacks;
}

CommandPoolHeap::Header CommandPoolHeap::headerOf(void* memory)
{
    Header header;
    std::memcpy(&header, static_cast<std::byte*>(memory) - kHeaderSize, sizeof header);
    return header;
}

CommandPoolHeap::Slab* CommandPoolHeap::slabOf(void* memory)
{
    // Clears the low 18 bits, so 0x145000 gives the slab at 0x140000. Valid only for blocks whose
    // header has a zero alignment.
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(memory) & ~uintptr_t(kSlabSize - 1));
}

void* CommandPoolHeap::allocate(size_t size, size_t alignment)
{
    if (size == 0)
        size = 1; // the driver reads null as running out of memory
    if (alignment < kHeaderSize)
        alignment = kHeaderSize;
    // Above 65,536 bytes, or an alignment above 16,384, the block gets its own allocation.
    // Whatever passes fits an empty slab: the worst case ends at 16,384 + 65,536 = 81,920 of
    // 262,144 bytes.
    if (size > kLargest || alignment > kLargest / 4)
        return allocateLarge(size, alignment);
    Guard guard(m_busy);
    return carve(alignUp(size, kHeaderSize), alignment);
}

// The next block of the current slab, moving on to another slab when it does not fit.
void* CommandPoolHeap::carve(size_t size, size_t alignment)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (m_current) {
            // In a fresh slab a 112-byte block at alignment 16 starts at alignUp(64 + 16, 16) =
            // 80, with its header at 64, and leaves m_used at 192.
            const size_t at = alignUp(m_used + kHeaderSize, alignment);
            if (at + size <= kSlabSize) {
                auto* block = reinterpret_cast<std::byte*>(m_current) + at;
                const Header header{size, 0};
                std::memcpy(block - kHeaderSize, &header, sizeof header);
                m_used = at + size;
                ++m_current->live;
                return block;
            }
        }
        if (!nextSlab())
            return nullptr;
    }
    return nullptr;
}

bool CommandPoolHeap::nextSlab()
{
    // The current slab, if it still holds live blocks, is left to be emptied by their release.
    if (m_current && m_current->live == 0) {
        m_used = kSlabStart;
        return true;
    }
    if (m_emptyHead) {
        m_current = takeEmptySlab();
        m_used = kSlabStart;
        return true;
    }
    // The non-throwing form, and the catch below, turn failure into null, as an exception must not
    // pass through the driver that called.
    void* memory = ::operator new(kSlabSize, std::align_val_t(kSlabSize), std::nothrow);
    if (!memory)
        return false;
    Slab* slab = new (memory) Slab;
    try {
        m_slabs.push_back(slab);
    } catch (...) {
        ::operator delete(memory, std::align_val_t(kSlabSize));
        return false;
    }
    m_current = slab;
    m_used = kSlabStart;
    return true;
}

// The slab emptied first, out of the list of empty slabs (which must not be empty).
CommandPoolHeap::Slab* CommandPoolHeap::takeEmptySlab()
{
    Slab* slab = m_emptyHead;
    m_emptyHead = slab->next;
    if (!m_emptyHead)
        m_emptyTail = nullptr;
    // Cleared because this slab may later be appended as the tail of the list.
    slab->next = nullptr;
    return slab;
}

void* CommandPoolHeap::allocateLarge(size_t size, size_t alignment)
{
    // The block starts one alignment into its allocation, leaving room for the header.
    if (size > SIZE_MAX - alignment)
        return nullptr;
    // For 100,000 bytes at alignment 16 this takes 100,016 and the block starts at byte 16. The
    // nonzero alignment in the header marks the block as large and lets release() step back to the
    // base.
    auto* base = static_cast<std::byte*>(::operator new(size + alignment, std::align_val_t(alignment), std::nothrow));
    if (!base)
        return nullptr;
    std::byte* block = base + alignment;
    const Header header{size, alignment};
    std::memcpy(block - kHeaderSize, &header, sizeof header);
    return block;
}

void CommandPoolHeap::release(void* memory)
{
    if (!memory)
        return;
    const Header header = headerOf(memory);
    if (header.alignment) {
        ::operator delete(static_cast<std::byte*>(memory) - header.alignment, std::align_val_t(header.alignment));
        return;
    }
    Guard guard(m_busy);
    Slab* slab = slabOf(memory);
    if (--slab->live > 0)
        return;
    if (slab == m_current) {
        // Start over, from the slab emptied first when there is one: a pool that records the
        // same frame again lays it out at the same addresses.
        m_used = kSlabStart;
        if (!m_emptyHead)
            return;
        m_current = takeEmptySlab();
    }
    // Appending at the tail keeps the oldest emptied slab first in line for reuse.
    if (m_emptyTail)
        m_emptyTail->next = slab;
    else
        m_emptyHead = slab;
    m_emptyTail = slab;
}

void* CommandPoolHeap::reallocate(void* original, size_t size, size_t alignment)
{
    if (!original)
        return allocate(size, alignment);
    if (size == 0) {
        release(original);
        return nullptr;
    }
    const Header header = headerOf(original);
    const bool aligned = (reinterpret_cast<uintptr_t>(original) & (alignment - 1)) == 0;
    // Shrinking keeps the block and its recorded capacity, so a later growth within that capacity
    // costs nothing.
    if (size <= header.capacity && aligned)
        return original;
    if (!header.alignment && aligned && size <= kLargest) {
        // The last block of the current slab grows in place while the slab has room.
        Guard guard(m_busy);
        auto* block = static_cast<std::byte*>(original);
        auto* slabBase = reinterpret_cast<std::byte*>(m_current);
        const size_t grown = alignUp(size, kHeaderSize);
        // A 112-byte block at 80 with m_used at 192 can grow to 150 bytes: the capacity becomes
        // 160 and m_used 240, with the live count unchanged.
        if (slabOf(original) == m_current && block + header.capacity == slabBase + m_used &&
            size_t(block - slabBase) + grown <= kSlabSize) {
            const Header resized{grown, 0};
            std::memcpy(block - kHeaderSize, &resized, sizeof resized);
            m_used = size_t(block - slabBase) + grown;
            return original;
        }
    }
    // The guard above is out of scope by now; allocate() and release() take it themselves and
    // would spin forever otherwise.
    void* moved = allocate(size, alignment);
    if (!moved)
        return nullptr;
    // Copies no more than the smaller of the two sizes. The original is released only after the
    // copy, so a failed allocation leaves it intact.
    std::memcpy(moved, original, header.capacity < size ? header.capacity : size);
    release(original);
    return moved;
}

} // namespace gpu
