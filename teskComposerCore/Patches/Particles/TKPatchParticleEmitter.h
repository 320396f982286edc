#pragma once

#include "ParticleEmitter.h"
#include "Patches/Render/TKPatchRendering.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>


// A 3D particle system. Each frame execute() hands its 41 inputs to its ParticleEmitter (made
// on the first frame that has a device) and queues two closures: a compute closure that advances
// the emitter by the frame's time step (births and retirements) and runs the simulation kernel
// over every living batch, then a render closure that draws every batch as instanced points with
// a pipeline of its own for its blending.
//
// Threads: execute() writes the emitter on the composition thread while earlier frames' closures
// use it on the Metal thread. One mutex serialises the parameter writes, emit() with the taking of
// the batch list in the compute closure, and the taking of the list in the render closure; the
// closures encode from the list they took, and the frame's command buffer keeps every buffer it
// was given alive until the GPU is done.
//
// A frame on another device (the one that replaced a lost device) moves the emitter there and
// makes the pipelines and the depth state again on it; a closure of a frame on the old device
// encodes nothing.
class TKPatchParticleEmitter : public TKPatchRendering {
    TK_PATCH_CLASS(TKPatchParticleEmitter)
public:
    static inline const QString XPositionEmitterInputPortKey = QStringLiteral("X Position");
    static inline const QString YPositionEmitterInputPortKey = QStringLiteral("Y Position");
    static inline const QString ZPositionEmitterInputPortKey = QStringLiteral("Z Position");
    static inline const QString WidthEmitterInputPortKey = QStringLiteral("Emitter Width");
    static inline const QString HeightEmitterInputPortKey = QStringLiteral("Emitter Height");
    static inline const QString DepthEmitterInputPortKey = QStringLiteral("Emitter Depth");
    static inline const QString EmissionIntervalInputPortKey = QStringLiteral("Emission Interval");
    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    static inline const QString Image2InputPortKey = QStringLiteral("Image2");
    static inline const QString Image3InputPortKey = QStringLiteral("Image3");
    static inline const QString NewParticleCountMinInputPortKey = QStringLiteral("New Particle Min");
    static inline const QString NewParticleCountMaxInputPortKey = QStringLiteral("New Particle Max");
    static inline const QString MaxLivingParticlesInputPortKey = QStringLiteral("Max Particle/Sim");
    static inline const QString ParticleLifeInputPortKey = QStringLiteral("Particle Life");
    static inline const QString XVelocityMinInputPortKey = QStringLiteral("X Velocity Min");
    static inline const QString XVelocityMaxInputPortKey = QStringLiteral("X Velocity Max");
    static inline const QString YVelocityMinInputPortKey = QStringLiteral("Y Velocity Min");
    static inline const QString YVelocityMaxInputPortKey = QStringLiteral("Y Velocity Max");
    static inline const QString ZVelocityMinInputPortKey = QStringLiteral("Z Velocity Min");
    static inline const QString ZVelocityMaxInputPortKey = QStringLiteral("Z Velocity Max");
    static inline const QString ParticleSizeMinInputPortKey = QStringLiteral("Particle Size Min");
    static inline const QString ParticleSizeMaxInputPortKey = QStringLiteral("Particle Size Max");
    static inline const QString ParticleSizeDeltaMinInputPortKey = QStringLiteral("Particle Size Delta Min");
    static inline const QString ParticleSizeDeltaMaxInputPortKey = QStringLiteral("Particle Size Delta Max");
    static inline const QString BlendingInputPortKey = QStringLiteral("Blending");
    static inline const QString ColorInputPortKey = QStringLiteral("Color");
    static inline const QString ColorRedDeltaMinInputPortKey = QStringLiteral("Color Red Delta Min");
    static inline const QString ColorRedDeltaMaxInputPortKey = QStringLiteral("Color Red Delta Max");
    static inline const QString ColorGreenDeltaMinInputPortKey = QStringLiteral("Color Green Delta Min");
    static inline const QString ColorGreenDeltaMaxInputPortKey = QStringLiteral("Color Green Delta Max");
    static inline const QString ColorBlueDeltaMinInputPortKey = QStringLiteral("Color Blue Delta Min");
    static inline const QString ColorBlueDeltaMaxInputPortKey = QStringLiteral("Color Blue Delta Max");
    static inline const QString ColorAlphaDeltaMinInputPortKey = QStringLiteral("Color Alpha Delta Min");
    static inline const QString ColorAlphaDeltaMaxInputPortKey = QStringLiteral("Color Alpha Delta Max");
    static inline const QString FadeInMinInputPortKey = QStringLiteral("Fade-In Min");
    static inline const QString FadeInMaxInputPortKey = QStringLiteral("Fade-In Max");
    static inline const QString FadeOutMinInputPortKey = QStringLiteral("Fade-Out Min");
    static inline const QString FadeOutMaxInputPortKey = QStringLiteral("Fade-Out Max");
    static inline const QString GravityInputPortKey = QStringLiteral("Gravity");
    static inline const QString AttractionMinInputPortKey = QStringLiteral("Attraction Min");
    static inline const QString AttractionMaxInputPortKey = QStringLiteral("Attraction Max");

    // How many input ports the patch has.
    static constexpr size_t inputCount = 41;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.particleemitter"); }
    static QString localizedName() { return QStringLiteral("Particle Emitter"); }
    static QString localizedDescription() { return QStringLiteral("This patch renders a 3D particle system."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Copies the inputs into the emitter and queues the simulation and the drawing when the frame
    // has a render context; false only while there is no emitter and no device to make one with.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::shared_ptr<TKPortNumber> xEmitterPositionInputPort() const { return portAt<TKPortNumber>(XPositionEmitterInputPortKey); }
    std::shared_ptr<TKPortNumber> yEmitterPositionInputPort() const { return portAt<TKPortNumber>(YPositionEmitterInputPortKey); }
    std::shared_ptr<TKPortNumber> zEmitterPositionInputPort() const { return portAt<TKPortNumber>(ZPositionEmitterInputPortKey); }
    std::shared_ptr<TKPortNumber> widthEmitterSizeInputPort() const { return portAt<TKPortNumber>(WidthEmitterInputPortKey); }
    std::shared_ptr<TKPortNumber> heightEmitterSizeInputPort() const { return portAt<TKPortNumber>(HeightEmitterInputPortKey); }
    std::shared_ptr<TKPortNumber> depthEmitterSizeInputPort() const { return portAt<TKPortNumber>(DepthEmitterInputPortKey); }
    std::shared_ptr<TKPortNumber> emissionIntervalInputPort() const { return portAt<TKPortNumber>(EmissionIntervalInputPortKey); }
    std::shared_ptr<TKPortImage> imageInputPort() const { return portAt<TKPortImage>(ImageInputPortKey); }
    std::shared_ptr<TKPortImage> image2InputPort() const { return portAt<TKPortImage>(Image2InputPortKey); }
    std::shared_ptr<TKPortImage> image3InputPort() const { return portAt<TKPortImage>(Image3InputPortKey); }
    std::shared_ptr<TKPortIndex> newParticleCountMinInputPort() const { return portAt<TKPortIndex>(NewParticleCountMinInputPortKey); }
    std::shared_ptr<TKPortIndex> newParticleCountMaxInputPort() const { return portAt<TKPortIndex>(NewParticleCountMaxInputPortKey); }
    std::shared_ptr<TKPortIndex> maxLivingParticlesInputPort() const { return portAt<TKPortIndex>(MaxLivingParticlesInputPortKey); }
    std::shared_ptr<TKPortNumber> particleLifeInputPort() const { return portAt<TKPortNumber>(ParticleLifeInputPortKey); }
    std::shared_ptr<TKPortNumber> xVelocityMinInputPort() const { return portAt<TKPortNumber>(XVelocityMinInputPortKey); }
    std::shared_ptr<TKPortNumber> xVelocityMaxInputPort() const { return portAt<TKPortNumber>(XVelocityMaxInputPortKey); }
    std::shared_ptr<TKPortNumber> yVelocityMinInputPort() const { return portAt<TKPortNumber>(YVelocityMinInputPortKey); }
    std::shared_ptr<TKPortNumber> yVelocityMaxInputPort() const { return portAt<TKPortNumber>(YVelocityMaxInputPortKey); }
    std::shared_ptr<TKPortNumber> zVelocityMinInputPort() const { return portAt<TKPortNumber>(ZVelocityMinInputPortKey); }
    std::shared_ptr<TKPortNumber> zVelocityMaxInputPort() const { return portAt<TKPortNumber>(ZVelocityMaxInputPortKey); }
    std::shared_ptr<TKPortNumber> particleSizeMinInputPort() const { return portAt<TKPortNumber>(ParticleSizeMinInputPortKey); }
    std::shared_ptr<TKPortNumber> particleSizeMaxInputPort() const { return portAt<TKPortNumber>(ParticleSizeMaxInputPortKey); }
    std::shared_ptr<TKPortNumber> particleSizeDeltaMinInputPort() const { return portAt<TKPortNumber>(ParticleSizeDeltaMinInputPortKey); }
    std::shared_ptr<TKPortNumber> particleSizeDeltaMaxInputPort() const { return portAt<TKPortNumber>(ParticleSizeDeltaMaxInputPortKey); }
    std::shared_ptr<TKPortIndex> blendingInputPort() const { return portAt<TKPortIndex>(BlendingInputPortKey); }
    std::shared_ptr<TKPortColor> colorInputPort() const { return portAt<TKPortColor>(ColorInputPortKey); }
    std::shared_ptr<TKPortNumber> colorRedDeltaMinInputPort() const { return portAt<TKPortNumber>(ColorRedDeltaMinInputPortKey); }
    std::shared_ptr<TKPortNumber> colorRedDeltaMaxInputPort() const { return portAt<TKPortNumber>(ColorRedDeltaMaxInputPortKey); }
    std::shared_ptr<TKPortNumber> colorGreenDeltaMinInputPort() const { return portAt<TKPortNumber>(ColorGreenDeltaMinInputPortKey); }
    std::shared_ptr<TKPortNumber> colorGreenDeltaMaxInputPort() const { return portAt<TKPortNumber>(ColorGreenDeltaMaxInputPortKey); }
    std::shared_ptr<TKPortNumber> colorBlueDeltaMinInputPort() const { return portAt<TKPortNumber>(ColorBlueDeltaMinInputPortKey); }
    std::shared_ptr<TKPortNumber> colorBlueDeltaMaxInputPort() const { return portAt<TKPortNumber>(ColorBlueDeltaMaxInputPortKey); }
    std::shared_ptr<TKPortNumber> colorAlphaDeltaMinInputPort() const { return portAt<TKPortNumber>(ColorAlphaDeltaMinInputPortKey); }
    std::shared_ptr<TKPortNumber> colorAlphaDeltaMaxInputPort() const { return portAt<TKPortNumber>(ColorAlphaDeltaMaxInputPortKey); }
    std::shared_ptr<TKPortNumber> fadeInMinInputPort() const { return portAt<TKPortNumber>(FadeInMinInputPortKey); }
    std::shared_ptr<TKPortNumber> fadeInMaxInputPort() const { return portAt<TKPortNumber>(FadeInMaxInputPortKey); }
    std::shared_ptr<TKPortNumber> fadeOutMinInputPort() const { return portAt<TKPortNumber>(FadeOutMinInputPortKey); }
    std::shared_ptr<TKPortNumber> fadeOutMaxInputPort() const { return portAt<TKPortNumber>(FadeOutMaxInputPortKey); }
    std::shared_ptr<TKPortNumber> gravityInputPort() const { return portAt<TKPortNumber>(GravityInputPortKey); }
    std::shared_ptr<TKPortNumber> attractionMinInputPort() const { return portAt<TKPortNumber>(AttractionMinInputPortKey); }
    std::shared_ptr<TKPortNumber> attractionMaxInputPort() const { return portAt<TKPortNumber>(AttractionMaxInputPortKey); }

    // The emitter (null until the first frame with a device). Its state is shared with the
    // closures: read it while no frame of this patch is in flight, or under emitterLock().
    std::shared_ptr<ParticleEmitter> emitter() const;
    std::mutex& emitterLock() const { return m_emitterMutex; }

    // State of the closures (read only while no frame of this patch is in flight).
    const gpu::ComputePipelineStatePtr& computePassPipelineState() const { return m_computePassPipelineState; }
    const TKDrawingPipeline& pipeline() const { return m_pipeline; }
    gpu::DepthStencilStatePtr depthStencilState() const;
    const std::optional<ParticleEmitterUniforms>& renderUniforms() const { return m_renderUniforms; }
    double lastFrameTime() const { return m_lastFrameTime; }

private:
    // What one execute hands to the render closure.
    struct DrawingFrame {
        int64_t blending = 1;
        TKFloat4x4 modelViewMatrix;
    };
    void simulate(double time, const TKFrameArguments& arguments);
    // Hands every input to the emitter, in port order; answers the blending.
    int64_t applyInputs(ParticleEmitter& emitter) const;
    void draw(const DrawingFrame& frame, const TKFrameArguments& arguments);

    // The position of the key in the port table (inputCount when it has none).
    static size_t inputIndex(const QString& key);
    template <typename PortClass>
    std::shared_ptr<PortClass> portAt(const QString& key) const
    {
        const size_t index = inputIndex(key);
        return index < inputCount ? std::static_pointer_cast<PortClass>(m_inputPorts[index].lock()) : nullptr;
    }

    // The inputs in port order, each bound only to a port of its table row's class.
    std::array<TKPortRef<TKPort>, inputCount> m_inputPorts;


    // Guards m_emitter (its parameters, textures and batches) and m_depthStencilState.
    mutable std::mutex m_emitterMutex;
    std::shared_ptr<ParticleEmitter> m_emitter;
    gpu::DepthStencilStatePtr m_depthStencilState;
    // The particle memory budget of the tree the patch was last evaluated in.
    std::weak_ptr<TKPatch> m_budgetRoot;

    // Made and used by the closures only (the Metal thread).
    gpu::ComputePipelineStatePtr m_computePassPipelineState;
    TKRepeatedFailure m_computeFailure;
    TKDrawingPipeline m_pipeline;
    uint64_t m_pipelineBuilds = 0;
    std::optional<ParticleEmitterUniforms> m_renderUniforms;
    double m_lastFrameTime = 0;
};
