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

} // namespace

CommandPoolHeap::~CommandPoolHeap()
{
    for (std::byte* slab : m_slabs)
        ::operator delete(slab, std::align_val_t(kHeaderSize));
}

VkAllocationCallbacks CommandPoolHeap::callbacks()
{
    VkAllocationCallbacks callbacks{};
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

void* CommandPoolHeap::allocate(size_t size, size_t alignment)
{
    if (size == 0)
        size = 1; // the driver reads null as running out of memory
    if (alignment > kHeaderSize || size > (kMinimumClass << (kClassCount - 1)))
        return allocateLarge(size, alignment);
    uint32_t sizeClass = 0;
    while ((kMinimumClass << sizeClass) < size)
        ++sizeClass;

    Guard guard(m_busy);
    if (void* block = m_free[sizeClass]) {
        std::memcpy(&m_free[sizeClass], block, sizeof(void*));
        return block;
    }
    const size_t span = kHeaderSize + (kMinimumClass << sizeClass);
    if (m_slabs.empty() || m_used + span > kSlabSize) {
        auto* slab = static_cast<std::byte*>(::operator new(kSlabSize, std::align_val_t(kHeaderSize), std::nothrow));
        if (!slab)
            return nullptr;
        try {
            m_slabs.push_back(slab);
        } catch (...) {
            ::operator delete(slab, std::align_val_t(kHeaderSize));
            return nullptr;
        }
        m_used = 0;
    }
    std::byte* at = m_slabs.back() + m_used;
    m_used += span;
    const Header header{sizeClass, 0, 0, nullptr, 0};
    std::memcpy(at, &header, sizeof header);
    return at + kHeaderSize;
}

void* CommandPoolHeap::allocateLarge(size_t size, size_t alignment)
{
    if (alignment < kHeaderSize)
        alignment = kHeaderSize;
    // The block starts one alignment into its allocation, leaving room for the header.
    if (size > SIZE_MAX - alignment)
        return nullptr;
    auto* base = static_cast<std::byte*>(::operator new(size + alignment, std::align_val_t(alignment), std::nothrow));
    if (!base)
        return nullptr;
    std::byte* block = base + alignment;
    const Header header{kLarge, uint32_t(alignment), size, base, 0};
    std::memcpy(block - kHeaderSize, &header, sizeof header);
    return block;
}

CommandPoolHeap::Header CommandPoolHeap::headerOf(void* memory)
{
    Header header;
    std::memcpy(&header, static_cast<std::byte*>(memory) - kHeaderSize, sizeof header);
    return header;
}

void CommandPoolHeap::release(void* memory)
{
    if (!memory)
        return;
    const Header header = headerOf(memory);
    if (header.sizeClass == kLarge) {
        ::operator delete(header.base, std::align_val_t(header.alignment));
        return;
    }
    Guard guard(m_busy);
    std::memcpy(memory, &m_free[header.sizeClass], sizeof(void*));
    m_free[header.sizeClass] = memory;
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
    const size_t capacity = header.sizeClass == kLarge ? header.size : kMinimumClass << header.sizeClass;
    const bool aligned = (reinterpret_cast<uintptr_t>(original) & (alignment - 1)) == 0;
    if (size <= capacity && aligned)
        return original;
    void* moved = allocate(size, alignment);
    if (!moved)
        return nullptr;
    std::memcpy(moved, original, capacity < size ? capacity : size);
    release(original);
    return moved;
}

} // namespace gpu
