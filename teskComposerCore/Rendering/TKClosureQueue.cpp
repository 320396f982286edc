/*
 * Packs closures of differing types back to back in raw blocks and replays them through two
 * function pointers stored ahead of each one. A push reserves room, constructs the closure there
 * and then commits, so nothing may touch the queue between reserve() and commit(). Blocks come
 * from a process-wide pool with its own mutex, while the queue's own fields have no lock.
 */
#include "TKClosureQueue.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kKeptBlocks = 512; // 32 MB of closures kept for the next frames
constexpr size_t kEntryAlignment = 16;
constexpr size_t kBlockAlignment = 64; // the largest closure alignment the queue takes

// Divides instead of masking, so it takes any non-zero alignment: alignUp(40, 16) is 55 / 16 * 16
// = 48.
size_t alignUp(size_t value, size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Standard blocks freed by one queue serve the next: frames queue and run on different threads.
class BlockPool {
public:
    std::byte* take(size_t capacity)
    {
        // Only standard blocks are pooled. A larger one goes straight to operator new, and give()
        // must get the same capacity to tell the two apart.
        if (capacity == kBlockSize) {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                std::byte* block = m_free.back();
                m_free.pop_back();
                return block;
            }
        }
        return static_cast<std::byte*>(::operator new(capacity, std::align_val_t(kBlockAlignment)));
    }

    void give(std::byte* block, size_t capacity)
    {
        if (capacity == kBlockSize) {
            std::lock_guard lock(m_mutex);
            if (m_free.size() < kKeptBlocks) {
                m_free.push_back(block);
                return;
            }
        }
        ::operator delete(block, std::align_val_t(kBlockAlignment));
    }

private:
    std::mutex m_mutex;
    std::vector<std::byte*> m_free;
};

BlockPool& pool()
{
    static BlockPool* const shared = new BlockPool; // outlives every queue, also at exit
    return *shared;
}

} // namespace

// With a 32-byte entry, a 40-byte closure in an empty block gets entry 0, closure 32 and end
// alignUp(72, 16) = 80. Offsets suffice for alignment because the block itself starts on a 64-byte
// boundary.
TKClosureQueue::Reservation TKClosureQueue::reserve(size_t size, size_t alignment)
{
    alignment = std::max(alignment, kEntryAlignment);
    const auto at = [&](size_t entry) {
        const size_t closure = alignUp(entry + sizeof(Entry), alignment);
        return Reservation{nullptr, entry, closure, alignUp(closure + size, kEntryAlignment)};
    };
    Reservation room{};
    if (!m_blocks.empty())
        room = at(m_blocks.back().used);
    if (m_blocks.empty() || room.end > m_blocks.back().capacity) {
        // The tail of the previous block stays unused, and a closure too big for a standard block
        // gets one of exactly its own size.
        room = at(0);
        const size_t capacity = std::max(kBlockSize, room.end);
        m_blocks.reserve(m_blocks.size() + 1); // the push below cannot throw and lose the block
        m_blocks.push_back({pool().take(capacity), capacity, 0});
    }
    room.closure = m_blocks.back().data + room.closureOffset;
    return room;
}

void TKClosureQueue::commit(const Reservation& room, Invoke invoke, Destroy destroy)
{
    Block& block = m_blocks.back();
    new (block.data + room.entry) Entry{invoke, destroy, uint32_t(room.closureOffset - room.entry),
                                        uint32_t(room.end - room.entry)};
    block.used = room.end;
    ++m_count;
}

template <typename Visit>
void TKClosureQueue::forEach(Visit&& visit)
{
    for (const Block& block : m_blocks) {
        for (size_t offset = 0; offset < block.used;) {
            std::byte* const at = block.data + offset;
            Entry& entry = *reinterpret_cast<Entry*>(at);
            offset += entry.next;
            visit(entry, at + entry.closureOffset);
        }
    }
}

void TKClosureQueue::run(const Arguments& arguments)
{
    forEach([&](Entry& entry, std::byte* closure) { entry.invoke(closure, arguments); });
}

void TKClosureQueue::clear()
{
    // All closures are destroyed before any block goes back, since another queue may take a
    // returned block at once.
    forEach([](Entry& entry, std::byte* closure) { entry.destroy(closure); });
    for (const Block& block : m_blocks)
        pool().give(block.data, block.capacity);
    m_blocks.clear();
    m_count = 0;
}

void TKClosureQueue::swap(TKClosureQueue& other) noexcept
{
    std::swap(m_blocks, other.m_blocks);
    std::swap(m_count, other.m_count);
}
