/*
 * Drives command buffers, an offscreen layer and the upload chunk, and checks what shows from
 * outside: handler order, status, pixels, allocated size and slice offsets. A typical test takes a
 * buffer from a queue, records through one encoder at a time, ends it, commits and waits, and
 * looks at results after the wait. The device, the main queue and the helpers for targets and
 * pipelines come from the shared test support. Where several queues are in use, the tests put no
 * wait between them and expect commit order alone to order the work.
 */
#include "GPUTestSupport.h"

#include "GPU/Drawable.h"
#include "GPU/OffscreenLayer.h"
#include "GPU/UploadChunk.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

using namespace gputest;
using gpu::PixelFormat;

class GPUCommandBufferTest : public GPUTest {};

TEST_F(GPUCommandBufferTest, CompletionHandlersRunOnceEachInCommitOrder)
{
    // Odd buffers go to this queue and even ones to the fixture's, so the expected order has to
    // hold across queues and not just within one.
    auto other = device->newCommandQueue();
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> offCompletionThread{0};
    const std::thread::id testThread = std::this_thread::get_id();
    std::vector<gpu::CommandBufferPtr> buffers;
    for (int i = 0; i < 24; ++i) {
        auto cb = (i % 2 ? other : queue)->commandBuffer();
        ASSERT_TRUE(cb);
        // Buffers 0, 3, 6 and so on up to 21 carry a clear pass and the rest are empty; an empty
        // buffer must not overtake a busy one.
        if (i % 3 == 0) {
            // Some real work in between.
            gpu::RenderPassDescriptor pass;
            pass.colorAttachments[0].texture = makeTarget(16, 16);
            pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
            auto e = cb->renderCommandEncoder(pass);
            e->endEncoding();
        }
        // The index is captured by value because the loop has moved on when the handler runs. The
        // rest is captured by reference, so these locals must outlive the handlers, which the wait
        // below ensures.
        cb->addCompletedHandler([&, i](gpu::CommandBuffer& done) {
            std::lock_guard lock(mutex);
            order.push_back(i);
            // Counts handlers that run on the test's own thread; the total must stay 0.
            if (std::this_thread::get_id() == testThread)
                ++offCompletionThread;
            EXPECT_EQ(done.status(), gpu::CommandBufferStatus::Completed);
        });
        // A second handler on the same buffer has to run straight after the first one, giving 5,
        // 100, 6 in the list.
        if (i == 5)
            cb->addCompletedHandler([&](gpu::CommandBuffer&) {
                std::lock_guard lock(mutex);
                order.push_back(100);
            });
        cb->commit();
        buffers.push_back(cb);
    }
    // Waiting for the last buffer is enough only if the earlier ones, on both queues, have
    // completed and their handlers have run. Otherwise the list would be short here.
    buffers.back()->waitUntilCompleted();
    std::lock_guard lock(mutex);
    std::vector<int> expected;
    for (int i = 0; i < 24; ++i) {
        expected.push_back(i);
        if (i == 5)
            expected.push_back(100);
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(offCompletionThread.load(), 0);
}

// Walks one buffer through its states, then commits another in the middle of encoding. Misuse must
// show in the status, the error text or a null encoder, and must not leave a wait hanging.
TEST_F(GPUCommandBufferTest, StatusWaitAndMisuse)
{
    auto cb = queue->commandBuffer();
    EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::NotEnqueued);
    cb->waitUntilCompleted(); // not committed: returns at once
    cb->commit();
    cb->commit(); // ignored
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::Completed);
    EXPECT_TRUE(cb->error().empty());
    bool ran = false;
    // The handler runs before this call returns, so a plain bool is enough.
    cb->addCompletedHandler([&](gpu::CommandBuffer&) { ran = true; }); // late handler runs at once
    EXPECT_TRUE(ran);
    EXPECT_FALSE(cb->computeCommandEncoder()) << "no encoders after commit";

    auto open = queue->commandBuffer();
    auto blit = open->blitCommandEncoder();
    EXPECT_FALSE(open->computeCommandEncoder()) << "one encoder at a time";
    // The commit is refused as an error, yet the wait must still return.
    open->commit(); // with the encoder still open
    open->waitUntilCompleted();
    EXPECT_EQ(open->status(), gpu::CommandBufferStatus::Error);
    EXPECT_FALSE(open->error().empty());
    blit->endEncoding();
}

TEST_F(GPUCommandBufferTest, NestedCommandBufferRunsBeforeTheOuterOne)
{
    // As Render in Image does: from inside the outer pass, another buffer renders a texture
    // that the outer pass then samples.
    auto d = basicDescriptor("fullscreen", "sampleTexture");
    // The draw sets no vertex buffer, so the pipeline is made without a vertex layout.
    d.hasVertexDescriptor = false;
    auto draw = pipeline(d);
    auto inner = makeTarget(16, 16);
    auto target = makeTarget(32, 32);
    auto innerQueue = device->newCommandQueue();
    auto pixels = render(target, {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
        auto nested = innerQueue->commandBuffer();
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = inner;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
        pass.colorAttachments[0].clearColor = {1, 0, 1, 1};
        auto ne = nested->renderCommandEncoder(pass);
        ne->endEncoding();
        // Committed while the outer pass is still being recorded, and not waited for. The outer
        // buffer samples this texture, so the nested clear has to finish first by order of commit.
        nested->commit();
        e.setRenderPipelineState(draw);
        e.setFragmentTexture(inner, 0);
        e.drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
    });
    // The outer pass clears to black, so magenta in the middle can only have come through the
    // sampled texture.
    EXPECT_EQ(pixel(pixels, 32, 16, 16), (Pixel{255, 0, 255, 255}));
    // And the other way round in a second frame: the texture is drawn again, then sampled.
    auto again = render(target, {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
        auto nested = innerQueue->commandBuffer();
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = inner;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
        // Green differs from the first frame's magenta, so a stale texture would show. The texture
        // was last sampled and now has to become a render target again before the next sampling.
        pass.colorAttachments[0].clearColor = {0, 1, 0, 1};
        auto ne = nested->renderCommandEncoder(pass);
        ne->endEncoding();
        nested->commit();
        e.setRenderPipelineState(draw);
        e.setFragmentTexture(inner, 0);
        e.drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
    });
    EXPECT_EQ(pixel(again, 32, 16, 16), (Pixel{0, 255, 0, 255}));
}

TEST_F(GPUCommandBufferTest, ResourcesLiveUntilCompletion)
{
    const uint64_t before = device->currentAllocatedSize();
    auto cb = queue->commandBuffer();
    {
        auto target = makeTarget(256, 256);
        EXPECT_GT(device->currentAllocatedSize(), before);
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = target;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
        auto e = cb->renderCommandEncoder(pass);
        e->endEncoding();
    } // the caller's references are gone; the buffer still holds the texture
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::Completed);
    // The buffer may itself keep the texture alive, so it goes before the size is measured.
    cb.reset();
    EXPECT_LE(device->currentAllocatedSize(), before + (1u << 20)) << "only recycled upload memory may remain";
}

// Follows drawables through a layer that has two of them: handed out, dropped unused, presented
// through a command buffer, and presented directly.
TEST_F(GPUCommandBufferTest, OffscreenLayerHandsOutAndPresentsDrawables)
{
    auto layer = gpu::OffscreenLayer::make(device, {32, 16, 1}, PixelFormat::BGRA8Unorm, 2);
    ASSERT_TRUE(layer);
    std::atomic<int> presented{0};
    layer->setPresentedHandler([&](const gpu::TexturePtr&) { ++presented; });
    gpu::DrawablePtr first = layer->nextDrawable();
    gpu::DrawablePtr second = layer->nextDrawable();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->texture(), second->texture());
    EXPECT_EQ(first->texture()->width(), 32u);
    EXPECT_FALSE(layer->nextDrawable()) << "both drawables are in use: times out";
    second.reset(); // dropped unpresented: its slot is free again
    auto cb = queue->commandBuffer();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = first->texture();
    pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
    pass.colorAttachments[0].clearColor = {1, 0, 0, 1};
    auto e = cb->renderCommandEncoder(pass);
    e->endEncoding();
    cb->presentDrawable(first);
    cb->commit();
    // The caller lets go before completion; the committed buffer has to keep the drawable until it
    // is presented.
    first.reset();
    cb->waitUntilCompleted();
    EXPECT_EQ(presented.load(), 1);
    EXPECT_EQ(layer->presentedCount(), 1u);
    auto shown = layer->lastPresentedTexture();
    ASSERT_TRUE(shown);
    auto image = shown->toImage();
    ASSERT_TRUE(image) << image.error();
    // The layer stores BGRA, so pure red here also shows that the conversion puts the channels in
    // the right order.
    EXPECT_EQ(image->pixelColor(3, 3), QColor(255, 0, 0));
    // Drawable::present without a buffer of one's own.
    auto third = layer->nextDrawable();
    ASSERT_TRUE(third);
    third->present();
    // Presenting directly gives the test nothing to wait on. An empty buffer committed afterwards
    // serves as the fence, since it completes after the work committed before it.
    auto fence = queue->commandBuffer();
    fence->commit();
    fence->waitUntilCompleted();
    third.reset();
    // The internal queue completes in order with the other queues.
    auto last = device->internalQueue()->commandBuffer();
    last->commit();
    last->waitUntilCompleted();
    EXPECT_EQ(layer->presentedCount(), 2u);
}

// The upload ring takes vertex data from the front at the strides' alignment and everything else
// from the back, packed; the two ends never overlap, and a full chunk says so.
TEST_F(GPUCommandBufferTest, UploadChunkFillsFromBothEnds)
{
    const size_t size = 4096;
    auto chunk = gpu::UploadChunk::make(*device, size);
    ASSERT_TRUE(chunk);
    // The second round repeats the first after a reset, and expects both ends to start afresh.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::pair<size_t, size_t>> taken; // offset, length
        size_t expectedBack = size;
        // Each turn takes 256 + 144 = 400 bytes. Ten turns use 4000 of the 4096, and the 96 left
        // cannot hold another front slice, so the loop ends there with 20 slices.
        for (;;) {
            const size_t front = chunk->allocate(256, 64);
            if (front == SIZE_MAX)
                break;
            EXPECT_EQ(front % 64, 0u);
            taken.push_back({front, 256});
            const size_t back = chunk->allocateFromBack(144, 16);
            if (back == SIZE_MAX)
                break;
            expectedBack -= 144;
            EXPECT_EQ(back, expectedBack) << "constants lie packed against each other";
            taken.push_back({back, 144});
        }
        // Front and back slices were recorded in turn. Once sorted by offset, comparing neighbours
        // is enough to find any overlap.
        std::sort(taken.begin(), taken.end());
        for (size_t k = 1; k < taken.size(); ++k)
            EXPECT_LE(taken[k - 1].first + taken[k - 1].second, taken[k].first) << "slices overlap";
        EXPECT_GE(taken.size(), 9u) << "the chunk holds about ten slices of each kind";
        EXPECT_EQ(chunk->allocateFromBack(size + 16, 16), SIZE_MAX) << "larger than the chunk";
        EXPECT_EQ(chunk->allocate(size + 16, 16), SIZE_MAX);
        chunk->reset();
    }
}

// Through a command buffer: vertex bytes start on a stride boundary, constants do not leave gaps.
TEST_F(GPUCommandBufferTest, InlineBytesArePlacedByUse)
{
    auto cb = queue->commandBuffer();
    const std::vector<uint8_t> bytes(144, 7);
    using Use = gpu::CommandBuffer::InlineUse;
    const auto first = cb->allocateInline(bytes.data(), 144, Use::Constants);
    // Taken between the two constants on purpose: it must come from the other end and leave them
    // adjacent. Its 100 bytes round up to 7 * 16 = 112.
    const auto vertices = cb->allocateInline(bytes.data(), 100, Use::Vertices);
    const auto second = cb->allocateInline(bytes.data(), 144, Use::Constants);
    ASSERT_TRUE(first.buffer && vertices.buffer && second.buffer);
    EXPECT_EQ(vertices.offset % 64, 0u);
    EXPECT_EQ(vertices.range, 112u) << "zero-padded to 16 bytes";
    const size_t alignment = std::max<size_t>(16, device->properties().limits.minStorageBufferOffsetAlignment);
    // Constants are handed out downwards, so the first has the higher offset. The distance is 144
    // rounded up to the device's alignment: 144 for 16, 192 for 64, 256 for 256.
    EXPECT_EQ(first.offset - second.offset, (144 + alignment - 1) / alignment * alignment);
    cb->commit();
    cb->waitUntilCompleted();
}
