/*
 * Runs compute kernels and blits on small textures, reads the textures back and compares single
 * pixels with values worked out by hand. The fixture's two helpers supply a pipeline for a named
 * kernel and a texture that a kernel may write. A test records its encoders into one command
 * buffer, commits it and waits, and only then reads back, because the pixels are not there
 * earlier. Some tests also feed in bad calls, which must be refused on their own without failing
 * the whole buffer.
 */
#include "GPUTestSupport.h"

#include <QImage>

#include <cmath>

using namespace gputest;
using gpu::PixelFormat;

class GPUComputeTest : public GPUTest {
protected:
    // A failure is recorded without ending the test, because the fatal assertions of GoogleTest
    // need a function returning void. The caller then gets null.
    gpu::ComputePipelineStatePtr kernel(const std::string& name)
    {
        auto state = device->newComputePipelineState(function(name));
        EXPECT_TRUE(state) << state.error();
        return state ? state.value() : nullptr;
    }
    // Write usage lets a kernel store into the texture, and read usage lets a later pass sample
    // it. There is a single mipmap level.
    gpu::TexturePtr writable(uint32_t w, uint32_t h)
    {
        auto d = gpu::TextureDescriptor::texture2DDescriptor(PixelFormat::RGBA8Unorm, w, h, false);
        d.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        auto t = device->newTexture(d);
        EXPECT_TRUE(t) << t.error();
        return t ? t.value() : nullptr;
    }
};

// A compute pass and a render pass share one command buffer. The test asks for no barrier, so the
// encoders have to make the kernel's writes visible to the sampling themselves.
TEST_F(GPUComputeTest, KernelOutputIsSampledByTheNextRenderPass)
{
    auto fill = kernel("fillColor");
    auto texture = writable(16, 16);
    auto d = basicDescriptor("fullscreen", "sampleTexture");
    d.hasVertexDescriptor = false;
    auto draw = pipeline(d);
    auto target = makeTarget(32, 32);

    auto cb = queue->commandBuffer();
    auto compute = cb->computeCommandEncoder();
    ASSERT_TRUE(compute);
    const float color[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    compute->setComputePipelineState(fill);
    compute->setBytes(color, sizeof color, 0);
    compute->setTexture(texture, 0);
    // 4 by 4 groups of 4 by 4 threads give 16 by 16, one thread for each pixel.
    compute->dispatchThreadgroups({4, 4, 1}, {4, 4, 1});
    compute->endEncoding();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
    auto render = cb->renderCommandEncoder(pass);
    ASSERT_TRUE(render) << cb->lastEncoderError();
    render->setRenderPipelineState(draw);
    render->setFragmentTexture(texture, 0);
    render->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
    render->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), gpu::CommandBufferStatus::Completed) << cb->error();
    auto pixels = target->readBytes().value();
    EXPECT_EQ(pixel(pixels, 32, 5, 5), (Pixel{0, 255, 0, 255}));
    // The far corner shows that the triangle covers the whole target.
    EXPECT_EQ(pixel(pixels, 32, 31, 31), (Pixel{0, 255, 0, 255}));
}

TEST_F(GPUComputeTest, ExactGridStopsInsideAThreadgroup)
{
    auto fill = kernel("fillColor");
    auto texture = writable(16, 16);
    // On a little-endian machine each word is stored as the bytes 0, 0, 0, 255, which is opaque
    // black. The pixels outside the grid need this known value to be compared later.
    std::vector<uint32_t> black(16 * 16, 0xFF000000u);
    ASSERT_TRUE(texture->replaceRegion(gpu::RegionMake2D(0, 0, 16, 16), 0, black.data(), 16 * 4));
    auto cb = queue->commandBuffer();
    auto compute = cb->computeCommandEncoder();
    const float color[4] = {1, 1, 1, 1};
    compute->setComputePipelineState(fill);
    compute->setBytes(color, sizeof color, 0);
    compute->setTexture(texture, 0);
    // Ten threads in groups of four need three groups a side, which span 12 by 12 pixels. Columns
    // and rows 10 and 11 lie in those groups but outside the grid, and must stay black.
    compute->dispatchThreads({10, 10, 1}, {4, 4, 1});
    compute->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    auto pixels = texture->readBytes().value();
    EXPECT_EQ(pixel(pixels, 16, 9, 9), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel(pixels, 16, 10, 9), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixel(pixels, 16, 9, 11), (Pixel{0, 0, 0, 255}));
}

TEST_F(GPUComputeTest, KernelReadsOneTextureAndWritesAnother)
{
    QImage image(8, 4, QImage::Format_RGBA8888);
    image.fill(QColor(255, 0, 64));
    gpu::TextureImageOptions options;
    // Keeps the image's bytes as they are, so that the expected result follows directly from the
    // fill colour.
    options.premultiply = false;
    auto input = device->newTexture(image, options);
    ASSERT_TRUE(input) << input.error();
    auto output = writable(8, 4);
    auto invert = kernel("invert");
    auto cb = queue->commandBuffer();
    auto compute = cb->computeCommandEncoder();
    compute->setComputePipelineState(invert);
    compute->setTexture(input.value(), 0);
    compute->setTexture(output, 1);
    compute->dispatchThreadgroups({8, 4, 1}, {1, 1, 1});
    compute->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), gpu::CommandBufferStatus::Completed) << cb->error();
    auto pixels = output->readBytes().value();
    // Each colour channel is 255 minus the input: 255 gives 0, 0 gives 255 and 64 gives 191. Alpha
    // stays 255. Pixel (7, 3) is the last one of the grid.
    EXPECT_EQ(pixel(pixels, 8, 7, 3), (Pixel{0, 255, 191, 255}));
}

// Each step mends the previous mistake before making the next, so every dispatch is skipped for a
// reason of its own. Skipping is counted by the encoder, and the buffer still completes.
TEST_F(GPUComputeTest, BadDispatchesAreSkipped)
{
    auto fill = kernel("fillColor");
    QImage image(4, 4, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    auto readOnly = device->newTexture(image, {}).value(); // no write usage
    auto cb = queue->commandBuffer();
    auto compute = cb->computeCommandEncoder();
    compute->dispatchThreadgroups({1, 1, 1}, {1, 1, 1}); // no pipeline
    compute->setComputePipelineState(fill);
    compute->setTexture(readOnly, 0);
    compute->dispatchThreadgroups({1, 1, 1}, {1, 1, 1}); // texture cannot be written
    compute->setTexture(writable(4, 4), 0);
    compute->dispatchThreadgroups({1, 1, 1}, {100000, 1, 1}); // threadgroup too large
    EXPECT_EQ(compute->skippedDispatches(), 3u);
    compute->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), gpu::CommandBufferStatus::Completed);
    EXPECT_FALSE(device->newComputePipelineState(function("basic")));
}

TEST_F(GPUComputeTest, PushConstantsFollowTheGridSize)
{
    // Pixel x of row 0 shows value x of the kernel's push constants: every byte of the range shows.
    const uint32_t count = gpu::ComputeCommandEncoder::pushConstantCapacity(*device) / 16;
    ASSERT_GE(count, 7u) << "every device has 128 push constant bytes in all";
    // The array's length depends on the device, so the source is put together at run time. The
    // macro stands before the include so that the header can see it.
    const std::string source = "#define TK_KERNEL_PUSH_CONSTANTS vec4 values[" + std::to_string(count) + "];\n"
                               "#include \"TKPatchGeneralShaderTypes.glsl\"\n"
                               "#pragma function kernel showValues\n"
                               "TK_KERNEL_LAYOUT;\n"
                               "TK_IMAGE(0, rgba8) writeonly uniform image2D outputTexture;\n"
                               "void main()\n{\n"
                               "    const uvec3 id = gl_GlobalInvocationID;\n"
                               "    if (any(greaterThanEqual(id, tkGridSize())))\n        return;\n"
                               "    imageStore(outputTexture, ivec2(id.xy), tkPush.values[id.x]);\n}\n";
    auto made = device->newLibraryWithSource(source, "push");
    ASSERT_TRUE(made) << made.error();
    auto state = device->newComputePipelineState(made.value()->newFunction("showValues"));
    ASSERT_TRUE(state) << state.error();

    std::vector<std::array<float, 4>> values(count);
    // Red rises and green falls with the index, so no two pixels match and a shifted value would
    // show. With 7 values, the one at index 1 gives red 36 and green 219.
    for (uint32_t i = 0; i < count; ++i)
        values[i] = {float(i) / float(count), 1.0f - float(i) / float(count), 0.5f, 1.0f};
    std::vector<Pixel> shown;
    for (const auto& v : values) {
        const auto byte = [](float f) { return uint8_t(std::lround(f * 255.0f)); };
        shown.push_back({byte(v[0]), byte(v[1]), byte(v[2]), byte(v[3])});
    }
    const size_t room = count * 16;
    // Two pixels wider than the grid, to leave some that no thread may write.
    auto first = writable(count + 2, 1), second = writable(count + 2, 1);
    std::vector<uint32_t> black((count + 2), 0xFF000000u);
    ASSERT_TRUE(first->replaceRegion(gpu::RegionMake2D(0, 0, count + 2, 1), 0, black.data(), (count + 2) * 4));
    auto cb = queue->commandBuffer();
    auto compute = cb->computeCommandEncoder();
    compute->setComputePipelineState(state.value());
    EXPECT_TRUE(compute->setPushConstants(values.data(), room));
    compute->setTexture(first, 0);
    // With 7 values and groups of 4, two groups run 8 threads. The last must return early, or it
    // would read past the array and spoil the black pixel after it.
    compute->dispatchThreads({count, 1, 1}, {4, 1, 1});
    // The values hold for later dispatches; one value replaced in place, bad ranges refused.
    values[count - 1] = {1.0f, 1.0f, 0.0f, 1.0f};
    // Replaces only the last vec4, at byte 96 of 112 when there are 7 values; the others must
    // survive.
    EXPECT_TRUE(compute->setPushConstants(values.back().data(), 16, room - 16));
    const float spoiled[8] = {};
    // 32 bytes from the last vec4 would end 16 bytes beyond the range. Both refused calls pass
    // zeros, so a partial write would show up in the second texture.
    EXPECT_FALSE(compute->setPushConstants(spoiled, sizeof spoiled, room - 16)) << "beyond the range";
    EXPECT_FALSE(compute->setPushConstants(spoiled, 4, 2)) << "not on a word";
    compute->setTexture(second, 0);
    compute->dispatchThreads({count, 1, 1}, {4, 1, 1});
    compute->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), gpu::CommandBufferStatus::Completed) << cb->error();
    const auto before = first->readBytes().value(), after = second->readBytes().value();
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(pixel(before, count + 2, i, 0), shown[i]) << i;
        // The second texture differs from the first in its last value alone, which is now yellow.
        EXPECT_EQ(pixel(after, count + 2, i, 0), i + 1 < count ? shown[i] : (Pixel{255, 255, 0, 255})) << i;
    }
    EXPECT_EQ(pixel(before, count + 2, count, 0), (Pixel{0, 0, 0, 255})) << "the grid ends at the values";
}

TEST_F(GPUComputeTest, BlitCopiesAndMipmaps)
{
    auto source = writable(8, 8);
    // Stored little-endian, each word reads as the bytes 255, 0, 0, 255, which is opaque red. A
    // row of 8 pixels takes 32 bytes.
    std::vector<uint32_t> red(64, 0xFF0000FFu);
    ASSERT_TRUE(source->replaceRegion(gpu::RegionMake2D(0, 0, 8, 8), 0, red.data(), 32));
    auto d = gpu::TextureDescriptor::texture2DDescriptor(PixelFormat::RGBA8Unorm, 8, 8, true);
    // The sides halve from 8 through 4 and 2 to 1, which makes four levels.
    EXPECT_EQ(d.mipmapLevelCount, 4u);
    auto mipmapped = device->newTexture(d).value();
    auto cb = queue->commandBuffer();
    auto blit = cb->blitCommandEncoder();
    // The destination holds 8 * 8 * 4 = 256 bytes. It is a temporary that the caller drops at
    // once, so the command buffer has to keep it until completion.
    EXPECT_TRUE(blit->copyFromTexture(source, 0, 0, {}, {8, 8, 1}, device->newBuffer(256).value(), 0, 32));
    auto buffer = device->newBuffer(red.data(), 256).value();
    EXPECT_TRUE(blit->copyFromBuffer(buffer, 0, 32, {8, 8, 1}, mipmapped, 0, 0, {}));
    // Has to follow the copy into level 0, from which the smaller levels are made.
    EXPECT_TRUE(blit->generateMipmaps(mipmapped));
    // Nine pixels do not fit a texture eight wide. The refusal must leave the copies already
    // recorded intact.
    EXPECT_FALSE(blit->copyFromBuffer(buffer, 0, 32, {9, 8, 1}, mipmapped, 0, 0, {}));
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), gpu::CommandBufferStatus::Completed) << cb->error();
    auto level2 = mipmapped->readBytes(2);
    ASSERT_TRUE(level2) << level2.error();
    // Level 2 measures 2 by 2 pixels of 4 bytes. Red there shows that both the copy and the
    // mipmaps ran in order.
    ASSERT_EQ(level2->size(), 16u);
    EXPECT_EQ(pixel(level2.value(), 2, 1, 1), (Pixel{255, 0, 0, 255}));
}
