#include "TKTextureDrawing.h"

#include "TKLog.h"
#include "TKMetalImage.h"
#include "TKRenderingGPUTest.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <limits>
#include <set>

namespace {

constexpr double kDeletionDelay = TKTextureDrawing::minTimeIntervalBeforeDeletion;

class TKTextureDrawingTest : public TKRenderingGPUTest {
protected:
    double time = 0;
    TKTextureDrawing drawing{[this] { return time; }};

    std::optional<TKCachedTexture> draw(QSizeF size, gpu::PixelFormat format = gpu::PixelFormat::RGBA8Unorm,
                                        const TKTextureDrawingClosure& closure = {})
    {
        return drawing.drawIntoCachedTexture(device, format, gpu::TextureUsageShaderRead, size, closure);
    }
};

} // namespace

// The painter's pixels read back from the texture: red, green and blue in their components, the
// painter's top row as the texture's row 0, the rest cleared to transparent.
TEST_F(TKTextureDrawingTest, DrawnPixelsReadBack)
{
    struct Case {
        const char* name;
        gpu::PixelFormat format;
        std::array<int, 4> red; // bytes in memory order
    };
    const Case cases[] = {
        {"rgba8Unorm", gpu::PixelFormat::RGBA8Unorm, {255, 0, 0, 255}},
        {"bgra8Unorm", gpu::PixelFormat::BGRA8Unorm, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = draw(QSizeF(4, 3), c.format, [](QPainter& painter) {
            painter.fillRect(QRect(0, 0, 4, 1), QColor(255, 0, 0));
            painter.fillRect(QRect(0, 1, 1, 1), QColor(0, 0, 255, 128));
        });
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->metalTexture);
        EXPECT_TRUE(result->textureStorage);
        EXPECT_EQ(result->metalTexture->pixelFormat(), c.format);
        auto bytes = result->metalTexture->readBytes();
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(pixel(bytes.value(), 4, 0, 0), c.red);
        EXPECT_EQ(pixel(bytes.value(), 4, 3, 0), c.red);
        const auto halfBlue = pixel(bytes.value(), 4, 0, 1); // premultiplied
        EXPECT_EQ(halfBlue[3], 128);
        EXPECT_EQ(halfBlue[c.format == gpu::PixelFormat::RGBA8Unorm ? 2 : 0], 128);
        EXPECT_EQ(pixel(bytes.value(), 4, 2, 2), (std::array<int, 4>{0, 0, 0, 0}));
    }
}

// Sizes are truncated toward zero and name their pool; one pool per size.
TEST_F(TKTextureDrawingTest, PoolsBySize)
{
    auto a = draw(QSizeF(100.7, 20.2));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->metalTexture->width(), 100u);
    EXPECT_EQ(a->metalTexture->height(), 20u);
    EXPECT_EQ(drawing.poolKeys(), QStringList({"100-20"}));
    auto b = draw(QSizeF(100, 20));
    ASSERT_TRUE(b);
    EXPECT_EQ(drawing.poolKeys(), QStringList({"100-20"}));
    // Both are in use: two textures.
    EXPECT_NE(a->metalTexture, b->metalTexture);
    auto c = draw(QSizeF(8, 8));
    ASSERT_TRUE(c);
    EXPECT_EQ(drawing.poolKeys(), QStringList({"100-20", "8-8"}));
}

// A texture is handed out again once nothing but its pool holds it, and not before.
TEST_F(TKTextureDrawingTest, TexturesAreReusedWhenReleased)
{
    auto first = draw(QSizeF(16, 16), gpu::PixelFormat::RGBA8Unorm, [](QPainter& p) { p.fillRect(0, 0, 16, 16, Qt::red); });
    ASSERT_TRUE(first);
    gpu::Texture* firstTexture = first->metalTexture.get();
    // An image keeps the pooled storage with the texture.
    auto image = std::make_shared<TKMetalImage>(16, 16);
    image->setMetalTexture(first->metalTexture);
    image->setTextureStorage(first->textureStorage);
    ASSERT_TRUE(first->metalTexture->readBytes()); // waits for the upload to finish
    first.reset();

    auto second = draw(QSizeF(16, 16));
    ASSERT_TRUE(second);
    EXPECT_NE(second->metalTexture.get(), firstTexture);
    // The image's pixels were not painted over.
    auto kept = image->metalTexture()->readBytes();
    ASSERT_TRUE(kept);
    EXPECT_EQ(pixel(kept.value(), 16, 5, 5), (std::array<int, 4>{255, 0, 0, 255}));

    image.reset();
    gpu::Texture* secondTexture = second->metalTexture.get();
    ASSERT_TRUE(second->metalTexture->readBytes());
    second.reset();
    auto third = draw(QSizeF(16, 16));
    auto fourth = draw(QSizeF(16, 16));
    ASSERT_TRUE(third && fourth);
    const std::set<gpu::Texture*> reused{third->metalTexture.get(), fourth->metalTexture.get()};
    EXPECT_EQ(reused, (std::set<gpu::Texture*>{firstTexture, secondTexture}));
    // A reused texture was cleared before the painting.
    auto cleared = third->metalTexture->readBytes();
    ASSERT_TRUE(cleared);
    EXPECT_EQ(pixel(cleared.value(), 16, 5, 5), (std::array<int, 4>{0, 0, 0, 0}));
}

// A pool stays while it is handed out within the age limit and is dropped by the first skim after;
// a later drawing makes a new pool. Textures still held stay valid.
TEST_F(TKTextureDrawingTest, PoolAgeing)
{
    time = 0;
    auto kept = draw(QSizeF(2, 2));
    time = -0.001;
    auto dropped = draw(QSizeF(3, 3));
    ASSERT_TRUE(kept && dropped);
    time = kDeletionDelay; // exactly the limit for the 2-2 pool
    drawing.skimCache();
    EXPECT_EQ(drawing.poolKeys(), QStringList({"2-2"}));

    // Handed out every "frame": never skimmed.
    for (int frame = 1; frame <= 10; ++frame) {
        time = kDeletionDelay + frame * 1.0;
        ASSERT_TRUE(draw(QSizeF(2, 2)));
        drawing.skimCache();
    }
    EXPECT_EQ(drawing.poolKeys(), QStringList({"2-2"}));

    time += kDeletionDelay + 0.001;
    drawing.skimCache();
    EXPECT_TRUE(drawing.poolKeys().isEmpty());
    auto bytes = kept->metalTexture->readBytes();
    EXPECT_TRUE(bytes) << bytes.error();

    auto again = draw(QSizeF(2, 2));
    ASSERT_TRUE(again);
    EXPECT_EQ(drawing.poolKeys(), QStringList({"2-2"}));
}

// A drawing that yields nothing drops every pool; the next drawing makes a new one.
TEST_F(TKTextureDrawingTest, FailedDrawingDropsEveryPool)
{
    struct Case {
        const char* name;
        QSizeF size;
        gpu::PixelFormat format;
        QStringList printed;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"empty size", QSizeF(0, 10), gpu::PixelFormat::RGBA8Unorm, {"Allocation failure: Could not create pixel buffer pool"}},
        {"negative size", QSizeF(-4, 10), gpu::PixelFormat::RGBA8Unorm, {"Allocation failure: Could not create pixel buffer pool"}},
        {"too large", QSizeF(1e12, 1), gpu::PixelFormat::RGBA8Unorm, {"Allocation failure: Could not create pixel buffer pool"}},
        {"not finite", QSizeF(nan, 10), gpu::PixelFormat::RGBA8Unorm, {}},
        {"beyond 64 bits", QSizeF(1e30, 10), gpu::PixelFormat::RGBA8Unorm, {}},
        {"format the painter cannot draw", QSizeF(4, 4), gpu::PixelFormat::RGBA32Float, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(draw(QSizeF(5, 5)));
        ASSERT_FALSE(drawing.poolKeys().isEmpty());
        TKPrintCapture capture;
        bool called = false;
        EXPECT_FALSE(draw(c.size, c.format, [&](QPainter&) { called = true; }));
        EXPECT_FALSE(called);
        EXPECT_EQ(capture.lines(), c.printed);
        EXPECT_TRUE(drawing.poolKeys().isEmpty());
    }
    ASSERT_TRUE(draw(QSizeF(6, 6)));
    EXPECT_EQ(drawing.poolKeys(), QStringList({"6-6"}));
}

TEST(TKTextureDrawing, SharedInstance)
{
    EXPECT_EQ(&TKTextureDrawing::shared(), &TKTextureDrawing::shared());
    EXPECT_NEAR(TKTextureDrawing::minTimeIntervalBeforeDeletion, 2.667, 0.001);
}
