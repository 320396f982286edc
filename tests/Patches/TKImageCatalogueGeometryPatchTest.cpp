// Catalogue filters that read their input at computed places, through the Image Filter patch:
// the affine transform, whose transform input gets no port, and a twirl imported from a Quartz
// Composer node with its centre's two numbers.
#include "TKPatchRenderTestSupport.h"

#include "Definitions/QCImporter.h"
#include "ImageFilters/reference/DistortionEffects.h"
#include "Import/QCFixtures.h"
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

constexpr int kGeometryPatchSize = 32;

// Stored pixels: a coloured ramp with dark lines every 6 pixels and a translucent band.
Pixel geometryPatchPixel(int x, int y)
{
    if (x % 6 == 0 || y % 6 == 0)
        return {10, 30, 20, 255};
    if (y >= 24 && y < 28)
        return {x * 3, y * 2, 60, 121};
    return {x * 8, y * 8, 255 - x * 4, 255};
}

TKMetalImagePtr geometryPatchInput(const gpu::DevicePtr& device)
{
    QImage bitmap(kGeometryPatchSize, kGeometryPatchSize, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < kGeometryPatchSize; ++y)
        for (int x = 0; x < kGeometryPatchSize; ++x) {
            const Pixel p = geometryPatchPixel(x, y);
            uchar* out = bitmap.scanLine(y) + x * 4;
            out[0] = uchar(p.r), out[1] = uchar(p.g), out[2] = uchar(p.b), out[3] = uchar(p.a);
        }
    gpu::TextureImageOptions options;
    options.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    auto texture = device->newTexture(bitmap, options);
    EXPECT_TRUE(texture) << texture.error();
    return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
}

// One frame of the patch with a filter context; its output's pixels and what it printed.
std::pair<QImage, QString> runGeometryPatch(TKPatch& patch, const gpu::DevicePtr& device)
{
    TKFrameArguments arguments = TKDictionary::make();
    const auto frame = std::make_shared<TKRenderContext>();
    frame->device = device;
    frame->commandQueue = device->newCommandQueue();
    frame->commandBuffer = frame->commandQueue->commandBuffer();
    TKRenderContext::storeInArguments(arguments, frame);
    arguments->insert(TKRenderCIContextKey, TKValue::fromObject(std::make_shared<imf::Context>(device)));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(patch.execute(0, 0, arguments));
    const TKValue output = patch.getValueForOutputKey(TKPatchCoreImageFilter::ImageOutputPortKey);
    frame->performRendering(arguments);
    frame->commandBuffer->commit();
    frame->commandBuffer->waitUntilCompleted();
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    const TKMetalImagePtr image = output.image();
    if (!image || !image->metalTexture()) {
        ADD_FAILURE() << "the patch made no texture";
        return {};
    }
    auto picture = image->metalTexture()->toImage();
    EXPECT_TRUE(picture) << picture.error();
    return {picture ? picture.value().convertToFormat(QImage::Format_RGBA8888_Premultiplied) : QImage(), printed};
}

// A "QCImageFilter" node "Twirl_1" naming "CITwirlDistortion", its centre stored as the two
// numbers of its ports.
TKDictionaryPtr twirlComposition()
{
    using namespace qcfixtures;
    const TKDictionaryPtr twirl = node(QStringLiteral("Twirl_1"), QStringLiteral("QCImageFilter"),
        TKDictionary::make({{QStringLiteral("customInputPortStates"),
            portStates({{QStringLiteral("inputCenter_X"), 13.5}, {QStringLiteral("inputCenter_Y"), 17.25},
                {QStringLiteral("inputRadius"), 12.0}, {QStringLiteral("inputAngle"), 2.5}})}}),
        QStringLiteral("CITwirlDistortion"));
    return topDictionary(TKDictionary::make(
        {{TKCompositionConstants::TKCompositionPatchNodesKey, std::make_shared<TKArray>(TKArray{TKValue(twirl)})}}));
}

class TKImageCatalogueGeometryPatchTest : public TKPatchRenderTest {};

} // namespace

TEST_F(TKImageCatalogueGeometryPatchTest, AffineTransformHasNoTransformPortAndPassesItsImage)
{
    const TKMetalImagePtr input = geometryPatchInput(device);
    ASSERT_TRUE(input);
    const auto patch = makePatch<TKPatchCoreImageFilter>();
    testing::internal::CaptureStdout();
    patch->setCoreImageFilterIdentifier(QStringLiteral("CIAffineTransform"));
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(printed, QStringLiteral("inputTransform: Unknown class: NSAffineTransform\n"));
    EXPECT_EQ(patch->filterInputKeys(), QStringList{"inputImage"});

    patch->setValueForInputKey(TKValue(input), "inputImage");
    const auto [picture, printedByRun] = runGeometryPatch(*patch, device);
    EXPECT_TRUE(printedByRun.isEmpty()) << printedByRun.toStdString();
    ASSERT_EQ(picture.size(), QSize(kGeometryPatchSize, kGeometryPatchSize));
    for (int y = 0; y < kGeometryPatchSize; ++y)
        for (int x = 0; x < kGeometryPatchSize; ++x)
            ASSERT_EQ(pixelAt(picture, x, y), geometryPatchPixel(x, y)) << x << ", " << y;
}

TEST_F(TKImageCatalogueGeometryPatchTest, ImportedTwirlRendersAsTheReference)
{
    QTemporaryDir dir;
    const TKDictionaryPtr top = twirlComposition();
    for (const auto& [name, bytes] :
        {std::pair{"Twirl.qtz", qcfixtures::binary(top)}, std::pair{"TwirlXML.qtz", qcfixtures::xml(top)}}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        const TKCompositionPtr composition = QCImporter::shared().convertUrl(QUrl::fromLocalFile(path));
        ASSERT_TRUE(composition);
        const auto patch = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(
            composition->rootPatch()->subnodeForId(QStringLiteral("Twirl_1")));
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->coreImageFilterIdentifier(), QStringLiteral("CITwirlDistortion"));
        EXPECT_NEAR(patch->getValueForInputKey("inputCenter_X").toDouble(), 13.5, 1e-6);
        EXPECT_NEAR(patch->getValueForInputKey("inputCenter_Y").toDouble(), 17.25, 1e-6);
        EXPECT_NEAR(patch->getValueForInputKey("inputRadius").toDouble(), 12.0, 1e-6);
        EXPECT_NEAR(patch->getValueForInputKey("inputAngle").toDouble(), 2.5, 1e-6);

        const TKMetalImagePtr input = geometryPatchInput(device);
        ASSERT_TRUE(input);
        patch->setValueForInputKey(TKValue(input), "inputImage");
        const QImage picture = runGeometryPatch(*patch, device).first;
        ASSERT_EQ(picture.size(), QSize(kGeometryPatchSize, kGeometryPatchSize));
        const auto stored = [](double i, double j) {
            if (!(i >= 0 && j >= 0 && i < kGeometryPatchSize && j < kGeometryPatchSize))
                return imfref::Pixel{0, 0, 0, 0};
            const Pixel p = geometryPatchPixel(int(i), int(j));
            return imfref::fromBytes(p.r, p.g, p.b, p.a);
        };
        for (int y = 0; y < kGeometryPatchSize; ++y)
            for (int x = 0; x < kGeometryPatchSize; ++x) {
                const imfref::Pixel e =
                    imfref::bilinearAt(stored, imfref::twirlPlace({x + 0.5, y + 0.5}, {13.5, 17.25}, 12, 2.5, 1));
                const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
                ASSERT_TRUE(near(pixelAt(picture, x, y), Pixel{byte(e[0]), byte(e[1]), byte(e[2]), byte(e[3])}, 2))
                    << x << ", " << y;
            }
    }
}
