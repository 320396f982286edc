/*
 * Checks how vertex data reaches the shaders: records moved by a compute kernel and drawn as
 * instanced points, inline vertices, and user vertex buffers with indices. Each test builds a
 * pipeline from the fixture's basic descriptor, draws into a small target and judges the pixels
 * read back. The kernel test encodes its own command buffer because it needs a compute pass ahead
 * of the render pass; the others go through render().
 */
#include "GPUTestSupport.h"

using namespace gputest;

class GPUVertexTest : public GPUTest {};

TEST_F(GPUVertexTest, KernelMovesPointsThatTheNextPassDrawsInstanced)
{
    // As the particle emitter does: a kernel updates records in place, points read them by instance.
    struct Point {
        float position[4];
        float color[4];
    };
    std::vector<Point> points;
    // Steps of 0.2 across a clip space 2 units wide are 4 pixels on the 40-pixel target, so the
    // points stay apart and can be counted.
    for (int i = 0; i < 8; ++i)
        points.push_back({{-0.9f + 0.2f * float(i), 0.5f, 0, 1}, {0, 1, 0, 1}});
    auto buffer = device->newBuffer(points.data(), points.size() * sizeof(Point)).value();
    auto move = device->newComputePipelineState(function("moveParticles")).value();
    auto d = basicDescriptor("points", "vertexColor");
    // The points are read from the buffer by instance, so no vertex attributes are to be fetched.
    d.hasVertexDescriptor = false;
    auto draw = pipeline(d);
    ASSERT_TRUE(draw);
    auto target = makeTarget(40, 40);

    auto cb = queue->commandBuffer();
    auto compute = cb->computeCommandEncoder();
    const float offset[4] = {0, -1.0f, 0, 0}; // from y 0.5 to y -0.5
    compute->setComputePipelineState(move);
    compute->setBuffer(buffer, 0, 0);
    compute->setBytes(offset, sizeof offset, 1);
    // Eight threads in one group, one for each point.
    compute->dispatchThreads({8, 1, 1}, {8, 1, 1});
    compute->endEncoding();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
    auto e = cb->renderCommandEncoder(pass);
    e->setRenderPipelineState(draw);
    e->setVertexBuffer(buffer, 0, 0);
    // One vertex and eight instances: the instance number picks the record.
    e->drawPrimitives(gpu::PrimitiveType::Point, 0, 1, 8);
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), gpu::CommandBufferStatus::Completed) << cb->error();
    auto pixels = target->readBytes().value();
    int lower = 0, upper = 0;
    // Row 0 is the top, so y -0.5 falls near row 30 and an unmoved point at 0.5 near row 10.
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            if (pixel(pixels, 40, x, y).g == 255)
                (y > 20 ? lower : upper)++;
    EXPECT_EQ(lower, 8) << "every point moved down";
    EXPECT_EQ(upper, 0);
    // The CPU sees the kernel's result here only because the command buffer has completed.
    auto* moved = static_cast<const Point*>(buffer->contents());
    EXPECT_FLOAT_EQ(moved[3].position[1], -0.5f);
}

TEST_F(GPUVertexTest, VertexIndexStartsAtTheDrawsFirstVertex)
{
    // Inline vertices later in the upload ring must not shift what the shader sees as its index.
    auto d = basicDescriptor("indexColor", "vertexColor");
    auto state = pipeline(d);
    ASSERT_TRUE(state);
    auto target = makeTarget(32, 32);
    auto pixels = render(target, {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
        e.setRenderPipelineState(state);
        for (int i = 0; i < 2; ++i) {
            // The first strip covers the left half, x -1 to 0, the second the right half, 0 to 1.
            float x0 = i == 0 ? -1.0f : 0.0f, x1 = x0 + 1.0f;
            Vertex strip[4] = {vertex(x0, -1), vertex(x1, -1), vertex(x0, 1), vertex(x1, 1)};
            e.setVertexBytes(strip, sizeof strip, 0);
            e.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
        }
    });
    EXPECT_EQ(pixel(pixels, 32, 8, 16), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel(pixels, 32, 24, 16), (Pixel{255, 255, 255, 255}));
}

TEST_F(GPUVertexTest, IndexedDrawsAndUserVertexBuffers)
{
    auto state = pipeline(basicDescriptor());
    Vertex vertices[4] = {vertex(-1, -1), vertex(1, -1), vertex(-1, 1), vertex(1, 1)};
    // Both triangles run counter-clockwise and share the edge between vertices 1 and 2.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    auto vb = device->newBuffer(vertices, sizeof vertices).value();
    auto ib = device->newBuffer(indices, sizeof indices).value();
    auto target = makeTarget(16, 16);
    auto pixels = render(target, {0, 0, 0, 1}, [&](gpu::RenderCommandEncoder& e) {
        Uniforms u = uniforms({1, 0.5f, 0, 1});
        e.setRenderPipelineState(state);
        e.setVertexBuffer(vb, 0, 0);
        e.setVertexBytes(&u, sizeof u, 2);
        e.drawIndexedPrimitives(gpu::PrimitiveType::Triangle, 6, gpu::IndexType::UInt16, ib, 0);
        e.drawIndexedPrimitives(gpu::PrimitiveType::Triangle, 6, gpu::IndexType::UInt16, nullptr, 0); // skipped
        // Checked inside the callback, where the encoder is at hand; a count of 1 also shows that
        // the valid draw wasn't skipped.
        EXPECT_EQ(e.skippedDraws(), 1u);
    });
    // One sample from each triangle, lower left and upper right; 0.5 * 255 = 127.5 is stored as
    // 128.
    EXPECT_EQ(pixel(pixels, 16, 3, 12), (Pixel{255, 128, 0, 255}));
    EXPECT_EQ(pixel(pixels, 16, 12, 3), (Pixel{255, 128, 0, 255}));
}
