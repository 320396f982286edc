#include "TKMetalImage.h"

#include "TKLog.h"
#include "TKRenderingGPUTest.h"

#include "GPU/TextureDescriptor.h"

#include <gtest/gtest.h>

#include <QColor>

class TKMetalImageGPUTest : public TKRenderingGPUTest {};

namespace {

QImage onePixel(QImage::Format format, QRgb value)
{
    QImage image(1, 1, format);
    image.setPixel(0, 0, value);
    return image;
}

} // namespace

// Only straight alpha is multiplied in: premultiplied pixels keep their values in every component
// order, and opaque pixels do not change.
TEST(TKMetalImage, PremultipliesOnlyStraightAlpha)
{
    struct Case {
        const char* name;
        QImage bitmap;
        std::array<int, 4> expected; // stored R, G, B, A
    };
    QImage premultipliedRGBA(1, 1, QImage::Format_RGBA8888_Premultiplied);
    const uchar rgba[4] = {100, 50, 20, 128};
    std::memcpy(premultipliedRGBA.bits(), rgba, 4);
    const Case cases[] = {
        {"straight ARGB", onePixel(QImage::Format_ARGB32, qRgba(200, 100, 40, 128)), {100, 50, 20, 128}},
        {"straight RGBA", onePixel(QImage::Format_RGBA8888, qRgba(200, 100, 40, 128)), {100, 50, 20, 128}},
        // Already premultiplied (alpha first, as a decoder hands it out): not darkened again.
        {"premultiplied ARGB", onePixel(QImage::Format_ARGB32_Premultiplied, qRgba(100, 50, 20, 128)), {100, 50, 20, 128}},
        {"premultiplied RGBA", premultipliedRGBA, {100, 50, 20, 128}},
        {"opaque RGB", onePixel(QImage::Format_RGB32, qRgb(200, 100, 40)), {200, 100, 40, 255}},
        {"opaque with alpha channel", onePixel(QImage::Format_ARGB32, qRgba(200, 100, 40, 255)), {200, 100, 40, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = TKMetalImage::fromImageData(c.bitmap);
        ASSERT_EQ(image->pixels().format(), QImage::Format_RGBA8888_Premultiplied);
        const uchar* p = image->pixels().constBits();
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), c.expected);
        EXPECT_EQ(image->width(), 1);
        EXPECT_EQ(image->height(), 1);
        EXPECT_FALSE(image->metalTexture());
    }
}

// An image made with a size keeps it when a texture of another size is assigned later; an image
// made around a texture takes the texture's size and keeps the storage object alive.
TEST_F(TKMetalImageGPUTest, TextureAndSize)
{
    auto texture = device->newTexture(gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, 200, 200, false));
    ASSERT_TRUE(texture) << texture.error();

    TKMetalImage sized(100, 50);
    sized.setMetalTexture(texture.value());
    EXPECT_EQ(sized.metalTexture(), texture.value());
    EXPECT_EQ(sized.width(), 100);
    EXPECT_EQ(sized.height(), 50);
    EXPECT_DOUBLE_EQ(sized.aspectRatio(), 2.0);
    // A texture assigned to an image without pixels is what the image has on its device.
    EXPECT_EQ(sized.metalTextureForDevice(device), texture.value());
    EXPECT_FALSE(TKMetalImage(4, 4).metalTextureForDevice(device));

    auto storage = std::make_shared<int>(7);
    std::weak_ptr<int> watch = storage;
    auto wrapped = TKMetalImage::fromTexture(texture.value(), storage);
    storage.reset();
    EXPECT_EQ(wrapped->width(), 200);
    EXPECT_EQ(wrapped->height(), 200);
    EXPECT_EQ(wrapped->metalTexture(), texture.value());
    EXPECT_FALSE(watch.expired());
    wrapped.reset();
    EXPECT_TRUE(watch.expired());
}

// Pixels made on the CPU reach the GPU on first use and read back unchanged (premultiplied), rows
// in order; the texture is made once.
TEST_F(TKMetalImageGPUTest, ImagePixelsRoundTripThroughTheGPU)
{
    QImage bitmap(3, 2, QImage::Format_ARGB32);
    bitmap.setPixel(0, 0, qRgba(255, 0, 0, 255));
    bitmap.setPixel(1, 0, qRgba(0, 255, 0, 255));
    bitmap.setPixel(2, 0, qRgba(0, 0, 255, 255));
    bitmap.setPixel(0, 1, qRgba(200, 100, 40, 128)); // straight: stored premultiplied
    bitmap.setPixel(1, 1, qRgba(0, 0, 0, 0));
    bitmap.setPixel(2, 1, qRgba(255, 255, 255, 255));
    auto image = TKMetalImage::fromImage(bitmap);

    gpu::TexturePtr texture = image->metalTextureForDevice(device);
    ASSERT_TRUE(texture);
    EXPECT_EQ(image->metalTextureForDevice(device), texture);
    EXPECT_EQ(image->metalTexture(), texture);
    EXPECT_EQ(texture->width(), 3u);
    EXPECT_EQ(texture->height(), 2u);
    EXPECT_EQ(texture->pixelFormat(), gpu::PixelFormat::RGBA8Unorm);
    EXPECT_TRUE(texture->usage() & gpu::TextureUsageShaderRead);
    EXPECT_TRUE(texture->usage() & gpu::TextureUsageShaderWrite);
    EXPECT_TRUE(texture->usage() & gpu::TextureUsagePixelFormatView);

    auto bytes = texture->readBytes();
    ASSERT_TRUE(bytes) << bytes.error();
    const std::array<int, 4> expected[2][3] = {
        {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}},
        {{100, 50, 20, 128}, {0, 0, 0, 0}, {255, 255, 255, 255}},
    };
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(pixel(bytes.value(), 3, x, y), expected[y][x]) << x << ", " << y;
}

// A bitmap the GPU cannot take gives no texture, with one message however often it is asked.
TEST_F(TKMetalImageGPUTest, ImageThatCannotBecomeATexture)
{
    QImage tooWide(int(device->maxTextureDimension2D()) + 1, 1, QImage::Format_ARGB32);
    tooWide.fill(Qt::red);
    auto image = TKMetalImage::fromImageData(tooWide);
    TKPrintCapture capture;
    EXPECT_FALSE(image->metalTextureForDevice(device));
    EXPECT_FALSE(image->metalTextureForDevice(device));
    EXPECT_EQ(capture.lines(), QStringList({"Couldn't convert an image to a Metal texture."}));
    EXPECT_EQ(image->width(), tooWide.width());
}
