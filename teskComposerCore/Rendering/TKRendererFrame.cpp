// One frame of a renderer: the calling thread's half (render) and the Metal thread's half.

#include "TKRenderer.h"

#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKImageCache.h"
#include "TKLog.h"
#include "TKMatrix.h"
#include "TKMetalImage.h"
#include "TKPatch.h"
#include "TKPatchRoot.h"
#include "TKRendererCore.h"
#include "TKShaderTypes.h"
#include "TKTextureDrawing.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Device.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/RenderPipelineState.h"
#include "GPU/Texture.h"
#include "GPU/TexturePool.h"

#include <chrono>


namespace {

using StoredCompletion = std::function<void(bool)>;

// The caller's completion handler of one frame, holding the frame's slot. Called once: the first
// call reports, then gives the slot back. A frame dropped before it completed reports failure.
class FrameCompletion {
public:
    // Takes over a slot that acquireFrameSlot() has already counted; nothing is acquired here.
    // Building one without a successful acquire would make the release at the end count a frame
    // too many.
    FrameCompletion(TKRenderer::CompletionHandler handler, std::shared_ptr<TKRenderer::Core> core)
        : m_handler(std::move(handler)), m_slot(std::move(core))
    {
    }
    // Covers a frame whose last holder goes without reporting, such as an early return in render()
    // or a queued job that is dropped. After an earlier call() this does nothing, because m_called
    // is already set.
    ~FrameCompletion() { call(false); }
    FrameCompletion(const FrameCompletion&) = delete;
    FrameCompletion& operator=(const FrameCompletion&) = delete;

    void call(bool successful)
    {
        // The atomic exchange picks one winner, so an explicit failure, the GPU completion and the
        // destructor can each call without knowing about the others.
        if (m_called.exchange(true))
            return;
        // Moved to a local so that what the handler captured is let go when this call returns, not
        // when the last holder of the frame's arguments goes.
        TKRenderer::CompletionHandler handler = std::move(m_handler);
        if (handler)
            handler(successful);
        // Released after the handler has run, so the frame still counts as in flight while the
        // caller's handler executes.
        m_slot.release();
    }

private:
    TKRenderer::CompletionHandler m_handler;
    TKRendererFrameSlot m_slot;
    std::atomic<bool> m_called{false};
};

// Null when the arguments are null or carry no completion entry, so callers test the result before
// calling it. render() stores the entry just before the hand-over.
std::shared_ptr<StoredCompletion> storedCompletion(const TKFrameArguments& arguments)
{
    const TKValue* entry = arguments ? arguments->find(MTLMetalCompletionKey_private) : nullptr;
    return entry ? entry->object<StoredCompletion>() : nullptr;
}

// Asked when a closure runs, not when it is queued, since the renderer may be shut down in
// between. The weak reference keeps queued closures from extending the core's life.
bool rendererAlive(const std::weak_ptr<TKRenderer::Core>& weakCore)
{
    const std::shared_ptr<TKRenderer::Core> core = weakCore.lock();
    return core && core->alive.load();
}

// The four attributes are interleaved in one buffer, described by layout 0. Offsets and stride
// follow TKVertex by themselves, but the attribute numbers must match the vertex shader, and a
// field whose type changes needs its format changed here too.
gpu::VertexDescriptor vertexDescriptorOfTKVertex()
{
    gpu::VertexDescriptor descriptor;
    descriptor.attributes[0] = {gpu::VertexFormat::Float3, uint32_t(offsetof(TKVertex, position)), 0};
    descriptor.attributes[1] = {gpu::VertexFormat::Float4, uint32_t(offsetof(TKVertex, normal)), 0};
    descriptor.attributes[2] = {gpu::VertexFormat::Float2, uint32_t(offsetof(TKVertex, textureCoordinate)), 0};
    descriptor.attributes[3] = {gpu::VertexFormat::Float4, uint32_t(offsetof(TKVertex, color)), 0};
    descriptor.layouts[0].stride = sizeof(TKVertex);
    return descriptor;
}

// Opens the frame's render pass and stores its encoder in the context.
TKRenderContext::Closure encoderClosure(std::weak_ptr<TKRenderer::Core> core, gpu::CommandBufferPtr commandBuffer)
{
    // The command buffer is captured, while the context is looked up from the arguments at run
    // time. This closure has to be queued first: the others in the frame draw with the encoder it
    // stores.
    return [core = std::move(core), commandBuffer = std::move(commandBuffer)](const TKFrameArguments& arguments) {
        if (!rendererAlive(core))
            return;
        const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
        // Without a pass descriptor no encoder is stored, and the pipeline, output-image and
        // closing closures then return early on their own checks.
        if (!context || !context->renderPassDescriptor)
            return;
        // A reference, so the changes below go into the context's own descriptor before the
        // encoder is made from it.
        gpu::RenderPassColorAttachmentDescriptor& attachment = context->renderPassDescriptor->colorAttachments[0];
        if (context->clearColor) {
            attachment.clearColor = *context->clearColor;
            attachment.loadAction = gpu::LoadAction::Clear;
        } else {
            // The load action stays as the descriptor had it; opaque black takes effect only if
            // that action is already Clear.
            attachment.clearColor = gpu::ClearColorMake(0, 0, 0, 1);
        }
        if (gpu::RenderCommandEncoderPtr encoder = commandBuffer->renderCommandEncoder(*context->renderPassDescriptor)) {
            encoder->setLabel("teskComposerRenderCommandEncoder");
            context->renderCommandEncoder = std::move(encoder);
        } else {
            // Not fatal to the frame: the command buffer is still committed, just without this
            // pass.
            TKLogVerbose(QStringLiteral("TKRenderer: no render pass this frame: %1")
                             .arg(QString::fromStdString(commandBuffer->lastEncoderError())));
        }
    };
}

// Sets the base pipeline and the frame's projection, and records the pipeline for the patches
// that set pipelines of their own.
TKRenderContext::Closure pipelineClosure(std::weak_ptr<TKRenderer::Core> core, gpu::RenderPipelineStatePtr pipelineState)
{
    return [core = std::move(core), pipelineState = std::move(pipelineState)](const TKFrameArguments& arguments) {
        if (!rendererAlive(core))
            return;
        const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
        if (!context || !context->renderCommandEncoder)
            return;
        // Entered in the arguments as well as set on the encoder, so that closures running later
        // can find the base pipeline and return to it.
        arguments->insert(MTLCurrentRenderPipelineKey, TKValue::fromObject(pipelineState));
        context->renderCommandEncoder->setRenderPipelineState(pipelineState);
        ProjectionUniforms projection{};
        // render() fills in the matrix whenever the target has a texture, which is also the
        // condition for queuing this closure.
        if (context->projectionMatrix)
            projection.projectionMatrix = *context->projectionMatrix;
        context->renderCommandEncoder->setVertexBytes(&projection, sizeof projection,
                                                      TKPatchGeneralShaderInputIndexProjectionUniforms);
    };
}

// Draws an image-filter composition's output image on a square in the middle of the target.
TKRenderContext::Closure outputImageClosure(std::weak_ptr<TKRenderer::Core> core, std::weak_ptr<TKPort> outputImagePort)
{
    // The port is held weakly because the graph may change before the Metal thread gets here; a
    // port that has gone means nothing is drawn.
    return [core = std::move(core), weakPort = std::move(outputImagePort)](const TKFrameArguments& arguments) {
        if (!rendererAlive(core))
            return;
        const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
        const gpu::RenderCommandEncoderPtr encoder = context ? context->renderCommandEncoder : nullptr;
        const TKPortPtr port = weakPort.lock();
        if (!encoder || !port)
            return;
        // Read when the closure runs, after the work the patches queued ahead of it, not at the
        // time the graph was evaluated.
        const TKMetalImagePtr image = port->getValue().image();
        if (!image)
            return;
        const gpu::TexturePtr texture = image->metalTextureForDevice(context->device);

        constexpr TKFloat4 normal{1, 1, 1, 1};
        constexpr TKFloat4 white{1, 1, 1, 1};
        // Triangle-strip order: top left, top right, bottom left, bottom right. The square has
        // side 1 around the origin, and texture v grows downwards, so the corner (-0.5, 0.5)
        // samples (0, 0) and (0.5, -0.5) samples (1, 1).
        const TKVertex vertices[4] = {
            TKVertex({-0.5f, 0.5f, 0}, normal, {0, 0}, white),
            TKVertex({0.5f, 0.5f, 0}, normal, {1, 0}, white),
            TKVertex({-0.5f, -0.5f, 0}, normal, {0, 1}, white),
            TKVertex({0.5f, -0.5f, 0}, normal, {1, 1}, white),
        };
        encoder->setVertexBytes(vertices, sizeof vertices, TKPatchGeneralShaderInputIndexVertices);
        encoder->setFragmentTexture(texture, 0);
        Uniforms uniforms{};
        // A rotation by 0 leaves the identity, so the vertices keep their coordinates. The normal
        // matrix, its transposed inverse, is then the identity too.
        uniforms.modelViewMatrix = matrix_identity() * matrix_rotation({0, 0, 1}, 0.0f);
        uniforms.normalMatrix = transpose(matrix_inverse(uniforms.modelViewMatrix));
        uniforms.color = white;
        encoder->setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
        encoder->setTriangleFillMode(gpu::TriangleFillMode::Fill);
        encoder->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    };
}

// Ends the frame's render pass. It runs even when the renderer has gone, so that no pass is left
// open at commit.
TKRenderContext::Closure closingClosure()
{
    return [](const TKFrameArguments& arguments) {
        const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
        // The encoder is null when the pass could not be opened, and then there is nothing to end.
        if (context && context->renderCommandEncoder)
            context->renderCommandEncoder->endEncoding();
    };
}

} // namespace

// Only the graph evaluation happens here; drawing is queued as closures in the context, in the
// order they must run. Once the slot is taken, each way out reports through the FrameCompletion,
// which also frees the slot. The return value is the root patch's result and says nothing about
// the GPU's.
bool TKRenderer::render(double time, const TKFrameArguments& arguments, CompletionHandler completionHandler)
{
    // Usable only until the handler is moved into the FrameCompletion below; later failures must
    // go through completion->call(false).
    const auto refuse = [&completionHandler] {
        if (completionHandler)
            completionHandler(false);
        return false;
    };

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    const gpu::DevicePtr device = context ? context->device : nullptr;
    // Checked before a slot is taken, so a refusal here has nothing to give back.
    if (!device || !m_composition || !m_core->alive.load())
        return refuse();

    // At most kMaximumFramesInFlight frames between here and their completion.
    if (!m_core->acquireFrameSlot(kFrameSlotTimeout)) {
        TKLogVerbose(QStringLiteral("TKRenderer: no earlier frame completed in time; frame at %1 s skipped").arg(time));
        return refuse();
    }
    // Shared because the std::function stored in the arguments must be copyable and
    // FrameCompletion is not. Until that entry is made, this local is the only holder.
    const auto completion = std::make_shared<FrameCompletion>(std::move(completionHandler), m_core);

    arguments->insert(TKCompositionTypeArgumentKey, TKComposition::rawValue(m_composition->compositionType()));

    // The matching finalizeSPFTime() runs in the command buffer's completed handler, so the
    // measured span includes the GPU's work.
    m_statistics->startSPFTime();
    m_statistics->calculateFPS();

    gpu::CommandQueuePtr queue;
    {
        std::lock_guard lock(m_stateMutex);
        queue = m_commandQueue;
    }
    // A queue belongs to one device, so a frame for another device gets a new queue, which then
    // replaces the stored one.
    if (!queue || queue->device() != device) {
        queue = device->newCommandQueue();
        if (!queue) {
            m_queueFailure.print(QStringLiteral("ERROR Function: render(atTime:arguments:completionHandler:), line: 97: "
                                                "Can't make command queue!"));
            completion->call(false);
            return false;
        }
        m_queueFailure.clear();
        queue->setLabel("teskComposerCommandQueue");
        std::lock_guard lock(m_stateMutex);
        m_commandQueue = queue;
    }

    // Placed after the queue check: a renderer that never gets a command queue starts no thread.
    startMetalThread();

    const TKPatchPtr root = m_composition->rootPatch();

    // At most one event leaves the queue per frame. Entries the caller already put in the
    // arguments win, and event and mouse location are decided separately.
    if (std::optional<TKEvent> event = popEvent()) {
        if (!arguments->contains(TKRendererEventKey))
            arguments->insert(TKRendererEventKey, TKValue::fromObject(std::make_shared<TKEvent>(*event)));
        if (!arguments->contains(TKRendererMouseLocationKey))
            arguments->insert(TKRendererMouseLocationKey, TKValue(event->locationInWindow));
    }

    bool result = false;
    // Without a command buffer nothing is evaluated and the result stays false. The frame is still
    // handed over, and metalRendering() reports the failure.
    if (const gpu::CommandBufferPtr commandBuffer = queue->commandBuffer()) {
        const gpu::TexturePtr texture = context->texture;
        const uint32_t sampleCount = context->antiAliasedMode ? 4 : 1;
        // Sample count and device are baked into the descriptor. Switching antialiasing on, for
        // example, goes from 1 to 4 and forces a new one.
        if (m_pipelineStateDescriptor &&
            (m_pipelineStateDescriptor->sampleCount != sampleCount || m_pipelineDevice != device))
            m_pipelineStateDescriptor.reset();

        // One immutable descriptor object for as long as it stays the same: patches know it again
        // by its address (TKDrawingPipeline).
        if (!m_pipelineStateDescriptor && texture) {
            {
                std::lock_guard lock(m_stateMutex);
                // The old state was compiled from the old descriptor. Clearing it makes the code
                // further down compile a new one.
                m_renderPipelineState.reset();
            }
            auto descriptor = std::make_shared<gpu::RenderPipelineDescriptor>();
            const auto functions = loadShaders({"generalVertexShader", "generalFragmentShader"}, device);
            if (functions) {
                descriptor->label = "generalPipelieStateDescriptor";
                // loadShaders() skips names it can't find, so only a count of 2 guarantees that
                // index 0 is the vertex and index 1 the fragment function.
                if (functions.value().size() == 2) {
                    descriptor->vertexFunction = functions.value()[0];
                    descriptor->fragmentFunction = functions.value()[1];
                }
                descriptor->colorAttachments[0].pixelFormat = context->pixelFormat.value_or(gpu::PixelFormat::BGRA8Unorm);
                descriptor->depthAttachmentPixelFormat =
                    context->depthStencilPixelFormat.value_or(gpu::PixelFormat::Depth32Float);
                descriptor->sampleCount = sampleCount;
                descriptor->setVertexDescriptor(vertexDescriptorOfTKVertex());
            }
            m_pipelineStateDescriptor = std::move(descriptor);
            m_pipelineDevice = device;
        }

        const std::weak_ptr<Core> weakCore = m_core;
        // Queued ahead of the root patch's evaluation, so the pass is open by the time the
        // closures queued by the patches run.
        context->addRendering(encoderClosure(weakCore, commandBuffer));

        if (texture) {
            context->modelViewMatrix = matrix_identity();
            const QSizeF size(texture->width(), texture->height());
            context->renderDestinationDimensions = size;
            context->projectionMatrix = matrix_frame_projection(float(texture->width()), float(texture->height()));
            context->pixelFormat = gpu::PixelFormat::BGRA8Unorm;
            context->depthStencilPixelFormat = gpu::PixelFormat::Depth32Float;
            bool sizeChanged = false;
            {
                std::lock_guard lock(m_stateMutex);
                sizeChanged = size != m_lastRenderDestinationDimensions;
                m_lastRenderDestinationDimensions = size;
            }
            // A new size re-executes the whole graph, as patches may depend on it: going from 640
            // x 480 to 1280 x 720 marks every patch once, and the next frame of the same size
            // marks none. The state lock is released before the graph lock is taken, so the two
            // are never nested here.
            if (sizeChanged) {
                std::lock_guard graph(root->graphLock());
                root->setNeedsExecutionRecursively();
            }
        }

        context->commandBuffer = commandBuffer;
        context->commandQueue = queue;
        context->pipelineStateDescriptor = m_pipelineStateDescriptor;

        context->lightPostion = TKFloat4{0, 1, 0.5f, 1};
        context->diffuseLightColor = TKFloat4{1, 1, 1, 1};
        context->ambientLightColor = TKFloat4{1, 1, 1, 1};

        if (texture) {
            gpu::RenderPipelineStatePtr pipelineState = renderPipelineState();
            bool failed = false;
            // Compiled only when no state is cached, on the calling thread and outside the state
            // lock, so getters on other threads don't wait for the compiler.
            if (!pipelineState && context->pipelineStateDescriptor) {
                auto made = device->newRenderPipelineState(*context->pipelineStateDescriptor);
                if (made) {
                    m_pipelineFailure.clear();
                    pipelineState = made.value();
                    std::lock_guard lock(m_stateMutex);
                    m_renderPipelineState = pipelineState;
                } else {
                    m_pipelineFailure.print(QString::fromStdString(made.error()));
                    failed = true;
                }
            }
            // The frame ends here without a hand-over: the closures queued so far never run and
            // the command buffer is not committed.
            if (failed || !pipelineState) {
                completion->call(false);
                return false;
            }
            context->addRendering(pipelineClosure(weakCore, pipelineState));
        }

        m_statistics->startExecutionTime();
        // Patches add their closures to the context during this call, which places them between
        // the pipeline closure and the closing one.
        result = root->render(time, 0, arguments);
        if (m_composition->compositionType() == TKComposition::CompositionType::imageFilter && texture) {
            std::weak_ptr<TKPort> outputImagePort;
            {
                // The graph lock covers the port lookup. If the composition has no such port, the
                // weak pointer stays empty and the closure draws nothing.
                std::lock_guard graph(root->graphLock());
                const auto it = root->outputPortsByKey().find(TKCompositionConstants::TKCompositionOutputImageKey);
                if (it != root->outputPortsByKey().end())
                    outputImagePort = it->second;
            }
            context->addRendering(outputImageClosure(weakCore, std::move(outputImagePort)));
        }
        m_statistics->finalizeExecutionTime();
        // Must be the last closure queued, since nothing can be encoded into the pass after it
        // ends.
        context->addRendering(closingClosure());
    }

    m_isFirstCycle.store(false);
    // From here the arguments keep the FrameCompletion alive beyond this call. If the job is
    // dropped, they go with it and the destructor reports failure.
    arguments->insert(MTLMetalCompletionKey_private,
                      TKValue::fromObject(std::make_shared<StoredCompletion>(
                          [completion](bool successful) { completion->call(successful); })));

    // The context and arguments are in use by the Metal thread from here on, so they must not be
    // changed below.
    handOver(arguments);

    TKImageCache::shared().skimCache(device);
    return result;
}

void TKRenderer::Core::metalRendering(const std::shared_ptr<Core>& core, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    const gpu::CommandBufferPtr commandBuffer = context ? context->commandBuffer : nullptr;
    if (!commandBuffer) {
        // A frame without a command buffer has nothing to run.
        if (const auto completion = storedCompletion(arguments))
            (*completion)(false);
        return;
    }

    // The image filters of every closure of the frame, Render In Image's included, render
    // through the renderer's one context.
    if (context->device && (!core->filterContext || core->filterContext->device() != context->device))
        core->filterContext = std::make_shared<imf::Context>(context->device);
    if (core->filterContext)
        arguments->insert(TKRenderCIContextKey, TKValue::fromObject(core->filterContext));
    core->statistics->startMetalRenderingTime();
    const auto started = std::chrono::steady_clock::now();

    // Queued closures run first, then the post-frame work. Both must finish encoding before the
    // commit below.
    context->performRendering(arguments);
    context->runPostFrame(arguments);

    if (context->drawable)
        commandBuffer->presentDrawable(context->drawable);

    const std::weak_ptr<Core> weakCore = core;
    // Capturing the arguments keeps the context, with its textures and drawable, and the stored
    // completion alive until the GPU is done. Present and handler are both registered before
    // commit(), as Metal requires.
    commandBuffer->addCompletedHandler([weakCore, arguments](gpu::CommandBuffer& buffer) {
        const bool successful = buffer.status() == gpu::CommandBufferStatus::Completed;
        // Cache upkeep and statistics are skipped after a shutdown, but the completion below is
        // called regardless, so the caller hears back and the slot is freed.
        if (const std::shared_ptr<Core> core = weakCore.lock(); core && core->alive.load()) {
            TKSkimTextureCache();
            // Released textures that waited too long for a texture of their kind go.
            if (buffer.device())
                buffer.device()->texturePool().skim(TKClock::kCacheEntryLifetime);
            core->statistics->finalizeMetalRenderingTime();
            core->statistics->finalizeSPFTime();
        }
        if (const auto completion = storedCompletion(arguments))
            (*completion)(successful);
    });
    commandBuffer->commit();
    // Counts this thread's time from the first closure to the commit, not the GPU's execution
    // time: a frame that takes 2.5 ms here adds 2500.
    core->metalRenderingMicroseconds.fetch_add(uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count()));
}
