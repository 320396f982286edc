#include "GPU/CommandPoolHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

bool alignedTo(const void* p, size_t alignment)
{
    return (reinterpret_cast<uintptr_t>(p) & (alignment - 1)) == 0;
}

} // namespace

// Blocks of every size class and beyond are aligned, writable in full and do not overlap.
TEST(GPUCommandPoolHeapTest, BlocksAreAlignedAndApart)
{
    struct Case {
        size_t size;
        size_t alignment;
    };
    const Case cases[] = {{0, 1}, {1, 8}, {24, 8}, {32, 16}, {33, 8}, {100, 32}, {4096, 8}, {4097, 8},
                          {200000, 16}, {48, 64}, {64, 256}, {10, 4096}};
    gpu::CommandPoolHeap heap;
    std::vector<std::pair<std::byte*, size_t>> blocks;
    for (int round = 0; round < 50; ++round) {
        for (const Case& c : cases) {
            auto* block = static_cast<std::byte*>(heap.allocate(c.size, c.alignment));
            ASSERT_NE(block, nullptr) << c.size;
            EXPECT_TRUE(alignedTo(block, c.alignment < 16 ? 16 : c.alignment)) << c.size << " / " << c.alignment;
            std::memset(block, round & 0xFF, c.size);
            blocks.push_back({block, c.size});
        }
    }
    std::sort(blocks.begin(), blocks.end());
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_LE(blocks[i - 1].first + blocks[i - 1].second, blocks[i].first) << "blocks overlap";
    for (const auto& block : blocks)
        heap.release(block.first);
}

// What a pool records frame after frame reuses the same memory.
TEST(GPUCommandPoolHeapTest, FreedBlocksAreReused)
{
    gpu::CommandPoolHeap heap;
    std::set<void*> first;
    std::vector<void*> frame;
    for (int i = 0; i < 5000; ++i)
        frame.push_back(heap.allocate(40 + size_t(i % 3) * 40, 8));
    first.insert(frame.begin(), frame.end());
    for (void* block : frame)
        heap.release(block);
    frame.clear();
    for (int i = 0; i < 5000; ++i)
        frame.push_back(heap.allocate(40 + size_t(i % 3) * 40, 8));
    for (void* block : frame)
        EXPECT_TRUE(first.count(block)) << "a second frame of the same allocations takes new memory";
    for (void* block : frame)
        heap.release(block);
    heap.release(nullptr); // no effect
}

// Blocks follow one another in memory in the order they were asked for, frame after frame, and
// a block still held keeps only its own slab from being used again.
TEST(GPUCommandPoolHeapTest, BlocksLieInRequestOrder)
{
    gpu::CommandPoolHeap heap;
    void* held = heap.allocate(64, 8);
    const size_t perFrame = 3 * gpu::CommandPoolHeap::kSlabSize / 100;
    std::vector<void*> previous;
    for (int round = 0; round < 3; ++round) {
        std::vector<void*> frame;
        for (size_t i = 0; i < perFrame; ++i)
            frame.push_back(heap.allocate(24 + (i % 5) * 16, 8));
        size_t ascending = 0;
        for (size_t i = 1; i < frame.size(); ++i)
            ascending += frame[i] > frame[i - 1];
        // Only the moves from one slab to the next may go down.
        EXPECT_GE(ascending, frame.size() - 1 - 4) << "round " << round;
        if (round > 0) {
            std::set<void*> before(previous.begin(), previous.end());
            size_t reused = 0;
            for (void* block : frame)
                reused += before.count(block);
            EXPECT_GT(reused, frame.size() / 3) << "round " << round;
        }
        for (void* block : frame)
            heap.release(block);
        previous = frame;
    }
    std::memset(held, 0xAB, 64); // still valid
    heap.release(held);
}

TEST(GPUCommandPoolHeapTest, ReallocationKeepsTheContents)
{
    gpu::CommandPoolHeap heap;
    auto* block = static_cast<unsigned char*>(heap.reallocate(nullptr, 20, 8));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 20; ++i)
        block[i] = static_cast<unsigned char>(i);
    // Within its capacity the block stays; the last block grows in place; a block that
    // outgrows a slab moves to the process heap.
    EXPECT_EQ(heap.reallocate(block, 30, 8), block);
    EXPECT_EQ(heap.reallocate(block, 3000, 8), block);
    void* after = heap.allocate(16, 8);
    for (size_t size : {size_t(5000), size_t(70000), size_t(300000)}) {
        block = static_cast<unsigned char*>(heap.reallocate(block, size, 16));
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(block[i], i) << "after growing to " << size;
    }
    block = static_cast<unsigned char*>(heap.reallocate(block, 10, 8));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(block[i], i);
    EXPECT_EQ(heap.reallocate(block, 0, 8), nullptr) << "a reallocation to nothing frees";
    heap.release(after);
}
