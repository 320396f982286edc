#pragma once

#include "ParticleEmitter.h"
#include "Patches/Render/TKInputPorts.h"
#include "Patches/Render/TKPatchRendering.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>

// The Particle Emitter's inputs in port order, the one list that declares their keys and
// accessors: key constant (with InputPortKey), accessor (with InputPort), port class, key.
#define TK_PARTICLE_EMITTER_INPUTS(X) \
    X(XPositionEmitter, xEmitterPosition, TKPortNumber, "X Position")                       \
    X(YPositionEmitter, yEmitterPosition, TKPortNumber, "Y Position")                       \
    X(ZPositionEmitter, zEmitterPosition, TKPortNumber, "Z Position")                       \
    X(WidthEmitter, widthEmitterSize, TKPortNumber, "Emitter Width")                        \
    X(HeightEmitter, heightEmitterSize, TKPortNumber, "Emitter Height")                     \
    X(DepthEmitter, depthEmitterSize, TKPortNumber, "Emitter Depth")                        \
    X(EmissionInterval, emissionInterval, TKPortNumber, "Emission Interval")                \
    X(Image, image, TKPortImage, "Image")                                                   \
    X(Image2, image2, TKPortImage, "Image2")                                                \
    X(Image3, image3, TKPortImage, "Image3")                                                \
    X(NewParticleCountMin, newParticleCountMin, TKPortIndex, "New Particle Min")            \
    X(NewParticleCountMax, newParticleCountMax, TKPortIndex, "New Particle Max")            \
    X(MaxLivingParticles, maxLivingParticles, TKPortIndex, "Max Particle/Sim")              \
    X(ParticleLife, particleLife, TKPortNumber, "Particle Life")                            \
    X(XVelocityMin, xVelocityMin, TKPortNumber, "X Velocity Min")                           \
    X(XVelocityMax, xVelocityMax, TKPortNumber, "X Velocity Max")                           \
    X(YVelocityMin, yVelocityMin, TKPortNumber, "Y Velocity Min")                           \
    X(YVelocityMax, yVelocityMax, TKPortNumber, "Y Velocity Max")                           \
    X(ZVelocityMin, zVelocityMin, TKPortNumber, "Z Velocity Min")                           \
    X(ZVelocityMax, zVelocityMax, TKPortNumber, "Z Velocity Max")                           \
    X(ParticleSizeMin, particleSizeMin, TKPortNumber, "Particle Size Min")                  \
    X(ParticleSizeMax, particleSizeMax, TKPortNumber, "Particle Size Max")                  \
    X(ParticleSizeDeltaMin, particleSizeDeltaMin, TKPortNumber, "Particle Size Delta Min")  \
    X(ParticleSizeDeltaMax, particleSizeDeltaMax, TKPortNumber, "Particle Size Delta Max")  \
    X(Blending, blending, TKPortIndex, "Blending")                                          \
    X(Color, color, TKPortColor, "Color")                                                   \
    X(ColorRedDeltaMin, colorRedDeltaMin, TKPortNumber, "Color Red Delta Min")              \
    X(ColorRedDeltaMax, colorRedDeltaMax, TKPortNumber, "Color Red Delta Max")              \
    X(ColorGreenDeltaMin, colorGreenDeltaMin, TKPortNumber, "Color Green Delta Min")        \
    X(ColorGreenDeltaMax, colorGreenDeltaMax, TKPortNumber, "Color Green Delta Max")        \
    X(ColorBlueDeltaMin, colorBlueDeltaMin, TKPortNumber, "Color Blue Delta Min")           \
    X(ColorBlueDeltaMax, colorBlueDeltaMax, TKPortNumber, "Color Blue Delta Max")           \
    X(ColorAlphaDeltaMin, colorAlphaDeltaMin, TKPortNumber, "Color Alpha Delta Min")        \
    X(ColorAlphaDeltaMax, colorAlphaDeltaMax, TKPortNumber, "Color Alpha Delta Max")        \
    X(FadeInMin, fadeInMin, TKPortNumber, "Fade-In Min")                                    \
    X(FadeInMax, fadeInMax, TKPortNumber, "Fade-In Max")                                    \
    X(FadeOutMin, fadeOutMin, TKPortNumber, "Fade-Out Min")                                 \
    X(FadeOutMax, fadeOutMax, TKPortNumber, "Fade-Out Max")                                 \
    X(Gravity, gravity, TKPortNumber, "Gravity")                                            \
    X(AttractionMin, attractionMin, TKPortNumber, "Attraction Min")                         \
    X(AttractionMax, attractionMax, TKPortNumber, "Attraction Max")

// A 3D particle system. Each frame execute() hands its 41 inputs to its ParticleEmitter (made
// on the first frame that has a device) and queues two closures: a compute closure that takes
// the textures of the frame's images (an image a filter makes in the same frame has its texture
// only then), advances the emitter by the frame's time step (births and retirements) and runs the
// simulation kernel over every living batch, then a render closure that draws every batch as instanced points with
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
#define TK_EMITTER_INPUT_KEY(key, accessor, PortClass, name) \
    static inline const QString key##InputPortKey = QStringLiteral(name);
    TK_PARTICLE_EMITTER_INPUTS(TK_EMITTER_INPUT_KEY)
#undef TK_EMITTER_INPUT_KEY

    // How many input ports the patch has.
#define TK_EMITTER_INPUT_ONE(key, accessor, PortClass, name) +1
    static constexpr size_t inputCount = 0 TK_PARTICLE_EMITTER_INPUTS(TK_EMITTER_INPUT_ONE);
#undef TK_EMITTER_INPUT_ONE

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

#define TK_EMITTER_INPUT_ACCESSOR(key, accessor, PortClass, name) \
    std::shared_ptr<PortClass> accessor##InputPort() const { return m_inputs.port<PortClass>(key##InputPortKey); }
    TK_PARTICLE_EMITTER_INPUTS(TK_EMITTER_INPUT_ACCESSOR)
#undef TK_EMITTER_INPUT_ACCESSOR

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
    // Takes the frame's images' textures (a filter's image gets its texture in the frame's
    // earlier compute closures) and advances the emitter.
    void simulate(double time, const std::vector<TKMetalImagePtr>& images, const TKFrameArguments& arguments);
    // Hands every input to the emitter, in port order (the images' textures that exist yet among
    // them); answers the blending, and the images in images.
    int64_t applyInputs(ParticleEmitter& emitter, std::vector<TKMetalImagePtr>& images) const;
    // The emitter's textures: those of the images, on the device, in order (images without one
    // are left out).
    static void setParticleTextures(ParticleEmitter& emitter, const std::vector<TKMetalImagePtr>& images,
                                    const gpu::DevicePtr& device);
    void draw(const DrawingFrame& frame, const TKFrameArguments& arguments);

    // The inputs, each at its row of the port table.
    TKInputPorts m_inputs;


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
