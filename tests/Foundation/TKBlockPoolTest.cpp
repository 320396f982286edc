/*
 * Checks TKBlockPool mainly through the addresses it hands out: sizes are rounded up to multiples
 * of 64 bytes, blocks are cut from a slab one after another, and a freed block goes back to a
 * request of the same rounded size. Exact distances can be expected because each test makes its
 * own pool, apart from the allocator test, which goes through testPool. Blocks are freed with a
 * size that rounds to the same block size as the one requested.
 */
#include "TKBlockPool.h"
#include "TKSanitizers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

// As integers, addresses from different slabs can be compared and subtracted, which C++ does not
// define for pointers into separate objects.
uintptr_t address(const void* block)
{
    return reinterpret_cast<uintptr_t>(block);
}

TEST(TKBlockPool, BlocksAreLineAlignedAndCutInOrder)
{
    struct Case {
        size_t bytes;
        size_t stride; // distance to the next block of the same request
    };
    // Strides are the sizes rounded up to 64, so 176 gives 192. An empty request still takes a
    // whole line, which keeps its address distinct from the next.
    const Case cases[] = {{0, 64}, {1, 64}, {63, 64}, {64, 64}, {65, 128}, {176, 192}, {4096, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        TKBlockPool pool;
        void* first = pool.allocate(c.bytes);
        void* second = pool.allocate(c.bytes);
        EXPECT_EQ(address(first) % TKBlockPool::kBlockAlignment, 0u);
        EXPECT_EQ(address(second) - address(first), c.stride);
        std::memset(first, 0xA5, std::max<size_t>(c.bytes, 1));
        pool.deallocate(second, c.bytes);
        pool.deallocate(first, c.bytes);
    }
}

TEST(TKBlockPool, FreedBlockIsReusedForTheSameSizeOnly)
{
    // With a at offset 0, b lies at 128, other at 256 and fresh at 320.
    TKBlockPool pool;
    void* a = pool.allocate(100); // a 128-byte block
    void* b = pool.allocate(100);
    pool.deallocate(a, 100);

    void* other = pool.allocate(60); // a 64-byte block: cut from the slab, not the freed one
    EXPECT_NE(other, a);
    EXPECT_EQ(address(other), address(b) + 128);

    void* again = pool.allocate(128); // same block size: the freed block comes back
    EXPECT_EQ(again, a);
    void* fresh = pool.allocate(100); // the free list is empty again
    EXPECT_EQ(address(fresh), address(other) + 64);

    // The block in again was requested with 128 bytes and is freed with 100; both round to the
    // same 128-byte block.
    for (void* block : {b, again, fresh})
        pool.deallocate(block, 100);
    pool.deallocate(other, 60);
}

TEST(TKBlockPool, LargeBlocksComeFromTheAlignedHeap)
{
    TKBlockPool pool;
    const size_t bytes = TKBlockPool::kLargestPooledBlock + 1;
    void* large = pool.allocate(bytes);
    void* small = pool.allocate(64);
    EXPECT_EQ(address(large) % TKBlockPool::kBlockAlignment, 0u);
    std::memset(large, 0x5A, bytes);
    pool.deallocate(large, bytes);
    // The slab was not cut for the large block.
    void* next = pool.allocate(64);
    EXPECT_EQ(address(next), address(small) + 64);
    pool.deallocate(small, 64);
    pool.deallocate(next, 64);
}

TEST(TKBlockPool, ExhaustedSlabStartsANewOne)
{
    TKBlockPool pool(4096);
    std::vector<void*> blocks;
    // 64 blocks of 64 bytes fill the 4096-byte slab. Three more open a second one and leave 3904
    // bytes, too few for the request that follows.
    for (int k = 0; k < 64 + 3; ++k)
        blocks.push_back(pool.allocate(64));
    blocks.push_back(pool.allocate(4096)); // larger than the rest of the current slab
    std::set<uintptr_t> distinct;
    for (void* block : blocks) {
        EXPECT_EQ(address(block) % TKBlockPool::kBlockAlignment, 0u);
        distinct.insert(address(block));
    }
    EXPECT_EQ(distinct.size(), blocks.size());
    // Every block of the first slab is used before the second is cut.
    EXPECT_EQ(address(blocks[63]) - address(blocks[0]), 63u * 64u);
    const uintptr_t last = address(blocks.back());
    // Distinct start addresses would not reveal a small block inside the large one, so each start
    // is checked against its whole range.
    for (size_t k = 0; k + 1 < blocks.size(); ++k)
        EXPECT_FALSE(address(blocks[k]) >= last && address(blocks[k]) < last + 4096) << k;
    for (size_t k = 0; k + 1 < blocks.size(); ++k)
        pool.deallocate(blocks[k], 64);
    pool.deallocate(blocks.back(), 4096);
}

TEST(TKBlockPool, ThreadsGetDisjointBlocks)
{
    TKBlockPool pool(8192);
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    std::atomic<int> corrupted{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, &corrupted, t] {
            struct Block {
                unsigned char* bytes;
                size_t size;
            };
            const auto intact = [&](const Block& block) {
                for (size_t i = 0; i < block.size; ++i)
                    if (block.bytes[i] != t + 1)
                        return false;
                return true;
            };
            std::vector<Block> mine;
            for (int k = 0; k < kRounds; ++k) {
                // Sizes cycle through 64, 128 and 192, with t shifting the phase. Each is a whole
                // number of lines, so the fill reaches the end of the block and an overlap with
                // another thread shows up as a foreign byte.
                const size_t size = 64 * (1 + (k + t) % 3);
                Block block{static_cast<unsigned char*>(pool.allocate(size)), size};
                std::memset(block.bytes, t + 1, size);
                mine.push_back(block);
                if (k % 3 == 2) { // give some back while the others allocate
                    const auto middle = mine.begin() + static_cast<std::ptrdiff_t>(mine.size() / 2);
                    if (!intact(*middle))
                        ++corrupted;
                    pool.deallocate(middle->bytes, middle->size);
                    mine.erase(middle);
                }
            }
            for (const Block& block : mine) {
                if (!intact(block))
                    ++corrupted;
                pool.deallocate(block.bytes, block.size);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(corrupted.load(), 0);
}

TKBlockPool& testPool()
{
    // One pool serves all calls, so memory freed through one allocator can come back through
    // another.
    static TKBlockPool pool;
    return pool;
}

struct Counted {
    explicit Counted(int v) : value(v) {}
    int value;
    char padding[100] = {};
};

TEST(TKBlockPoolAllocator, SharedObjectKeepsItsBlockWhileAWeakReferenceLives)
{
    using Allocator = TKBlockPoolAllocator<Counted, &testPool>;
    // allocate_shared puts the object and its reference counts in one allocation, so the block is
    // freed only when the last weak reference has gone too.
    auto shared = std::allocate_shared<Counted>(Allocator(), 7);
    EXPECT_EQ(shared->value, 7);
    const uintptr_t block = address(shared.get());
    std::weak_ptr<Counted> weak = shared;
    shared.reset();
    EXPECT_TRUE(weak.expired());

    // The counts still live in the block: a new object does not get it yet.
    auto second = std::allocate_shared<Counted>(Allocator(), 8);
    EXPECT_NE(address(second.get()), block);
    weak.reset();
    auto third = std::allocate_shared<Counted>(Allocator(), 9);
    EXPECT_EQ(address(third.get()), block);
}

#if defined(TK_ADDRESS_SANITIZER)
TEST(TKBlockPoolDeathTest, PaddingAndFreedBlocksAreUnaddressable)
{
    TKBlockPool pool;
    // volatile keeps the compiler from dropping the writes. The 100 bytes sit in a 128-byte block,
    // so byte 99 is the last usable one and byte 100 the first of the padding.
    auto* block = static_cast<volatile char*>(pool.allocate(100));
    block[99] = 1;
    EXPECT_DEATH(block[100] = 1, "use-after-poison");
    pool.deallocate(const_cast<char*>(block), 100);
    EXPECT_DEATH(block[8] = 1, "use-after-poison");
}
#endif

} // namespace
