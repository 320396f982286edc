// A Quartz Composer chain of a bloom feeding an unsharp mask: imported as two connected Image
// Filter patches with their stored values, rendering as the references.
#include "TKPatchRenderTestSupport.h"

#include "Definitions/QCImporter.h"
#include "ImageFilters/reference/Sharpen.h"
#include "ImageFilters/reference/Stylize.h"
#include "Import/QCFixtures.h"
#include "Model/TKConnection.h"
#include "Patches/Image/TKPatchCoreImageFilter.h"
#include "TKRenderContext.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Texture.h"
#include "ImageFilters/Context.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>

using namespace tkpatchtest;

namespace {

constexpr int kGlowChainWidth = 6, kGlowChainHeight = 4;

// Stored pixels: opaque, translucent and transparent.
Pixel glowChainInputPixel(int x, int y)
{
    if (x == 5)
        return {0, 0, 0, 0};
    const int a = y == 3 ? 131 : 255;
    return {(x * 45 + 20) * a / 255, (y * 70 + 30) * a / 255, ((x + y) * 25) * a / 255, a};
}

TKMetalImagePtr glowChainInput(const gpu::DevicePtr& device)
{
    QImage bitmap(kGlowChainWidth, kGlowChainHeight, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < kGlowChainHeight; ++y)
        for (int x = 0; x < kGlowChainWidth; ++x) {
            const Pixel p = glowChainInputPixel(x, y);
            uchar* out = bitmap.scanLine(y) + x * 4;
            out[0] = uchar(p.r), out[1] = uchar(p.g), out[2] = uchar(p.b), out[3] = uchar(p.a);
        }
    gpu::TextureImageOptions options;
    options.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    auto texture = device->newTexture(bitmap, options);
    EXPECT_TRUE(texture) << texture.error();
    return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
}

// Runs the patch for one frame with a filter context; its output image.
TKMetalImagePtr runGlowChainPatch(TKPatch& patch, const gpu::DevicePtr& device)
{
    TKFrameArguments arguments = TKDictionary::make();
    const auto frame = std::make_shared<TKRenderContext>();
    frame->device = device;
    frame->commandQueue = device->newCommandQueue();
    frame->commandBuffer = frame->commandQueue->commandBuffer();
    TKRenderContext::storeInArguments(arguments, frame);
    arguments->insert(TKRenderCIContextKey, TKValue::fromObject(std::make_shared<imf::Context>(device)));
    EXPECT_TRUE(patch.execute(0, 0, arguments));
    const TKValue output = patch.getValueForOutputKey(TKPatchCoreImageFilter::ImageOutputPortKey);
    frame->performRendering(arguments);
    frame->commandBuffer->commit();
    frame->commandBuffer->waitUntilCompleted();
    return output.image();
}

// A picture of 8-bit stored pixels, as a texture between two patches holds it.
imfref::Picture glowChainStored(const imfref::Picture& picture)
{
    return picture.map([&](int64_t x, int64_t y) {
        imfref::Pixel p = picture.at(x, y);
        for (double& c : p)
            c = std::round(std::clamp(c, 0.0, 1.0) * 255.0) / 255.0;
        return p;
    });
}

class TKImageFilterGlowChainImportTest : public TKPatchRenderTest {};

} // namespace

TEST_F(TKImageFilterGlowChainImportTest, BloomIntoUnsharpMaskImportsAndRendersAsTheReferences)
{
    // Each patch renders its input's size: the bloom cut to the input, then sharpened.
    const imfref::Picture input =
        imfref::Picture::make(kGlowChainWidth, kGlowChainHeight, [](int x, int y) {
            const Pixel p = glowChainInputPixel(x, y);
            return imfref::fromBytes(p.r, p.g, p.b, p.a);
        });
    const imfref::Picture bloomed = glowChainStored(input.map([&, bloom = imfref::bloom(input, 2, 0.8)](int64_t x, int64_t y) {
        return bloom.at(x, y);
    }));
    const imfref::Picture expected = imfref::unsharpMask(bloomed, 1.5, 1.2);

    QTemporaryDir dir;
    const TKDictionaryPtr top = qcfixtures::bloomUnsharpMaskComposition();
    for (const auto& [name, bytes] : {std::pair{"Glow.qtz", qcfixtures::binary(top)},
                                      std::pair{"GlowXML.qtz", qcfixtures::xml(top)}}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        const TKCompositionPtr composition = QCImporter::shared().convertUrl(QUrl::fromLocalFile(path));
        ASSERT_TRUE(composition);
        const TKPatchPtr root = composition->rootPatch();
        const auto bloom = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(root->subnodeForId(QStringLiteral("Bloom_1")));
        const auto unsharp =
            std::dynamic_pointer_cast<TKPatchCoreImageFilter>(root->subnodeForId(QStringLiteral("UnsharpMask_1")));
        ASSERT_TRUE(bloom);
        ASSERT_TRUE(unsharp);
        EXPECT_EQ(bloom->coreImageFilterIdentifier(), QStringLiteral("CIBloom"));
        EXPECT_EQ(unsharp->coreImageFilterIdentifier(), QStringLiteral("CIUnsharpMask"));
        const struct {
            const TKPatchCoreImageFilter* patch;
            const char* key;
            double value;
        } values[] = {{bloom.get(), "inputRadius", 2.0},
                      {bloom.get(), "inputIntensity", 0.8},
                      {unsharp.get(), "inputRadius", 1.5},
                      {unsharp.get(), "inputIntensity", 1.2}};
        for (const auto& v : values)
            EXPECT_NEAR(v.patch->getValueForInputKey(v.key).toDouble(), v.value, 1e-6) << v.key;
        ASSERT_EQ(root->connections().size(), 1u);
        const TKConnectionPtr& link = root->connections().front();
        EXPECT_EQ(link->sourcePort(), bloom->outputPortsByKey().at(TKPatchCoreImageFilter::ImageOutputPortKey));
        EXPECT_EQ(link->destinationPort(), unsharp->inputPortsByKey().at(QStringLiteral("inputImage")));

        // The chain, one patch after the other as the graph runs it.
        const TKMetalImagePtr source = glowChainInput(device);
        ASSERT_TRUE(source);
        bloom->setValueForInputKey(TKValue(source), "inputImage");
        const TKMetalImagePtr glow = runGlowChainPatch(*bloom, device);
        ASSERT_TRUE(glow && glow->metalTexture());
        unsharp->setValueForInputKey(TKValue(glow), "inputImage");
        const TKMetalImagePtr sharpened = runGlowChainPatch(*unsharp, device);
        ASSERT_TRUE(sharpened && sharpened->metalTexture());
        const QImage picture = readBack(sharpened->metalTexture());
        ASSERT_EQ(picture.width(), kGlowChainWidth);
        ASSERT_EQ(picture.height(), kGlowChainHeight);
        for (int y = 0; y < kGlowChainHeight; ++y)
            for (int x = 0; x < kGlowChainWidth; ++x) {
                const imfref::Pixel e = expected.at(x, y);
                const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
                EXPECT_TRUE(near(pixelAt(picture, x, y), Pixel{byte(e[0]), byte(e[1]), byte(e[2]), byte(e[3])}, 2))
                    << x << ", " << y;
            }
    }
}
