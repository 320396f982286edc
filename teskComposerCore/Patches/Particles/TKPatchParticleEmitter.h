#pragma once

#include "ParticleEmitter.h"
#include "Patches/Render/TKPatchRendering.h"

#include <memory>
#include <mutex>
#include <optional>

class TKPortColor;
class TKPortImage;
class TKPortIndex;
class TKPortNumber;

// A 3D particle system. Each frame execute() copies its 41 inputs into its ParticleEmitter (made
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

    std::shared_ptr<TKPortNumber> xEmitterPositionInputPort() const { return m_xEmitterPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> yEmitterPositionInputPort() const { return m_yEmitterPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> zEmitterPositionInputPort() const { return m_zEmitterPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> widthEmitterSizeInputPort() const { return m_widthEmitterSizeInputPort.lock(); }
    std::shared_ptr<TKPortNumber> heightEmitterSizeInputPort() const { return m_heightEmitterSizeInputPort.lock(); }
    std::shared_ptr<TKPortNumber> depthEmitterSizeInputPort() const { return m_depthEmitterSizeInputPort.lock(); }
    std::shared_ptr<TKPortNumber> emissionIntervalInputPort() const { return m_emissionIntervalInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }
    std::shared_ptr<TKPortImage> image2InputPort() const { return m_image2InputPort.lock(); }
    std::shared_ptr<TKPortImage> image3InputPort() const { return m_image3InputPort.lock(); }
    std::shared_ptr<TKPortIndex> newParticleCountMinInputPort() const { return m_newParticleCountMinInputPort.lock(); }
    std::shared_ptr<TKPortIndex> newParticleCountMaxInputPort() const { return m_newParticleCountMaxInputPort.lock(); }
    std::shared_ptr<TKPortIndex> maxLivingParticlesInputPort() const { return m_maxLivingParticlesInputPort.lock(); }
    std::shared_ptr<TKPortNumber> particleLifeInputPort() const { return m_particleLifeInputPort.lock(); }
    std::shared_ptr<TKPortNumber> xVelocityMinInputPort() const { return m_xVelocityMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> xVelocityMaxInputPort() const { return m_xVelocityMaxInputPort.lock(); }
    std::shared_ptr<TKPortNumber> yVelocityMinInputPort() const { return m_yVelocityMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> yVelocityMaxInputPort() const { return m_yVelocityMaxInputPort.lock(); }
    std::shared_ptr<TKPortNumber> zVelocityMinInputPort() const { return m_zVelocityMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> zVelocityMaxInputPort() const { return m_zVelocityMaxInputPort.lock(); }
    std::shared_ptr<TKPortNumber> particleSizeMinInputPort() const { return m_particleSizeMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> particleSizeMaxInputPort() const { return m_particleSizeMaxInputPort.lock(); }
    std::shared_ptr<TKPortNumber> particleSizeDeltaMinInputPort() const { return m_particleSizeDeltaMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> particleSizeDeltaMaxInputPort() const { return m_particleSizeDeltaMaxInputPort.lock(); }
    std::shared_ptr<TKPortIndex> blendingInputPort() const { return m_blendingInputPort.lock(); }
    std::shared_ptr<TKPortColor> colorInputPort() const { return m_colorInputPort.lock(); }
    std::shared_ptr<TKPortNumber> colorRedDeltaMinInputPort() const { return m_colorRedDeltaMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> colorRedDeltaMaxInputPort() const { return m_colorRedDeltaMaxInputPort.lock(); }
    std::shared_ptr<TKPortNumber> colorGreenDeltaMinInputPort() const { return m_colorGreenDeltaMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> colorGreenDeltaMaxInputPort() const { return m_colorGreenDeltaMaxInputPort.lock(); }
    std::shared_ptr<TKPortNumber> colorBlueDeltaMinInputPort() const { return m_colorBlueDeltaMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> colorBlueDeltaMaxInputPort() const { return m_colorBlueDeltaMaxInputPort.lock(); }
    std::shared_ptr<TKPortNumber> colorAlphaDeltaMinInputPort() const { return m_colorAlphaDeltaMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> colorAlphaDeltaMaxInputPort() const { return m_colorAlphaDeltaMaxInputPort.lock(); }
    std::shared_ptr<TKPortNumber> fadeInMinInputPort() const { return m_fadeInMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> fadeInMaxInputPort() const { return m_fadeInMaxInputPort.lock(); }
    std::shared_ptr<TKPortNumber> fadeOutMinInputPort() const { return m_fadeOutMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> fadeOutMaxInputPort() const { return m_fadeOutMaxInputPort.lock(); }
    std::shared_ptr<TKPortNumber> gravityInputPort() const { return m_gravityInputPort.lock(); }
    std::shared_ptr<TKPortNumber> attractionMinInputPort() const { return m_attractionMinInputPort.lock(); }
    std::shared_ptr<TKPortNumber> attractionMaxInputPort() const { return m_attractionMaxInputPort.lock(); }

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
    void draw(const DrawingFrame& frame, const TKFrameArguments& arguments);

    TKPortRef<TKPortNumber> m_xEmitterPositionInputPort;
    TKPortRef<TKPortNumber> m_yEmitterPositionInputPort;
    TKPortRef<TKPortNumber> m_zEmitterPositionInputPort;
    TKPortRef<TKPortNumber> m_widthEmitterSizeInputPort;
    TKPortRef<TKPortNumber> m_heightEmitterSizeInputPort;
    TKPortRef<TKPortNumber> m_depthEmitterSizeInputPort;
    TKPortRef<TKPortNumber> m_emissionIntervalInputPort;
    TKPortRef<TKPortImage> m_imageInputPort;
    TKPortRef<TKPortImage> m_image2InputPort;
    TKPortRef<TKPortImage> m_image3InputPort;
    TKPortRef<TKPortIndex> m_newParticleCountMinInputPort;
    TKPortRef<TKPortIndex> m_newParticleCountMaxInputPort;
    TKPortRef<TKPortIndex> m_maxLivingParticlesInputPort;
    TKPortRef<TKPortNumber> m_particleLifeInputPort;
    TKPortRef<TKPortNumber> m_xVelocityMinInputPort;
    TKPortRef<TKPortNumber> m_xVelocityMaxInputPort;
    TKPortRef<TKPortNumber> m_yVelocityMinInputPort;
    TKPortRef<TKPortNumber> m_yVelocityMaxInputPort;
    TKPortRef<TKPortNumber> m_zVelocityMinInputPort;
    TKPortRef<TKPortNumber> m_zVelocityMaxInputPort;
    TKPortRef<TKPortNumber> m_particleSizeMinInputPort;
    TKPortRef<TKPortNumber> m_particleSizeMaxInputPort;
    TKPortRef<TKPortNumber> m_particleSizeDeltaMinInputPort;
    TKPortRef<TKPortNumber> m_particleSizeDeltaMaxInputPort;
    TKPortRef<TKPortIndex> m_blendingInputPort;
    TKPortRef<TKPortColor> m_colorInputPort;
    TKPortRef<TKPortNumber> m_colorRedDeltaMinInputPort;
    TKPortRef<TKPortNumber> m_colorRedDeltaMaxInputPort;
    TKPortRef<TKPortNumber> m_colorGreenDeltaMinInputPort;
    TKPortRef<TKPortNumber> m_colorGreenDeltaMaxInputPort;
    TKPortRef<TKPortNumber> m_colorBlueDeltaMinInputPort;
    TKPortRef<TKPortNumber> m_colorBlueDeltaMaxInputPort;
    TKPortRef<TKPortNumber> m_colorAlphaDeltaMinInputPort;
    TKPortRef<TKPortNumber> m_colorAlphaDeltaMaxInputPort;
    TKPortRef<TKPortNumber> m_fadeInMinInputPort;
    TKPortRef<TKPortNumber> m_fadeInMaxInputPort;
    TKPortRef<TKPortNumber> m_fadeOutMinInputPort;
    TKPortRef<TKPortNumber> m_fadeOutMaxInputPort;
    TKPortRef<TKPortNumber> m_gravityInputPort;
    TKPortRef<TKPortNumber> m_attractionMinInputPort;
    TKPortRef<TKPortNumber> m_attractionMaxInputPort;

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
