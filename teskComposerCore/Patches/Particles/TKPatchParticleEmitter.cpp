/*
 * Connects a particle emitter to a patch's input ports and to the compute and render passes of a
 * frame. One table in port order supplies both the port attributes and the targets of the port
 * values. execute() applies the ports to the emitter and queues two callbacks: simulate() emits
 * and runs the kernel over the living batches, and draw() renders them as points. The emitter and
 * the depth state are reached under m_emitterMutex. The uniforms are created in draw() and carry
 * the frame delta from simulate() as well as the matrix.
 */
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

// What a frame's inputs make besides the emitter's own parameters.
struct EmitterFrameInputs {
    TKFloat4 position{0, 0, 0, 1};
    TKFloat3 size;
    std::vector<TKMetalImagePtr> images;
    int64_t blending = 0;
};

// One input port: its attributes and where execute() puts its value (an emitter setter, or a
// part of the frame's inputs). Absent ports read 0, no image and white.
struct EmitterInput {
    enum class Kind { number, index, blendingMenu, image, color };
    // Held by reference, so the key objects must live as long as the static table that names them.
    const QString& key;
    Kind kind;
    TKValue defaultValue;
    // A number, index or menu row needs exactly one target. applyInputs() takes the emitter setter
    // when there is one and otherwise calls the frame function without testing it, so a row with
    // neither would call through a null pointer.
    void (ParticleEmitter::*setNumber)(float) = nullptr;
    void (ParticleEmitter::*setIndex)(int64_t) = nullptr;
    void (*setFrameNumber)(EmitterFrameInputs&, float) = nullptr;
    void (*setFrameIndex)(EmitterFrameInputs&, int64_t) = nullptr;
};

using EK = EmitterInput::Kind;
using PE = ParticleEmitter;
using EF = EmitterFrameInputs;

// The ports in port order.
const std::array<EmitterInput, EmitterPatch::inputCount>& emitterInputs()
{
    // The position of a row is also the index under which its port is bound and read, and the rows
    // are applied from top to bottom. A new port needs a row here and a matching inputCount.
    static const std::array<EmitterInput, EmitterPatch::inputCount> inputs{{
        {EmitterPatch::XPositionEmitterInputPortKey, EK::number, 0.0, {}, {}, [](EF& f, float v) { f.position.x = v; }},
        {EmitterPatch::YPositionEmitterInputPortKey, EK::number, 0.0, {}, {}, [](EF& f, float v) { f.position.y = v; }},
        {EmitterPatch::ZPositionEmitterInputPortKey, EK::number, 0.0, {}, {}, [](EF& f, float v) { f.position.z = v; }},
        {EmitterPatch::WidthEmitterInputPortKey, EK::number, 0.0, {}, {}, [](EF& f, float v) { f.size.x = v; }},
        {EmitterPatch::HeightEmitterInputPortKey, EK::number, 0.0, {}, {}, [](EF& f, float v) { f.size.y = v; }},
        {EmitterPatch::DepthEmitterInputPortKey, EK::number, 0.0, {}, {}, [](EF& f, float v) { f.size.z = v; }},
        {EmitterPatch::EmissionIntervalInputPortKey, EK::number, 1.0, &PE::setEmissionInterval},
        {EmitterPatch::ImageInputPortKey, EK::image, TKValue()},
        {EmitterPatch::Image2InputPortKey, EK::image, TKValue()},
        {EmitterPatch::Image3InputPortKey, EK::image, TKValue()},
        {EmitterPatch::NewParticleCountMinInputPortKey, EK::index, int64_t(10), {}, &PE::setNewParticleCountMin},
        {EmitterPatch::NewParticleCountMaxInputPortKey, EK::index, int64_t(10), {}, &PE::setNewParticleCountMax},
        {EmitterPatch::MaxLivingParticlesInputPortKey, EK::index, int64_t(1000), {}, &PE::setMaxLivingParticleCountInSimulation},
        {EmitterPatch::ParticleLifeInputPortKey, EK::number, 3.0, &PE::setParticleLife},
        {EmitterPatch::XVelocityMinInputPortKey, EK::number, 0.0, &PE::setVelocityMinX},
        {EmitterPatch::XVelocityMaxInputPortKey, EK::number, 0.0, &PE::setVelocityMaxX},
        {EmitterPatch::YVelocityMinInputPortKey, EK::number, 0.0, &PE::setVelocityMinY},
        {EmitterPatch::YVelocityMaxInputPortKey, EK::number, 0.0, &PE::setVelocityMaxY},
        {EmitterPatch::ZVelocityMinInputPortKey, EK::number, 0.0, &PE::setVelocityMinZ},
        {EmitterPatch::ZVelocityMaxInputPortKey, EK::number, 0.0, &PE::setVelocityMaxZ},
        {EmitterPatch::ParticleSizeMinInputPortKey, EK::number, 1.0, &PE::setParticleSizeMin},
        {EmitterPatch::ParticleSizeMaxInputPortKey, EK::number, 1.0, &PE::setParticleSizeMax},
        {EmitterPatch::ParticleSizeDeltaMinInputPortKey, EK::number, 0.0, &PE::setParticleSizeDeltaMin},
        {EmitterPatch::ParticleSizeDeltaMaxInputPortKey, EK::number, 0.0, &PE::setParticleSizeDeltaMax},
        {EmitterPatch::BlendingInputPortKey, EK::blendingMenu, int64_t(1), {}, {}, {}, [](EF& f, int64_t v) { f.blending = v; }},
        {EmitterPatch::ColorInputPortKey, EK::color, TKColor::white()},
        {EmitterPatch::ColorRedDeltaMinInputPortKey, EK::number, 0.0, &PE::setColorRedDeltaMin},
        {EmitterPatch::ColorRedDeltaMaxInputPortKey, EK::number, 0.0, &PE::setColorRedDeltaMax},
        {EmitterPatch::ColorGreenDeltaMinInputPortKey, EK::number, 0.0, &PE::setColorGreenDeltaMin},
        {EmitterPatch::ColorGreenDeltaMaxInputPortKey, EK::number, 0.0, &PE::setColorGreenDeltaMax},
        {EmitterPatch::ColorBlueDeltaMinInputPortKey, EK::number, 0.0, &PE::setColorBlueDeltaMin},
        {EmitterPatch::ColorBlueDeltaMaxInputPortKey, EK::number, 0.0, &PE::setColorBlueDeltaMax},
        {EmitterPatch::ColorAlphaDeltaMinInputPortKey, EK::number, 0.0, &PE::setColorAlphaDeltaMin},
        {EmitterPatch::ColorAlphaDeltaMaxInputPortKey, EK::number, 0.0, &PE::setColorAlphaDeltaMax},
        {EmitterPatch::FadeInMinInputPortKey, EK::number, 0.0, &PE::setFadeInMin},
        {EmitterPatch::FadeInMaxInputPortKey, EK::number, 0.0, &PE::setFadeInMax},
        {EmitterPatch::FadeOutMinInputPortKey, EK::number, 0.0, &PE::setFadeOutMin},
        {EmitterPatch::FadeOutMaxInputPortKey, EK::number, 0.0, &PE::setFadeOutMax},
        {EmitterPatch::GravityInputPortKey, EK::number, 0.0, &PE::setGravity},
        {EmitterPatch::AttractionMinInputPortKey, EK::number, 0.0, &PE::setAttractionMin},
        {EmitterPatch::AttractionMaxInputPortKey, EK::number, 0.0, &PE::setAttractionMax},
    }};
    return inputs;
}

// The attribute table of each input, in port order.
const TKPortAttributeTables& particleEmitterInputTables()
{
    // Built once, on first use, by walking the input table from the top, so index i means the same
    // port in both tables.
    static const TKPortAttributeTables tables = [] {
        std::vector<TKDictionaryPtr> group;
        for (const EmitterInput& input : emitterInputs()) {
            switch (input.kind) {
            case EK::number:
                group.push_back(TKPortAttributes(input.key, C::TKPortTypeNumber).defaultValue(input.defaultValue));
                break;
            case EK::index:
                group.push_back(TKPortAttributes(input.key, C::TKPortTypeIndex).defaultValue(input.defaultValue));
                break;
            case EK::blendingMenu:
                group.push_back(TKPatchRendering::menuPortAttributes(input.key, TKPatchRendering::allBlendingOptions()));
                break;
            case EK::image:
                group.push_back(TKPortAttributes(input.key, C::TKPortTypeImage));
                break;
            case EK::color:
                group.push_back(TKPortAttributes(input.key, C::TKPortTypeColor).defaultValue(input.defaultValue));
                break;
            }
        }
        return TKPortAttributeTables{std::move(group)};
    }();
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
    // The descriptor is changed only after both functions were found, so a failed lookup leaves it
    // as it came.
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
    // Files the port under its row in the table, which is how applyInputs() finds it without
    // comparing keys.
    m_inputs.bind(particleEmitterInputTables(), port);
}

int64_t TKPatchParticleEmitter::applyInputs(ParticleEmitter& emitter, std::vector<TKMetalImagePtr>& images) const
{
    EmitterFrameInputs frame;
    TKColor color = TKColor::white();
    const auto& inputs = emitterInputs();
    // Each minimum is applied before its maximum, and the emitter refuses a minimum above the
    // maximum it holds. When the ports go from 10 and 10 to 20 and 30, this pass sets the maximum
    // to 30 and the next one sets the minimum to 20.
    for (size_t index = 0; index < inputs.size(); ++index) {
        const EmitterInput& input = inputs[index];
        const TKPort* port = m_inputs.portAt(index);
        switch (input.kind) {
        case EK::number: {
            // The cast is unchecked. It relies on the port at this index having the type that the
            // same row gave it in the attribute table, so the kind of a row and its port type must
            // change together.
            const float value = port ? static_cast<const TKPortNumber*>(port)->getFloatValue() : 0.0f;
            if (input.setNumber)
                (emitter.*input.setNumber)(value);
            else
                input.setFrameNumber(frame, value);
            break;
        }
        case EK::index:
        // A menu's value is read as an index too; the two kinds differ only in the attributes they
        // get.
        case EK::blendingMenu: {
            const int64_t value = port ? static_cast<const TKPortIndex*>(port)->getIntValue() : 0;
            if (input.setIndex)
                (emitter.*input.setIndex)(value);
            else
                input.setFrameIndex(frame, value);
            break;
        }
        case EK::image:
            // Empty image ports leave no gap in the list. With only the first and third image set,
            // the list has two entries, and each is picked for about half of the births.
            if (port)
                if (TKMetalImagePtr image = static_cast<const TKPortImage*>(port)->getImageValue())
                    frame.images.push_back(std::move(image));
            break;
        case EK::color:
            if (port)
                color = static_cast<const TKPortColor*>(port)->getColorValue();
            break;
        }
    }
    // Position and size arrive one component at a time, so they are handed over only when all rows
    // have been read.
    emitter.setEmitterPosition(frame.position);
    emitter.setEmitterSize(frame.size);
    emitter.setColor(TKFloat4{float(color.red), float(color.green), float(color.blue), float(color.alpha)});
    setParticleTextures(emitter, frame.images, emitter.device());
    // The list is moved out last, since the call above still reads it. The caller keeps the images
    // to ask for their textures again in simulate().
    images = std::move(frame.images);
    return frame.blending;
}

void TKPatchParticleEmitter::setParticleTextures(ParticleEmitter& emitter, const std::vector<TKMetalImagePtr>& images,
                                                 const gpu::DevicePtr& device)
{
    // Images get their texture on first use, on the emitter's device.
    std::vector<gpu::TexturePtr> textures;
    // An image that has no texture on this device is left out. If none has one, the emitter gets
    // an empty list and its births carry a null texture.
    for (const TKMetalImagePtr& image : images)
        if (gpu::TexturePtr texture = image->metalTextureForDevice(device))
            textures.push_back(std::move(texture));
    emitter.setParticleTextures(std::move(textures));
}

std::shared_ptr<ParticleEmitter> TKPatchParticleEmitter::emitter() const
{
    // The lock covers the copying of the pointer; whatever a caller then does with the emitter
    // runs outside it.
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
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    const gpu::DevicePtr contextDevice = context ? context->device : nullptr;

    // The budget shared by the emitters of this tree: half the device's working set.
    std::shared_ptr<TKParticleMemoryBudget> budget;
    const TKPatchPtr root = rootPatch();
    // Two owners are the same when neither orders before the other, which compares them without
    // locking the weak pointer. The expired() test adds the first call, when no root has been
    // recorded, and a root that has since gone.
    const bool rootChanged = m_budgetRoot.owner_before(root) || root.owner_before(m_budgetRoot) || m_budgetRoot.expired();
    // Fetched before m_emitterMutex is taken, so the registry's mutex and the emitter's are not
    // held together here.
    if (contextDevice && rootChanged)
        budget = TKParticleMemoryBudget::forRoot(root, contextDevice->recommendedMaxWorkingSetSize() / 2);

    std::unique_lock lock(m_emitterMutex);
    if (!m_emitter) {
        // The first emitter needs a device. Once it exists, a call without a context still applies
        // the inputs and returns true, but queues no pass.
        if (!contextDevice)
            return false;
        m_emitter = std::make_shared<ParticleEmitter>(std::nullopt, contextDevice);
    } else if (contextDevice && contextDevice != m_emitter->device()) {
        // Comes before the budget changes and the inputs are applied: the old batches give their
        // bytes back to the budget they were taken from, and the textures are then made for the
        // new device.
        m_emitter->setDevice(contextDevice);
    }
    if (budget) {
        m_emitter->setMemoryBudget(std::move(budget));
        // Recorded only together with the budget. A call that had no device leaves the old root
        // here, so the change is noticed again by the next call that has one.
        m_budgetRoot = root;
    }
    // The state belongs to one device and is made again when the device changes; draw() checks the
    // match once more, as it may run after a later change.
    if (contextDevice && (!m_depthStencilState || m_depthStencilState->device() != contextDevice))
        m_depthStencilState = buildDepthStencilState(contextDevice, gpu::CompareFunction::LessEqual, true);

    std::vector<TKMetalImagePtr> images;
    const int64_t blending = applyInputs(*m_emitter, images);
    // simulate() and draw() take the same mutex, so it is released before they are queued.
    lock.unlock();

    if (!context)
        return true;
    // The particles are placed by their own position alone: the context's matrix is not used.
    const DrawingFrame frame{blending, matrix_identity()};
    // The queued callbacks do not keep the patch alive: if it is gone when they run, they do
    // nothing.
    const auto weakPatch = weakSelf<TKPatchParticleEmitter>();
    // The callback owns the image list and a copy of the time, so a later execute() does not alter
    // what this frame simulates.
    context->addComputing({}, [weakPatch, time, images = std::move(images)](const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->simulate(time, images, arguments);
    });
    context->addRendering({}, [weakPatch, frame](const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(frame, arguments);
    });
    return true;
}

void TKPatchParticleEmitter::simulate(double time, const std::vector<TKMetalImagePtr>& images, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->commandBuffer)
        return;
    if (!m_computePassPipelineState || m_computePassPipelineState->device() != context->device) {
        // Dropped before the new one is made, so that a failure leaves it null. The build is then
        // tried again at the next call.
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

    // A call that returned above did not move m_lastFrameTime, so the next delta covers the whole
    // gap: with the last time at 2.0 and the kernel ready again at 5.0, emit() gets 3.0.
    const double delta = time - m_lastFrameTime;
    // Moved on even if the emitter is found on another device below; that frame's time is then not
    // made up later.
    m_lastFrameTime = time;
    std::vector<ParticleEmitter::ParticleBatch> batches;
    {
        std::lock_guard lock(m_emitterMutex);
        // A frame of a device the emitter has left simulates nothing.
        if (m_emitter && m_emitter->device() == context->device) {
            // An image made earlier in the frame (by a filter) has its texture only now.
            setParticleTextures(*m_emitter, images, context->device);
            // Runs before the copy of the batch list, so particles born in this frame are
            // simulated in it and retired ones are not.
            m_emitter->emit(delta);
            // The copied batches share ownership of their buffers. Encoding can therefore go on
            // outside the lock even if execute() drops the emitter's own batches meanwhile.
            batches = m_emitter->buffers();
        }
    }
    // The field gets the same number as emit(), in seconds and not converted, whatever its name
    // suggests.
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
    // Each batch has a buffer of its own and so needs its own binding and dispatch; the pipeline
    // and the uniforms set above serve them all.
    for (const ParticleEmitter::ParticleBatch& batch : batches) {
        encoder->setBuffer(batch.particleBuffer, 0, TKParticleShaderInputIndexParticles);
        // One thread per particle. The group size is the constant from which adoptDevice() derives
        // the batch limit, so a batch stays within what one dispatch can take.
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
    // A changed count shows that stateFor() has built anew. It is stored even when the build gave
    // no pipeline, so the uniforms are reset once per build and not on every frame.
    if (m_pipeline.buildCount() != m_pipelineBuilds) {
        m_pipelineBuilds = m_pipeline.buildCount();
        if (pipelineState)
            m_renderUniforms = ParticleEmitterUniforms{};
    }
    if (!pipelineState)
        return;
    // The access relies on the block above: the build that produced this pipeline has also filled
    // the optional. Keep the null check on the pipeline ahead of it.
    m_renderUniforms->modelViewMatrix = frame.modelViewMatrix;

    const gpu::RenderCommandEncoderPtr& encoder = context->renderCommandEncoder;
    // Tested after the uniforms are set, so a frame without an encoder or a target size still
    // leaves them ready for simulate().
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
        // The list is read now and not fixed in execute(), so it holds whatever the latest emit()
        // has left. The copies keep the buffers and the depth state alive while the encoding goes
        // on without the lock.
        batches = m_emitter->buffers();
        depthStencilState = m_depthStencilState;
    }

    const std::array<float, 2> pointSizes = device->pointSizeRange();
    // The vertex function gets the size of the target and the device's smallest and largest point
    // size along with the matrix.
    const ParticlePointUniforms point{
        {float(context->renderDestinationDimensions->width()), float(context->renderDestinationDimensions->height())},
        {pointSizes[0], pointSizes[1]}};

    encoder->setRenderPipelineState(pipelineState);
    encoder->setDepthStencilState(depthStencilState);
    // Takes the address of the record inside the optional, not of the optional itself, whose
    // layout the shader does not share.
    encoder->setVertexBytes(&*m_renderUniforms, sizeof(ParticleEmitterUniforms), TKParticleShaderInputIndexUniforms);
    encoder->setVertexBytes(&point, sizeof point, TKParticleShaderInputIndexPointUniforms);
    for (const ParticleEmitter::ParticleBatch& batch : batches) {
        encoder->setVertexBuffer(batch.particleBuffer, 0, TKParticleShaderInputIndexParticles);
        // Set for every batch, null included, since each birth picked its own texture.
        encoder->setFragmentTexture(batch.particleTexture, 0);
        // One point per record. The batches go in list order, oldest birth first, which shows in
        // blending modes that depend on the drawing order.
        encoder->drawPrimitives(gpu::PrimitiveType::Point, 0, 1, uint32_t(batch.particleCount));
    }
    // The encoder is shared with the rest of the frame, so the pipeline set above must not stay in
    // place for whatever is drawn next.
    restoreCurrentRenderPipeline(arguments, *encoder);
}
