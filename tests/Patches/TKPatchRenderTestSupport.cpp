/*
 * Builds small compositions, renders them into an offscreen layer and compares the pixels read
 * back with expected colours. A test makes patches, adds and connects them through makeComposition
 * and connect, then passes the result to renderOnce or renderFrame, which builds fresh frame
 * arguments, waits for the frame's completion and returns the presented picture. The test patches
 * are probes inside such a frame: one draws a quad and records matrices, one feeds numbers in, one
 * records the numbers it receives and one edits the render context. Drawing has two stages:
 * execute queues a closure on the context, and that closure encodes the draw later, possibly on
 * another thread, so what the two share is captured by value or guarded by a mutex.
 */
#include "TKPatchRenderTestSupport.h"

#include "ImageFilters/Context.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Drawable.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <QGuiApplication>

#include <chrono>
#include <thread>
#include <mutex>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <string>

namespace tkpatchtest {

namespace {

using C = TKCompositionConstants;

} // namespace

std::ostream& operator<<(std::ostream& os, const Pixel& p)
{
    return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

::testing::AssertionResult near(const Pixel& actual, const Pixel& expected, int tolerance)
{
    if (tkgputest::withinTolerance({actual.r, actual.g, actual.b, actual.a}, {expected.r, expected.g, expected.b, expected.a}, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not near " << expected;
}

Pixel pixelAt(const QImage& image, int x, int y)
{
    const tkgputest::RGBA p = tkgputest::storedPixel(image, x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Runs one patch without a renderer, on a context that has a command buffer but no render pass.
// The order matters: execute may queue renderings, performRendering runs them, and only then is
// the buffer committed and waited for. The GPU work is therefore finished when the image is
// returned.
TKMetalImagePtr runImageFilterFrame(TKPatch& patch, const gpu::DevicePtr& device)
{
    TKFrameArguments arguments = TKDictionary::make();
    const auto frame = std::make_shared<TKRenderContext>();
    frame->device = device;
    frame->commandQueue = device->newCommandQueue();
    frame->commandBuffer = frame->commandQueue->commandBuffer();
    TKRenderContext::storeInArguments(arguments, frame);
    arguments->insert(TKRenderCIContextKey, TKValue::fromObject(std::make_shared<imf::Context>(device)));
    EXPECT_TRUE(patch.execute(0, 0, arguments));
    // Taken before the queued renderings run, so its pixels are meant to be looked at only after
    // this function has returned.
    const TKMetalImagePtr image = patch.getValueForOutputKey(QStringLiteral("outputImage")).image();
    frame->performRendering(arguments);
    frame->commandBuffer->commit();
    frame->commandBuffer->waitUntilCompleted();
    return image;
}

std::vector<std::string> takeValidationMessages()
{
    return tkgputest::takeValidationMessages();
}

// Takes x1 and y1 as exclusive. Samples stay one pixel clear of each edge, so rounding there does
// not matter: for x from 16 to 48 the inside is read at 17, 32 and 46, the outside at 14 and 49.
// The box needs at least two free pixels around it in the image.
void expectBox(const QImage& image, const Box& box, const Pixel& inside, const Pixel& outside)
{
    EXPECT_TRUE(near(pixelAt(image, box.x0 + 1, box.y0 + 1), inside)) << "top left";
    EXPECT_TRUE(near(pixelAt(image, box.x1 - 2, box.y1 - 2), inside)) << "bottom right";
    EXPECT_TRUE(near(pixelAt(image, (box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2), inside)) << "middle";
    EXPECT_TRUE(near(pixelAt(image, box.x0 - 2, (box.y0 + box.y1) / 2), outside)) << "left of it";
    EXPECT_TRUE(near(pixelAt(image, box.x1 + 1, (box.y0 + box.y1) / 2), outside)) << "right of it";
    EXPECT_TRUE(near(pixelAt(image, (box.x0 + box.x1) / 2, box.y0 - 2), outside)) << "above it";
    EXPECT_TRUE(near(pixelAt(image, (box.x0 + box.x1) / 2, box.y1 + 1), outside)) << "below it";
}

void expectNear(TKFloat3 actual, TKFloat3 expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-6) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-6) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-6) << what;
}

::testing::AssertionResult nearPoint(const TKFloat4& p, float x, float y, float z)
{
    // An absolute tolerance for all four components. The point is not divided by w, so w itself
    // has to be 1; a NaN component fails every comparison and so counts as not near.
    constexpr float e = 1e-5f;
    if (std::abs(p.x - x) <= e && std::abs(p.y - y) <= e && std::abs(p.z - z) <= e && std::abs(p.w - 1) <= e)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << p.x << ", " << p.y << ", " << p.z << ", " << p.w << ") is not near ("
                                         << x << ", " << y << ", " << z << ")";
}

QStringList inputKeys(const TKPatch& patch)
{
    QStringList keys;
    for (const TKPortPtr& port : patch.inputPorts())
        keys << port->key();
    return keys;
}

std::shared_ptr<TKPatchClear> makeClear(TKColor color)
{
    auto clear = makePatch<TKPatchClear>();
    clear->setValueForInputKey(color, TKPatchClear::ColorInputPortKey);
    return clear;
}

QString modelFixture(const QString& name)
{
    // The directory macro has to expand to a string literal, because it is joined with the
    // subfolder at compile time.
    return QStringLiteral(TK_FIXTURES_DIR "/models/") + name;
}

QImage solidImage(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

QImage splitImage(int width, int height, QColor top, QColor bottom)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    // With an odd height the extra row goes to the bottom colour: for height 5, 5 / 2 is 2, so
    // rows 0 and 1 are top and rows 2 to 4 are bottom.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, y < height / 2 ? top : bottom);
    return image;
}

// ---- TKPatchTestQuad

std::shared_ptr<TKPatchTestQuad> TKPatchTestQuad::make(TKColor color, float halfSize, float x, float y)
{
    // These fields are read anew at each execute, so a test may change them between frames to draw
    // another picture with the same patch.
    auto quad = makePatch<TKPatchTestQuad>();
    quad->color = color;
    quad->halfSize = halfSize;
    quad->x = x;
    quad->y = y;
    return quad;
}

bool TKPatchTestQuad::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // Counted before the context is looked up, so an execution without a render context counts
    // too, although it draws nothing.
    ++m_executions;
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context)
        return true;
    const TKFloat4 tint{float(color.red), float(color.green), float(color.blue), float(color.alpha)};
    const float s = halfSize;
    // Triangle strip order: top left, top right, bottom left, bottom right. With halfSize 0.5 at
    // the origin the first vertex is (-0.5, 0.5) and the last (0.5, -0.5). Texture coordinates run
    // downwards, with 0 at the top.
    const TKVertex vertices[4] = {
        TKVertex({x - s, y + s, 0}, {0, 0, 1, 0}, {0, 0}),
        TKVertex({x + s, y + s, 0}, {0, 0, 1, 0}, {1, 0}),
        TKVertex({x - s, y - s, 0}, {0, 0, 1, 0}, {0, 1}),
        TKVertex({x + s, y - s, 0}, {0, 0, 1, 0}, {1, 1}),
    };
    // The queued closure holds the patch weakly, so it does not keep a removed patch alive; if the
    // patch is gone by then, nothing is drawn. Tint and vertices are copied, so a colour changed
    // for the next frame does not reach one already queued.
    std::weak_ptr<TKPatchTestQuad> weak = std::static_pointer_cast<TKPatchTestQuad>(shared_from_this());
    context->addRendering([weak, tint, vertices](const TKFrameArguments& arguments) {
        const auto patch = weak.lock();
        const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
        if (!patch || !context)
            return;
        {
            // Recorded before the encoder check, so the matrix is kept even when there is nothing
            // to draw with. A context without a matrix leaves an empty optional, which a test can
            // tell from an identity matrix.
            std::lock_guard lock(patch->m_mutex);
            patch->m_matrices.push_back(context->modelViewMatrix);
        }
        if (!context->renderCommandEncoder)
            return;
        Uniforms uniforms;
        uniforms.modelViewMatrix = context->modelViewMatrix.value_or(matrix_identity());
        // The inverse transpose keeps normals perpendicular to the surface under uneven scaling: a
        // scale of (2, 1, 1) gives normals a scale of (0.5, 1, 1).
        uniforms.normalMatrix = transpose(matrix_inverse(uniforms.modelViewMatrix));
        uniforms.color = tint;
        gpu::RenderCommandEncoder& encoder = *context->renderCommandEncoder;
        encoder.setVertexBytes(vertices, sizeof vertices, TKPatchGeneralShaderInputIndexVertices);
        encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
        // Encoder state lasts from one draw to the next, so the texture and depth state are set
        // explicitly instead of inheriting those of a patch drawn earlier.
        encoder.setFragmentTexture(nullptr, 0);
        encoder.setDepthStencilState(nullptr);
        encoder.setTriangleFillMode(context->fillMode.value_or(gpu::TriangleFillMode::Fill));
        encoder.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    });
    return true;
}

// Hands over the matrices and leaves the list empty, so a second call returns only what was drawn
// since. The lock is the one the queued rendering takes.
std::vector<std::optional<TKFloat4x4>> TKPatchTestQuad::takeMatrices()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_matrices, {});
}

// ---- TKPatchTestSource

std::shared_ptr<TKPatchTestSource> TKPatchTestSource::make(std::function<double(double, int64_t)> function)
{
    auto source = makePatch<TKPatchTestSource>();
    source->function = std::move(function);
    return source;
}

TKDictionaryPtr TKPatchTestSource::outputPortAttributes(const QString& key) const
{
    if (key != ValueOutputPortKey)
        return nullptr;
    return TKPortAttributes(key, C::TKPortTypeNumber);
}

bool TKPatchTestSource::execute(double time, int64_t iteration, const TKFrameArguments&)
{
    // Without a function the output is 0.0.
    return setValueForOutputKey(function ? function(time, iteration) : 0.0, ValueOutputPortKey);
}

// ---- TKPatchTestSink

std::shared_ptr<TKPatchTestSink> TKPatchTestSink::make(const QStringList& keys)
{
    TKComposerCore::shared();
    auto sink = std::make_shared<TKPatchTestSink>();
    // The keys must be set before the ports are generated, because inputPortAttributes describes
    // only the keys in this list.
    sink->keys = keys;
    sink->generatePorts();
    return sink;
}

TKDictionaryPtr TKPatchTestSink::inputPortAttributes(const QString& key) const
{
    if (!keys.contains(key))
        return nullptr;
    // The default of -1 lets a test tell an input that received nothing from one that received 0.
    return TKPortAttributes(key, C::TKPortTypeNumber).defaultValue(-1.0);
}

bool TKPatchTestSink::execute(double, int64_t, const TKFrameArguments&)
{
    // Each execution adds one record, so the position in records is the order of execution,
    // iterations included.
    std::map<QString, double> record;
    for (const QString& key : keys)
        record[key] = getDoubleValueForInputKey(key);
    records.push_back(std::move(record));
    return true;
}

// ---- TKPatchTestContextEditor

std::shared_ptr<TKPatchTestContextEditor> TKPatchTestContextEditor::make(std::function<void(TKRenderContext&)> edit)
{
    auto editor = makePatch<TKPatchTestContextEditor>();
    editor->edit = std::move(edit);
    return editor;
}

bool TKPatchTestContextEditor::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // The context is edited in place during execute, so whatever uses the same context afterwards
    // sees the change.
    if (const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments); context && edit)
        edit(*context);
    return true;
}

// ---- Compositions

std::shared_ptr<TKComposition> makeComposition(const std::vector<TKPatchPtr>& patches)
{
    TKComposerCore::shared();
    auto composition = TKComposition::make();
    addAll(composition->rootPatch(), patches);
    return composition;
}

void addAll(const TKPatchPtr& container, const std::vector<TKPatchPtr>& patches)
{
    // Patches are added in list order. A refused patch is reported as a failure, but the rest are
    // still added.
    for (const TKPatchPtr& patch : patches)
        EXPECT_TRUE(container->addSubnode(patch));
}

void connect(const TKPatchPtr& container, const TKPatchPtr& source, const QString& outputKey,
             const TKPatchPtr& destination, const QString& inputKey)
{
    const auto output = source->outputPortsByKey().find(outputKey);
    const auto input = destination->inputPortsByKey().find(inputKey);
    // A missing port ends only this function: the failure is recorded, but the calling test goes
    // on without the connection.
    ASSERT_NE(output, source->outputPortsByKey().end()) << outputKey.toStdString();
    ASSERT_NE(input, destination->inputPortsByKey().end()) << inputKey.toStdString();
    EXPECT_TRUE(container->connect(output->second, input->second));
}

// ---- Fixture

void ensureGuiApplication()
{
    // Qt allows one application object per process, so an existing one is kept, whatever its kind.
    if (QCoreApplication::instance())
        return;
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does;
    // hence the statics.
    static int argc = 1;
    static char name[] = "test_patches";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

void TKPatchRenderTest::SetUp()
{
    TKComposerCore::shared();
    TKGPUTest::SetUp();
}

void TKPatchRenderTest::makeLayer(uint32_t w, uint32_t h)
{
    // The size is stored as well as used, because tests derive pixel positions and further
    // textures from it.
    width = w;
    height = h;
    layer = makeOffscreenLayer(width, height);
}

// Each call takes the layer's next drawable, so the arguments serve one frame. Without a drawable
// a failure is recorded and the arguments come back with no render context in them.
TKFrameArguments TKPatchRenderTest::makeFrameArguments(uint32_t samples)
{
    if (!layer)
        makeLayer(width, height);
    TKFrameArguments arguments = TKDictionary::make();
    auto context = std::make_shared<TKRenderContext>();
    gpu::DrawablePtr drawable = layer->nextDrawable();
    EXPECT_TRUE(drawable);
    if (!drawable)
        return arguments;
    const gpu::TexturePtr& target = drawable->texture();

    // Render targets of the drawable's size and the frame's sample count.
    const auto renderTarget = [&](gpu::PixelFormat format) -> gpu::TexturePtr {
        gpu::TextureDescriptor descriptor =
            gpu::TextureDescriptor::texture2DDescriptor(format, target->width(), target->height(), false);
        if (samples > 1) {
            descriptor.textureType = gpu::TextureType::Type2DMultisample;
            descriptor.sampleCount = samples;
        }
        descriptor.usage = gpu::TextureUsageRenderTarget;
        // Private textures cannot be read by the CPU; the picture is read back from the drawable's
        // own texture instead.
        descriptor.storageMode = gpu::StorageMode::Private;
        auto made = device->newTexture(descriptor);
        EXPECT_TRUE(made) << made.error();
        return made ? made.value() : nullptr;
    };

    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0].texture = target;
    pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
    pass.colorAttachments[0].clearColor = gpu::ClearColorMake(0, 0, 0, 1);
    pass.colorAttachments[0].storeAction = gpu::StoreAction::Store;
    // With 4 samples, for example, drawing goes into a 4-sample texture that is resolved into the
    // drawable's single-sample one at the end of the pass. The drawable therefore holds the final
    // picture in both cases.
    if (samples > 1) {
        pass.colorAttachments[0].texture = renderTarget(gpu::PixelFormat::BGRA8Unorm);
        pass.colorAttachments[0].resolveTexture = target;
        pass.colorAttachments[0].storeAction = gpu::StoreAction::MultisampleResolve;
        context->antiAliasedMode = true;
    }
    // Made by the same helper as the colour texture because all attachments of a pass must have
    // the same sample count.
    pass.depthAttachment.texture = renderTarget(gpu::PixelFormat::Depth32Float);
    pass.depthAttachment.clearDepth = 1.0;

    context->device = device;
    context->renderPassDescriptor = pass;
    context->fillMode = gpu::TriangleFillMode::Fill;
    context->drawable = drawable;
    context->texture = target;
    context->label = QStringLiteral("Standard Context");
    TKRenderContext::storeInArguments(arguments, context);
    return arguments;
}

// Renders one frame and blocks until it has completed. A failed frame, or one not finished within
// 60 seconds, is reported and gives a null image.
QImage TKPatchRenderTest::renderFrame(const std::shared_ptr<TKRenderer>& renderer, double time, uint32_t samples)
{
    // Shared with the completion handler, which may outlive a wait that timed out.
    struct Completion {
        std::mutex mutex;
        std::condition_variable condition;
        // Empty until the handler has run, so a frame still pending differs from one that failed.
        std::optional<bool> status;
    };
    const auto completion = std::make_shared<Completion>();
    renderer->render(time, makeFrameArguments(samples), [completion](bool successful) {
        std::lock_guard lock(completion->mutex);
        completion->status = successful;
        completion->condition.notify_all();
    });
    {
        std::unique_lock lock(completion->mutex);
        // The predicate also covers a handler that ran before this wait began; its notification
        // would otherwise be missed.
        EXPECT_TRUE(completion->condition.wait_for(lock, std::chrono::seconds(60),
                                                   [&] { return completion->status.has_value(); }));
        if (!completion->status || !*completion->status) {
            ADD_FAILURE() << "the frame at " << time << " failed";
            return {};
        }
    }
    // Reached only after successful completion, so the GPU has finished writing the texture.
    return readBack(layer->lastPresentedTexture());
}

QImage TKPatchRenderTest::renderOnce(const std::shared_ptr<TKComposition>& composition)
{
    auto renderer = TKRenderer::make(composition);
    return renderFrame(renderer, 0.0);
}

TKPipelineDescriptorPtr TKPatchRenderTest::frameBaseDescriptor()
{
    TKPipelineDescriptorPtr base;
    // The descriptor is picked up while the frame executes. Capturing a local by reference works
    // because renderOnce waits for the frame; the result stays null if the context carries no
    // descriptor.
    renderOnce(makeComposition({TKPatchTestContextEditor::make([&base](TKRenderContext& context) {
        base = context.pipelineStateDescriptor;
    })}));
    return base;
}

} // namespace tkpatchtest

namespace tkpatchtest {

// Renders frames on a second thread while onStarted runs on the calling thread, so a test can
// change things during playback. Returns the number of failed frames, or -1 if some have not
// completed 60 seconds after the last was started.
int TKPatchRenderTest::playFramesWhile(const std::shared_ptr<TKRenderer>& renderer, int frames,
    const std::function<void(int started)>& onStarted)
{
    constexpr int kFramesInFlight = 2;
    std::mutex mutex;
    std::condition_variable condition;
    int completed = 0;
    int failed = 0;
    std::atomic<int> started{0};
    std::thread player([&] {
        for (int frame = 0; frame < frames; ++frame) {
            {
                // A drawable of the layer is free again once its frame completed.
                std::unique_lock lock(mutex);
                // With a limit of 2, frame 2 waits while none has completed (2 - 0 is not below 2)
                // and starts once one has (2 - 1 is).
                condition.wait(lock, [&] { return frame - completed < kFramesInFlight; });
            }
            // The handler refers to locals of this function, which is why the end of the function
            // waits for every frame to complete and not just for the player thread.
            renderer->render(frame / 60.0, makeFrameArguments(), [&](bool successful) {
                std::lock_guard lock(mutex);
                ++completed;
                failed += successful ? 0 : 1;
                condition.notify_all();
            });
            started.store(frame + 1);
        }
    });
    int seen = 0;
    while (seen < frames) {
        // Only the latest count is seen, so onStarted may skip values: if two frames start during
        // one call, 3 can be followed by 5. The last call always gets the full number of frames.
        const int now = started.load();
        if (now == seen) {
            std::this_thread::yield();
            continue;
        }
        seen = now;
        onStarted(seen);
    }
    // Joined before the final wait, so every frame has been handed to the renderer by then and
    // only completions are outstanding.
    player.join();
    std::unique_lock lock(mutex);
    if (!condition.wait_for(lock, std::chrono::seconds(60), [&] { return completed == frames; }))
        return -1;
    return failed;
}

} // namespace tkpatchtest
