/*
 * Keeps a texture from frame to frame and draws a replacing image into all or part of it, which
 * makes feedback effects possible. execute gathers the inputs into a Frame, publishes an image on
 * the output and, given a render context and a replacing image, queues accumulate with a copy of
 * that Frame. accumulate renews the kept texture when needed, attaches it to the published image
 * and then encodes the drawing. The texture and the pipeline state are shared with the accessors,
 * so they are used under m_lock. A newly made texture gets cleared on whichever path accumulate
 * leaves by.
 */
#include "TKPatchImageAccumulator.h"

#include "TKMatrix.h"
#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKRenderContext.h"
#include "TKShaderTypes.h"

#include "GPU/BlitCommandEncoder.h"
#include "GPU/CommandBuffer.h"
#include "GPU/Device.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/RenderPassDescriptor.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <array>
#include <cmath>

namespace {

// Built once, on the first call, and shared by all patches of this class. No defaults are given
// here; execute treats zeros in the size and in the area as special cases.
const TKPortAttributeTables& accumulatorInputTables()
{
    using C = TKCompositionConstants;
    using P = TKPatchImageAccumulator;
    static const TKPortAttributeTables tables{
        TKPortAttributes(P::PixelsWidthInputPortKey, C::TKPortTypeIndex),
        TKPortAttributes(P::PixelsHeightInputPortKey, C::TKPortTypeIndex),
        TKPortAttributes(P::ReplaceContentInputPortKey, C::TKPortTypeBoolean),
        TKPortAttributes(P::ImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(P::AreaOriginXInputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::AreaOriginYInputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::AreaSizeXInputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::AreaSizeYInputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(P::ResetInputPortKey, C::TKPortTypeBoolean),
    };
    return tables;
}

// The texture of the accumulator or of a copy of it: BGRA8, read by shaders, drawn into.
gpu::Result<gpu::TexturePtr> accumulatorTextureOf(const gpu::DevicePtr& device, int64_t width, int64_t height,
                                                  gpu::StorageMode storage, const char* label)
{
    // The casts lose nothing because accumulate has checked that both sides lie between 1 and the
    // device's limit. The texture has a single mip level.
    auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::BGRA8Unorm, uint32_t(width),
                                                                  uint32_t(height), false);
    // Both uses are needed: the texture is drawn into here and sampled by whatever receives the
    // output image.
    descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageRenderTarget;
    descriptor.storageMode = storage;
    descriptor.label = label;
    return device->newTexture(descriptor);
}

// Encodes a pass that only clears the texture to opaque black.
void clearAccumulatorTexture(const gpu::CommandBufferPtr& commandBuffer, const gpu::TexturePtr& texture)
{
    gpu::RenderPassDescriptor pass;
    gpu::RenderPassColorAttachmentDescriptor& color = pass.colorAttachments[0];
    color.texture = texture;
    color.loadAction = gpu::LoadAction::Clear;
    color.storeAction = gpu::StoreAction::Store;
    color.clearColor = gpu::ClearColorMake(0, 0, 0, 1);
    // The clear happens through the pass's load action, so the encoder is ended without a draw.
    if (const gpu::RenderCommandEncoderPtr encoder = commandBuffer->renderCommandEncoder(pass)) {
        encoder->setLabel("Image Accumulator-Clear pass");
        encoder->endEncoding();
    }
}

// The base descriptor with the accumulation's blending (the replacing colour as it comes,
// premultiplied, and nothing of the destination), the accumulator's format, no depth and one
// sample.
QString adjustAccumulationPipeline(gpu::RenderPipelineDescriptor& descriptor, const gpu::DevicePtr&)
{
    gpu::RenderPipelineColorAttachmentDescriptor& color = descriptor.colorAttachments[0];
    color.pixelFormat = gpu::PixelFormat::BGRA8Unorm;
    // With the factors One and Zero a source texel (0.2, 0, 0, 0.5) is stored as exactly that,
    // whatever was there before. Transparent parts of the replacing image thus overwrite the old
    // contents instead of letting them show through.
    color.blendingEnabled = true;
    color.rgbBlendOperation = gpu::BlendOperation::Add;
    color.sourceRGBBlendFactor = gpu::BlendFactor::One;
    color.destinationRGBBlendFactor = gpu::BlendFactor::Zero;
    color.alphaBlendOperation = gpu::BlendOperation::Add;
    color.sourceAlphaBlendFactor = gpu::BlendFactor::One;
    color.destinationAlphaBlendFactor = gpu::BlendFactor::Zero;
    // The accumulation pass has only a colour attachment, and the pipeline has to agree with the
    // pass it is used in.
    descriptor.depthAttachmentPixelFormat = gpu::PixelFormat::Invalid;
    descriptor.sampleCount = 1;
    descriptor.label = "TKPatchImageAccumulator";
    return QString();
}

} // namespace

QString TKPatchImageAccumulator::localizedDescription()
{
    return QStringLiteral(
               "An accumulator enables feedback-based image processing, such as iterative painting or fluid dynamics "
               "simulations, typically together with Core Image filters.\n") +
           QString(18, QLatin1Char('\t')) +
           QStringLiteral(
               "\nThe \"Image\" output is the current contents of the accumulator. When \"Replace Content\" is true, "
               "the \"Replacing Image\" input becomes its new contents; only the area of the replacing rectangle "
               "inputs is updated when they define a valid rectangle.\n\n"
               "If the accumulator width and height are set to (0,0), they will automatically match the dimensions of "
               "the current rendering destination.");
}

std::optional<QStringList> TKPatchImageAccumulator::sortedPropertyInputPortKeys() const
{
    return accumulatorInputTables().keys();
}

TKDictionaryPtr TKPatchImageAccumulator::inputPortAttributes(const QString& key) const
{
    return accumulatorInputTables().find(key);
}

TKDictionaryPtr TKPatchImageAccumulator::outputPortAttributes(const QString& key) const
{
    if (key != ImageOutputPortKey)
        return nullptr;
    static const TKDictionaryPtr table = TKPortAttributes(ImageOutputPortKey, TKCompositionConstants::TKPortTypeImage);
    return table;
}

void TKPatchImageAccumulator::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, PixelsWidthInputPortKey, m_pixelsWidthInputPort);
    bindPort(port, PixelsHeightInputPortKey, m_pixelsHeightInputPort);
    bindPort(port, ReplaceContentInputPortKey, m_replaceContentInputPort);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
    bindPort(port, AreaOriginXInputPortKey, m_areaOriginXInputPort);
    bindPort(port, AreaOriginYInputPortKey, m_areaOriginYInputPort);
    bindPort(port, AreaSizeXInputPortKey, m_areaSizeXInputPort);
    bindPort(port, AreaSizeYInputPortKey, m_areaSizeYInputPort);
    bindPort(port, ResetInputPortKey, m_resetInputPort);
}

void TKPatchImageAccumulator::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

// Waits while accumulate is running, since that holds the same lock while it replaces the texture.
// The result is null before the first texture is made and after a failed renewal.
gpu::TexturePtr TKPatchImageAccumulator::accumulatorTexture() const
{
    std::lock_guard lock(m_lock);
    return m_accumulatorTexture;
}

// The count belongs to the pipeline state that accumulate uses under this lock.
uint64_t TKPatchImageAccumulator::pipelineBuildCount() const
{
    std::lock_guard lock(m_lock);
    return m_renderPipelineState.buildCount();
}

bool TKPatchImageAccumulator::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // An unbound number port reads as 0 and an unbound boolean as false, so a patch without ports
    // still executes.
    const auto number = [](const TKPortRef<TKPortNumber>& ref) {
        const TKPortNumber* port = ref.get();
        return port ? port->getFloatValue() : 0.0f;
    };
    const auto flag = [](const TKPortRef<TKPortBoolean>& ref) {
        const TKPortBoolean* port = ref.get();
        return port && port->getBoolValue();
    };
    const TKPortIndex* widthPort = m_pixelsWidthInputPort.get();
    const TKPortIndex* heightPort = m_pixelsHeightInputPort.get();
    const TKPortImage* replacingPort = m_imageInputPort.get();

    // The inputs are read now and travel by value, so the queued work sees this execution's values
    // even if the ports change before it runs.
    Frame frame;
    frame.width = widthPort ? widthPort->getIntValue() : 0;
    frame.height = heightPort ? heightPort->getIntValue() : 0;
    frame.replaceContent = flag(m_replaceContentInputPort);
    frame.replacingImage = replacingPort ? replacingPort->getImageValue() : nullptr;
    frame.originX = number(m_areaOriginXInputPort);
    frame.originY = number(m_areaOriginYInputPort);
    frame.sizeX = number(m_areaSizeXInputPort);
    frame.sizeY = number(m_areaSizeYInputPort);
    frame.reset = flag(m_resetInputPort);

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    // Both sides must be 0 for the destination's size to be taken. With only one of them 0 the
    // size stays as given, and accumulate makes no texture for it.
    if (frame.width == 0 && frame.height == 0 && context && context->renderDestinationDimensions) {
        frame.width = int64_t(context->renderDestinationDimensions->width());
        frame.height = int64_t(context->renderDestinationDimensions->height());
    }
    // Four zeros stand for the whole accumulator. This has to follow the size substitution: with
    // all inputs 0 and a 1920 x 1080 destination the area becomes 1920 x 1080, whereas in the
    // other order it would stay empty.
    if (frame.originX == 0 && frame.originY == 0 && frame.sizeX == 0 && frame.sizeY == 0) {
        frame.sizeX = float(frame.width);
        frame.sizeY = float(frame.height);
    }
    frame.image = std::make_shared<TKMetalImage>(frame.width, frame.height);
    if (context && frame.replacingImage) {
        // The weak reference keeps queued work from prolonging the patch's life; if the patch is
        // gone by then, nothing is drawn. shared_from_this requires that the patch is owned by a
        // shared_ptr.
        const std::weak_ptr<TKPatchImageAccumulator> weakPatch =
            std::static_pointer_cast<TKPatchImageAccumulator>(shared_from_this());
        context->addComputing([weakPatch, frame](const TKFrameArguments& frameArguments) {
            if (const auto patch = weakPatch.lock())
                patch->accumulate(frameArguments, frame);
        });
    }
    // The same image object is held by the queued Frame, so receivers have it, with its size,
    // before accumulate attaches the texture.
    if (TKPortImage* output = m_imageOutputPort.get())
        output->setValue(TKValue(frame.image));
    return true;
}

void TKPatchImageAccumulator::accumulate(const TKFrameArguments& arguments, const Frame& frame)
{
    // The context is taken from the arguments the work is run with, not from those execute saw.
    // The fill mode is checked here because it is dereferenced further down.
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->commandBuffer || !context->pipelineStateDescriptor ||
        !context->fillMode)
        return;
    const gpu::DevicePtr& device = context->device;
    const gpu::CommandBufferPtr& commandBuffer = context->commandBuffer;

    // Held until the function returns, including the clear pass that may be encoded on the way
    // out.
    std::lock_guard lock(m_lock);
    // The texture is always W x H: made anew when missing, of another size, or on Reset.
    bool cleared = false;
    // Reset renews on each run for as long as it is on, so the contents start from black every
    // time. A missing texture counts as a reason too, which makes a failed creation be tried again
    // on the next run.
    const bool renew = !m_accumulatorTexture || frame.reset || int64_t(m_accumulatorTexture->width()) != frame.width ||
                       int64_t(m_accumulatorTexture->height()) != frame.height;
    if (renew) {
        // Dropped before the attempt, so that a size out of range or a failed creation leaves null
        // instead of a texture of the wrong size.
        m_accumulatorTexture.reset();
        const int64_t limit = int64_t(device->maxTextureDimension2D());
        if (frame.width >= 1 && frame.height >= 1 && frame.width <= limit && frame.height <= limit) {
            auto made = accumulatorTextureOf(device, frame.width, frame.height, gpu::StorageMode::Shared,
                                             "TKPatchImageAccumulator.outputTexture");
            if (made) {
                m_accumulatorTexture = made.value();
                // Tells the code below that the contents are undefined and must be cleared before
                // they are shown or drawn over.
                cleared = true;
                m_failure.clear();
            } else {
                m_failure.print(QStringLiteral("Image Accumulator: %1").arg(QString::fromStdString(made.error())));
            }
        } else if (frame.width > limit || frame.height > limit) {
            m_failure.print(u"side", QStringLiteral("Image Accumulator: %1 x %2 pixels exceed the largest texture (%3)")
                                         .arg(frame.width)
                                         .arg(frame.height)
                                         .arg(limit));
        }
    }
    // Done before the checks that may end the function, so a frame that replaces nothing still
    // shows the current contents. The drawing encoded below goes into this same texture.
    frame.image->setMetalTexture(m_accumulatorTexture);

    const gpu::TexturePtr target = m_accumulatorTexture;
    // A new texture may sit on the memory of an earlier one (the device's pool hands it on): it
    // is cleared to opaque black in this frame, by the drawing pass or, when none is encoded, by
    // a pass of its own.
    struct ClearNewTexture {
        const gpu::CommandBufferPtr& commandBuffer;
        gpu::TexturePtr texture;
        ~ClearNewTexture()
        {
            // Runs on every return below unless the drawing pass has taken the clearing over. The
            // debug group is declared later and so is destroyed first, which puts this pass after
            // the group is closed.
            if (texture)
                clearAccumulatorTexture(commandBuffer, texture);
        }
    } clearNewTexture{commandBuffer, cleared ? target : nullptr};

    gpu::TexturePtr replacing =
        frame.replacingImage ? frame.replacingImage->metalTextureForDevice(device) : nullptr;
    // A NaN or infinite value would reach the vertex positions, so such an area draws nothing.
    const bool finiteArea = std::isfinite(frame.originX) && std::isfinite(frame.originY) &&
                            std::isfinite(frame.sizeX) && std::isfinite(frame.sizeY);
    // An origin at or past the right or upper edge is refused: with a width of 100, 99.5 still
    // draws and 100 does not. A negative origin is accepted, and the part of the rectangle outside
    // the accumulator is cut off by the pass.
    if (!frame.replaceContent || !replacing || !target || !finiteArea || !(frame.originX < float(frame.width)) ||
        !(frame.originY < float(frame.height)))
        return;

    commandBuffer->pushDebugGroup("TKPatchImageAccumulator");
    // Closes the group on each return that follows, keeping push and pop paired.
    struct DebugGroup {
        const gpu::CommandBufferPtr& commandBuffer;
        ~DebugGroup() { commandBuffer->popDebugGroup(); }
    } debugGroup{commandBuffer};

    // Drawing the accumulator into itself: from a copy.
    if (replacing == target) {
        // A pass must not sample the texture it renders into, which would happen when the patch's
        // output is fed back to its input. The copy is used by the GPU alone, hence the private
        // storage.
        auto copy = accumulatorTextureOf(device, frame.width, frame.height, gpu::StorageMode::Private,
                                         "TKPatchImageAccumulator.replacingCopy");
        const gpu::BlitCommandEncoderPtr blit = copy ? commandBuffer->blitCommandEncoder() : nullptr;
        if (!blit)
            return;
        const bool copied = blit->copyFromTexture(target, copy.value());
        // Ended before the result is looked at, because an open encoder would block the next one
        // on this command buffer.
        blit->endEncoding();
        if (!copied)
            return;
        replacing = copy.value();
    }

    // Obtained before the pass is started, so a missing pipeline leaves no encoder open.
    const gpu::RenderPipelineStatePtr pipeline = m_renderPipelineState.stateFor(
        device, context->pipelineStateDescriptor, std::nullopt, &adjustAccumulationPipeline);
    if (!pipeline)
        return; // reported by the pipeline

    gpu::RenderPassDescriptor pass;
    gpu::RenderPassColorAttachmentDescriptor& color = pass.colorAttachments[0];
    color.texture = target;
    // Load keeps what earlier frames drew outside the rectangle, and that is what accumulates.
    // After a renewal there is nothing to keep, so the pass clears instead and no separate clear
    // pass is needed.
    color.loadAction = cleared ? gpu::LoadAction::Clear : gpu::LoadAction::Load;
    color.storeAction = gpu::StoreAction::Store;
    color.clearColor = gpu::ClearColorMake(0, 0, 0, 1);

    const float x0 = frame.originX, y0 = frame.originY;
    const float x1 = frame.originX + frame.sizeX, y1 = frame.originY + frame.sizeY;
    const TKFloat4 normal{1, 1, 1, 1};
    // The order suits a triangle strip: the first three corners form one triangle and the last
    // three the other. The texture's v runs downward while y runs upward, so v is 1 at the lower
    // edge y0. Origin (10, 20) and size (30, 40) span x from 10 to 40 and y from 20 to 60.
    const std::array<TKVertex, 4> vertices = {
        TKVertex({x0, y0, 0}, normal, {0, 1}),
        TKVertex({x1, y0, 0}, normal, {1, 1}),
        TKVertex({x0, y1, 0}, normal, {0, 0}),
        TKVertex({x1, y1, 0}, normal, {1, 0}),
    };
    const std::array<float, 2> passSize = {float(frame.width), float(frame.height)};
    ProjectionUniforms projection;
    // Makes one unit one accumulator pixel, with the origin in the bottom-left corner. For a width
    // of 100, x = 10 lands at -0.8 in clip space and x = 40 at -0.2.
    projection.projectionMatrix = matrix_orthographic(0, float(frame.width), 0, float(frame.height), -1, 1);
    Uniforms uniforms;
    uniforms.modelViewMatrix = matrix_identity();
    uniforms.normalMatrix = matrix_identity();
    // White, which leaves the replacing image's colours unchanged when they are multiplied by it.
    uniforms.color = TKFloat4{1, 1, 1, 1};

    const gpu::RenderCommandEncoderPtr encoder = commandBuffer->renderCommandEncoder(pass);
    if (!encoder)
        return;
    // Released only once the encoder exists; had its creation failed, the destructor would still
    // clear the new texture.
    clearNewTexture.texture.reset(); // this pass clears it
    encoder->setLabel("Image Accumulator-Metal Render pass");
    encoder->setRenderPipelineState(pipeline);
    encoder->setVertexBytes(vertices.data(), sizeof vertices, TKPatchGeneralShaderInputIndexVertices);
    encoder->setVertexBytes(passSize.data(), sizeof passSize, TKPatchGeneralShaderInputIndexViewportSize);
    encoder->setFragmentTexture(replacing, 0);
    encoder->setVertexBytes(&projection, sizeof projection, TKPatchGeneralShaderInputIndexProjectionUniforms);
    encoder->setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
    encoder->setTriangleFillMode(*context->fillMode);
    encoder->drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    encoder->endEncoding();
}
