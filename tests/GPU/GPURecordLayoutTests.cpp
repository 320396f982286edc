#include "GPUTestSupport.h"

using namespace gputest;

// The shader records of the shared header read the host's bytes at the documented offsets:
// every float the host writes holds its own index (byte offset / 4).
TEST_F(GPUTest, ShaderRecordsMatchTheHostLayouts)
{
    auto kernel = device->newComputePipelineState(function("recordLayouts"));
    ASSERT_TRUE(kernel) << kernel.error();
    auto counting = [](size_t floats) {
        std::vector<float> v(floats);
        for (size_t i = 0; i < floats; ++i)
            v[i] = float(i);
        return v;
    };
    const auto vertices = counting(2 * 16); // two TKVertex, 64 bytes each
    const auto uniforms = counting(144 / 4);
    const auto particles = counting(80 / 4);
    const auto colorControls = counting(12 / 4);
    const uint8_t leftEye = 1; // one byte
    const auto lighting = counting(48 / 4);
    const auto gradient = counting(32 / 4);
    auto out = device->newBuffer(16 * sizeof(float)).value();

    auto cb = queue->commandBuffer();
    auto e = cb->computeCommandEncoder();
    e->setComputePipelineState(kernel.value());
    e->setBytes(vertices.data(), vertices.size() * 4, 0);
    e->setBytes(uniforms.data(), 144, 1);
    e->setBytes(particles.data(), 80, 2);
    e->setBytes(colorControls.data(), 12, 3);
    e->setBytes(&leftEye, 1, 4);
    e->setBytes(lighting.data(), 48, 5);
    e->setBytes(gradient.data(), 32, 6);
    e->setBuffer(out, 0, 7);
    e->dispatchThreadgroups({1, 1, 1}, {1, 1, 1});
    e->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), gpu::CommandBufferStatus::Completed) << cb->error();
    const float* v = static_cast<const float*>(out->contents());
    const float expected[16] = {
        16 + 2,      // second vertex: position.z at byte 8
        16 + 4 + 3,  // normal.w at byte 28
        16 + 8 + 1,  // textureCoordinate.y at byte 36
        16 + 12,     // color.x at byte 48
        16 + 12 + 2, // normalMatrix column 3, row 2
        32 + 3,      // color.w at byte 140
        15,          // modelViewMatrix column 3, row 3
        16, 17, 18,  // timeDeltaMS 64, startUpDelay 68, simulationTime 72
        0, 1, 2,     // saturation, brightness, contrast
        1,           // leftEye
        4 + 1,       // lightPosition.y at byte 20
        4 + 2,       // color2.z at byte 24
    };
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(v[i], expected[i]) << "value " << i;
}
