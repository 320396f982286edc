// Transitions and reductions through the Image Filter patch: the ports they get, and a Quartz
// Composer node naming the dissolve imported and rendered.
#include "TKPatchRenderTestSupport.h"
#include "TKValuePatchTestSupport.h"

#include "Definitions/QCImporter.h"
#include "ImageFilters/reference/Transitions.h"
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

using C = TKCompositionConstants;

// Stored pixels of the two 3 x 2 inputs: opaque, translucent and transparent.
const Pixel kTransitionPatchSource[2][3] = {
    {{255, 0, 0, 255}, {40, 160, 220, 255}, {99, 31, 75, 101}},
    {{0, 0, 0, 0}, {12, 90, 30, 151}, {255, 255, 0, 255}},
};
const Pixel kTransitionPatchTarget[2][3] = {
    {{10, 200, 30, 255}, {0, 0, 0, 0}, {80, 80, 80, 255}},
    {{60, 20, 100, 128}, {255, 255, 255, 255}, {0, 40, 90, 200}},
};

TKMetalImagePtr transitionPatchImage(const gpu::DevicePtr& device, const Pixel (&pixels)[2][3])
{
    QImage bitmap(3, 2, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const Pixel& p = pixels[y][x];
            uchar* out = bitmap.scanLine(y) + x * 4;
            out[0] = uchar(p.r), out[1] = uchar(p.g), out[2] = uchar(p.b), out[3] = uchar(p.a);
        }
    gpu::TextureImageOptions options;
    options.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
    auto texture = device->newTexture(bitmap, options);
    EXPECT_TRUE(texture) << texture.error();
    return texture ? TKMetalImage::fromTexture(texture.value()) : nullptr;
}

// One frame of the patch with a filter context; its output's pixels.
QImage transitionPatchFrame(TKPatch& patch, const gpu::DevicePtr& device)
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
    const TKMetalImagePtr image = output.image();
    if (!image || !image->metalTexture()) {
        ADD_FAILURE() << "the patch made no texture";
        return {};
    }
    auto picture = image->metalTexture()->toImage();
    EXPECT_TRUE(picture) << picture.error();
    return picture ? picture.value().convertToFormat(QImage::Format_RGBA8888_Premultiplied) : QImage();
}

class TKImageTransitionFilterPatchTest : public TKPatchRenderTest {};

} // namespace

TEST(TKImageTransitionFilterPortsTest, TimeAndExtentPorts)
{
    const auto dissolve = makePatch<TKPatchCoreImageFilter>();
    dissolve->setCoreImageFilterIdentifier(QStringLiteral("CIDissolveTransition"));
    EXPECT_EQ(dissolve->filterInputKeys(), (QStringList{"inputImage", "inputTargetImage", "inputTime"}));
    // A time is a number from 0 to 1.
    expectInputAttributes(*dissolve, QStringLiteral("inputTime"), QStringLiteral("Time"), C::TKPortTypeNumber, 0.0f, 1.0f,
                          0.0f);
    expectInputAttributes(*dissolve, QStringLiteral("inputTargetImage"), QStringLiteral("Target Image"),
                          C::TKPortTypeImage, {}, {}, {});

    // A region gives the two ports of its origin; its size stays the default.
    const auto average = makePatch<TKPatchCoreImageFilter>();
    average->setCoreImageFilterIdentifier(QStringLiteral("CIAreaAverage"));
    EXPECT_EQ(average->filterInputKeys(), (QStringList{"inputImage", "inputExtent_X", "inputExtent_Y"}));
    EXPECT_EQ(average->originalFilterInputParameter().at(QStringLiteral("inputExtent")), QStringLiteral("Vector2D"));
}

TEST_F(TKImageTransitionFilterPatchTest, ImportedDissolveRendersAsItsReference)
{
    QTemporaryDir dir;
    const TKDictionaryPtr top = qcfixtures::dissolveTransitionComposition();
    for (const auto& [name, bytes] : {std::pair{"Dissolve.qtz", qcfixtures::binary(top)},
                                      std::pair{"DissolveXML.qtz", qcfixtures::xml(top)}}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        const TKCompositionPtr composition = QCImporter::shared().convertUrl(QUrl::fromLocalFile(path));
        ASSERT_TRUE(composition);
        const auto patch = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(
            composition->rootPatch()->subnodeForId(QStringLiteral("Dissolve_1")));
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->coreImageFilterIdentifier(), QStringLiteral("CIDissolveTransition"));
        EXPECT_NEAR(patch->getValueForInputKey("inputTime").toDouble(), 0.3, 1e-6);

        const TKMetalImagePtr source = transitionPatchImage(device, kTransitionPatchSource);
        const TKMetalImagePtr target = transitionPatchImage(device, kTransitionPatchTarget);
        ASSERT_TRUE(source && target);
        patch->setValueForInputKey(TKValue(source), "inputImage");
        patch->setValueForInputKey(TKValue(target), "inputTargetImage");
        const QImage picture = transitionPatchFrame(*patch, device);
        ASSERT_FALSE(picture.isNull());
        ASSERT_EQ(picture.size(), QSize(3, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const Pixel& s = kTransitionPatchSource[y][x];
                const Pixel& t = kTransitionPatchTarget[y][x];
                const imfref::Pixel p = imfref::dissolveTransition(imfref::fromBytes(s.r, s.g, s.b, s.a),
                                                                   imfref::fromBytes(t.r, t.g, t.b, t.a), 0.3);
                const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
                EXPECT_TRUE(near(pixelAt(picture, x, y), Pixel{byte(p[0]), byte(p[1]), byte(p[2]), byte(p[3])}, 2))
                    << x << ", " << y;
            }
    }
}
