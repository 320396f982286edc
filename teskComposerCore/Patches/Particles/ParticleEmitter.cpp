/*
 * Births, counts and retires groups of particles whose records lie in shared GPU buffers. emit()
 * advances the clocks, drops the batches that are due and decides whether to birth; makeBatches()
 * then claims memory and makes the buffers, and writeParticles() fills them. The bytes in
 * m_allocatedSize and those taken from the memory budget move together, so any new path that makes
 * or drops a batch has to change both.
 */
#include "ParticleEmitter.h"

#include "GPU/Buffer.h"
#include "GPU/Device.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// An extent of the emission box: negative, NaN and infinite extents count as 0.
double boxExtent(float extent)
{
    return std::isfinite(extent) && extent >= 0 ? extent : 0.0;
}

// Overflow needs two operands of the same sign, so the sign of b alone tells which end of the
// range was passed.
int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

} // namespace

ParticleEmitter::ParticleEmitter(Textures textures, gpu::DevicePtr device, const Parameters& parameters)
    : m_device(std::move(device)), m_particleTextures(std::move(textures)), m_parameters(parameters),
      m_random(std::random_device{}())
{
    adoptDevice();
}

ParticleEmitter::~ParticleEmitter()
{
    // The budget can outlive this emitter, so the bytes of batches still living are given back
    // here.
    if (m_memoryBudget)
        m_memoryBudget->release(m_allocatedSize);
}

void ParticleEmitter::adoptDevice()
{
    // Without a device the limits keep their values, and makeBatches() allows zero bytes, so it
    // refuses every birth before it would use the device.
    if (!m_device)
        return;
    const uint64_t perBinding = m_device->maxBufferBindingLength() / sizeof(Particle);
    const uint64_t perDispatch = uint64_t(m_device->maxThreadgroupsPerDispatch()) * kSimulationThreadsPerThreadgroup;
    // The smaller limit holds for both uses of a batch. With 65535 groups of 8 threads a dispatch
    // reaches 524280 particles, while a binding of 134217728 bytes holds 932067 records of 144
    // bytes, so the dispatch decides.
    setMaxParticlesPerBatch(std::min(perBinding, perDispatch));
    m_maxAllocatedSize = m_device->recommendedMaxWorkingSetSize() / 4;
}

void ParticleEmitter::setDevice(gpu::DevicePtr device)
{
    if (device == m_device)
        return;
    // The bytes are given back before the list is cleared, since forget() works them out from each
    // batch's count.
    for (const ParticleBatch& batch : m_buffers)
        forget(batch);
    m_buffers.clear();
    m_particleBuffer.reset();
    m_currentparticleCountInSimulation = 0;
    m_firstGenerationPass = true;
    m_device = std::move(device);
    adoptDevice();
}

void ParticleEmitter::setMemoryBudget(std::shared_ptr<TKParticleMemoryBudget> budget)
{
    if (budget == m_memoryBudget)
        return;
    // The held bytes move from the old budget to the new. add() does not refuse, so the new budget
    // may stand above its limit; reserve() then fails until enough batches retire.
    if (m_memoryBudget)
        m_memoryBudget->release(m_allocatedSize);
    m_memoryBudget = std::move(budget);
    if (m_memoryBudget)
        m_memoryBudget->add(m_allocatedSize);
}

void ParticleEmitter::forget(const ParticleBatch& batch)
{
    const uint64_t bytes = uint64_t(batch.particleCount) * sizeof(Particle);
    m_allocatedSize -= bytes;
    if (m_memoryBudget)
        m_memoryBudget->release(bytes);
}

double ParticleEmitter::drawDouble(double a, double b)
{
    a = finiteOrZero(a);
    b = finiteOrZero(b);
    // 53 random bits over 2^53 - 1 steps: both ends of [0, 1] can come.
    const double u = double(m_random() >> 11) * (1.0 / 9007199254740991.0);
    // Equal bounds give exactly a, yet a random number is still used up, so every particle takes
    // the same number of draws whatever the parameters are.
    return a + (b - a) * u;
}

float ParticleEmitter::drawFloat(float a, float b)
{
    return float(drawDouble(a, b));
}

int64_t ParticleEmitter::drawCount()
{
    const int64_t low = m_parameters.newParticleCountMin;
    const int64_t high = m_parameters.newParticleCountMax;
    // This also covers crossed bounds, which the distribution does not accept. The result may be
    // zero or negative; emit() then births nothing.
    if (high <= low)
        return low;
    return std::uniform_int_distribution<int64_t>(low, high)(m_random);
}

void ParticleEmitter::emit(double deltaTime)
{
    m_elapsedParticleTime += deltaTime;
    m_elapsedGenerationTime += deltaTime;

    // Retiring comes before the birth, so the freed bytes and places already count for it. A batch
    // born at 2.0 with a life of 3 goes at the first call whose clock has reached 5.0; a NaN
    // removal time fails the comparison and goes at the next call.
    std::erase_if(m_buffers, [this](const ParticleBatch& batch) {
        if (m_elapsedParticleTime < batch.removalTime)
            return false;
        forget(batch);
        return true;
    });
    if (m_allocatedSize <= m_maxAllocatedSize / 2 &&
        (!m_memoryBudget || m_memoryBudget->used() <= m_memoryBudget->limit() / 2))
        m_boundFailure.clear();
    int64_t living = 0;
    for (const ParticleBatch& batch : m_buffers)
        living = saturatingAdd(living, batch.particleCount);
    m_currentparticleCountInSimulation = living;

    // Drawn before the interval is tested, so a count range uses up random numbers on frames
    // without a birth too.
    const int64_t count = drawCount();
    if (count <= 0)
        return;
    // The sum is formed in 128 bits because living may already be saturated. The comparison is
    // strict: with a cap of 1000 and births of 10, 980 living particles leave room and 990 do not.
    const bool roomLeft = __int128(living) + count < __int128(m_maxLivingParticleCountInSimulation);
    if (!(m_elapsedGenerationTime > double(m_parameters.emissionInterval) && roomLeft) && !m_firstGenerationPass)
        return;

    gpu::TexturePtr texture;
    if (m_particleTextures && !m_particleTextures->empty()) {
        // One texture is picked for the whole birth, so all its batches share it.
        const size_t pick = std::uniform_int_distribution<size_t>(0, m_particleTextures->size() - 1)(m_random);
        texture = (*m_particleTextures)[pick];
    }
    std::optional<std::vector<ParticleBatch>> born =
        makeBatches(count, m_elapsedParticleTime + double(m_parameters.particleLife), texture);
    if (!born)
        return; // skipped: nothing changes

    m_firstGenerationPass = false;
    // The clock restarts from zero and the excess is not carried over: with an interval of 1 and
    // frames of 0.4, births come 1.2 apart.
    m_elapsedGenerationTime = 0;
    writeParticles(*born);
    // Copied before the batches are moved out of the list below. A count of at least 1 gives at
    // least one batch, so back() is valid.
    m_particleBuffer = born->back().particleBuffer;
    m_buffers.insert(m_buffers.end(), std::make_move_iterator(born->begin()), std::make_move_iterator(born->end()));
}

std::optional<std::vector<ParticleEmitter::ParticleBatch>> ParticleEmitter::makeBatches(int64_t count, double removalTime,
                                                                                          const gpu::TexturePtr& texture)
{
    const uint64_t stride = sizeof(Particle);
    const uint64_t allowed = m_device ? m_maxAllocatedSize : 0;
    // Dividing the limit avoids a product that could overflow. With 1000000 bytes allowed, 6944
    // records of 144 bytes fit and 6945 are refused.
    if (uint64_t(count) > allowed / stride) {
        m_failure.print(u"birth too large",
                        QStringLiteral("Particle Emitter: %1 new particles need more than the %2 bytes allowed for one "
                                       "birth; the birth is skipped.")
                            .arg(count)
                            .arg(allowed));
        return std::nullopt;
    }
    const uint64_t bytes = uint64_t(count) * stride;
    // The subtraction cannot go below zero, because the check above has shown that bytes is at
    // most allowed.
    if (m_allocatedSize > allowed - bytes) {
        m_boundFailure.print(u"emitter memory full",
                             QStringLiteral("Particle Emitter: its particles hold the %1 bytes allowed for one emitter; "
                                            "births are skipped until particles retire.")
                                 .arg(allowed));
        return std::nullopt;
    }
    // The shared reservation is the last check, so the refusals above have nothing to give back.
    if (m_memoryBudget && !m_memoryBudget->reserve(bytes)) {
        m_boundFailure.print(u"composition memory full",
                             QStringLiteral("Particle Emitter: the particles of the composition hold the %1 bytes allowed "
                                            "for all its emitters; births are skipped until particles retire.")
                                 .arg(m_memoryBudget->limit()));
        return std::nullopt;
    }
    std::vector<ParticleBatch> batches;
    // Rounds up: 1000 particles at 400 per batch make three batches of 400, 400 and 200. The
    // setter keeps the divisor at 1 or more.
    batches.reserve(size_t((uint64_t(count) + m_maxParticlesPerBatch - 1) / m_maxParticlesPerBatch));
    for (uint64_t first = 0; first < uint64_t(count); first += m_maxParticlesPerBatch) {
        const uint64_t records = std::min(m_maxParticlesPerBatch, uint64_t(count) - first);
        auto buffer = m_device->newBuffer(size_t(records * stride), gpu::StorageMode::Shared);
        if (!buffer) {
            // The whole reservation goes back, not only this batch's part. Buffers already made go
            // with the local list, and m_allocatedSize has not been raised yet.
            if (m_memoryBudget)
                m_memoryBudget->release(bytes);
            m_failure.print(u"no buffer",
                            QStringLiteral("Particle Emitter: no buffer for %1 new particles (%2); the birth is skipped.")
                                .arg(count)
                                .arg(QString::fromStdString(buffer.error())));
            return std::nullopt;
        }
        batches.push_back({removalTime, buffer.value(), int64_t(records), texture});
    }
    m_allocatedSize += bytes;
    m_failure.clear();
    return batches;
}

void ParticleEmitter::writeParticles(const std::vector<ParticleBatch>& batches)
{
    const Parameters& p = m_parameters;
    const double px = finiteOrZero(p.emitterPosition.x);
    const double py = finiteOrZero(p.emitterPosition.y);
    const double pz = finiteOrZero(p.emitterPosition.z);
    // An extent reaches to both sides of the position: 2 around 5 draws from 3 to 7. The sums are
    // formed in double so that large floats do not overflow to infinity, which drawDouble() would
    // take as 0.
    const double sx = boxExtent(p.emitterSize.x);
    const double sy = boxExtent(p.emitterSize.y);
    const double sz = boxExtent(p.emitterSize.z);

    for (const ParticleBatch& batch : batches) {
        auto* records = static_cast<Particle*>(batch.particleBuffer->contents());
        for (int64_t i = 0; i < batch.particleCount; ++i) {
            // Draws in a fixed order: position, velocity, attraction, size, size delta, fades,
            // colour deltas.
            const float x = float(drawDouble(px - sx, px + sx));
            const float y = float(drawDouble(py - sy, py + sy));
            const float z = float(drawDouble(pz - sz, pz + sz));
            const float vx = drawFloat(p.velocityMinX, p.velocityMaxX);
            const float vy = drawFloat(p.velocityMinY, p.velocityMaxY);
            const float vz = drawFloat(p.velocityMinZ, p.velocityMaxZ);
            const float attraction = drawFloat(p.attractionMin, p.attractionMax);
            const float size = drawFloat(p.particleSizeMin, p.particleSizeMax);
            const float sizeDelta = drawFloat(p.particleSizeDeltaMin, p.particleSizeDeltaMax);
            const float fadeIn = drawFloat(p.fadeInMin, p.fadeInMax);
            const float fadeOut = drawFloat(p.fadeOutMin, p.fadeOutMax);
            const float redDelta = drawFloat(p.colorRedDeltaMin, p.colorRedDeltaMax);
            const float greenDelta = drawFloat(p.colorGreenDeltaMin, p.colorGreenDeltaMax);
            const float blueDelta = drawFloat(p.colorBlueDeltaMin, p.colorBlueDeltaMax);
            const float alphaDelta = drawFloat(p.colorAlphaDeltaMin, p.colorAlphaDeltaMax);

            // Field by field: the kernel owns `scale`, which stays as the buffer has it.
            Particle& r = records[i];
            r.position = TKFloat4{x, y, z, 1};
            r.startPosition = r.position;
            // A particle that fades in starts transparent, any other opaque, whatever the alpha of
            // the colour parameter.
            r.color = TKFloat4{p.color.x, p.color.y, p.color.z, fadeIn > 0 ? 0.0f : 1.0f};
            r.colorRedDelta = redDelta;
            r.colorGreenDelta = greenDelta;
            r.colorBlueDelta = blueDelta;
            r.colorAlphaDelta = alphaDelta;
            r.velocityX = vx;
            r.initialVelocityX = vx;
            r.velocityY = vy;
            r.initialVelocityY = vy;
            r.velocityZ = vz;
            r.initialVelocityZ = vz;
            r.gravity = p.gravity;
            r.life = p.particleLife;
            r.size = size;
            r.sizeDelta = sizeDelta;
            r.age = 0;
            r.startScale = 1;
            r.endScale = 1;
            r.fadeIn = fadeIn;
            r.fadeOut = fadeOut;
            r.attraction = attraction;
        }
    }
}
