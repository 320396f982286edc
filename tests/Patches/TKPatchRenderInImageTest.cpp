// Render in Image: its ports and evaluation, its size rule, its textures, and pictures drawn
// offscreen and sampled in the same frame, multisampled, nested and kept by earlier images.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Render/TKPatchGrid.h"
#include "Patches/Render/TKPatchRenderInImage.h"
#include "TKLog.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <condition_variable>
#include <future>
#include <thread>
#include <set>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;
using Phase = TKPatchRenderInImage::needsExecutionValuationPhases;

const TKColor kBlueColor{0, 0, 1, 1};

// A Render in Image drawing a blue background with a red square of half its size in the middle.
std::shared_ptr<TKPatchRenderInImage> makePicture(const std::shared_ptr<TKPatchTestQuad>& quad = TKPatchTestQuad::make(kRedColor, 0.5f))
{
    auto rii = makePatch<TKPatchRenderInImage>();
    addAll(rii, {makeClear(kBlueColor), quad});
    return rii;
}

// A billboard in custom size (the whole 64 x 64 target at width and height 2) showing the image.
std::shared_ptr<TKPatchBillboard> makeViewer(double width = 2.0, double height = 2.0)
{
    auto billboard = makePatch<TKPatchBillboard>();
    billboard->setSizeMode(TKBillboardSizeMode::customSize);
    billboard->setValueForInputKey(width, TKPatchBillboard::WidthInputPortKey);
    billboard->setValueForInputKey(height, TKPatchBillboard::HeightInputPortKey);
    return billboard;
}

void show(const TKPatchPtr& container, const std::shared_ptr<TKPatchRenderInImage>& rii, const std::shared_ptr<TKPatchBillboard>& viewer)
{
    connect(container, rii, TKPatchRenderInImage::ImageOutputPortKey, viewer, TKPatchBillboard::ImageInputPortKey);
}

TKMetalImagePtr imageOf(const TKPatchRenderInImage& rii)
{
    const auto port = rii.imageOutputPort();
    return port ? port->getImageValue() : nullptr;
}

QImage textureImage(const TKMetalImagePtr& image)
{
    if (!image || !image->metalTexture())
        return {};
    auto read = image->metalTexture()->toImage();
    return read ? read.value() : QImage();
}

struct FrameWait {
    std::mutex mutex;
    std::condition_variable condition;
    int completed = 0;
    int failed = 0;

    TKRenderer::CompletionHandler handler()
    {
        return [this](bool successful) {
            std::lock_guard lock(mutex);
            ++completed;
            failed += successful ? 0 : 1;
            condition.notify_all();
        };
    }
    bool waitFor(int count)
    {
        std::unique_lock lock(mutex);
        return condition.wait_for(lock, std::chrono::seconds(60), [&] { return completed >= count; });
    }
};

} // namespace

TEST(TKPatchRenderInImageTest, IdentityPortsAndDefaults)
{
    EXPECT_EQ(TKPatchRenderInImage::patchTypeIdentifier(), "teskComposer.patch.renderinimage");
    EXPECT_EQ(TKPatchRenderInImage::localizedName(), "Render in Image");
    EXPECT_EQ(TKPatchRenderInImage::localizedDescription(), "");
    auto rii = makePatch<TKPatchRenderInImage>();
    EXPECT_TRUE(rii->canHaveSubpatches());
    EXPECT_TRUE(rii->hasSpecialInputPortsRequirements());
    EXPECT_EQ(rii->needsExecutionValuationPhase(), Phase::evaluateRender);
    EXPECT_FALSE(rii->mipmappingActive());
    EXPECT_FALSE(rii->commandQueue());
    EXPECT_FALSE(rii->resultImage());
    EXPECT_EQ(rii->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    rii->setExecutionMode(TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_EQ(rii->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    // Drawing sub-patches do not raise it.
    addAll(rii, {TKPatchTestQuad::make(kRedColor)});
    EXPECT_EQ(rii->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);

    QStringList inputs;
    for (const TKPortPtr& port : rii->inputPorts())
        inputs << port->key();
    EXPECT_EQ(inputs, (QStringList{"Render", "Mipmapping", "Pixels Width", "Pixels Height"}));
    EXPECT_EQ(rii->sortedPropertyOutputPortKeys(), QStringList{"Image"});
    const struct {
        QString key;
        QString type;
        TKValue value;
    } tables[] = {
        {"Render", C::TKPortTypeBoolean, TKValue(true)},
        {"Mipmapping", C::TKPortTypeBoolean, TKValue(true)},
        {"Pixels Width", C::TKPortTypeIndex, TKValue(int64_t(0))},
        {"Pixels Height", C::TKPortTypeIndex, TKValue(int64_t(0))},
    };
    for (const auto& t : tables) {
        const TKDictionaryPtr table = rii->inputPortAttributes(t.key);
        ASSERT_TRUE(table) << t.key.toStdString();
        EXPECT_EQ(table->count(), 3);
        EXPECT_EQ(table->value(C::TKPortAttributeTypeKey).string(), t.type);
        EXPECT_EQ(table->value(C::TKPortAttributeDefaultValueKey), t.value) << t.key.toStdString();
    }
    EXPECT_FALSE(rii->inputPortAttributes("Image"));
    const TKDictionaryPtr image = rii->outputPortAttributes("Image");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->count(), 2);
    EXPECT_EQ(image->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeImage);
    EXPECT_FALSE(rii->outputPortAttributes("Render"));
    EXPECT_TRUE(rii->renderInputPort() && rii->mipmappingInputPort() && rii->pixelsWidthInputPort() &&
                rii->pixelsHeightInputPort() && rii->imageOutputPort());
    EXPECT_TRUE(rii->renderInputPort()->getBoolValue());
}

TEST(TKPatchRenderInImageTest, ImageSizes)
{
    const std::optional<QSizeF> target = QSizeF(800, 600);
    const struct {
        int64_t width, height;
        std::optional<QSizeF> destination;
        std::optional<QSize> expected;
    } cases[] = {
        {0, 0, target, QSize(800, 600)},
        {0, 0, QSizeF(799.9, 600.5), QSize(799, 600)},
        {320, 240, target, QSize(320, 240)},
        {0, 100, target, std::nullopt}, // one side 0: nothing is taken from the target
        {100, 0, target, std::nullopt},
        {0, 0, std::nullopt, std::nullopt},
        {0, 0, QSizeF(0.5, 600), std::nullopt},
        // What the device cannot make is refused later, not clamped here.
        {100000, 50, target, QSize(100000, 50)},
        {int64_t(1) << 40, 50, target, QSize(std::numeric_limits<int>::max(), 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(TKPatchRenderInImage::imageSize(c.width, c.height, c.destination), c.expected);
    }
}

TEST(TKPatchRenderInImageTest, RenderIsCheckedBeforeTheOtherInputs)
{
    int pulls = 0;
    auto source = TKPatchTestSource::make([&pulls](double, int64_t) {
        ++pulls;
        return 32.0;
    });
    auto quad = TKPatchTestQuad::make(kRedColor);
    auto rii = makePatch<TKPatchRenderInImage>();
    addAll(rii, {quad});
    auto viewer = makeViewer();
    auto composition = makeComposition({source, rii, viewer});
    const TKPatchPtr root = composition->rootPatch();
    connect(root, source, TKPatchTestSource::ValueOutputPortKey, rii, TKPatchRenderInImage::PixelsWidthInputPortKey);
    show(root, rii, viewer);

    // Off: only Render is pulled, nothing runs, the output is empty.
    rii->imageOutputPort()->setValue(TKValue(std::make_shared<TKMetalImage>(1, 1)));
    rii->renderInputPort()->setValue(TKValue(false));
    root->render(0, 0, TKDictionary::make());
    EXPECT_EQ(pulls, 0);
    EXPECT_EQ(rii->needsExecutionValuationPhase(), Phase::evaluateRender);
    EXPECT_FALSE(imageOf(*rii));
    EXPECT_EQ(quad->executions(), 0);

    // On: every input is pulled; without a render context nothing is made.
    rii->renderInputPort()->setValue(TKValue(true));
    root->render(1, 0, TKDictionary::make());
    EXPECT_EQ(pulls, 1);
    EXPECT_EQ(rii->needsExecutionValuationPhase(), Phase::evaluateInputPorts);
    EXPECT_FALSE(imageOf(*rii));
    EXPECT_FALSE(rii->commandQueue());
    EXPECT_EQ(quad->executions(), 0);
}

TEST(TKPatchRenderInImageTest, WithoutDeviceNoQueueIsMade)
{
    auto rii = makePatch<TKPatchRenderInImage>();
    auto arguments = TKDictionary::make();
    auto context = std::make_shared<TKRenderContext>();
    context->renderDestinationDimensions = QSizeF(64, 64);
    TKRenderContext::storeInArguments(arguments, context);
    const TKMetalImagePtr before = std::make_shared<TKMetalImage>(2, 2);
    rii->imageOutputPort()->setValue(TKValue(before));
    TKPrintCapture capture;
    EXPECT_FALSE(rii->execute(0, 0, arguments));
    ASSERT_EQ(capture.lines().size(), 1);
    EXPECT_TRUE(capture.lines()[0].startsWith("ERROR Function: execute(atTime:iteration:arguments:), line: "));
    EXPECT_TRUE(capture.lines()[0].endsWith(": Can't make command queue!"));
    EXPECT_EQ(imageOf(*rii), before);
    EXPECT_EQ(TKRenderContext::fromArguments(arguments), context);
}

// The textures of the passes: one depth (and multisample colour) texture for all of them, and an
// output texture that nothing else holds for each pass; free output textures beyond what frames in
// flight need go, and so does everything when the size changes.
TEST_F(TKPatchRenderTest, RenderInImageTargets)
{
    using Config = TKPatchRenderInImage::Target::Config;
    TKPatchRenderInImage::Targets none;
    EXPECT_FALSE(none.acquire(nullptr, Config{QSize(4, 4), false, 1}));

    TKPatchRenderInImage::Targets single;
    const auto a = single.acquire(device, Config{QSize(8, 4), true, 1});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->outputTexture->width(), 8u);
    EXPECT_EQ(a->outputTexture->pixelFormat(), gpu::PixelFormat::BGRA8Unorm);
    EXPECT_EQ(a->outputTexture->mipmapLevelCount(), 4u);
    const auto& depth = a->renderPassDescriptor.depthAttachment.texture;
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->pixelFormat(), gpu::PixelFormat::Depth32Float);
    EXPECT_EQ(depth->mipmapLevelCount(), 1u);
    EXPECT_EQ(a->renderPassDescriptor.colorAttachments[0].texture, a->outputTexture);
    EXPECT_EQ(a->renderPassDescriptor.colorAttachments[0].storeAction, gpu::StoreAction::Store);

    TKPatchRenderInImage::Targets multisample;
    const auto m = multisample.acquire(device, Config{QSize(8, 4), true, 4});
    ASSERT_TRUE(m);
    const auto& color = m->renderPassDescriptor.colorAttachments[0];
    EXPECT_EQ(color.texture->sampleCount(), 4u);
    EXPECT_EQ(color.resolveTexture, m->outputTexture);
    EXPECT_EQ(color.storeAction, gpu::StoreAction::MultisampleResolve);
    EXPECT_EQ(m->outputTexture->sampleCount(), 1u);
    EXPECT_EQ(m->outputTexture->mipmapLevelCount(), 4u);
    EXPECT_EQ(m->renderPassDescriptor.depthAttachment.texture->sampleCount(), 4u);
    EXPECT_EQ(m->renderPassDescriptor.depthAttachment.texture->mipmapLevelCount(), 1u);

    // Held (as an image that goes out holds it), an output texture is not handed out again; the
    // attachments are shared by every pass.
    const Config config{QSize(4, 4), false, 4};
    TKPatchRenderInImage::Targets targets;
    std::vector<gpu::TexturePtr> held;
    for (int k = 0; k < 6; ++k) {
        const auto target = targets.acquire(device, config);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->renderPassDescriptor.depthAttachment.texture, targets.depthTexture);
        EXPECT_EQ(target->renderPassDescriptor.colorAttachments[0].texture, targets.multisampleTexture);
        held.push_back(target->outputTexture);
    }
    EXPECT_EQ(std::set(held.begin(), held.end()).size(), 6u);
    EXPECT_EQ(targets.outputTextures.size(), 6u);
    // Let go: one of them again, and no more free ones than frames in flight need.
    const gpu::TexturePtr kept = held.front();
    held.clear();
    const auto again = targets.acquire(device, config);
    ASSERT_TRUE(again);
    EXPECT_NE(again->outputTexture, kept);
    EXPECT_EQ(targets.outputTextures.size(), 2 + TKPatchRenderInImage::kSpareOutputTextures);
    // Another size: the textures held so far go; those still in use live on with their holders.
    const auto resized = targets.acquire(device, Config{QSize(6, 4), false, 4});
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->outputTexture->width(), 6u);
    EXPECT_EQ(targets.depthTexture->width(), 6u);
    EXPECT_EQ(targets.outputTextures.size(), 1u);
    EXPECT_EQ(kept->width(), 4u);
}

// The picture drawn offscreen is sampled by a billboard in the same frame, at full size and
// scaled down (through the mip levels made from it).
TEST_F(TKPatchRenderTest, RenderInImageIsSampledInTheSameFrame)
{
    const struct {
        double viewerSize;
        bool mipmapping;
    } cases[] = {{2.0, true}, {2.0, false}, {1.0, true}, {0.5, true}, {1.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.viewerSize << ", mipmapping " << c.mipmapping);
        auto rii = makePicture();
        rii->mipmappingInputPort()->setValue(TKValue(c.mipmapping));
        auto viewer = makeViewer(c.viewerSize, c.viewerSize);
        auto composition = makeComposition({rii, viewer});
        show(composition->rootPatch(), rii, viewer);
        const QImage frame = renderOnce(composition);
        const int half = int(16 * c.viewerSize);
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), kRed, 4));
        EXPECT_TRUE(near(pixelAt(frame, 32 - half + 1, 32 - half + 1), kBlue, 4));
        EXPECT_TRUE(near(pixelAt(frame, 32 + half - 2, 32 + half - 2), kBlue, 4));
        if (half < 30) {
            EXPECT_TRUE(near(pixelAt(frame, 32 - half - 2, 32), kBlack));
        }

        const TKMetalImagePtr image = imageOf(*rii);
        ASSERT_TRUE(image);
        EXPECT_EQ(image, rii->resultImage());
        EXPECT_EQ(image->width(), 64);
        EXPECT_EQ(image->height(), 64);
        ASSERT_TRUE(image->metalTexture());
        EXPECT_EQ(image->metalTexture()->mipmapLevelCount(), c.mipmapping ? 7u : 1u);
        EXPECT_EQ(rii->mipmappingActive(), c.mipmapping);
        EXPECT_TRUE(rii->commandQueue());
        EXPECT_TRUE(rii->renderPipelineState());
    }
}

TEST_F(TKPatchRenderTest, RenderInImageSizes)
{
    makeLayer(80, 48);
    const struct {
        int64_t width, height;
        QSize expected;
    } cases[] = {
        {0, 0, QSize(80, 48)},   // the frame's target
        {32, 16, QSize(32, 16)}, // as given
        // As wide as the device's textures can be (wider is refused: see below).
        {int64_t(device->maxTextureDimension2D()), 8, QSize(int(device->maxTextureDimension2D()), 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        auto rii = makePicture();
        rii->pixelsWidthInputPort()->setValue(TKValue(c.width));
        rii->pixelsHeightInputPort()->setValue(TKValue(c.height));
        auto viewer = makeViewer();
        auto composition = makeComposition({rii, viewer});
        show(composition->rootPatch(), rii, viewer);
        renderOnce(composition);
        const TKMetalImagePtr image = imageOf(*rii);
        ASSERT_TRUE(image);
        EXPECT_EQ(QSize(int(image->width()), int(image->height())), c.expected);
        ASSERT_TRUE(image->metalTexture());
        EXPECT_EQ(QSize(int(image->metalTexture()->width()), int(image->metalTexture()->height())), c.expected);
        const QImage picture = textureImage(image);
        EXPECT_TRUE(near(pixelAt(picture, c.expected.width() / 2, c.expected.height() / 2), kRed, 4));
    }
    // One side 0: nothing is drawn and the output keeps its value.
    auto rii = makePicture();
    rii->pixelsHeightInputPort()->setValue(TKValue(int64_t(100)));
    auto viewer = makeViewer();
    auto composition = makeComposition({rii, viewer});
    show(composition->rootPatch(), rii, viewer);
    const QImage frame = renderOnce(composition);
    EXPECT_FALSE(imageOf(*rii));
    EXPECT_TRUE(near(pixelAt(frame, 40, 24), kBlack));
}

TEST_F(TKPatchRenderTest, RenderInImageSwitchedOff)
{
    auto quad = TKPatchTestQuad::make(kRedColor);
    auto rii = makePicture(quad);
    auto viewer = makeViewer();
    auto composition = makeComposition({rii, viewer});
    show(composition->rootPatch(), rii, viewer);
    auto renderer = TKRenderer::make(composition);
    renderFrame(renderer, 0);
    EXPECT_TRUE(imageOf(*rii));
    EXPECT_EQ(quad->executions(), 1);

    rii->renderInputPort()->setValue(TKValue(false));
    const QImage frame = renderFrame(renderer, 1);
    EXPECT_FALSE(imageOf(*rii));
    EXPECT_EQ(quad->executions(), 1);
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kBlack));

    rii->renderInputPort()->setValue(TKValue(true));
    EXPECT_TRUE(near(pixelAt(renderFrame(renderer, 2), 32, 32), kRed, 4));
    EXPECT_EQ(quad->executions(), 2);
}

// An output texture is drawn into again once no image holds it; frames in flight each draw into
// one of their own, so an image published in an earlier frame keeps its picture while it may be
// read.
TEST_F(TKPatchRenderTest, RenderInImageOutputTextures)
{
    auto quad = TKPatchTestQuad::make(kRedColor, 0.5f);
    auto rii = makePicture(quad);
    auto viewer = makeViewer();
    auto composition = makeComposition({rii, viewer});
    show(composition->rootPatch(), rii, viewer);
    auto renderer = TKRenderer::make(composition);

    // Frame after completed frame: one texture, reused, held by the image on the output.
    for (int k = 0; k < 4; ++k) {
        rii->setNeedsExecution(true);
        renderFrame(renderer, k);
    }
    EXPECT_EQ(rii->outputTextureCount(), 1u);
    EXPECT_EQ(rii->outputTexturesInUse(), 1u);

    // Hold every completion back (the completion thread runs handlers in commit order) while
    // three frames are in flight, each drawing another colour.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    struct Opener {
        std::promise<void>& gate;
        bool open = false;
        void operator()()
        {
            if (!std::exchange(open, true))
                gate.set_value();
        }
        ~Opener() { (*this)(); }
    } opener{gate};
    const gpu::CommandQueuePtr queue = device->newCommandQueue();
    const gpu::CommandBufferPtr blocker = queue->commandBuffer();
    ASSERT_TRUE(blocker);
    blocker->addCompletedHandler([opened](gpu::CommandBuffer&) { opened.wait(); });
    blocker->commit();

    FrameWait wait;
    const TKColor colors[3] = {kRedColor, kGreenColor, kBlueColor};
    const Pixel pixels[3] = {kRed, kGreen, kBlue};
    std::vector<TKMetalImagePtr> images;
    for (int k = 0; k < 3; ++k) {
        quad->color = colors[k];
        rii->setNeedsExecution(true);
        renderer->render(10 + k, makeFrameArguments(), wait.handler());
        images.push_back(imageOf(*rii));
    }
    // Once the Metal thread has performed the three frames, their images have their textures.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto performed = [&] {
        return std::all_of(images.begin(), images.end(), [](const TKMetalImagePtr& image) { return image && image->metalTexture(); });
    };
    while (!performed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(rii->outputTexturesInUse(), 3u);
    opener();
    ASSERT_TRUE(wait.waitFor(3));
    EXPECT_EQ(wait.failed, 0);
    std::set<gpu::TexturePtr> textures;
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(images[size_t(k)] && images[size_t(k)]->metalTexture()) << k;
        textures.insert(images[size_t(k)]->metalTexture());
        EXPECT_TRUE(near(pixelAt(textureImage(images[size_t(k)]), 32, 32), pixels[k], 4)) << k;
    }
    EXPECT_EQ(textures.size(), 3u);
    EXPECT_EQ(rii->outputTextureCount(), 3u);
    EXPECT_EQ(rii->outputTexturesInUse(), 3u);
    // The images gone, only the one on the output holds its texture.
    images.clear();
    textures.clear();
    EXPECT_EQ(rii->outputTexturesInUse(), 1u);
}

// A size the device's textures cannot have draws nothing and is reported once, however many frames
// ask for it; the frames go on.
TEST_F(TKPatchRenderTest, RenderInImageOversizedIsReportedOnce)
{
    auto rii = makePicture();
    auto viewer = makeViewer();
    auto composition = makeComposition({rii, viewer});
    show(composition->rootPatch(), rii, viewer);
    auto renderer = TKRenderer::make(composition);
    rii->pixelsWidthInputPort()->setValue(TKValue(int64_t(device->maxTextureDimension2D()) + 1));
    rii->pixelsHeightInputPort()->setValue(TKValue(int64_t(16)));

    QStringList messages;
    std::mutex mutex;
    TKSetLogSink([&](TKLogLevel level, const QString& message) {
        std::lock_guard lock(mutex);
        if (level == TKLogLevel::Error)
            messages << message;
    });
    TKPrintCapture printed;
    for (int frame = 0; frame < 60; ++frame) {
        rii->setNeedsExecution(true);
        EXPECT_FALSE(renderFrame(renderer, frame).isNull());
    }
    TKSetLogSink({});
    ASSERT_EQ(messages.size(), 1) << messages.join("\n").toStdString();
    EXPECT_TRUE(messages[0].startsWith("Render in Image: an image of ")) << messages[0].toStdString();
    EXPECT_TRUE(printed.lines().isEmpty()) << printed.lines().join("\n").toStdString();
    EXPECT_FALSE(imageOf(*rii));

    // A size that fits draws again.
    rii->pixelsWidthInputPort()->setValue(TKValue(int64_t(16)));
    rii->setNeedsExecution(true);
    renderFrame(renderer, 60);
    EXPECT_TRUE(imageOf(*rii));
}

// In a 4-sample frame the offscreen pass draws with 4 samples and resolves into the image.
TEST_F(TKPatchRenderTest, RenderInImageInAMultisampledFrame)
{
    if (!device->supportsTextureSampleCount(4))
        GTEST_SKIP() << "no 4-sample textures";
    auto rii = makePicture();
    auto grid = makePatch<TKPatchGrid>();
    grid->setValueForInputKey(0.25, TKPatchGrid::WidthInputPortKey);
    grid->setValueForInputKey(0.25, TKPatchGrid::HeightInputPortKey);
    addAll(rii, {grid});
    auto viewer = makeViewer();
    auto composition = makeComposition({rii, viewer});
    show(composition->rootPatch(), rii, viewer);
    auto renderer = TKRenderer::make(composition);

    TKFrameArguments arguments = makeFrameArguments();
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    ASSERT_TRUE(context && context->renderPassDescriptor);
    gpu::RenderPassDescriptor& pass = *context->renderPassDescriptor;
    const gpu::TexturePtr target = pass.colorAttachments[0].texture;
    auto makeMultisample = [&](gpu::PixelFormat format) {
        gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(format, width, height, false);
        descriptor.textureType = gpu::TextureType::Type2DMultisample;
        descriptor.sampleCount = 4;
        descriptor.usage = gpu::TextureUsageRenderTarget;
        descriptor.storageMode = gpu::StorageMode::Private;
        auto made = device->newTexture(descriptor);
        EXPECT_TRUE(made) << made.error();
        return made ? made.value() : nullptr;
    };
    pass.colorAttachments[0].texture = makeMultisample(gpu::PixelFormat::BGRA8Unorm);
    pass.colorAttachments[0].resolveTexture = target;
    pass.colorAttachments[0].storeAction = gpu::StoreAction::MultisampleResolve;
    pass.depthAttachment.texture = makeMultisample(gpu::PixelFormat::Depth32Float);
    context->antiAliasedMode = true;

    FrameWait wait;
    renderer->render(0, arguments, wait.handler());
    ASSERT_TRUE(wait.waitFor(1));
    EXPECT_EQ(wait.failed, 0);
    const TKMetalImagePtr image = imageOf(*rii);
    ASSERT_TRUE(image && image->metalTexture());
    EXPECT_EQ(image->metalTexture()->sampleCount(), 1u);
    const QImage picture = textureImage(image);
    EXPECT_TRUE(near(pixelAt(picture, 32, 32), {255, 255, 255, 255}, 4));
    EXPECT_TRUE(near(pixelAt(picture, 20, 32), kRed, 4));
    EXPECT_TRUE(near(pixelAt(picture, 2, 2), kBlue, 4));
    auto presented = layer->lastPresentedTexture()->toImage();
    ASSERT_TRUE(presented);
    EXPECT_TRUE(near(pixelAt(presented.value(), 20, 32), kRed, 4));
}

// A Render in Image inside another: the inner picture is drawn before the outer pass samples it.
TEST_F(TKPatchRenderTest, RenderInImageNested)
{
    auto inner = makePicture(TKPatchTestQuad::make(kGreenColor, 0.5f));
    auto innerViewer = makeViewer(1.0, 1.0);
    auto outer = makePatch<TKPatchRenderInImage>();
    addAll(outer, {makeClear(kRedColor), inner, innerViewer});
    show(outer, inner, innerViewer);
    auto viewer = makeViewer();
    auto composition = makeComposition({outer, viewer});
    show(composition->rootPatch(), outer, viewer);

    const QImage frame = renderOnce(composition);
    // Outer red; the inner picture (blue with a green middle) on its middle half.
    EXPECT_TRUE(near(pixelAt(frame, 4, 4), kRed, 4));
    EXPECT_TRUE(near(pixelAt(frame, 19, 19), kBlue, 4));
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kGreen, 4));
    // Each picture's texture is held by its image only.
    EXPECT_EQ(inner->outputTexturesInUse(), 1u);
    EXPECT_EQ(outer->outputTexturesInUse(), 1u);
}
