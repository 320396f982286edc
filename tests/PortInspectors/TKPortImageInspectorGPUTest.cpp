/*
 * Uploads images as textures, has the image port inspector preview them, and compares the pixels
 * it read back with the originals. A view has to be shown before its preview is checked, because
 * the read-back happens on showing. The texture reaches the view through a port, directly, or by
 * way of a proxy port, while the scaling test calls the preview function without any widget.
 */
#include "PortInspectors/PortInspectorFactory.h"
#include "PortInspectors/TKPortImageInspectorView.h"
#include "PortInspectors/TKPortProxyInspectorView.h"

#include "App/TKAppTestSupport.h"
#include "Support/TKGPUTestFixture.h"

#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "TKMetalImage.h"
#include "TKPortImage.h"
#include "TKPortProxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tkapptest;

// Previews are read back on the software driver with the validation layer on (the shared GPU
// set-up); a validation message fails the test.
class TKPortImageInspectorGPUTest : public tkgputest::TKGPUTest {
protected:
    void SetUp() override
    {
        // The tests build widgets, and Qt requires an application object before the first one is
        // constructed.
        ensureApplication();
        TKGPUTest::SetUp();
    }

    // Four opaque colours in two rows.
    static QImage knownPixels()
    {
        // Each corner differs, so swapped red and blue channels, flipped rows or mirrored columns
        // would all show up in the comparison.
        QImage image(2, 2, QImage::Format_ARGB32);
        image.setPixelColor(0, 0, QColor(255, 0, 0));
        image.setPixelColor(1, 0, QColor(0, 255, 0));
        image.setPixelColor(0, 1, QColor(0, 0, 255));
        image.setPixelColor(1, 1, QColor(255, 255, 255));
        return image;
    }

    // A failed upload is recorded and gives null instead of stopping the test here, since a helper
    // that returns a value cannot use ASSERT_TRUE.
    gpu::TexturePtr texture(const QImage& image, gpu::PixelFormat format)
    {
        gpu::TextureImageOptions options;
        options.pixelFormat = format;
        gpu::Result<gpu::TexturePtr> made = gpu::Texture::make(device, image, options);
        EXPECT_TRUE(made) << made.error();
        return made ? *made : nullptr;
    }

    // The port is built with an empty patch pointer, so no patch has to exist for the inspector to
    // show its image.
    static std::shared_ptr<TKPortImage> imagePort(const gpu::TexturePtr& texture)
    {
        auto port = std::make_shared<TKPortImage>(std::weak_ptr<TKPatch>(), QStringLiteral("Image"), std::nullopt,
                                                  TKPortDirection::input);
        port->setImage(TKMetalImage::fromTexture(texture));
        return port;
    }

    // The size is asserted first because the pixel reads need all four positions to exist. A wrong
    // size leaves only this helper; the calling test carries on.
    static void expectKnownPixels(const QImage& preview, const char* what)
    {
        ASSERT_EQ(preview.size(), QSize(2, 2)) << what;
        EXPECT_EQ(preview.pixelColor(0, 0), QColor(255, 0, 0)) << what;
        EXPECT_EQ(preview.pixelColor(1, 0), QColor(0, 255, 0)) << what;
        EXPECT_EQ(preview.pixelColor(0, 1), QColor(0, 0, 255)) << what;
        EXPECT_EQ(preview.pixelColor(1, 1), QColor(255, 255, 255)) << what;
    }
};

TEST_F(TKPortImageInspectorGPUTest, PreviewShowsTheTexturesPixels)
{
    // The layer reads every format back; the preview takes them all.
    for (const auto& [format, name] : {std::pair{gpu::PixelFormat::RGBA8Unorm, "RGBA8"}, std::pair{gpu::PixelFormat::BGRA8Unorm, "BGRA8"},
                                       std::pair{gpu::PixelFormat::RGBA16Float, "RGBA16F"},
                                       std::pair{gpu::PixelFormat::RGBA32Float, "RGBA32F"}}) {
        const gpu::TexturePtr known = texture(knownPixels(), format);
        ASSERT_TRUE(known) << name;
        std::unique_ptr<QWidget> view(PortInspectorFactory::inspectorView(imagePort(known)));
        auto* inspector = dynamic_cast<TKPortImageInspectorView*>(view.get());
        ASSERT_TRUE(inspector);
        EXPECT_TRUE(inspector->preview().isNull()) << "read back only when shown";
        inspector->show();
        endTurns();
        expectKnownPixels(inspector->preview(), name);
        EXPECT_TRUE(inspector->previewView()->isVisible()) << name;
        // The widget is 90 by 90 although the preview image it shows stays 2 by 2.
        EXPECT_EQ(inspector->previewView()->size(), QSize(90, 90)) << name;
        EXPECT_EQ(inspector->size(), QSize(125, 125)) << name;
    }
}

TEST_F(TKPortImageInspectorGPUTest, EachShowingReadsTheTextureAgain)
{
    const gpu::TexturePtr target = texture(knownPixels(), gpu::PixelFormat::RGBA8Unorm);
    ASSERT_TRUE(target);
    TKPortImageInspectorView inspector(TKMetalImage::fromTexture(target));
    inspector.show();
    endTurns();
    expectKnownPixels(inspector.preview(), "first showing");
    inspector.hide();

    // Four opaque black RGBA pixels. The 8 passed below is the row stride: 2 pixels of 4 bytes
    // each.
    const uint8_t black[4 * 4] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    ASSERT_TRUE(target->replaceRegion(gpu::RegionMake2D(0, 0, 2, 2), 0, black, 8));
    inspector.show();
    endTurns();
    ASSERT_EQ(inspector.preview().size(), QSize(2, 2));
    // This corner was white at the first showing, so black proves that the second one did not
    // reuse the old preview.
    EXPECT_EQ(inspector.preview().pixelColor(1, 1), QColor(0, 0, 0));
}

TEST_F(TKPortImageInspectorGPUTest, LargeTexturesAreScaledByTheRule)
{
    QImage wide(1920, 1080, QImage::Format_ARGB32);
    wide.fill(QColor(10, 200, 30));
    const gpu::TexturePtr large = texture(wide, gpu::PixelFormat::RGBA8Unorm);
    ASSERT_TRUE(large);
    // Both sides shrink by the factor that fits the longer one: 90 / 1920 = 0.046875, and 1080 *
    // 0.046875 = 50.625, whose fraction is dropped to give 50.
    const QImage preview = TKPortImageInspectorView::previewImage(*large, 90, 90);
    ASSERT_EQ(preview.size(), QSize(90, 50));
    EXPECT_EQ(preview.pixelColor(45, 25), QColor(10, 200, 30));
}

TEST_F(TKPortImageInspectorGPUTest, ProxyOfAnImagePortPreviewsItsTexture)
{
    const auto port = imagePort(texture(knownPixels(), gpu::PixelFormat::RGBA8Unorm));
    auto proxy = std::make_shared<TKPortProxy>(std::weak_ptr<TKPatch>(), QStringLiteral("published"), std::nullopt,
                                               TKPortDirection::input);
    proxy->setPublishedFromPort(port);
    TKPortProxyInspectorView view(proxy);
    view.show();
    endTurns();
    auto* inspector = dynamic_cast<TKPortImageInspectorView*>(view.content());
    ASSERT_TRUE(inspector);
    expectKnownPixels(inspector->preview(), "through the proxy");
}

} // namespace
