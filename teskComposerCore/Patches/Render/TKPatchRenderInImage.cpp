/*
 * Draws the sub-patches into an offscreen texture and publishes it as an image. execute swaps a
 * child context into the arguments and queues on it the target set-up, the opening of the pass and
 * the base pipeline, then the sub-patches' own work, then the end of the pass. A compute closure
 * on the parent later performs the child, commits its command buffer and gives the image its
 * texture, so the image is published before it has one. The closures of one execution share a
 * Pass, and Targets recycles the textures. m_stateMutex guards the state that the getters read.
 */
#include "TKPatchRenderInImage.h"

#include "TKLog.h"
#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKRenderContext.h"
#include "TKShaderTypes.h"

#include "GPU/BlitCommandEncoder.h"
#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Device.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/RenderPipelineState.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using C = TKCompositionConstants;

// Both pixel sizes default to 0, the pair that imageSize replaces with the size of the render
// destination.
const TKPortAttributeTables& renderInImageInputTables()
{
    using R = TKPatchRenderInImage;
    static const TKPortAttributeTables tables{
        TKPortAttributes(R::RenderInputPortKey, C::TKPortTypeBoolean).defaultValue(true),
        TKPortAttributes(R::MipmappingInputPortKey, C::TKPortTypeBoolean).defaultValue(true),
        TKPortAttributes(R::PixelsWidthInputPortKey, C::TKPortTypeIndex).defaultValue(int64_t(0)),
        TKPortAttributes(R::PixelsHeightInputPortKey, C::TKPortTypeIndex).defaultValue(int64_t(0)),
    };
    return tables;
}

// The sample count of the texture in colour attachment 0 of a context's pass; none without one.
std::optional<uint32_t> passSampleCount(const TKRenderContext& context)
{
    if (!context.renderPassDescriptor || !context.renderPassDescriptor->colorAttachments[0].texture)
        return std::nullopt;
    return context.renderPassDescriptor->colorAttachments[0].texture->sampleCount();
}

gpu::TexturePtr makeTexture(const gpu::DevicePtr& device, gpu::PixelFormat format, const QSize& size, bool mipmapped,
                            uint32_t sampleCount, gpu::StorageMode storage, const char* label, TKRepeatedFailure& failure)
{
    // A multisample texture has a single level, so mipmapping is honoured for one sample only.
    gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(
        format, uint32_t(size.width()), uint32_t(size.height()), mipmapped && sampleCount == 1);
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageRenderTarget;
    descriptor.storageMode = storage;
    // The descriptor starts out as a plain 2D texture; more than one sample needs the multisample
    // type as well as the count.
    if (sampleCount > 1) {
        descriptor.sampleCount = sampleCount;
        descriptor.textureType = gpu::TextureType::Type2DMultisample;
        descriptor.mipmapLevelCount = 1;
    }
    descriptor.label = label;
    auto made = device->newTexture(descriptor);
    if (!made) {
        failure.logError(QString::fromLatin1(label),
                         QStringLiteral("Render in Image: no %1 texture of %2 x %3: %4")
                             .arg(QString::fromLatin1(label))
                             .arg(size.width())
                             .arg(size.height())
                             .arg(QString::fromStdString(made.error())));
        return nullptr;
    }
    return made.value();
}

} // namespace

// Hands out a pass descriptor with an output texture nobody else uses, or nothing when a needed
// texture cannot be made. Textures that were made before such a failure stay in the set, so the
// next call with the same device and config tries only for what is still lacking.
std::optional<TKPatchRenderInImage::Target> TKPatchRenderInImage::Targets::acquire(const gpu::DevicePtr& device,
                                                                                  const Target::Config& config)
{
    if (!device)
        return std::nullopt;
    std::lock_guard lock(mutex);
    // The textures fit one device and one config, so a change of size, mipmapping or sample count
    // drops the whole set. Without a change, depth and multisample textures are used again from
    // pass to pass.
    if (device != this->device || !(config == this->config)) {
        // Images published before keep their textures; the patch lets them go.
        this->device = device;
        this->config = config;
        depthTexture.reset();
        multisampleTexture.reset();
        outputTextures.clear();
    }
    // Depth is drawn into at level 0 only: no mip levels, whatever the picture has.
    if (!depthTexture)
        depthTexture = makeTexture(device, gpu::PixelFormat::Depth32Float, config.size, false, config.sampleCount,
                                   gpu::StorageMode::Shared, "TKPatchRenderInImage.depthTexture", failure);
    // The multisample texture is only a stage on the way: the pass draws into it and resolves it
    // into the output texture. It can therefore be private to the GPU, and its sample count equals
    // that of the depth texture, as attachments of one pass must agree.
    if (config.sampleCount > 1 && !multisampleTexture)
        multisampleTexture = makeTexture(device, gpu::PixelFormat::BGRA8Unorm, config.size, false, config.sampleCount,
                                         gpu::StorageMode::Private, "TKPatchRenderInImage.multisampleTexture", failure);

    // A texture that nothing but this list holds is free: no image has it, no frame samples it.
    gpu::TexturePtr output;
    size_t spare = 0;
    // One walk picks the texture to use and trims the surplus. Were the limit 2, then of five free
    // textures the first would be taken, the next two kept as spares and the last two erased.
    // Textures in use are kept and do not count as spares.
    std::erase_if(outputTextures, [&](const gpu::TexturePtr& texture) {
        // If another thread lets go of a texture just after this test, the texture merely looks
        // used until the next call.
        if (texture.use_count() > 1)
            return false;
        if (!output) {
            output = texture;
            return false;
        }
        return ++spare > kSpareOutputTextures;
    });
    // Made only when each listed texture is in use. It has one sample even for a multisampled
    // pass, since it then receives the resolved picture, and it is the one texture here that may
    // have mip levels.
    if (!output) {
        output = makeTexture(device, gpu::PixelFormat::BGRA8Unorm, config.size, config.mipmapped, 1,
                             gpu::StorageMode::Shared, "TKPatchRenderInImage.outputTexture", failure);
        if (output)
            outputTextures.push_back(output);
    }
    if (!output || !depthTexture || (config.sampleCount > 1 && !multisampleTexture))
        return std::nullopt;
    // Reached only with the textures the config needs in hand, so a partial success does not clear
    // the failure.
    failure.clear();

    Target target;
    target.outputTexture = std::move(output);
    gpu::RenderPassColorAttachmentDescriptor& color = target.renderPassDescriptor.colorAttachments[0];
    // With one sample the pass draws straight into the output texture and stores it. With more,
    // the lines below move the drawing to the multisample texture and make the output the resolve
    // target.
    color.texture = target.outputTexture;
    color.storeAction = gpu::StoreAction::Store;
    if (config.sampleCount > 1) {
        color.texture = multisampleTexture;
        color.resolveTexture = target.outputTexture;
        color.storeAction = gpu::StoreAction::MultisampleResolve;
    }
    target.renderPassDescriptor.depthAttachment.texture = depthTexture;
    return target;
}

// What the closures of one execution share: made on the composition thread, then used only on the
// Metal thread.
struct TKPatchRenderInImage::Pass {
    // Weak, because the child's queued closures hold this Pass; a strong pointer back would form a
    // cycle that keeps both alive. The parent's closure holds the child strongly until the work is
    // performed.
    std::weak_ptr<TKRenderContext> child;
    gpu::DevicePtr device;
    gpu::CommandQueuePtr commandQueue;
    gpu::RenderPipelineStatePtr renderPipelineState;
    Target::Config config;
    // Set by the target set-up closure when the pass can be drawn.
    std::optional<Target> target;
};

TKPatchRenderInImage::TKPatchRenderInImage() : m_targets(std::make_shared<Targets>())
{
    setHasSpecialInputPortsRequirements(true);
}

std::optional<QStringList> TKPatchRenderInImage::sortedPropertyInputPortKeys() const
{
    return renderInImageInputTables().keys();
}

TKDictionaryPtr TKPatchRenderInImage::inputPortAttributes(const QString& key) const
{
    return renderInImageInputTables().find(key);
}

TKDictionaryPtr TKPatchRenderInImage::outputPortAttributes(const QString& key) const
{
    if (key != ImageOutputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageOutputPortKey, C::TKPortTypeImage);
    return table;
}

void TKPatchRenderInImage::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, RenderInputPortKey, m_renderInputPort);
    bindPort(port, MipmappingInputPortKey, m_mipmappingInputPort);
    bindPort(port, PixelsWidthInputPortKey, m_pixelsWidthInputPort);
    bindPort(port, PixelsHeightInputPortKey, m_pixelsHeightInputPort);
}

void TKPatchRenderInImage::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

bool TKPatchRenderInImage::mipmappingActive() const
{
    std::lock_guard lock(m_stateMutex);
    return m_mipmappingActive;
}

gpu::CommandQueuePtr TKPatchRenderInImage::commandQueue() const
{
    std::lock_guard lock(m_stateMutex);
    return m_commandQueue;
}

gpu::RenderPipelineStatePtr TKPatchRenderInImage::renderPipelineState() const
{
    std::lock_guard lock(m_stateMutex);
    return m_renderPipelineState;
}

TKMetalImagePtr TKPatchRenderInImage::resultImage() const
{
    std::lock_guard lock(m_stateMutex);
    return m_resultImage;
}

size_t TKPatchRenderInImage::outputTextureCount() const
{
    std::lock_guard lock(m_targets->mutex);
    return m_targets->outputTextures.size();
}

// Uses the same test as acquire: a count above 1 means that something besides the list holds the
// texture.
size_t TKPatchRenderInImage::outputTexturesInUse() const
{
    std::lock_guard lock(m_targets->mutex);
    return size_t(std::count_if(m_targets->outputTextures.begin(), m_targets->outputTextures.end(),
                                [](const gpu::TexturePtr& texture) { return texture.use_count() > 1; }));
}

// Which ports the base class gets to see depends on the phase that needsExecution has set. In the
// first phase it is the render port alone.
const std::vector<TKPortPtr>& TKPatchRenderInImage::inputPortsToCheckForEvaluation() const
{
    if (m_needsExecutionValuationPhase == needsExecutionValuationPhases::evaluateInputPorts)
        return TKPatch::inputPortsToCheckForEvaluation();
    return m_renderPortOnly;
}

// Asks the base class twice. The first call covers the render port only and its result is ignored;
// what counts is the port's value afterwards. When that is false, or the port is missing, the
// second call with the full set of inputs is left out, so a switched-off patch does not offer its
// other inputs for evaluation.
bool TKPatchRenderInImage::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    m_renderPortOnly.clear();
    if (const auto it = inputPortsByKey().find(RenderInputPortKey); it != inputPortsByKey().end())
        m_renderPortOnly.push_back(it->second);
    m_needsExecutionValuationPhase = needsExecutionValuationPhases::evaluateRender;
    TKPatch::needsExecution(time, iteration, arguments);
    const TKPortBoolean* render = m_renderInputPort.get();
    if (!render || !render->getBoolValue())
        return false;
    m_needsExecutionValuationPhase = needsExecutionValuationPhases::evaluateInputPorts;
    return TKPatch::needsExecution(time, iteration, arguments);
}

// The render port is read after the base call, which may have brought it up to date. When it is
// off, the output port is emptied, so patches behind it do not go on showing the last picture.
bool TKPatchRenderInImage::render(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    const bool result = TKPatch::render(time, iteration, arguments);
    const TKPortBoolean* render = m_renderInputPort.get();
    if (!render || !render->getBoolValue()) {
        if (TKPortImage* image = m_imageOutputPort.get())
            image->setValue(TKValue());
    }
    return result;
}

std::optional<QSize> TKPatchRenderInImage::imageSize(int64_t pixelsWidth, int64_t pixelsHeight,
                                                     const std::optional<QSizeF>& destination)
{
    double width = double(pixelsWidth);
    double height = double(pixelsHeight);
    // The destination's size is used only when both sizes are 0, with fractions cut off: 800.7 x
    // 600 gives 800 x 600. A pair such as 0 x 256 is not completed and ends as no size below.
    if (pixelsWidth == 0 && pixelsHeight == 0 && destination) {
        width = std::trunc(destination->width());
        height = std::trunc(destination->height());
    }
    // Written as a negated comparison so that NaN fails too, along with zero, negative sizes and
    // fractions below 1.
    if (!(width >= 1.0) || !(height >= 1.0))
        return std::nullopt;
    // A double beyond the range of int must not be cast to it, so each side is capped first.
    const double limit = double(std::numeric_limits<int>::max());
    return QSize(int(std::min(width, limit)), int(std::min(height, limit)));
}

// Runs on the composition thread and draws nothing itself; it prepares the child context and
// queues closures. The order of the queueing is the order of the work: set-up and pass opening go
// in before the sub-patches execute, the end of the pass after them. A return before publish
// leaves the image of an earlier execution on the output port.
bool TKPatchRenderInImage::execute(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    const TKPortIndex* widthPort = m_pixelsWidthInputPort.get();
    const TKPortIndex* heightPort = m_pixelsHeightInputPort.get();
    const TKPortBoolean* mipmappingPort = m_mipmappingInputPort.get();
    const int64_t pixelsWidth = widthPort ? widthPort->getIntValue() : 0;
    const int64_t pixelsHeight = heightPort ? heightPort->getIntValue() : 0;
    bool mipmapping = false;
    {
        // Without a mipmapping port the last known setting stays in force.
        std::lock_guard lock(m_stateMutex);
        if (mipmappingPort)
            m_mipmappingActive = mipmappingPort->getBoolValue();
        mipmapping = m_mipmappingActive;
    }

    const TKRenderContextPtr parent = TKRenderContext::fromArguments(arguments);
    if (!parent)
        return false;
    const std::optional<QSize> size = imageSize(pixelsWidth, pixelsHeight, parent->renderDestinationDimensions);
    if (!size)
        return false;
    // A size the device's textures cannot have draws nothing (and keeps the image).
    const uint32_t maxDimension = parent->device ? parent->device->maxTextureDimension2D() : 0;
    // imageSize yields sides from 1 to the largest int, so the casts to unsigned keep their
    // values. A limit of 0, as without a device, turns the check off.
    if (maxDimension > 0 && (uint32_t(size->width()) > maxDimension || uint32_t(size->height()) > maxDimension)) {
        m_sizeFailure.logError(u"image too large",
                               QStringLiteral("Render in Image: an image of %1 x %2 pixels is larger than the "
                                              "GPU's textures can be (%3 pixels a side)")
                                   .arg(size->width())
                                   .arg(size->height())
                                   .arg(maxDimension));
        return false;
    }
    m_sizeFailure.clear();

    const auto child = std::make_shared<TKRenderContext>();
    child->label = QStringLiteral("Render In Image Context");
    child->device = parent->device;
    child->renderDestinationDimensions = QSizeF(*size);
    // The image has its size from the start but no texture until the parent's compute closure sets
    // one.
    const auto image = std::make_shared<TKMetalImage>(size->width(), size->height());

    gpu::CommandQueuePtr queue;
    {
        // The queue is kept from one execution to the next. If making one fails, the member is
        // left null and the next execution tries again.
        std::lock_guard lock(m_stateMutex);
        // A queue of another device (a device that was lost) cannot run this pass.
        if (child->device && (!m_commandQueue || m_commandQueue->device() != child->device)) {
            m_commandQueue = child->device->newCommandQueue();
            if (m_commandQueue)
                m_commandQueue->setLabel("renderInImageCommandQueue");
        }
        queue = m_commandQueue;
    }
    if (!queue) {
        m_queueFailure.print(
            QStringLiteral("ERROR Function: execute(atTime:iteration:arguments:), line: %1: Can't make command queue!")
                .arg(__LINE__));
        return false;
    }
    m_queueFailure.clear();
    child->commandQueue = queue;

    // From here on the sub-patches find the child under the key; the parent goes back on every
    // way out.
    struct ParentBack {
        // References are enough, as arguments and parent both outlive this object. Its destructor
        // also covers the early return for a missing device.
        const TKFrameArguments& arguments;
        const TKRenderContextPtr& parent;
        ~ParentBack() { TKRenderContext::storeInArguments(arguments, parent); }
    } parentBack{arguments, parent};
    TKRenderContext::storeInArguments(arguments, child);

    // The lock is released before the port is set, so setting the port does not run under
    // m_stateMutex.
    const auto publish = [&] {
        {
            std::lock_guard lock(m_stateMutex);
            m_resultImage = image;
        }
        if (TKPortImage* port = m_imageOutputPort.get())
            port->setValue(TKValue(image));
    };

    const gpu::DevicePtr device = child->device;
    // A missing device gets this far only when an earlier execution left a queue behind. The image
    // is then published without a texture, and the sub-patches do not execute.
    if (!device) {
        publish();
        return false;
    }

    // The offscreen target draws with 4 samples when the parent's does and the device can (a
    // parent whose pass is not made yet, another Render in Image's, tells by its mode).
    const uint32_t parentSamples = passSampleCount(*parent).value_or(parent->antiAliasedMode ? 4 : 1);
    // The result is 4 or 1, nothing else: a parent with 8 samples gives 1, and so does one with 4
    // on a device that cannot do 4.
    const uint32_t sampleCount = parentSamples == 4 && device->supportsTextureSampleCount(4) ? 4 : 1;

    const auto pass = std::make_shared<Pass>();
    pass->child = child;
    pass->device = device;
    pass->commandQueue = queue;
    pass->config = {*size, mipmapping, sampleCount};

    // The closures run after execute has returned, so they hold the patch weakly and do nothing
    // for a patch that is gone by then.
    const std::weak_ptr<TKPatchRenderInImage> weakSelf = std::static_pointer_cast<TKPatchRenderInImage>(shared_from_this());

    // Target set-up: the child's command buffer, the textures and the pass.
    child->addComputing([weakSelf, pass](const TKFrameArguments&) {
        const auto patch = weakSelf.lock();
        const TKRenderContextPtr child = pass->child.lock();
        if (!patch || !child)
            return;
        // The closures that follow test for the command buffer, the pass descriptor and the
        // encoder in turn, so a step that fails here makes the later ones return without drawing.
        child->commandBuffer = pass->commandQueue->commandBuffer();
        if (!child->commandBuffer)
            return;
        // Taken when the work is performed and not in execute, so a texture that was let go in
        // between can already be used again.
        pass->target = patch->m_targets->acquire(pass->device, pass->config);
        if (!pass->target)
            return; // no textures: no pass, and the image gets no texture
        gpu::RenderPassDescriptor descriptor = pass->target->renderPassDescriptor;
        gpu::RenderPassColorAttachmentDescriptor& color = descriptor.colorAttachments[0];
        color.loadAction = gpu::LoadAction::DontCare;
        // Read while the child is performed, after the sub-patches have executed, so a clear
        // colour that one of them set by then counts. Without one the previous contents are
        // undefined, since nothing is loaded.
        if (child->clearColor) {
            color.loadAction = gpu::LoadAction::Clear;
            color.clearColor = *child->clearColor;
            descriptor.depthAttachment.clearDepth = 1.0;
        }
        child->renderPassDescriptor = std::move(descriptor);
        child->fillMode = gpu::TriangleFillMode::Fill;
    });

    // Opens the pass.
    child->addRendering([weakSelf, pass](const TKFrameArguments&) {
        const TKRenderContextPtr child = pass->child.lock();
        if (weakSelf.expired() || !child || !child->commandBuffer || !child->renderPassDescriptor)
            return;
        if (gpu::RenderCommandEncoderPtr encoder = child->commandBuffer->renderCommandEncoder(*child->renderPassDescriptor)) {
            encoder->setLabel("RII-RenderCommandEncoder");
            child->renderCommandEncoder = std::move(encoder);
        } else {
            TKLogVerbose(QStringLiteral("Render in Image: no render pass: %1")
                             .arg(QString::fromStdString(child->commandBuffer->lastEncoderError())));
        }
    });

    child->projectionMatrix = parent->projectionMatrix;
    child->pixelFormat = gpu::PixelFormat::BGRA8Unorm;
    child->depthStencilPixelFormat = gpu::PixelFormat::Depth32Float;
    child->antiAliasedMode = sampleCount == 4;
    {
        std::lock_guard lock(m_stateMutex);
        // The sub-patches' base descriptor: the frame's, for the offscreen target's formats. It stays
        // one object while the parent's does, so their pipelines are found again (TKDrawingPipeline).
        if (parent->pipelineStateDescriptor != m_parentDescriptor || sampleCount != m_childSampleCount) {
            // Rebuilt when the parent's descriptor object or the sample count changes, for example
            // from 1 to 4. The pipeline is dropped with it, as a pipeline must match the formats
            // and sample count of the pass it draws in.
            m_parentDescriptor = parent->pipelineStateDescriptor;
            m_childSampleCount = sampleCount;
            m_childDescriptor.reset();
            m_renderPipelineState.reset();
            if (m_parentDescriptor) {
                // A copy, since the parent's own drawings still use the original with their
                // formats.
                auto descriptor = std::make_shared<gpu::RenderPipelineDescriptor>(*m_parentDescriptor);
                descriptor->colorAttachments[0].pixelFormat = gpu::PixelFormat::BGRA8Unorm;
                descriptor->depthAttachmentPixelFormat = gpu::PixelFormat::Depth32Float;
                descriptor->sampleCount = sampleCount;
                m_childDescriptor = std::move(descriptor);
            }
        }
        // Also true after a failed attempt, so the pipeline is tried again on the next execution.
        if (!m_renderPipelineState && m_childDescriptor) {
            auto made = device->newRenderPipelineState(*m_childDescriptor);
            if (made) {
                m_renderPipelineState = made.value();
                m_pipelineFailure.clear();
            } else {
                m_pipelineFailure.print(QStringLiteral("RII couldn't make RenderPipelineState - ") +
                                        QString::fromStdString(made.error()));
            }
        }
        child->pipelineStateDescriptor = m_childDescriptor;
        // The Pass keeps the pipeline of this execution, even if a later one replaces the member
        // before the closure runs.
        pass->renderPipelineState = m_renderPipelineState;
    }

    // The base pipeline and the projection for the sub-patches.
    child->addRendering([weakSelf, pass](const TKFrameArguments& arguments) {
        const TKRenderContextPtr child = pass->child.lock();
        if (weakSelf.expired() || !child || !child->renderCommandEncoder || !pass->renderPipelineState)
            return;
        child->renderCommandEncoder->setRenderPipelineState(pass->renderPipelineState);
        // Besides being set on the encoder, the pipeline is entered in the arguments, where later
        // drawings can look up which one is current.
        arguments->insert(MTLCurrentRenderPipelineKey, TKValue::fromObject(pass->renderPipelineState));
        ProjectionUniforms projection{};
        if (child->projectionMatrix)
            projection.projectionMatrix = *child->projectionMatrix;
        child->renderCommandEncoder->setVertexBytes(&projection, sizeof projection,
                                                    TKPatchGeneralShaderInputIndexProjectionUniforms);
    });

    // The sub-patches find the child in the arguments, so the drawings they queue on it fall
    // between the opening and the end of the pass.
    const bool result = TKPatch::execute(time, iteration, arguments);

    // Ends the pass.
    child->addRendering([pass](const TKFrameArguments&) {
        // An open encoder has to be ended before the command buffer can take the blit encoder for
        // the mip levels or be committed.
        const TKRenderContextPtr child = pass->child.lock();
        if (child && child->renderCommandEncoder)
            child->renderCommandEncoder->endEncoding();
    });

    // In the frame's compute phase (the parent is then the context being performed): perform the
    // child's work, commit it ahead of the frame, and give the image its texture. The image and
    // the command buffers that use the texture hold it; once they let it go, a later pass draws
    // into it again.
    parent->addComputing([weakSelf, pass, child, image](const TKFrameArguments& arguments) {
        // With the patch gone nothing is performed or committed, and the image stays without a
        // texture.
        if (weakSelf.expired())
            return;
        // The child stands in for the parent only while its own work runs; putting the parent back
        // lets the rest of the frame find its own context.
        const TKRenderContextPtr parent = TKRenderContext::fromArguments(arguments);
        TKRenderContext::storeInArguments(arguments, child);
        child->performRendering(arguments);
        child->runPostFrame(arguments);
        TKRenderContext::storeInArguments(arguments, parent);

        const gpu::CommandBufferPtr& commandBuffer = child->commandBuffer;
        // The image gets the texture only if the pass was really opened. Textures without an
        // encoder would hold no new picture.
        if (pass->target && commandBuffer && child->renderCommandEncoder) {
            const gpu::TexturePtr& output = pass->target->outputTexture;
            // Samplers filter between mip levels: fill them from the picture.
            if (output->mipmapLevelCount() > 1) {
                // Recorded in the same command buffer after the drawing, so the levels are made
                // from the finished picture.
                if (const gpu::BlitCommandEncoderPtr blit = commandBuffer->blitCommandEncoder()) {
                    blit->generateMipmaps(output);
                    blit->endEncoding();
                }
            }
            image->setMetalTexture(output);
        }
        // The pass's own hold on the texture goes with it.
        pass->target.reset();
        // Committed whether or not a pass was opened, as long as there is a command buffer.
        if (commandBuffer)
            commandBuffer->commit();
    });

    // The patches behind this one receive the image in the same frame; its texture follows in the
    // compute phase.
    publish();
    return result;
}
