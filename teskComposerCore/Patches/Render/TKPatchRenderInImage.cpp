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

const TKPortAttributeTables& inputTables()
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
                            uint32_t sampleCount, gpu::StorageMode storage, const char* label)
{
    gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(
        format, uint32_t(size.width()), uint32_t(size.height()), mipmapped && sampleCount == 1);
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageRenderTarget;
    descriptor.storageMode = storage;
    if (sampleCount > 1) {
        descriptor.sampleCount = sampleCount;
        descriptor.textureType = gpu::TextureType::Type2DMultisample;
        descriptor.mipmapLevelCount = 1;
    }
    descriptor.label = label;
    auto made = device->newTexture(descriptor);
    if (!made) {
        TKLogError(QStringLiteral("Render in Image: no %1 texture of %2 x %3: %4")
                       .arg(QString::fromLatin1(label))
                       .arg(size.width())
                       .arg(size.height())
                       .arg(QString::fromStdString(made.error())));
        return nullptr;
    }
    return made.value();
}

} // namespace

std::shared_ptr<TKPatchRenderInImage::Target> TKPatchRenderInImage::Target::make(const gpu::DevicePtr& device,
                                                                                const Config& config)
{
    if (!device)
        return nullptr;
    auto target = std::make_shared<Target>();
    target->config = config;
    target->outputTexture = makeTexture(device, gpu::PixelFormat::BGRA8Unorm, config.size, config.mipmapped, 1,
                                        gpu::StorageMode::Shared, "TKPatchRenderInImage.outputTexture");
    target->depthTexture = makeTexture(device, gpu::PixelFormat::Depth32Float, config.size, config.mipmapped,
                                       config.sampleCount, gpu::StorageMode::Shared, "TKPatchRenderInImage.depthTexture");
    if (!target->outputTexture || !target->depthTexture)
        return nullptr;
    gpu::RenderPassColorAttachmentDescriptor& color = target->renderPassDescriptor.colorAttachments[0];
    color.texture = target->outputTexture;
    color.storeAction = gpu::StoreAction::Store;
    if (config.sampleCount > 1) {
        gpu::TexturePtr multisample = makeTexture(device, gpu::PixelFormat::BGRA8Unorm, config.size, false,
                                                  config.sampleCount, gpu::StorageMode::Private,
                                                  "TKPatchRenderInImage.multisampleTexture");
        if (!multisample)
            return nullptr;
        color.texture = std::move(multisample);
        color.resolveTexture = target->outputTexture;
        color.storeAction = gpu::StoreAction::MultisampleResolve;
    }
    target->renderPassDescriptor.depthAttachment.texture = target->depthTexture;
    return target;
}

std::shared_ptr<TKPatchRenderInImage::Target> TKPatchRenderInImage::Targets::acquire(const gpu::DevicePtr& device,
                                                                                    const Target::Config& config)
{
    std::lock_guard lock(mutex);
    std::erase_if(targets, [&](const std::shared_ptr<Target>& target) {
        return target->pendingFrames == 0 && !(target->config == config);
    });
    std::shared_ptr<Target> freeTarget;
    std::shared_ptr<Target> oldest;
    size_t matching = 0;
    for (const std::shared_ptr<Target>& target : targets) {
        if (!(target->config == config))
            continue;
        ++matching;
        if (target->pendingFrames == 0 && (!freeTarget || target->lastUse < freeTarget->lastUse))
            freeTarget = target;
        if (!oldest || target->lastUse < oldest->lastUse)
            oldest = target;
    }
    std::shared_ptr<Target> chosen = freeTarget;
    if (!chosen && matching < kMaximumTargets) {
        chosen = Target::make(device, config);
        if (chosen)
            targets.push_back(chosen);
    }
    if (!chosen)
        chosen = oldest;
    if (chosen) {
        ++chosen->pendingFrames;
        chosen->lastUse = ++uses;
    }
    return chosen;
}

void TKPatchRenderInImage::Targets::release(const std::shared_ptr<Target>& target)
{
    std::lock_guard lock(mutex);
    if (target && target->pendingFrames > 0)
        --target->pendingFrames;
}

// What the closures of one execution share: made on the composition thread, then used only on the
// Metal thread.
struct TKPatchRenderInImage::Pass {
    std::weak_ptr<TKRenderContext> child;
    gpu::DevicePtr device;
    gpu::CommandQueuePtr commandQueue;
    gpu::RenderPipelineStatePtr renderPipelineState;
    Target::Config config;
    // Set by the target set-up closure when the pass can be drawn.
    std::shared_ptr<Target> target;
};

TKPatchRenderInImage::TKPatchRenderInImage() : m_targets(std::make_shared<Targets>())
{
    setHasSpecialInputPortsRequirements(true);
}

std::optional<QStringList> TKPatchRenderInImage::sortedPropertyInputPortKeys() const
{
    return inputTables().keys();
}

TKDictionaryPtr TKPatchRenderInImage::inputPortAttributes(const QString& key) const
{
    return inputTables().find(key);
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

size_t TKPatchRenderInImage::targetCount() const
{
    std::lock_guard lock(m_targets->mutex);
    return m_targets->targets.size();
}

size_t TKPatchRenderInImage::targetsInUse() const
{
    std::lock_guard lock(m_targets->mutex);
    return size_t(std::count_if(m_targets->targets.begin(), m_targets->targets.end(),
                                [](const std::shared_ptr<Target>& target) { return target->pendingFrames > 0; }));
}

const std::vector<TKPortPtr>& TKPatchRenderInImage::inputPortsToCheckForEvaluation() const
{
    if (m_needsExecutionValuationPhase == needsExecutionValuationPhases::evaluateInputPorts)
        return TKPatch::inputPortsToCheckForEvaluation();
    return m_renderPortOnly;
}

bool TKPatchRenderInImage::needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    m_renderPortOnly.clear();
    if (const auto it = inputPortsByKey().find(RenderInputPortKey); it != inputPortsByKey().end())
        m_renderPortOnly.push_back(it->second);
    m_needsExecutionValuationPhase = needsExecutionValuationPhases::evaluateRender;
    TKPatch::needsExecution(time, iteration, arguments);
    const std::shared_ptr<TKPortBoolean> render = m_renderInputPort.lock();
    if (!render || !render->getBoolValue())
        return false;
    m_needsExecutionValuationPhase = needsExecutionValuationPhases::evaluateInputPorts;
    return TKPatch::needsExecution(time, iteration, arguments);
}

bool TKPatchRenderInImage::render(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    const bool result = TKPatch::render(time, iteration, arguments);
    const std::shared_ptr<TKPortBoolean> render = m_renderInputPort.lock();
    if (!render || !render->getBoolValue()) {
        if (const std::shared_ptr<TKPortImage> image = m_imageOutputPort.lock())
            image->setValue(TKValue());
    }
    return result;
}

std::optional<QSize> TKPatchRenderInImage::imageSize(int64_t pixelsWidth, int64_t pixelsHeight,
                                                     const std::optional<QSizeF>& destination, uint32_t maxDimension)
{
    double width = double(pixelsWidth);
    double height = double(pixelsHeight);
    if (pixelsWidth == 0 && pixelsHeight == 0 && destination) {
        width = std::trunc(destination->width());
        height = std::trunc(destination->height());
    }
    if (!(width >= 1.0) || !(height >= 1.0))
        return std::nullopt;
    const double limit = maxDimension > 0 ? double(maxDimension) : double(std::numeric_limits<int>::max());
    width = std::min(width, limit);
    height = std::min(height, limit);
    return QSize(int(width), int(height));
}

bool TKPatchRenderInImage::execute(double time, int64_t iteration, const TKFrameArguments& arguments)
{
    const std::shared_ptr<TKPortIndex> widthPort = m_pixelsWidthInputPort.lock();
    const std::shared_ptr<TKPortIndex> heightPort = m_pixelsHeightInputPort.lock();
    const std::shared_ptr<TKPortBoolean> mipmappingPort = m_mipmappingInputPort.lock();
    const int64_t pixelsWidth = widthPort ? widthPort->getIntValue() : 0;
    const int64_t pixelsHeight = heightPort ? heightPort->getIntValue() : 0;
    bool mipmapping = false;
    {
        std::lock_guard lock(m_stateMutex);
        if (mipmappingPort)
            m_mipmappingActive = mipmappingPort->getBoolValue();
        mipmapping = m_mipmappingActive;
    }

    const TKRenderContextPtr parent = TKRenderContext::fromArguments(arguments);
    if (!parent)
        return false;
    const std::optional<QSize> size = imageSize(pixelsWidth, pixelsHeight, parent->renderDestinationDimensions,
                                                parent->device ? parent->device->maxTextureDimension2D() : 0);
    if (!size)
        return false;

    const auto child = std::make_shared<TKRenderContext>();
    child->label = QStringLiteral("Render In Image Context");
    child->device = parent->device;
    child->renderDestinationDimensions = QSizeF(*size);
    const auto image = std::make_shared<TKMetalImage>(size->width(), size->height());

    gpu::CommandQueuePtr queue;
    {
        std::lock_guard lock(m_stateMutex);
        if (!m_commandQueue && child->device) {
            m_commandQueue = child->device->newCommandQueue();
            if (m_commandQueue)
                m_commandQueue->setLabel("renderInImageCommandQueue");
        }
        queue = m_commandQueue;
    }
    if (!queue) {
        TKPrintLine(QStringLiteral("ERROR Function: execute(atTime:iteration:arguments:), line: %1: Can't make command queue!")
                        .arg(__LINE__));
        return false;
    }
    child->commandQueue = queue;

    // From here on the sub-patches find the child under the key; the parent goes back on every
    // way out.
    struct ParentBack {
        const TKFrameArguments& arguments;
        const TKRenderContextPtr& parent;
        ~ParentBack() { TKRenderContext::storeInArguments(arguments, parent); }
    } parentBack{arguments, parent};
    TKRenderContext::storeInArguments(arguments, child);

    const auto publish = [&] {
        {
            std::lock_guard lock(m_stateMutex);
            m_resultImage = image;
        }
        if (const std::shared_ptr<TKPortImage> port = m_imageOutputPort.lock())
            port->setValue(TKValue(image));
    };

    const gpu::DevicePtr device = child->device;
    if (!device) {
        publish();
        return false;
    }

    // The offscreen target draws with 4 samples when the parent's does and the device can (a
    // parent whose pass is not made yet, another Render in Image's, tells by its mode).
    const uint32_t parentSamples = passSampleCount(*parent).value_or(parent->antiAliasedMode ? 4 : 1);
    const uint32_t sampleCount = parentSamples == 4 && device->supportsTextureSampleCount(4) ? 4 : 1;

    const auto pass = std::make_shared<Pass>();
    pass->child = child;
    pass->device = device;
    pass->commandQueue = queue;
    pass->config = {*size, mipmapping, sampleCount};

    const std::weak_ptr<TKPatchRenderInImage> weakSelf = std::static_pointer_cast<TKPatchRenderInImage>(shared_from_this());
    const std::weak_ptr<Targets> weakTargets = m_targets;

    // Target set-up: the child's command buffer, the textures and the pass.
    child->addComputing([weakSelf, pass](const TKFrameArguments&) {
        const auto patch = weakSelf.lock();
        const TKRenderContextPtr child = pass->child.lock();
        if (!patch || !child)
            return;
        child->commandBuffer = pass->commandQueue->commandBuffer();
        if (!child->commandBuffer)
            return;
        pass->target = patch->m_targets->acquire(pass->device, pass->config);
        if (!pass->target)
            return; // no textures: no pass, and the image gets no texture
        gpu::RenderPassDescriptor descriptor = pass->target->renderPassDescriptor;
        gpu::RenderPassColorAttachmentDescriptor& color = descriptor.colorAttachments[0];
        color.loadAction = gpu::LoadAction::DontCare;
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
            TKLogError(QStringLiteral("Render in Image: no render pass: %1")
                           .arg(QString::fromStdString(child->commandBuffer->lastEncoderError())));
        }
    });

    // The base descriptor of the sub-patches: the frame's, for the offscreen target's formats.
    if (parent->pipelineStateDescriptor) {
        gpu::RenderPipelineDescriptor descriptor = *parent->pipelineStateDescriptor;
        descriptor.colorAttachments[0].pixelFormat = gpu::PixelFormat::BGRA8Unorm;
        descriptor.depthAttachmentPixelFormat = gpu::PixelFormat::Depth32Float;
        descriptor.sampleCount = sampleCount;
        child->pipelineStateDescriptor = std::move(descriptor);
    }
    child->projectionMatrix = parent->projectionMatrix;
    child->pixelFormat = gpu::PixelFormat::BGRA8Unorm;
    child->depthStencilPixelFormat = gpu::PixelFormat::Depth32Float;
    child->antiAliasedMode = sampleCount == 4;

    {
        std::lock_guard lock(m_stateMutex);
        if ((!m_renderPipelineState || m_pipelineSampleCount != sampleCount) && child->pipelineStateDescriptor) {
            auto made = device->newRenderPipelineState(*child->pipelineStateDescriptor);
            if (made) {
                m_renderPipelineState = made.value();
                m_pipelineSampleCount = sampleCount;
            } else {
                TKPrintLine(QStringLiteral("RII couldn't make RenderPipelineState - ") + QString::fromStdString(made.error()));
            }
        }
        // A state of another sample count cannot draw into this target.
        if (m_pipelineSampleCount == sampleCount)
            pass->renderPipelineState = m_renderPipelineState;
    }

    // The base pipeline and the projection for the sub-patches.
    child->addRendering([weakSelf, pass](const TKFrameArguments& arguments) {
        const TKRenderContextPtr child = pass->child.lock();
        if (weakSelf.expired() || !child || !child->renderCommandEncoder || !pass->renderPipelineState)
            return;
        child->renderCommandEncoder->setRenderPipelineState(pass->renderPipelineState);
        arguments->insert(MTLCurrentRenderPipelineKey, TKValue::fromObject(pass->renderPipelineState));
        ProjectionUniforms projection{};
        if (child->projectionMatrix)
            projection.projectionMatrix = *child->projectionMatrix;
        child->renderCommandEncoder->setVertexBytes(&projection, sizeof projection,
                                                    TKPatchGeneralShaderInputIndexProjectionUniforms);
    });

    const bool result = TKPatch::execute(time, iteration, arguments);

    // Ends the pass.
    child->addRendering([pass](const TKFrameArguments&) {
        const TKRenderContextPtr child = pass->child.lock();
        if (child && child->renderCommandEncoder)
            child->renderCommandEncoder->endEncoding();
    });

    // In the frame's compute phase (the parent is then the context being performed): perform the
    // child's work, commit it ahead of the frame, and give the image its texture. The target is
    // given back once the buffer that samples the image, the parent's, has completed.
    parent->addComputing([weakSelf, weakTargets, pass, child, image](const TKFrameArguments& arguments) {
        if (weakSelf.expired())
            return;
        const TKRenderContextPtr parent = TKRenderContext::fromArguments(arguments);
        TKRenderContext::storeInArguments(arguments, child);
        child->performRendering(arguments);
        TKRenderContext::storeInArguments(arguments, parent);

        const gpu::CommandBufferPtr& commandBuffer = child->commandBuffer;
        const std::shared_ptr<Target> target = pass->target;
        if (target && commandBuffer && child->renderCommandEncoder) {
            // Samplers filter between mip levels: fill them from the picture.
            if (target->outputTexture->mipmapLevelCount() > 1) {
                if (const gpu::BlitCommandEncoderPtr blit = commandBuffer->blitCommandEncoder()) {
                    blit->generateMipmaps(target->outputTexture);
                    blit->endEncoding();
                }
            }
            image->setMetalTexture(target->outputTexture);
        }
        if (target) {
            const auto release = [weakTargets, target](gpu::CommandBuffer&) {
                if (const std::shared_ptr<Targets> targets = weakTargets.lock())
                    targets->release(target);
            };
            if (parent && parent->commandBuffer && !parent->commandBuffer->committed())
                parent->commandBuffer->addCompletedHandler(release);
            else if (commandBuffer)
                commandBuffer->addCompletedHandler(release);
            else if (const std::shared_ptr<Targets> targets = weakTargets.lock())
                targets->release(target);
        }
        if (commandBuffer)
            commandBuffer->commit();
    });

    publish();
    return result;
}
