#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

// Cache-line-aligned blocks for small objects that are read together: each block is a multiple
// of 64 bytes and starts on a cache line, and blocks asked for one after another are cut in
// order from the same slab, so objects made together lie side by side. A freed block goes to the
// free list of its size and is handed out again before the slab is cut further; slabs go back to
// the system only when the pool is destroyed. Blocks above kLargestPooledBlock come from the
// aligned operator new. Thread-safe.
class TKBlockPool {
public:
    static constexpr size_t kBlockAlignment = 64;
    static constexpr size_t kLargestPooledBlock = 4096;
    static constexpr size_t kDefaultSlabBytes = 256 * 1024;

    explicit TKBlockPool(size_t slabBytes = kDefaultSlabBytes);
    ~TKBlockPool();
    TKBlockPool(const TKBlockPool&) = delete;
    TKBlockPool& operator=(const TKBlockPool&) = delete;

    void* allocate(size_t bytes);
    // `bytes` is the size the block was asked for with.
    void deallocate(void* block, size_t bytes) noexcept;

    // The pools patches and ports are made from; they live as long as the process.
    static TKBlockPool& patches();
    static TKBlockPool& ports();

private:
    struct FreeBlock {
        FreeBlock* next;
    };

    // A request of no bytes still takes a block.
    static size_t blockSize(size_t bytes)
    {
        return (std::max<size_t>(bytes, 1) + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
    }
    // The free list of a pooled block size (under the mutex).
    FreeBlock*& freeList(size_t size) { return m_freeBlocks[size / kBlockAlignment - 1]; }

    const size_t m_slabBytes;
    std::mutex m_mutex;
    std::array<FreeBlock*, kLargestPooledBlock / kBlockAlignment> m_freeBlocks{};
    std::vector<void*> m_slabs;
    char* m_next = nullptr;
    char* m_end = nullptr;
};

// Standard allocator over a TKBlockPool (for std::allocate_shared): the object and its reference
// counts share the block.
template <typename T, TKBlockPool& (*Pool)()>
struct TKBlockPoolAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = TKBlockPoolAllocator<U, Pool>;
    };

    TKBlockPoolAllocator() = default;
    template <typename U>
    TKBlockPoolAllocator(const TKBlockPoolAllocator<U, Pool>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(Pool().allocate(count * sizeof(T)));
    }
    void deallocate(T* block, size_t count) noexcept { Pool().deallocate(block, count * sizeof(T)); }

    template <typename U>
    bool operator==(const TKBlockPoolAllocator<U, Pool>&) const noexcept
    {
        return true;
    }
};
