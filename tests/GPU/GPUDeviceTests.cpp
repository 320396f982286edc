/*
 * Exercises a device without recording commands: its listing and limits, its count of allocated
 * bytes, the errors for bad descriptors and regions, and images going into textures and back.
 * Creating a texture gives a result that tests false on failure and then carries a message in
 * error(). The device and makeTarget come from the shared fixture, so a test builds just the
 * descriptors it varies.
 */
#include "GPUTestSupport.h"

#include <QImage>

using namespace gputest;
using gpu::PixelFormat;

class GPUDeviceTest : public GPUTest {};

TEST_F(GPUDeviceTest, DefaultDeviceIsListed)
{
    EXPECT_FALSE(device->name().empty());
    auto all = gpu::Device::allDevices();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), device);
    EXPECT_EQ(gpu::Device::systemDefault(), device);
    EXPECT_GT(device->maxTextureDimension2D(), 1024u);
    EXPECT_GT(device->recommendedMaxWorkingSetSize(), 0u);
    EXPECT_TRUE(device->supportsTextureSampleCount(1));
    EXPECT_FALSE(device->supportsTextureSampleCount(3));
}

TEST_F(GPUDeviceTest, AllocatedSizeFollowsTextures)
{
    // Compared as a difference, so whatever the device holds already does not matter.
    const uint64_t before = device->currentAllocatedSize();
    {
        auto texture = makeTarget(512, 512);
        // 512 x 512 pixels of 4 bytes are 1,048,576 bytes; the driver may round an allocation up,
        // hence "at least".
        EXPECT_GE(device->currentAllocatedSize(), before + 512 * 512 * 4);
    }
    // The texture died with its scope. Exact equality holds because memory waiting in the texture
    // pool is not counted as allocated.
    EXPECT_EQ(device->currentAllocatedSize(), before);
}

TEST_F(GPUDeviceTest, BadTexturesGiveErrors)
{
    struct Case {
        const char* name;
        gpu::TextureDescriptor descriptor;
        const char* message;
    };
    // Cases start from this valid 16 x 16 descriptor and spoil one property, so the message found
    // belongs to that property.
    auto base = gpu::TextureDescriptor::texture2DDescriptor(PixelFormat::RGBA8Unorm, 16, 16, false);
    auto tooLarge = base;
    tooLarge.width = device->maxTextureDimension2D() + 1;
    auto empty = base;
    empty.height = 0;
    auto invalid = base;
    invalid.pixelFormat = PixelFormat::Invalid;
    auto badSamples = base;
    badSamples.sampleCount = 3;
    // The type is made to fit, leaving the count of 3 as the reason for the refusal.
    badSamples.textureType = gpu::TextureType::Type2DMultisample;
    auto msNoType = base;
    msNoType.sampleCount = 4;
    auto levels = base;
    // A 16 x 16 texture has at most five levels: 16, 8, 4, 2 and 1 pixels wide.
    levels.mipmapLevelCount = 9;
    const Case cases[] = {{"too large", tooLarge, "larger than the device allows"},
                          {"empty", empty, "at least 1 pixel"},
                          {"invalid format", invalid, "invalid pixel format"},
                          {"sample count", badSamples, "not supported"},
                          {"multisample type", msNoType, "multisample"},
                          {"mipmap levels", levels, "mipmap"}};
    for (const Case& c : cases) {
        auto texture = device->newTexture(c.descriptor);
        ASSERT_FALSE(texture) << c.name;
        EXPECT_NE(texture.error().find(c.message), std::string::npos) << c.name << ": " << texture.error();
    }
    EXPECT_FALSE(device->newTexture(QImage(), {}));
    EXPECT_FALSE(device->newBuffer(0));
}

TEST_F(GPUDeviceTest, ReplaceRegionChecksItsArguments)
{
    auto texture = makeTarget(8, 8);
    std::vector<uint32_t> pixels(64, 0);
    std::string error;
    // The region starts at 4 and is 8 long, so it ends at 12 in a texture 8 wide.
    EXPECT_FALSE(texture->replaceRegion(gpu::RegionMake2D(4, 4, 8, 8), 0, pixels.data(), 32, &error));
    EXPECT_FALSE(error.empty());
    // A row of 8 pixels needs 32 bytes; 16 would make the rows overlap.
    EXPECT_FALSE(texture->replaceRegion(gpu::RegionMake2D(0, 0, 8, 8), 0, pixels.data(), 16, &error));
    EXPECT_FALSE(texture->replaceRegion(gpu::RegionMake2D(0, 0, 8, 8), 1, pixels.data(), 32, &error));
    EXPECT_TRUE(texture->replaceRegion(gpu::RegionMake2D(0, 0, 8, 8), 0, pixels.data(), 32, &error)) << error;
    auto ms = makeTarget(8, 8, PixelFormat::RGBA8Unorm, 4);
    EXPECT_FALSE(ms->readBytes());
}

TEST_F(GPUDeviceTest, FormatsRoundTripThroughImages)
{
    const PixelFormat formats[] = {PixelFormat::RGBA8Unorm, PixelFormat::BGRA8Unorm, PixelFormat::RGBA8Unorm_sRGB,
                                   PixelFormat::RGBA16Float, PixelFormat::RGBA32Float, PixelFormat::R32Float};
    // Width and height differ and the far corner has its own colour, so swapped axes or a wrong
    // row length show up.
    QImage image(3, 2, QImage::Format_RGBA8888);
    image.fill(QColor(255, 0, 0));
    image.setPixelColor(2, 1, QColor(0, 0, 255));
    for (PixelFormat format : formats) {
        gpu::TextureImageOptions options;
        options.pixelFormat = format;
        auto texture = device->newTexture(image, options);
        ASSERT_TRUE(texture) << gpu::pixelFormatName(format) << ": " << texture.error();
        EXPECT_EQ(texture.value()->pixelFormat(), format);
        auto back = texture.value()->toImage();
        ASSERT_TRUE(back) << back.error();
        QColor c = back->pixelColor(0, 0), d = back->pixelColor(2, 1);
        EXPECT_EQ(c.red(), 255) << gpu::pixelFormatName(format);
        // R32Float keeps red alone: the blue pixel comes back with red 0, and its blue is lost.
        if (format != PixelFormat::R32Float)
            EXPECT_EQ(d.blue(), 255) << gpu::pixelFormatName(format);
        else
            EXPECT_EQ(d.red(), 0);
    }
    gpu::TextureImageOptions depth;
    depth.pixelFormat = PixelFormat::Depth32Float;
    EXPECT_FALSE(device->newTexture(image, depth));
}

TEST_F(GPUDeviceTest, SamplersAndDepthStates)
{
    gpu::SamplerDescriptor s;
    s.minFilter = s.magFilter = gpu::SamplerMinMagFilter::Linear;
    s.sAddressMode = gpu::SamplerAddressMode::Repeat;
    EXPECT_TRUE(device->newSamplerState(s));
    gpu::DepthStencilDescriptor a, b;
    a.depthCompareFunction = gpu::CompareFunction::Less;
    b.depthCompareFunction = gpu::CompareFunction::Less;
    b.depthWriteEnabled = true;
    auto sa = device->newDepthStencilState(a), sb = device->newDepthStencilState(b);
    // They differ in the write flag alone, which must be enough to keep the states apart.
    EXPECT_NE(sa, sb);
    EXPECT_TRUE(sa->depthTestEnabled());
    gpu::DepthStencilDescriptor none;
    EXPECT_FALSE(device->newDepthStencilState(none)->depthTestEnabled());
}
