#include "TKBlockPool.h"

#include "TKSanitizers.h"

#if defined(TK_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define TK_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define TK_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define TK_POISON(address, bytes) ((void)(address), (void)(bytes))
#define TK_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace {
// Memory goes back through the unsized aligned delete: the sized one is declared only where the
// compiler enables sized deallocation (clang does not by default).
constexpr std::align_val_t kAlignment{TKBlockPool::kBlockAlignment};
}

TKBlockPool::TKBlockPool(size_t slabBytes) : m_slabBytes(blockSize(std::max(slabBytes, kLargestPooledBlock))) {}

TKBlockPool::~TKBlockPool()
{
    for (void* slab : m_slabs) {
        TK_UNPOISON(slab, m_slabBytes);
        ::operator delete(slab, kAlignment);
    }
}

void* TKBlockPool::allocate(size_t bytes)
{
    const size_t requested = std::max<size_t>(bytes, 1);
    const size_t size = blockSize(bytes);
    if (size > kLargestPooledBlock)
        return ::operator new(size, kAlignment);

    std::lock_guard lock(m_mutex);
    FreeBlock*& freeBlocks = freeList(size);
    if (FreeBlock* block = freeBlocks) {
        TK_UNPOISON(block, sizeof(FreeBlock));
        freeBlocks = block->next;
        TK_UNPOISON(block, requested); // the padding after the object stays poisoned
        return block;
    }
    if (static_cast<size_t>(m_end - m_next) < size) {
        // The rest of the slab (less than one block of this size) stays unused.
        m_slabs.reserve(m_slabs.size() + 1);
        char* slab = static_cast<char*>(::operator new(m_slabBytes, kAlignment));
        m_slabs.push_back(slab);
        TK_POISON(slab, m_slabBytes);
        m_next = slab;
        m_end = slab + m_slabBytes;
    }
    char* block = m_next;
    m_next += size;
    TK_UNPOISON(block, requested);
    return block;
}

void TKBlockPool::deallocate(void* block, size_t bytes) noexcept
{
    if (!block)
        return;
    const size_t size = blockSize(bytes);
    if (size > kLargestPooledBlock) {
        ::operator delete(block, kAlignment);
        return;
    }
    std::lock_guard lock(m_mutex);
    FreeBlock*& freeBlocks = freeList(size);
    TK_POISON(block, size);
    TK_UNPOISON(block, sizeof(FreeBlock));
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = freeBlocks;
    freeBlocks = freed;
    TK_POISON(block, sizeof(FreeBlock));
}

// Never destroyed: patches and ports may be released by other objects' static destructors.
TKBlockPool& TKBlockPool::patches()
{
    static TKBlockPool* const pool = new TKBlockPool();
    return *pool;
}

TKBlockPool& TKBlockPool::ports()
{
    static TKBlockPool* const pool = new TKBlockPool();
    return *pool;
}
