#pragma once

#include "TKParticleMemoryBudget.h"
#include "TKRepeatedFailure.h"
#include "TKShaderTypes.h"
#include "TKSimd.h"

#include "GPU/Types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

// The emission parameters with their defaults.
struct ParticleEmitterParameters {
    int64_t newParticleCountMin = 10;
    int64_t newParticleCountMax = 10;
    TKFloat4 emitterPosition{0, 0, 0, 0};
    TKFloat3 emitterSize{0, 0, 0};
    float emissionInterval = 1;
    float particleSizeMin = 1;
    float particleSizeMax = 1;
    float particleSizeDeltaMin = 0;
    float particleSizeDeltaMax = 0;
    TKFloat4 color{1, 1, 1, 1};
    float colorRedDeltaMin = 0;
    float colorRedDeltaMax = 0;
    float colorGreenDeltaMin = 0;
    float colorGreenDeltaMax = 0;
    float colorBlueDeltaMin = 0;
    float colorBlueDeltaMax = 0;
    float colorAlphaDeltaMin = 0;
    float colorAlphaDeltaMax = 0;
    float velocityMinX = -0.1f;
    float velocityMaxX = 0.1f;
    float velocityMinY = 0;
    float velocityMaxY = 0.1f;
    float velocityMinZ = 0;
    float velocityMaxZ = 0;
    float particleLife = 3;
    float fadeInMin = 0;
    float fadeInMax = 0;
    float fadeOutMin = 0;
    float fadeOutMax = 0;
    float gravity = 0;
    float attractionMin = 0;
    float attractionMax = 0;
};

// The processor side of a particle system. It keeps the emission parameters, and once per frame
// (emit) births a group of particles, writing their start values into new shared GPU buffers, and
// retires whole groups when their life is over. It never moves a particle: the simulation kernel
// does, in place in the buffers.
//
// Not thread-safe: the owner serialises the parameter writes, emit() and the reading of buffers().
//
// Each of the thirteen minimum/maximum pairs keeps minimum <= maximum: an assignment that would
// put the maximum below the minimum (by ordered comparison, so a NaN never fails) is refused and
// the member keeps its value.
//
// Memory: the batches of one emitter hold at most maxAllocatedSize() bytes (a quarter of the
// device's working set unless set), and the emitters sharing a memory budget (those of one
// composition) at most the budget's limit together; a birth that would pass either bound is
// skipped with one message.
//
// The clock (elapsed times, removal times) runs in double precision: a float clock loses the
// frame delta after days of play.
class ParticleEmitter {
public:
    // One particle record; records lie at a stride of sizeof(Particle) = 144 bytes.
    using Particle = ParticleEmitterParticle;
    // Threads per threadgroup of the simulation kernel's dispatches.
    static constexpr uint32_t kSimulationThreadsPerThreadgroup = 8;

    // Particles born together and retired together.
    struct ParticleBatch {
        double removalTime = 0; // the elapsedParticleTime at which the batch dies
        gpu::BufferPtr particleBuffer;
        int64_t particleCount = 0; // at least 1
        gpu::TexturePtr particleTexture;
    };
    using Textures = std::optional<std::vector<gpu::TexturePtr>>;

    using Parameters = ParticleEmitterParameters;

    // Takes the parameters as they are (callers pass ordered pairs). Makes no GPU resource. A
    // batch holds at most as many records as one buffer binding and one dispatch of the device
    // allow.
    ParticleEmitter(Textures textures, gpu::DevicePtr device, const Parameters& parameters = {});
    ~ParticleEmitter();

    ParticleEmitter(const ParticleEmitter&) = delete;
    ParticleEmitter& operator=(const ParticleEmitter&) = delete;

    // Advances the emitter's clock by deltaTime seconds (as it comes, not clamped), drops the
    // batches whose time has come and births a new group when the interval has passed and the
    // cap allows it (the first birth ignores both).
    void emit(double deltaTime);

    // The buffer of the most recent birth's last batch.
    const gpu::BufferPtr& particleBuffer() const { return m_particleBuffer; }
    // The living batches, oldest first.
    const std::vector<ParticleBatch>& buffers() const { return m_buffers; }
    const gpu::DevicePtr& device() const { return m_device; }
    // Moves the emitter to another device (the one that replaced a lost device): the batches of the
    // old device are dropped, and the next emission births at once as the first one does. The
    // clock and the parameters stay.
    void setDevice(gpu::DevicePtr device);

    // Bytes of the living batches' buffers.
    uint64_t allocatedSize() const { return m_allocatedSize; }
    // Most bytes the living batches may hold; a birth that would pass it is skipped.
    uint64_t maxAllocatedSize() const { return m_maxAllocatedSize; }
    void setMaxAllocatedSize(uint64_t bytes) { m_maxAllocatedSize = bytes; }
    // The budget shared with the other emitters of the composition (none: no shared bound).
    const std::shared_ptr<TKParticleMemoryBudget>& memoryBudget() const { return m_memoryBudget; }
    void setMemoryBudget(std::shared_ptr<TKParticleMemoryBudget> budget);

    const Parameters& parameters() const { return m_parameters; }

    int64_t newParticleCountMin() const { return m_parameters.newParticleCountMin; }
    void setNewParticleCountMin(int64_t value) { assignMinimum(m_parameters.newParticleCountMin, m_parameters.newParticleCountMax, value); }
    int64_t newParticleCountMax() const { return m_parameters.newParticleCountMax; }
    void setNewParticleCountMax(int64_t value) { assignMaximum(m_parameters.newParticleCountMin, m_parameters.newParticleCountMax, value); }

    TKFloat4 emitterPosition() const { return m_parameters.emitterPosition; }
    void setEmitterPosition(TKFloat4 value) { m_parameters.emitterPosition = value; }
    TKFloat3 emitterSize() const { return m_parameters.emitterSize; }
    void setEmitterSize(TKFloat3 value) { m_parameters.emitterSize = value; }
    float emissionInterval() const { return m_parameters.emissionInterval; }
    void setEmissionInterval(float value) { m_parameters.emissionInterval = value; }

    const Textures& particleTextures() const { return m_particleTextures; }
    void setParticleTextures(Textures textures) { m_particleTextures = std::move(textures); }

    float particleSizeMin() const { return m_parameters.particleSizeMin; }
    void setParticleSizeMin(float value) { assignMinimum(m_parameters.particleSizeMin, m_parameters.particleSizeMax, value); }
    float particleSizeMax() const { return m_parameters.particleSizeMax; }
    void setParticleSizeMax(float value) { assignMaximum(m_parameters.particleSizeMin, m_parameters.particleSizeMax, value); }
    float particleSizeDeltaMin() const { return m_parameters.particleSizeDeltaMin; }
    void setParticleSizeDeltaMin(float value) { assignMinimum(m_parameters.particleSizeDeltaMin, m_parameters.particleSizeDeltaMax, value); }
    float particleSizeDeltaMax() const { return m_parameters.particleSizeDeltaMax; }
    void setParticleSizeDeltaMax(float value) { assignMaximum(m_parameters.particleSizeDeltaMin, m_parameters.particleSizeDeltaMax, value); }

    TKFloat4 color() const { return m_parameters.color; }
    void setColor(TKFloat4 value) { m_parameters.color = value; }
    float colorRedDeltaMin() const { return m_parameters.colorRedDeltaMin; }
    void setColorRedDeltaMin(float value) { assignMinimum(m_parameters.colorRedDeltaMin, m_parameters.colorRedDeltaMax, value); }
    float colorRedDeltaMax() const { return m_parameters.colorRedDeltaMax; }
    void setColorRedDeltaMax(float value) { assignMaximum(m_parameters.colorRedDeltaMin, m_parameters.colorRedDeltaMax, value); }
    float colorGreenDeltaMin() const { return m_parameters.colorGreenDeltaMin; }
    void setColorGreenDeltaMin(float value) { assignMinimum(m_parameters.colorGreenDeltaMin, m_parameters.colorGreenDeltaMax, value); }
    float colorGreenDeltaMax() const { return m_parameters.colorGreenDeltaMax; }
    void setColorGreenDeltaMax(float value) { assignMaximum(m_parameters.colorGreenDeltaMin, m_parameters.colorGreenDeltaMax, value); }
    float colorBlueDeltaMin() const { return m_parameters.colorBlueDeltaMin; }
    void setColorBlueDeltaMin(float value) { assignMinimum(m_parameters.colorBlueDeltaMin, m_parameters.colorBlueDeltaMax, value); }
    float colorBlueDeltaMax() const { return m_parameters.colorBlueDeltaMax; }
    void setColorBlueDeltaMax(float value) { assignMaximum(m_parameters.colorBlueDeltaMin, m_parameters.colorBlueDeltaMax, value); }
    float colorAlphaDeltaMin() const { return m_parameters.colorAlphaDeltaMin; }
    void setColorAlphaDeltaMin(float value) { assignMinimum(m_parameters.colorAlphaDeltaMin, m_parameters.colorAlphaDeltaMax, value); }
    float colorAlphaDeltaMax() const { return m_parameters.colorAlphaDeltaMax; }
    void setColorAlphaDeltaMax(float value) { assignMaximum(m_parameters.colorAlphaDeltaMin, m_parameters.colorAlphaDeltaMax, value); }

    float velocityMinX() const { return m_parameters.velocityMinX; }
    void setVelocityMinX(float value) { assignMinimum(m_parameters.velocityMinX, m_parameters.velocityMaxX, value); }
    float velocityMaxX() const { return m_parameters.velocityMaxX; }
    void setVelocityMaxX(float value) { assignMaximum(m_parameters.velocityMinX, m_parameters.velocityMaxX, value); }
    float velocityMinY() const { return m_parameters.velocityMinY; }
    void setVelocityMinY(float value) { assignMinimum(m_parameters.velocityMinY, m_parameters.velocityMaxY, value); }
    float velocityMaxY() const { return m_parameters.velocityMaxY; }
    void setVelocityMaxY(float value) { assignMaximum(m_parameters.velocityMinY, m_parameters.velocityMaxY, value); }
    float velocityMinZ() const { return m_parameters.velocityMinZ; }
    void setVelocityMinZ(float value) { assignMinimum(m_parameters.velocityMinZ, m_parameters.velocityMaxZ, value); }
    float velocityMaxZ() const { return m_parameters.velocityMaxZ; }
    void setVelocityMaxZ(float value) { assignMaximum(m_parameters.velocityMinZ, m_parameters.velocityMaxZ, value); }

    float particleLife() const { return m_parameters.particleLife; }
    void setParticleLife(float value) { m_parameters.particleLife = value; }
    float fadeInMin() const { return m_parameters.fadeInMin; }
    void setFadeInMin(float value) { assignMinimum(m_parameters.fadeInMin, m_parameters.fadeInMax, value); }
    float fadeInMax() const { return m_parameters.fadeInMax; }
    void setFadeInMax(float value) { assignMaximum(m_parameters.fadeInMin, m_parameters.fadeInMax, value); }
    float fadeOutMin() const { return m_parameters.fadeOutMin; }
    void setFadeOutMin(float value) { assignMinimum(m_parameters.fadeOutMin, m_parameters.fadeOutMax, value); }
    float fadeOutMax() const { return m_parameters.fadeOutMax; }
    void setFadeOutMax(float value) { assignMaximum(m_parameters.fadeOutMin, m_parameters.fadeOutMax, value); }
    float gravity() const { return m_parameters.gravity; }
    void setGravity(float value) { m_parameters.gravity = value; }
    float attractionMin() const { return m_parameters.attractionMin; }
    void setAttractionMin(float value) { assignMinimum(m_parameters.attractionMin, m_parameters.attractionMax, value); }
    float attractionMax() const { return m_parameters.attractionMax; }
    void setAttractionMax(float value) { assignMaximum(m_parameters.attractionMin, m_parameters.attractionMax, value); }

    // Cap on living particles for the births after the first.
    int64_t maxLivingParticleCountInSimulation() const { return m_maxLivingParticleCountInSimulation; }
    void setMaxLivingParticleCountInSimulation(int64_t value) { m_maxLivingParticleCountInSimulation = value; }

    // Sum of the times handed to emit(); time since the last birth; no birth yet.
    double elapsedParticleTime() const { return m_elapsedParticleTime; }
    double elapsedGenerationTime() const { return m_elapsedGenerationTime; }
    bool firstGenerationPass() const { return m_firstGenerationPass; }
    // Living particles counted by the last emit(), before that call's own birth.
    int64_t currentparticleCountInSimulation() const { return m_currentparticleCountInSimulation; }

    // The generator of every draw (seeded from the system by default).
    void setRandomGenerator(std::mt19937_64 generator) { m_random = generator; }
    // Most records of one batch; a larger birth is split into several batches.
    uint64_t maxParticlesPerBatch() const { return m_maxParticlesPerBatch; }
    void setMaxParticlesPerBatch(uint64_t count) { m_maxParticlesPerBatch = count > 0 ? count : 1; }

private:
    template <typename T>
    static void assignMinimum(T& minimum, const T& maximum, T value)
    {
        if (!(maximum < value))
            minimum = value;
    }
    template <typename T>
    static void assignMaximum(const T& minimum, T& maximum, T value)
    {
        if (!(value < minimum))
            maximum = value;
    }

    // Uniform on [a, b] (either order) as a + (b - a) u in double; a non-finite bound counts as 0.
    float drawFloat(float a, float b);
    double drawDouble(double a, double b);
    int64_t drawCount();
    // The batches of a birth of count particles, their buffers made and their bytes counted; none
    // (with a printed line) when the birth is too large or a buffer cannot be made.
    std::optional<std::vector<ParticleBatch>> makeBatches(int64_t count, double removalTime, const gpu::TexturePtr& texture);
    // The batch's bytes were dropped.
    void forget(const ParticleBatch& batch);
    // Sets the limits that come from the device.
    void adoptDevice();
    void writeParticles(const std::vector<ParticleBatch>& batches);

    gpu::BufferPtr m_particleBuffer;
    std::vector<ParticleBatch> m_buffers;
    gpu::DevicePtr m_device;
    Textures m_particleTextures;
    Parameters m_parameters;
    double m_elapsedParticleTime = 0;
    double m_elapsedGenerationTime = 0;
    bool m_firstGenerationPass = true;
    int64_t m_maxLivingParticleCountInSimulation = 1000;
    int64_t m_currentparticleCountInSimulation = 0;

    std::mt19937_64 m_random;
    uint64_t m_maxParticlesPerBatch = 1;
    uint64_t m_allocatedSize = 0;
    uint64_t m_maxAllocatedSize = 0;
    std::shared_ptr<TKParticleMemoryBudget> m_memoryBudget;
    TKRepeatedFailure m_failure;
    // A memory bound reached: reported once, and again only after the memory fell to half.
    TKRepeatedFailure m_boundFailure;
};
