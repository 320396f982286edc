// Shared fixture of the GPU layer tests: the default device with validation on,
// failing any test during which a validation message arrives.
#pragma once

#include "GPU/BlitCommandEncoder.h"
#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/DepthStencilState.h"
#include "GPU/Device.h"
#include "GPU/Function.h"
#include "GPU/Library.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/RenderPassDescriptor.h"
#include "GPU/RenderPipelineDescriptor.h"
#include "GPU/RenderPipelineState.h"
#include "GPU/SamplerState.h"
#include "GPU/Texture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace gputest {

// Uploaded to the GPU byte for byte, so the member order is part of the contract with the offsets
// 0, 16, 32 and 48 in GPUTest::basicDescriptor. The pads keep each attribute on a 16-byte
// boundary.
struct Vertex {
    float position[3];
    float pad0 = 0;
    float normal[4];
    float textureCoordinate[2];
    float pad1[2] = {0, 0};
    float color[4];
};
// Ties the size to the stride of 64 in basicDescriptor; it doesn't catch members that swap places.
static_assert(sizeof(Vertex) == 64);

// Also copied as raw bytes: two matrices of 64 bytes and a colour of 16 make 144, with no padding.
// drawQuad binds it at vertex slot 2.
struct Uniforms {
    float modelViewMatrix[16];
    float normalMatrix[16];
    float color[4];
};
static_assert(sizeof(Uniforms) == 144);

inline Vertex vertex(float x, float y, float z = 0, float u = 0, float v = 0, std::array<float, 4> c = {1, 1, 1, 1})
{
    Vertex out{};
    out.position[0] = x;
    out.position[1] = y;
    out.position[2] = z;
    out.normal[0] = out.normal[1] = out.normal[3] = 0;
    out.normal[2] = 1;
    out.textureCoordinate[0] = u;
    out.textureCoordinate[1] = v;
    std::memcpy(out.color, c.data(), sizeof out.color);
    return out;
}

inline void identity(float* m)
{
    // The diagonal of a 4 x 4 matrix sits at 0, 5, 10 and 15, the multiples of 5, so row or column
    // order makes no difference here.
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Column-major, so elements 12 and 13 hold the translation, and scaling comes before it: with
// scale 0.5 and tx 0.25, x = 1 lands at 0.75. Depth isn't scaled, and the normal matrix stays the
// identity.
inline Uniforms uniforms(std::array<float, 4> color = {1, 1, 1, 1}, float tx = 0, float ty = 0, float scale = 1)
{
    Uniforms u{};
    identity(u.modelViewMatrix);
    identity(u.normalMatrix);
    u.modelViewMatrix[0] = u.modelViewMatrix[5] = scale;
    u.modelViewMatrix[12] = tx;
    u.modelViewMatrix[13] = ty;
    std::memcpy(u.color, color.data(), sizeof u.color);
    return u;
}

// Holds ints rather than bytes so that pixel() can return -1 for a position outside the data, and
// so that values print as numbers, not characters.
struct Pixel {
    int r, g, b, a;
    bool operator==(const Pixel&) const = default;
};
// Lets googletest print both colours when an EXPECT_EQ on pixels fails.
inline std::ostream& operator<<(std::ostream& os, const Pixel& p)
{
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// Collects validation messages for the whole test program.
class ValidationLog {
public:
    static ValidationLog& shared();
    void add(const std::string& message);
    std::vector<std::string> takeAll();

private:
    // Guards m_messages, so messages can be added on one thread while another takes them.
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

// A derived fixture with its own SetUp has to call this one first, because device, queue and
// library are null until then.
class GPUTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    gpu::TexturePtr makeTarget(uint32_t width, uint32_t height, gpu::PixelFormat format = gpu::PixelFormat::RGBA8Unorm,
                               uint32_t sampleCount = 1);
    gpu::TexturePtr makeDepth(uint32_t width, uint32_t height, uint32_t sampleCount = 1);
    gpu::FunctionPtr function(const std::string& name);
    gpu::RenderPipelineDescriptor basicDescriptor(const std::string& vertexName = "basic",
                                                  const std::string& fragmentName = "textured",
                                                  gpu::PixelFormat format = gpu::PixelFormat::RGBA8Unorm);
    gpu::RenderPipelineStatePtr pipeline(const gpu::RenderPipelineDescriptor& descriptor);
    // Renders through fn on an encoder clearing target to clear; waits; returns the pixels.
    template <typename Fn>
    std::vector<uint8_t> render(const gpu::TexturePtr& target, gpu::ClearColor clear, Fn&& fn,
                                const gpu::TexturePtr& depth = nullptr);
    static Pixel pixel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y);
    static void setIdentityProjection(gpu::RenderCommandEncoder& encoder);
    static void drawQuad(gpu::RenderCommandEncoder& encoder, float x0, float y0, float x1, float y1, float z = 0,
                         std::array<float, 4> color = {1, 1, 1, 1});

    // Declared before queue and library, so the fixture lets go of its device reference after
    // theirs.
    gpu::DevicePtr device;
    gpu::CommandQueuePtr queue;
    gpu::LibraryPtr library;
};

template <typename Fn>
std::vector<uint8_t> GPUTest::render(const gpu::TexturePtr& target, gpu::ClearColor clear, Fn&& fn,
                                     const gpu::TexturePtr& depth)
{
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
    pass.colorAttachments[0].clearColor = clear;
    pass.depthAttachment.texture = depth;
    auto commandBuffer = queue->commandBuffer();
    EXPECT_TRUE(commandBuffer);
    // The ASSERT macros return without a value and can't be used in a function returning a vector,
    // hence EXPECT followed by an explicit return.
    if (!commandBuffer)
        return {};
    auto encoder = commandBuffer->renderCommandEncoder(pass);
    EXPECT_TRUE(encoder) << commandBuffer->lastEncoderError();
    if (!encoder)
        return {};
    // Set before fn runs, so a test draws straight in clip space unless it binds slot 3 itself.
    setIdentityProjection(*encoder);
    fn(*encoder);
    // Ends the encoder on behalf of fn, which must leave it open; encoding has to be over before
    // the commit.
    encoder->endEncoding();
    commandBuffer->commit();
    // The status and the pixels read below are final only after this wait.
    commandBuffer->waitUntilCompleted();
    EXPECT_EQ(commandBuffer->status(), gpu::CommandBufferStatus::Completed) << commandBuffer->error();
    auto bytes = target->readBytes();
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? bytes.value() : std::vector<uint8_t>{};
}

} // namespace gputest
