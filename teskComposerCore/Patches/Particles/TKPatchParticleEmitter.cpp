#include "TKPatchParticleEmitter.h"

#include "TKMatrix.h"
#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include "GPU/CommandBuffer.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/DepthStencilState.h"
#include "GPU/Device.h"
#include "GPU/RenderCommandEncoder.h"

namespace {

using C = TKCompositionConstants;
using EmitterPatch = TKPatchParticleEmitter;

const TKPortAttributeTables& particleEmitterInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(EmitterPatch::XPositionEmitterInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::YPositionEmitterInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ZPositionEmitterInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::WidthEmitterInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::HeightEmitterInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::DepthEmitterInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::EmissionIntervalInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(EmitterPatch::ImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(EmitterPatch::Image2InputPortKey, C::TKPortTypeImage),
        TKPortAttributes(EmitterPatch::Image3InputPortKey, C::TKPortTypeImage),
        TKPortAttributes(EmitterPatch::NewParticleCountMinInputPortKey, C::TKPortTypeIndex).defaultValue(int64_t(10)),
        TKPortAttributes(EmitterPatch::NewParticleCountMaxInputPortKey, C::TKPortTypeIndex).defaultValue(int64_t(10)),
        TKPortAttributes(EmitterPatch::MaxLivingParticlesInputPortKey, C::TKPortTypeIndex).defaultValue(int64_t(1000)),
        TKPortAttributes(EmitterPatch::ParticleLifeInputPortKey, C::TKPortTypeNumber).defaultValue(3.0),
        TKPortAttributes(EmitterPatch::XVelocityMinInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::XVelocityMaxInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::YVelocityMinInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::YVelocityMaxInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ZVelocityMinInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ZVelocityMaxInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ParticleSizeMinInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(EmitterPatch::ParticleSizeMaxInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(EmitterPatch::ParticleSizeDeltaMinInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ParticleSizeDeltaMaxInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::BlendingInputPortKey, C::TKPortTypeIndex).maximum(int64_t(2)).menuItems(TKPatchRendering::allBlendingOptions()).defaultValue(int64_t(1)),
        TKPortAttributes(EmitterPatch::ColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(EmitterPatch::ColorRedDeltaMinInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ColorRedDeltaMaxInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ColorGreenDeltaMinInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ColorGreenDeltaMaxInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ColorBlueDeltaMinInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ColorBlueDeltaMaxInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ColorAlphaDeltaMinInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::ColorAlphaDeltaMaxInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::FadeInMinInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::FadeInMaxInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::FadeOutMinInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::FadeOutMaxInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::GravityInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::AttractionMinInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(EmitterPatch::AttractionMaxInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
    };
    return tables;
}

// The particle pipeline: the base's target with the particle functions, and no vertex layout (the
// vertex function reads the records as a buffer).
QString particleFunctions(gpu::RenderPipelineDescriptor& descriptor, const gpu::DevicePtr& device)
{
    QString error;
    gpu::FunctionPtr vertexFunction = TKDrawingPipeline::shaderFunction(device, "vertex_particle", error);
    if (!vertexFunction)
        return error;
    gpu::FunctionPtr fragmentFunction = TKDrawingPipeline::shaderFunction(device, "fragment_particle", error);
    if (!fragmentFunction)
        return error;
    descriptor.vertexFunction = std::move(vertexFunction);
    descriptor.fragmentFunction = std::move(fragmentFunction);
    descriptor.hasVertexDescriptor = false;
    descriptor.vertexDescriptor = {};
    descriptor.label = "particleEmitterPipeline";
    return QString();
}

} // namespace

std::optional<QStringList> TKPatchParticleEmitter::sortedPropertyInputPortKeys() const
{
    return particleEmitterInputTables().keys();
}

TKDictionaryPtr TKPatchParticleEmitter::inputPortAttributes(const QString& key) const
{
    return particleEmitterInputTables().find(key);
}

void TKPatchParticleEmitter::addInputPort(const TKPortPtr& port)
{
    TKPatchRendering::addInputPort(port);
    bindPort(port, XPositionEmitterInputPortKey, m_xEmitterPositionInputPort);
    bindPort(port, YPositionEmitterInputPortKey, m_yEmitterPositionInputPort);
    bindPort(port, ZPositionEmitterInputPortKey, m_zEmitterPositionInputPort);
    bindPort(port, WidthEmitterInputPortKey, m_widthEmitterSizeInputPort);
    bindPort(port, HeightEmitterInputPortKey, m_heightEmitterSizeInputPort);
    bindPort(port, DepthEmitterInputPortKey, m_depthEmitterSizeInputPort);
    bindPort(port, EmissionIntervalInputPortKey, m_emissionIntervalInputPort);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
    bindPort(port, Image2InputPortKey, m_image2InputPort);
    bindPort(port, Image3InputPortKey, m_image3InputPort);
    bindPort(port, NewParticleCountMinInputPortKey, m_newParticleCountMinInputPort);
    bindPort(port, NewParticleCountMaxInputPortKey, m_newParticleCountMaxInputPort);
    bindPort(port, MaxLivingParticlesInputPortKey, m_maxLivingParticlesInputPort);
    bindPort(port, ParticleLifeInputPortKey, m_particleLifeInputPort);
    bindPort(port, XVelocityMinInputPortKey, m_xVelocityMinInputPort);
    bindPort(port, XVelocityMaxInputPortKey, m_xVelocityMaxInputPort);
    bindPort(port, YVelocityMinInputPortKey, m_yVelocityMinInputPort);
    bindPort(port, YVelocityMaxInputPortKey, m_yVelocityMaxInputPort);
    bindPort(port, ZVelocityMinInputPortKey, m_zVelocityMinInputPort);
    bindPort(port, ZVelocityMaxInputPortKey, m_zVelocityMaxInputPort);
    bindPort(port, ParticleSizeMinInputPortKey, m_particleSizeMinInputPort);
    bindPort(port, ParticleSizeMaxInputPortKey, m_particleSizeMaxInputPort);
    bindPort(port, ParticleSizeDeltaMinInputPortKey, m_particleSizeDeltaMinInputPort);
    bindPort(port, ParticleSizeDeltaMaxInputPortKey, m_particleSizeDeltaMaxInputPort);
    bindPort(port, BlendingInputPortKey, m_blendingInputPort);
    bindPort(port, ColorInputPortKey, m_colorInputPort);
    bindPort(port, ColorRedDeltaMinInputPortKey, m_colorRedDeltaMinInputPort);
    bindPort(port, ColorRedDeltaMaxInputPortKey, m_colorRedDeltaMaxInputPort);
    bindPort(port, ColorGreenDeltaMinInputPortKey, m_colorGreenDeltaMinInputPort);
    bindPort(port, ColorGreenDeltaMaxInputPortKey, m_colorGreenDeltaMaxInputPort);
    bindPort(port, ColorBlueDeltaMinInputPortKey, m_colorBlueDeltaMinInputPort);
    bindPort(port, ColorBlueDeltaMaxInputPortKey, m_colorBlueDeltaMaxInputPort);
    bindPort(port, ColorAlphaDeltaMinInputPortKey, m_colorAlphaDeltaMinInputPort);
    bindPort(port, ColorAlphaDeltaMaxInputPortKey, m_colorAlphaDeltaMaxInputPort);
    bindPort(port, FadeInMinInputPortKey, m_fadeInMinInputPort);
    bindPort(port, FadeInMaxInputPortKey, m_fadeInMaxInputPort);
    bindPort(port, FadeOutMinInputPortKey, m_fadeOutMinInputPort);
    bindPort(port, FadeOutMaxInputPortKey, m_fadeOutMaxInputPort);
    bindPort(port, GravityInputPortKey, m_gravityInputPort);
    bindPort(port, AttractionMinInputPortKey, m_attractionMinInputPort);
    bindPort(port, AttractionMaxInputPortKey, m_attractionMaxInputPort);
}

std::shared_ptr<ParticleEmitter> TKPatchParticleEmitter::emitter() const
{
    std::lock_guard lock(m_emitterMutex);
    return m_emitter;
}

gpu::DepthStencilStatePtr TKPatchParticleEmitter::depthStencilState() const
{
    std::lock_guard lock(m_emitterMutex);
    return m_depthStencilState;
}

bool TKPatchParticleEmitter::execute(double time, int64_t, const TKFrameArguments& arguments)
{
    const auto number = [](const TKPortRef<TKPortNumber>& ref) {
        const TKPortNumber* port = ref.get();
        return port ? port->getFloatValue() : 0.0f;
    };
    const auto index = [](const TKPortRef<TKPortIndex>& ref) {
        const TKPortIndex* port = ref.get();
        return port ? port->getIntValue() : int64_t(0);
    };
    const auto image = [](const TKPortRef<TKPortImage>& ref) {
        const TKPortImage* port = ref.get();
        return port ? port->getImageValue() : TKMetalImagePtr();
    };

    // Every input, in table order.
    const TKFloat4 position{number(m_xEmitterPositionInputPort), number(m_yEmitterPositionInputPort),
                            number(m_zEmitterPositionInputPort), 1.0f};
    const TKFloat3 size(number(m_widthEmitterSizeInputPort), number(m_heightEmitterSizeInputPort),
                        number(m_depthEmitterSizeInputPort));
    const float emissionInterval = number(m_emissionIntervalInputPort);
    const TKMetalImagePtr images[] = {image(m_imageInputPort), image(m_image2InputPort), image(m_image3InputPort)};
    const int64_t newParticleCountMin = index(m_newParticleCountMinInputPort);
    const int64_t newParticleCountMax = index(m_newParticleCountMaxInputPort);
    const int64_t maxLivingParticles = index(m_maxLivingParticlesInputPort);
    const float particleLife = number(m_particleLifeInputPort);
    const float velocityMinX = number(m_xVelocityMinInputPort);
    const float velocityMaxX = number(m_xVelocityMaxInputPort);
    const float velocityMinY = number(m_yVelocityMinInputPort);
    const float velocityMaxY = number(m_yVelocityMaxInputPort);
    const float velocityMinZ = number(m_zVelocityMinInputPort);
    const float velocityMaxZ = number(m_zVelocityMaxInputPort);
    const float particleSizeMin = number(m_particleSizeMinInputPort);
    const float particleSizeMax = number(m_particleSizeMaxInputPort);
    const float particleSizeDeltaMin = number(m_particleSizeDeltaMinInputPort);
    const float particleSizeDeltaMax = number(m_particleSizeDeltaMaxInputPort);
    const int64_t blending = index(m_blendingInputPort);
    const TKColor color = m_colorInputPort.get() ? m_colorInputPort.get()->getColorValue() : TKColor::white();
    const float colorRedDeltaMin = number(m_colorRedDeltaMinInputPort);
    const float colorRedDeltaMax = number(m_colorRedDeltaMaxInputPort);
    const float colorGreenDeltaMin = number(m_colorGreenDeltaMinInputPort);
    const float colorGreenDeltaMax = number(m_colorGreenDeltaMaxInputPort);
    const float colorBlueDeltaMin = number(m_colorBlueDeltaMinInputPort);
    const float colorBlueDeltaMax = number(m_colorBlueDeltaMaxInputPort);
    const float colorAlphaDeltaMin = number(m_colorAlphaDeltaMinInputPort);
    const float colorAlphaDeltaMax = number(m_colorAlphaDeltaMaxInputPort);
    const float fadeInMin = number(m_fadeInMinInputPort);
    const float fadeInMax = number(m_fadeInMaxInputPort);
    const float fadeOutMin = number(m_fadeOutMinInputPort);
    const float fadeOutMax = number(m_fadeOutMaxInputPort);
    const float gravity = number(m_gravityInputPort);
    const float attractionMin = number(m_attractionMinInputPort);
    const float attractionMax = number(m_attractionMaxInputPort);

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    const gpu::DevicePtr contextDevice = context ? context->device : nullptr;

    // The budget shared by the emitters of this tree: half the device's working set.
    std::shared_ptr<TKParticleMemoryBudget> budget;
    const TKPatchPtr root = rootPatch();
    const bool rootChanged = m_budgetRoot.owner_before(root) || root.owner_before(m_budgetRoot) || m_budgetRoot.expired();
    if (contextDevice && rootChanged)
        budget = TKParticleMemoryBudget::forRoot(root, contextDevice->recommendedMaxWorkingSetSize() / 2);

    std::unique_lock lock(m_emitterMutex);
    if (!m_emitter) {
        if (!contextDevice)
            return false;
        m_emitter = std::make_shared<ParticleEmitter>(std::nullopt, contextDevice);
    } else if (contextDevice && contextDevice != m_emitter->device()) {
        m_emitter->setDevice(contextDevice);
    }
    if (budget) {
        m_emitter->setMemoryBudget(std::move(budget));
        m_budgetRoot = root;
    }
    if (contextDevice && (!m_depthStencilState || m_depthStencilState->device() != contextDevice))
        m_depthStencilState = buildDepthStencilState(contextDevice, gpu::CompareFunction::LessEqual, true);

    // Images get their texture on first use, on the emitter's device.
    std::vector<gpu::TexturePtr> textures;
    for (const TKMetalImagePtr& value : images)
        if (value)
            if (gpu::TexturePtr texture = value->metalTextureForDevice(m_emitter->device()))
                textures.push_back(std::move(texture));

    // Each minimum before its maximum: the emitter refuses an assignment that would cross.
    ParticleEmitter& emitter = *m_emitter;
    emitter.setParticleTextures(std::move(textures));
    emitter.setNewParticleCountMin(newParticleCountMin);
    emitter.setNewParticleCountMax(newParticleCountMax);
    emitter.setMaxLivingParticleCountInSimulation(maxLivingParticles);
    emitter.setParticleLife(particleLife);
    emitter.setEmitterPosition(position);
    emitter.setEmitterSize(size);
    emitter.setEmissionInterval(emissionInterval);
    emitter.setParticleSizeMin(particleSizeMin);
    emitter.setParticleSizeMax(particleSizeMax);
    emitter.setParticleSizeDeltaMin(particleSizeDeltaMin);
    emitter.setParticleSizeDeltaMax(particleSizeDeltaMax);
    emitter.setColor(TKFloat4{float(color.red), float(color.green), float(color.blue), float(color.alpha)});
    emitter.setColorRedDeltaMin(colorRedDeltaMin);
    emitter.setColorRedDeltaMax(colorRedDeltaMax);
    emitter.setColorGreenDeltaMin(colorGreenDeltaMin);
    emitter.setColorGreenDeltaMax(colorGreenDeltaMax);
    emitter.setColorBlueDeltaMin(colorBlueDeltaMin);
    emitter.setColorBlueDeltaMax(colorBlueDeltaMax);
    emitter.setColorAlphaDeltaMin(colorAlphaDeltaMin);
    emitter.setColorAlphaDeltaMax(colorAlphaDeltaMax);
    emitter.setVelocityMinX(velocityMinX);
    emitter.setVelocityMaxX(velocityMaxX);
    emitter.setVelocityMinY(velocityMinY);
    emitter.setVelocityMaxY(velocityMaxY);
    emitter.setVelocityMinZ(velocityMinZ);
    emitter.setVelocityMaxZ(velocityMaxZ);
    emitter.setFadeInMin(fadeInMin);
    emitter.setFadeInMax(fadeInMax);
    emitter.setFadeOutMin(fadeOutMin);
    emitter.setFadeOutMax(fadeOutMax);
    emitter.setGravity(gravity);
    emitter.setAttractionMin(attractionMin);
    emitter.setAttractionMax(attractionMax);
    lock.unlock();

    if (!context)
        return true;
    // The particles are placed by their own position alone: the context's matrix is not used.
    const DrawingFrame frame{blending, matrix_identity()};
    const auto weakPatch = weakSelf<TKPatchParticleEmitter>();
    context->addComputing({}, [weakPatch, time](const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->simulate(time, arguments);
    });
    context->addRendering({}, [weakPatch, frame](const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(frame, arguments);
    });
    return true;
}

void TKPatchParticleEmitter::simulate(double time, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->commandBuffer)
        return;
    if (!m_computePassPipelineState || m_computePassPipelineState->device() != context->device) {
        m_computePassPipelineState.reset();
        QString error;
        gpu::FunctionPtr function = TKDrawingPipeline::shaderFunction(context->device, "compute_particle", error);
        if (function) {
            auto made = context->device->newComputePipelineState(function);
            if (made)
                m_computePassPipelineState = made.value();
            else
                error = QString::fromStdString(made.error());
        }
        if (!m_computePassPipelineState) {
            m_computeFailure.print(error);
            return;
        }
        m_computeFailure.clear();
    }

    const double delta = time - m_lastFrameTime;
    m_lastFrameTime = time;
    std::vector<ParticleEmitter::ParticleBatch> batches;
    {
        std::lock_guard lock(m_emitterMutex);
        // A frame of a device the emitter has left simulates nothing.
        if (m_emitter && m_emitter->device() == context->device) {
            m_emitter->emit(delta);
            batches = m_emitter->buffers();
        }
    }
    if (m_renderUniforms)
        m_renderUniforms->timeDeltaMS = float(delta);
    // Before the first pipeline of the drawing there is no record: the kernel gets zeros.
    const ParticleEmitterUniforms uniforms = m_renderUniforms.value_or(ParticleEmitterUniforms{});

    const gpu::ComputeCommandEncoderPtr encoder = context->commandBuffer->computeCommandEncoder();
    if (!encoder)
        return;
    encoder->setLabel("Particle simulation");
    encoder->setComputePipelineState(m_computePassPipelineState);
    encoder->setBytes(&uniforms, sizeof uniforms, TKParticleShaderInputIndexUniforms);
    for (const ParticleEmitter::ParticleBatch& batch : batches) {
        encoder->setBuffer(batch.particleBuffer, 0, TKParticleShaderInputIndexParticles);
        encoder->dispatchThreads({uint32_t(batch.particleCount), 1, 1},
                                 {ParticleEmitter::kSimulationThreadsPerThreadgroup, 1, 1});
    }
    encoder->endEncoding();
}

void TKPatchParticleEmitter::draw(const DrawingFrame& frame, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->pipelineStateDescriptor)
        return;
    const gpu::DevicePtr& device = context->device;

    // Built again when the blending or the base (its sample count among it) changes; each build
    // starts the uniforms from zeros.
    const gpu::RenderPipelineStatePtr pipelineState =
        m_pipeline.stateFor(device, context->pipelineStateDescriptor, frame.blending, particleFunctions);
    if (m_pipeline.buildCount() != m_pipelineBuilds) {
        m_pipelineBuilds = m_pipeline.buildCount();
        if (pipelineState)
            m_renderUniforms = ParticleEmitterUniforms{};
    }
    if (!pipelineState)
        return;
    m_renderUniforms->modelViewMatrix = frame.modelViewMatrix;

    const gpu::RenderCommandEncoderPtr& encoder = context->renderCommandEncoder;
    if (!encoder || !context->renderDestinationDimensions)
        return;
    std::vector<ParticleEmitter::ParticleBatch> batches;
    gpu::DepthStencilStatePtr depthStencilState;
    {
        std::lock_guard lock(m_emitterMutex);
        // A frame of a device the emitter has left draws nothing.
        if (!m_emitter || m_emitter->device() != device || !m_depthStencilState ||
            m_depthStencilState->device() != device)
            return;
        batches = m_emitter->buffers();
        depthStencilState = m_depthStencilState;
    }

    const std::array<float, 2> pointSizes = device->pointSizeRange();
    const ParticlePointUniforms point{
        {float(context->renderDestinationDimensions->width()), float(context->renderDestinationDimensions->height())},
        {pointSizes[0], pointSizes[1]}};

    encoder->setRenderPipelineState(pipelineState);
    encoder->setDepthStencilState(depthStencilState);
    encoder->setVertexBytes(&*m_renderUniforms, sizeof(ParticleEmitterUniforms), TKParticleShaderInputIndexUniforms);
    encoder->setVertexBytes(&point, sizeof point, TKParticleShaderInputIndexPointUniforms);
    for (const ParticleEmitter::ParticleBatch& batch : batches) {
        encoder->setVertexBuffer(batch.particleBuffer, 0, TKParticleShaderInputIndexParticles);
        encoder->setFragmentTexture(batch.particleTexture, 0);
        encoder->drawPrimitives(gpu::PrimitiveType::Point, 0, 1, uint32_t(batch.particleCount));
    }
    restoreCurrentRenderPipeline(arguments, *encoder);
}
