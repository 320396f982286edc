// The layer's image filters: Gaussian blur (direct and reduced), Lanczos and bilinear scaling,
// read back from float textures and compared with sums and references computed here.
#include "GPUTestSupport.h"

#include "GPU/ImageBilinearScale.h"
#include "GPU/ImageGaussianBlur.h"
#include "GPU/ImageLanczosScale.h"
#include "GPU/TextureDescriptor.h"
#include "GPU/TexturePool.h"

#include <cfloat>
#include <cmath>
#include <functional>

namespace {

// A float image: RGBA per pixel, rows from the top.
struct FloatImage {
    uint32_t width = 0, height = 0;
    // Left empty by destination(), which needs just a size; at() must not be called on such an
    // image.
    std::vector<float> rgba;
    // Reads alpha unless a channel is named, and gives 0 outside the image, which is what the zero
    // edge mode expects. In a 41 pixel wide image at(20, 20) reads float (20 * 41 + 20) * 4 + 3 =
    // 3363.
    float at(int x, int y, int c = 3) const
    {
        if (x < 0 || y < 0 || x >= int(width) || y >= int(height))
            return 0.0f;
        return rgba[(size_t(y) * width + size_t(x)) * 4 + size_t(c)];
    }
};

// Puts the same value in the four channels, so tests can read the default channel of at() and
// still see the pattern.
FloatImage floatImage(uint32_t width, uint32_t height, const std::function<float(int, int)>& value)
{
    FloatImage image{width, height, std::vector<float>(size_t(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                image.rgba[(size_t(y) * width + x) * 4 + size_t(c)] = value(int(x), int(y));
    return image;
}

class GPUImageFilterTest : public gputest::GPUTest {
protected:
    // Uploads the image into a float texture, or leaves the texture unfilled when the image has no
    // pixels. The default usage lets shaders read but not write, which the refusal test relies on
    // for its unwritable target.
    gpu::TexturePtr texture(const FloatImage& image, uint32_t usage = gpu::TextureUsageShaderRead)
    {
        auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA32Float, image.width,
                                                                      image.height, false);
        descriptor.usage = usage;
        auto made = device->newTexture(descriptor);
        EXPECT_TRUE(made) << made.error();
        // A row is width * 16 bytes: four floats of 4 bytes for each pixel.
        if (!image.rgba.empty())
            made.value()->replaceRegion(gpu::RegionMake2D(0, 0, image.width, image.height), 0, image.rgba.data(),
                                        size_t(image.width) * 16);
        return made.value();
    }
    // Adds write usage, without which the filters refuse the texture as a target. Its contents are
    // not set here, so a test may compare just what the filter wrote.
    gpu::TexturePtr destination(uint32_t width, uint32_t height)
    {
        return texture(FloatImage{width, height, {}}, gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite);
    }
    // Encodes, commits, waits and reads the destination back.
    FloatImage run(const std::function<bool(const gpu::CommandBufferPtr&, std::string*)>& encode,
                   const gpu::TexturePtr& target)
    {
        auto commandBuffer = queue->commandBuffer();
        std::string error;
        EXPECT_TRUE(encode(commandBuffer, &error)) << error;
        commandBuffer->commit();
        // The read below must come after the wait, or it could see the target before the filter
        // has filled it.
        commandBuffer->waitUntilCompleted();
        auto bytes = target->readBytes();
        EXPECT_TRUE(bytes) << bytes.error();
        // The copy takes the bytes as tightly packed RGBA floats, so the target must be an
        // RGBA32Float texture as destination() makes it. A 61 x 61 target gives 59,536 bytes, that
        // is 14,884 floats.
        FloatImage out{target->width(), target->height(), std::vector<float>(bytes->size() / 4)};
        std::memcpy(out.rgba.data(), bytes->data(), bytes->size());
        return out;
    }
    // The target size is free of the input size, so a test can look past the source's edges.
    // Destination (x, y) shows the blur around source (x + offset.x, y + offset.y). Source and
    // target are held here until run() has waited for the GPU.
    FloatImage blur(const FloatImage& input, float sigma, gpu::ImageOffset offset, gpu::ImageEdgeMode mode,
                    uint32_t width, uint32_t height)
    {
        const gpu::TexturePtr source = texture(input);
        const gpu::TexturePtr target = destination(width, height);
        gpu::ImageGaussianBlur filter(device, sigma);
        filter.setOffset(offset);
        filter.setEdgeMode(mode);
        return run([&](const gpu::CommandBufferPtr& cb, std::string* e) { return filter.encode(cb, source, target, e); },
                   target);
    }
};

// The blur of a CPU reference: the 2D Gaussian (continuous weights, normalised), zero edges or
// clamped ones.
float referenceBlur(const FloatImage& input, float sigma, int x, int y, gpu::ImageEdgeMode mode = gpu::ImageEdgeMode::Zero)
{
    // The sum is cut at three sigmas, the same reach the filter reports: sigma 2.5 gives ceil(7.5)
    // = 8, a window of 17 x 17 samples.
    const int radius = int(std::ceil(3 * sigma));
    double sum = 0, weights = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            // The Gaussian's constant factor is left out, since dividing by the sum of the weights
            // at the end cancels it.
            const double w = std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma));
            const int sx = x + dx, sy = y + dy;
            // Clamp repeats the nearest edge pixel. Zero adds nothing for a sample outside, yet
            // its weight is still counted below, so the result fades towards the edges instead of
            // being normalised over the inside samples.
            sum += w * (mode == gpu::ImageEdgeMode::Clamp
                            ? input.at(std::clamp(sx, 0, int(input.width) - 1), std::clamp(sy, 0, int(input.height) - 1))
                            : input.at(sx, sy));
            weights += w;
        }
    return float(sum / weights);
}

// A single lit pixel turns the output into the kernel itself, so its sum, centre and symmetry can
// be read off directly.
TEST_F(GPUImageFilterTest, ABlurredDotIsSymmetricAndKeepsItsWeight)
{
    const FloatImage dot = floatImage(41, 41, [](int x, int y) { return x == 20 && y == 20 ? 1.0f : 0.0f; });
    // The destination reads the source 10 pixels further: the dot lands at (30, 30).
    const FloatImage out = blur(dot, 2.0f, {-10, -10, 0}, gpu::ImageEdgeMode::Zero, 61, 61);
    double sum = 0;
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 61; ++x)
            sum += out.at(x, y);
    // Sigma 2 reaches 6 pixels, so the whole kernel around (30, 30) fits in the 61 x 61 target and
    // nothing of the dot's weight is cut off.
    EXPECT_NEAR(sum, 1.0, 0.01);
    // The reference works in source coordinates: (30, 30) less the offset of 10 is the dot at (20,
    // 20).
    EXPECT_NEAR(out.at(30, 30), referenceBlur(dot, 2.0f, 20, 20), 1e-3);
    // Runs to 8, two pixels past the reach of 6, so the empty surroundings are compared as well.
    for (int d = 1; d <= 8; ++d) {
        const float right = out.at(30 + d, 30);
        EXPECT_NEAR(out.at(30 - d, 30), right, 1e-4) << d;
        EXPECT_NEAR(out.at(30, 30 + d), right, 1e-4) << d;
        EXPECT_NEAR(out.at(30, 30 - d), right, 1e-4) << d;
        EXPECT_NEAR(out.at(30 + d, 30 + d), out.at(30 - d, 30 - d), 1e-4) << d;
    }
    EXPECT_LT(out.at(30 + 1, 30), out.at(30, 30));
}

// Small sigmas (one tiled pass) and a larger one (two passes) against the reference, over a
// destination that is not a whole number of tiles and reaches past the source, through offsets
// and both edge modes.
TEST_F(GPUImageFilterTest, DirectBlursFollowTheGaussianAtEdgesAndOffsets)
{
    // A repeatable scatter of values from 0 to 1, without random numbers. Neighbours differ
    // strongly: (0, 0) is 0, (1, 0) is 62 / 96 and (1, 1) is 31 / 96, so a shift by one pixel
    // cannot pass unnoticed.
    const FloatImage noise = floatImage(37, 23, [](int x, int y) { return float((x * 7919 + y * 104729) % 97) / 96.0f; });
    struct Case {
        float sigma;
        gpu::ImageEdgeMode mode;
        gpu::ImageOffset offset;
    };
    // The offset {30, 20} leaves just 7 columns and 3 rows of the target over the 37 x 23 source;
    // the rest comes from repeated edge pixels.
    const std::vector<Case> cases = {
        {1.0f, gpu::ImageEdgeMode::Zero, {}},
        {1.0f, gpu::ImageEdgeMode::Clamp, {-5, 7, 0}},
        {2.5f, gpu::ImageEdgeMode::Zero, {-5, 7, 0}},
        {2.5f, gpu::ImageEdgeMode::Clamp, {3, -4, 0}},
        {2.5f, gpu::ImageEdgeMode::Clamp, {30, 20, 0}},
        {3.5f, gpu::ImageEdgeMode::Clamp, {-5, 7, 0}},
        {3.5f, gpu::ImageEdgeMode::Zero, {3, -4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << (c.mode == gpu::ImageEdgeMode::Clamp ? " clamp" : " zero")
                                        << " offset " << c.offset.x << ", " << c.offset.y);
        // The assertion in the loop leaves the test at the first bad pixel, so a broken kernel
        // gives one message with its place instead of up to 1200.
        const FloatImage out = blur(noise, c.sigma, c.offset, c.mode, 40, 30);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_NEAR(out.at(x, y), referenceBlur(noise, c.sigma, x + c.offset.x, y + c.offset.y, c.mode), 2e-3)
                    << x << ", " << y;
    }
}

// Kernels of each reach run in their own strip kernel: sigmas at both sides of each kernel's widest
// reach, and just beyond the widest strip kernel, against the reference over destinations of
// several strips each way, through an offset and both edge modes.
TEST_F(GPUImageFilterTest, BlursOfEveryReachFollowTheGaussian)
{
    const FloatImage noise = floatImage(53, 41, [](int x, int y) { return float((x * 7919 + y * 104729) % 89) / 88.0f; });
    struct Case {
        float sigma;
        int reach; // ceil(3 sigma)
    };
    // The pairs straddle the reaches 3, 6, 9, 12 and 16. For instance 3 * 1.0 = 3 stays at 3 while
    // 3 * 1.05 = 3.15 rounds up to 4, and 3 * 5.3 = 15.9 gives 16 while 3 * 5.5 = 16.5 gives 17.
    // Change a sigma and its reach together.
    const std::vector<Case> cases = {{1.0f, 3},  {1.05f, 4},  {2.0f, 6},  {2.05f, 7},  {3.0f, 9},
                                     {3.05f, 10}, {4.0f, 12}, {4.05f, 13}, {5.3f, 16}, {5.5f, 17}};
    for (const Case& c : cases) {
        // The half kernel holds the centre weight and one weight for each step outwards, so its
        // size is the reach plus one. This is checked before blurring, because a different reach
        // would mean the case no longer tests the kernel it was chosen for.
        ASSERT_EQ(int(gpu::ImageGaussianBlur::halfKernel(c.sigma).size()) - 1, c.reach) << c.sigma;
        ASSERT_EQ(gpu::ImageGaussianBlur::reach(c.sigma), c.reach) << c.sigma;
        for (const gpu::ImageEdgeMode mode : {gpu::ImageEdgeMode::Zero, gpu::ImageEdgeMode::Clamp}) {
            SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << (mode == gpu::ImageEdgeMode::Clamp ? " clamp" : " zero"));
            // With a 45 x 38 target this reads source columns -6 to 38 and rows 5 to 42 of a 53 x
            // 41 image, so the left and bottom edges are crossed even before the kernel's own
            // reach is added.
            const gpu::ImageOffset offset{-6, 5, 0};
            const FloatImage out = blur(noise, c.sigma, offset, mode, 45, 38);
            for (int y = 0; y < 38; ++y)
                for (int x = 0; x < 45; ++x)
                    ASSERT_NEAR(out.at(x, y), referenceBlur(noise, c.sigma, x + offset.x, y + offset.y, mode), 2e-3)
                        << x << ", " << y;
        }
    }
}

// The reach of any sigma is counted, never tabulated.
TEST(GPUImageGaussianReach, FollowsTheSigmaUpToTheUnboundedReach)
{
    // Zero, negative and NaN sigmas reach nowhere, and the smallest positive one still reaches a
    // pixel, as 0.03 rounds up to 1. Sigmas too large to count share one limit value.
    const struct {
        float sigma;
        // Needs 64 bits: three times 1e9 is 3,000,000,000, beyond a signed 32-bit integer.
        int64_t reach;
    } cases[] = {{0.0f, 0}, {-2.0f, 0}, {NAN, 0}, {0.01f, 1}, {1e7f, 30000000}, {1e9f, 3000000000},
                 {1e16f, gpu::ImageGaussianBlur::kUnboundedReach}, {FLT_MAX, gpu::ImageGaussianBlur::kUnboundedReach},
                 {INFINITY, gpu::ImageGaussianBlur::kUnboundedReach}};
    for (const auto& c : cases)
        EXPECT_EQ(gpu::ImageGaussianBlur::reach(c.sigma), c.reach) << c.sigma;
}

TEST_F(GPUImageFilterTest, SigmaZeroCopiesThroughTheOffsetAndEdgeMode)
{
    // No two pixels share a value, so a copy from the wrong place shows. The values are multiples
    // of 1/64, which floats hold exactly: (3, 2) is 23 / 64 = 0.359375.
    const FloatImage ramp = floatImage(8, 4, [](int x, int y) { return float(x + 10 * y) / 64.0f; });
    struct Case {
        const char* name;
        gpu::ImageEdgeMode mode;
        gpu::ImageOffset offset;
        // Takes destination coordinates and applies the case's offset and edge rule itself.
        std::function<float(int, int)> expected;
    };
    const std::vector<Case> cases = {
        {"no offset", gpu::ImageEdgeMode::Zero, {}, [&](int x, int y) { return ramp.at(x, y); }},
        {"offset, zero edges", gpu::ImageEdgeMode::Zero, {-2, 1, 0}, [&](int x, int y) { return ramp.at(x - 2, y + 1); }},
        {"offset, clamped edges", gpu::ImageEdgeMode::Clamp, {-2, 1, 0},
         [&](int x, int y) { return ramp.at(std::clamp(x - 2, 0, 7), std::clamp(y + 1, 0, 3)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target is larger than the 8 x 4 source, so even the case without an offset reads
        // past the right and bottom edges. In the clamped case (0, 4) maps to source (-2, 5),
        // which becomes (0, 3).
        const FloatImage out = blur(ramp, 0.0f, c.offset, c.mode, 10, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 10; ++x)
                ASSERT_FLOAT_EQ(out.at(x, y), c.expected(x, y)) << x << ", " << y;
    }
}

TEST_F(GPUImageFilterTest, LargeSigmasStayCloseToTheGaussian)
{
    // A square: smooth enough after the blur for the reduced copy to follow it.
    const FloatImage square = floatImage(96, 96, [](int x, int y) { return x >= 32 && x < 64 && y >= 40 && y < 56 ? 1.0f : 0.0f; });
    // The blur works on a reduced copy at such sigmas and follows the Gaussian less closely, so
    // the bound below is 0.01 where the direct blurs are held to 0.002.
    for (const float sigma : {16.5f, 24.0f}) {
        SCOPED_TRACE(sigma);
        const FloatImage out = blur(square, sigma, {}, gpu::ImageEdgeMode::Zero, 96, 96);
        double worst = 0;
        // Every third pixel each way is enough for a smooth result and keeps the reference
        // affordable: at sigma 24 its radius is 72, so one pixel sums 145 x 145 = 21,025 samples.
        for (int y = 0; y < 96; y += 3)
            for (int x = 0; x < 96; x += 3)
                worst = std::max(worst, double(std::abs(out.at(x, y) - referenceBlur(square, sigma, x, y))));
        EXPECT_LT(worst, 0.01);
    }
}

TEST_F(GPUImageFilterTest, LanczosKeepsConstantsAndScalesRamps)
{
    // Lanczos weights are partly negative, so a flat image stays flat only if the weights used for
    // each pixel add up to one, at the borders too.
    const FloatImage constant = floatImage(30, 20, [](int, int) { return 0.6f; });
    for (const double scale : {0.37, 1.0, 2.5}) {
        SCOPED_TRACE(scale);
        const gpu::TexturePtr source = texture(constant);
        const auto w = uint32_t(std::round(30 * scale)), h = uint32_t(std::round(20 * scale));
        const gpu::TexturePtr target = destination(w, h);
        gpu::ImageLanczosScale filter(device);
        // The scale is worked out again from the rounded size so that the source covers the target
        // exactly: 0.37 gives an 11 x 7 target, hence 11 / 30 and 7 / 20.
        filter.setScaleTransform({double(w) / 30, double(h) / 20, 0, 0});
        const FloatImage out = run([&](auto cb, auto e) { return filter.encode(cb, source, target, e); }, target);
        for (size_t i = 0; i < out.rgba.size(); ++i)
            ASSERT_NEAR(out.rgba[i], 0.6f, 1e-3) << i; // through half floats
    }
    // Doubling a linear ramp keeps it linear away from the edges.
    const FloatImage ramp = floatImage(32, 4, [](int x, int) { return float(x) / 32.0f; });
    const gpu::TexturePtr source = texture(ramp);
    const gpu::TexturePtr target = destination(64, 8);
    gpu::ImageLanczosScale filter(device);
    filter.setScaleTransform({2, 2, 0, 0});
    const FloatImage out = run([&](auto cb, auto e) { return filter.encode(cb, source, target, e); }, target);
    // The margin of 12 target pixels is 6 source pixels, which keeps the filter's footprint off
    // the edges, where the ramp stops. For x = 12 the source position is 5.75 and the expected
    // value 5.75 / 32, about 0.18.
    for (int x = 12; x < 52; ++x) // destination x shows source (x + 0.5) / 2 - 0.5
        EXPECT_NEAR(out.at(x, 3), ((x + 0.5f) / 2.0f - 0.5f) / 32.0f, 2e-3) << x;
}

TEST_F(GPUImageFilterTest, BilinearIsTransparentBeyondTheSource)
{
    // Starts at 1 / 16 rather than 0, so a result of 0 can come only from beyond the source.
    const FloatImage ramp = floatImage(4, 4, [](int x, int y) { return float(1 + x + 4 * y) / 16.0f; });
    const gpu::TexturePtr source = texture(ramp);
    const gpu::TexturePtr target = destination(6, 6);
    gpu::ImageBilinearScale filter(device);
    // The last two numbers move the image by 1.5 and 1 target pixels. The half pixel makes each
    // result an even mix of two columns, while the rows line up.
    filter.setScaleTransform({1, 1, 1.5, 1});
    const FloatImage out = run([&](auto cb, auto e) { return filter.encode(cb, source, target, e); }, target);
    // Destination (x, y) shows source (x - 1.5, y - 1): between two columns of a row.
    EXPECT_FLOAT_EQ(out.at(3, 2), (ramp.at(1, 1) + ramp.at(2, 1)) / 2);
    // Source position (-0.5, 1) mixes column 0, which holds 5 / 16, with nothing: 5 / 32.
    EXPECT_FLOAT_EQ(out.at(1, 2), ramp.at(0, 1) / 2) << "half of it beyond the left edge";
    // Row 0 shows source row -1, and row 5 below shows source row 4: one row past the image at
    // either end.
    EXPECT_FLOAT_EQ(out.at(3, 0), 0.0f);
    EXPECT_FLOAT_EQ(out.at(3, 5), 0.0f);
}

TEST_F(GPUImageFilterTest, WhatCannotBeEncodedIsRefused)
{
    const gpu::TexturePtr source = texture(floatImage(4, 4, [](int, int) { return 1.0f; }));
    const gpu::TexturePtr target = destination(4, 4);
    // Made with the default usage, so shaders can read it but not write it.
    const gpu::TexturePtr readOnly = texture(floatImage(4, 4, [](int, int) { return 0.0f; }));
    struct Case {
        const char* name;
        std::function<bool(const gpu::CommandBufferPtr&, std::string*)> encode;
    };
    // A horizontal scale of 0 cannot be turned round to find the source position of a target
    // pixel.
    gpu::ScaleTransform flat{0, 1, 0, 0};
    const std::vector<Case> cases = {
        {"sigma not a number", [&](auto cb, auto e) { return gpu::ImageGaussianBlur(device, std::nanf("")).encode(cb, source, target, e); }},
        {"negative sigma", [&](auto cb, auto e) { return gpu::ImageGaussianBlur(device, -1).encode(cb, source, target, e); }},
        {"infinite sigma", [&](auto cb, auto e) { return gpu::ImageGaussianBlur(device, INFINITY).encode(cb, source, target, e); }},
        // Offsets of a reach beyond 32-bit coordinates.
        {"sigma 1e9", [&](auto cb, auto e) { return gpu::ImageGaussianBlur(device, 1e9f).encode(cb, source, target, e); }},
        {"sigma 1e30", [&](auto cb, auto e) { return gpu::ImageGaussianBlur(device, 1e30f).encode(cb, source, target, e); }},
        {"into itself", [&](auto cb, auto e) { return gpu::ImageGaussianBlur(device, 1).encode(cb, target, target, e); }},
        {"into a texture kernels cannot write",
         [&](auto cb, auto e) { return gpu::ImageGaussianBlur(device, 1).encode(cb, source, readOnly, e); }},
        {"no source", [&](auto cb, auto e) { return gpu::ImageGaussianBlur(device, 1).encode(cb, nullptr, target, e); }},
        {"scale 0", [&](auto cb, auto e) {
             gpu::ImageLanczosScale filter(device);
             filter.setScaleTransform(flat);
             return filter.encode(cb, source, target, e);
         }},
        {"infinite translation", [&](auto cb, auto e) {
             gpu::ImageBilinearScale filter(device);
             filter.setScaleTransform({1, 1, INFINITY, 0});
             return filter.encode(cb, source, target, e);
         }},
    };
    for (const Case& c : cases) {
        auto commandBuffer = queue->commandBuffer();
        std::string error;
        // A refusal has two parts: encode returns false and fills in the message, so a caller can
        // report the reason.
        EXPECT_FALSE(c.encode(commandBuffer, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // Committed although the filter was refused, so that anything it left in the command
        // buffer is submitted and waited for within the same case.
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
    }
}

} // namespace

// ---- Texture recycling

namespace {

class GPUTexturePoolTest : public gputest::GPUTest {
protected:
    // Puts the pool's settings back while the device is still at hand, hence the base class last.
    // The clock in particular must go: a test's clock reads a local variable that ends with the
    // test body.
    void TearDown() override
    {
        device->texturePool().setClock({});
        device->texturePool().setLimit(gpu::TexturePool::kDefaultLimit);
        gputest::GPUTest::TearDown();
    }
    // The usage is the same for each texture, so size and format alone decide whether waiting
    // memory fits a new request.
    gpu::TexturePtr make(uint32_t width, uint32_t height, gpu::PixelFormat format = gpu::PixelFormat::RGBA8Unorm)
    {
        auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(format, width, height, false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        auto made = device->newTexture(descriptor);
        EXPECT_TRUE(made) << made.error();
        return made.value();
    }
};

TEST_F(GPUTexturePoolTest, AReleasedTextureServesTheNextOfItsDescriptionOnly)
{
    gpu::TexturePool& pool = device->texturePool();
    pool.clear();
    const uint64_t allocated = device->currentAllocatedSize();
    VkImage released;
    {
        const gpu::TexturePtr first = make(64, 32);
        // The handle is kept for comparison only. Getting the same one later shows that the image
        // was recycled rather than created anew.
        released = first->vkImage();
        EXPECT_GT(device->currentAllocatedSize(), allocated);
    }
    EXPECT_EQ(pool.pooledCount(), 1u);
    EXPECT_GE(pool.pooledSize(), 64u * 32 * 4);
    EXPECT_EQ(device->currentAllocatedSize(), allocated) << "waiting memory is not in use";

    // Another size or format makes its own; the same description takes the waiting memory.
    const gpu::TexturePtr wider = make(65, 32);
    const gpu::TexturePtr floats = make(64, 32, gpu::PixelFormat::RGBA16Float);
    EXPECT_NE(wider->vkImage(), released);
    EXPECT_NE(floats->vkImage(), released);
    // The other two requests had to leave the waiting image alone, or it would not be here to
    // take.
    const gpu::TexturePtr again = make(64, 32);
    EXPECT_EQ(again->vkImage(), released);
    EXPECT_EQ(pool.pooledCount(), 0u);
    // Two live textures never share it.
    const gpu::TexturePtr another = make(64, 32);
    // The first image is in use by the texture above, so an equal description has to get its own.
    EXPECT_NE(another->vkImage(), released);

    // The recycled texture works like a new one.
    auto commandBuffer = queue->commandBuffer();
    // Sigma 0 makes the blur a plain copy, a cheap way to write into the recycled image. What is
    // copied is not looked at, just that the commands complete.
    gpu::ImageGaussianBlur copy(device, 0);
    ASSERT_TRUE(copy.encode(commandBuffer, wider, again));
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    EXPECT_EQ(commandBuffer->status(), gpu::CommandBufferStatus::Completed);
}

TEST_F(GPUTexturePoolTest, WaitingIsBoundedInSizeAndTime)
{
    gpu::TexturePool& pool = device->texturePool();
    pool.clear();
    double now = 1000;
    // The pool's time comes from the variable, so ages are exact and the test need not sleep.
    // Advancing it drops nothing by itself; that takes a release or a skim.
    pool.setClock([&] { return now; });
    // The texture is a temporary that dies at the end of the statement, so the pool then holds
    // exactly one and its size can be measured, with any rounding by the driver included.
    make(64, 64);
    const uint64_t unit = pool.pooledSize();
    ASSERT_GT(unit, 0u);
    pool.clear();
    // Three and a half units: room for three textures and not for a fourth.
    pool.setLimit(3 * unit + unit / 2);
    // The five must be alive together; made one after another, each would take over the memory of
    // the one before.
    std::vector<gpu::TexturePtr> live;
    for (int i = 0; i < 5; ++i)
        live.push_back(make(64, 64));
    // The releases fall at times 1000 to 1004 and the clock stops at 1005. The fourth and fifth
    // release push out the textures of 1000 and 1001.
    while (!live.empty()) { // released a second apart
        live.erase(live.begin());
        now += 1;
    }
    // Only three fit; the oldest went first.
    EXPECT_EQ(pool.pooledCount(), 3u);
    EXPECT_LE(pool.pooledSize(), pool.limit());
    // Larger than the limit: never waits.
    make(128, 128);
    // Four times the pixels of one unit do not fit in 3.5 units. The newcomer is turned away
    // without pushing out the three that wait.
    EXPECT_EQ(pool.pooledCount(), 3u);

    now += 0.5; // the three have waited 1.5, 2.5 and 3.5 s
    // Drops what has waited longer than 2.7 seconds: the texture released at 1002, now 3.5 seconds
    // old.
    pool.skim(2.7);
    EXPECT_EQ(pool.pooledCount(), 2u);
    now += 10;
    pool.skim(2.7);
    EXPECT_EQ(pool.pooledCount(), 0u);
    EXPECT_EQ(pool.pooledSize(), 0u);
}

} // namespace
