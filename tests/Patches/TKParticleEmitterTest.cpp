// The particle emitter: when it births and retires batches, the ordered minimum/maximum pairs,
// the start values of the records it writes, and how it splits or skips large births.

#include "Patches/Particles/ParticleEmitter.h"

#include "GPU/Buffer.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using Batch = ParticleEmitter::ParticleBatch;
using Particle = ParticleEmitter::Particle;

// Drives a ParticleEmitter by calling emit with chosen time steps and reads its batches, clocks
// and counters back between calls. Time moves only through those steps, so birth and removal times
// can be worked out by hand, and the written records are read straight from each batch's buffer.
// Tests set the emitter up first, because the first emit can already birth. Many of them set the
// count to 0 after a birth, so that what follows shows retirement alone.
class TKParticleEmitterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = gpu::Device::systemDefault();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use the device
        // without checking it again.
        ASSERT_TRUE(device) << gpu::Device::lastError();
    }

    // A default emitter with a fixed generator.
    std::unique_ptr<ParticleEmitter> makeEmitter(ParticleEmitter::Textures textures = std::nullopt)
    {
        auto emitter = std::make_unique<ParticleEmitter>(std::move(textures), device);
        // The seed fixes the sequence of draws. The checks that draws spread over a range or reach
        // both textures then do not pass or fail by chance from run to run.
        emitter->setRandomGenerator(std::mt19937_64(41));
        return emitter;
    }

    gpu::TexturePtr makeTexture()
    {
        auto made = device->newTexture(gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, 2, 2, false));
        // EXPECT rather than ASSERT, since an ASSERT can only return from a void function. A
        // failure is recorded and the caller goes on with a null texture.
        EXPECT_TRUE(made) << made.error();
        return made ? made.value() : nullptr;
    }

    // Views the batch's buffer as an array of records without copying. Indices must stay below the
    // batch's particleCount, and the pointer is good only while the buffer is alive.
    static const Particle* records(const Batch& batch)
    {
        return static_cast<const Particle*>(batch.particleBuffer->contents());
    }

    // Sets both bounds to the same count, so that each birth has exactly that size. From the
    // default 10 and 10, going to 0 has to lower the minimum first, because a maximum of 0 would
    // be refused below a minimum of 10. Going to 200 has to raise the maximum first for the
    // mirrored reason.
    static void setCounts(ParticleEmitter& emitter, int64_t count)
    {
        // The order that keeps the pair valid when it shrinks and when it grows.
        if (count < emitter.newParticleCountMin()) {
            emitter.setNewParticleCountMin(count);
            emitter.setNewParticleCountMax(count);
        } else {
            emitter.setNewParticleCountMax(count);
            emitter.setNewParticleCountMin(count);
        }
    }

    gpu::DevicePtr device;
};

} // namespace

// The other tests build on these values without setting them: a birth of 10, an interval of 1, a
// life of 3 and a cap of 1000. A changed default shows here first, and then in the times and sizes
// worked out below.
TEST_F(TKParticleEmitterTest, NewEmitterHoldsTheDefaults)
{
    const auto emitter = makeEmitter();
    EXPECT_EQ(emitter->newParticleCountMin(), 10);
    EXPECT_EQ(emitter->newParticleCountMax(), 10);
    EXPECT_EQ(emitter->emissionInterval(), 1.0f);
    EXPECT_EQ(emitter->velocityMinX(), -0.1f);
    EXPECT_EQ(emitter->velocityMaxX(), 0.1f);
    EXPECT_EQ(emitter->velocityMaxY(), 0.1f);
    EXPECT_EQ(emitter->particleLife(), 3.0f);
    EXPECT_EQ(emitter->color(), (TKFloat4{1, 1, 1, 1}));
    EXPECT_EQ(emitter->maxLivingParticleCountInSimulation(), 1000);
    EXPECT_TRUE(emitter->firstGenerationPass());
    EXPECT_TRUE(emitter->buffers().empty());
    EXPECT_FALSE(emitter->particleBuffer());
    EXPECT_FALSE(emitter->particleTextures());
    // One batch fits one buffer binding and one dispatch of the device.
    const uint64_t perBinding = device->maxBufferBindingLength() / sizeof(Particle);
    // The cast comes before the multiplication, so the product is formed in 64 bits.
    const uint64_t perDispatch = uint64_t(device->maxThreadgroupsPerDispatch()) * 8;
    EXPECT_EQ(emitter->maxParticlesPerBatch(), std::min(perBinding, perDispatch));
}

// The first birth does not wait for the interval: 0.0, 0.25 and -0.5 are below it and 1.0 only
// equals it, yet each gives a batch. The removal time is the clock after the step plus the life,
// so -0.5 gives 2.5.
TEST_F(TKParticleEmitterTest, FirstBirthComesAtAnyDelta)
{
    for (double delta : {0.0, 0.25, 1.0, 7.5, -0.5}) {
        SCOPED_TRACE(delta);
        const auto emitter = makeEmitter();
        emitter->emit(delta);
        ASSERT_EQ(emitter->buffers().size(), 1u);
        const Batch& batch = emitter->buffers()[0];
        EXPECT_EQ(batch.particleCount, 10);
        // The record size is written as a number instead of sizeof(Particle), so a change to the
        // record's layout fails here. Ten records take 1440 bytes.
        EXPECT_EQ(batch.particleBuffer->length(), 10 * 144u);
        EXPECT_EQ(batch.removalTime, float(delta) + 3.0f);
        EXPECT_FALSE(batch.particleTexture);
        EXPECT_EQ(emitter->particleBuffer(), batch.particleBuffer);
        // The whole delta is counted, and the generation clock starts again.
        EXPECT_EQ(emitter->elapsedParticleTime(), float(delta));
        EXPECT_EQ(emitter->elapsedGenerationTime(), 0.0f);
        EXPECT_FALSE(emitter->firstGenerationPass());
        // The count is taken before the new batch is added, so it is still 0 right after the first
        // birth although a batch of 10 is held.
        EXPECT_EQ(emitter->currentparticleCountInSimulation(), 0);
    }
}

TEST_F(TKParticleEmitterTest, ZeroCountsNeverBirth)
{
    const auto emitter = makeEmitter();
    setCounts(*emitter, 0);
    for (double delta : {0.0, 2.0, 50.0})
        emitter->emit(delta);
    // A drawn count of 0 is no birth at all: no empty batch is stored, the first pass stays
    // pending, and the generation clock is not reset, so it sums 0, 2 and 50 to 52.
    EXPECT_TRUE(emitter->buffers().empty());
    EXPECT_TRUE(emitter->firstGenerationPass());
    EXPECT_EQ(emitter->elapsedGenerationTime(), 52.0f);
}

TEST_F(TKParticleEmitterTest, IntervalMustBeExceeded)
{
    const auto emitter = makeEmitter();
    emitter->emit(0);
    emitter->emit(1.0); // exactly the interval: nothing
    EXPECT_EQ(emitter->buffers().size(), 1u);
    EXPECT_EQ(emitter->elapsedGenerationTime(), 1.0f);
    // The generation clock goes from 1.0 to 1.25 and is now above the interval, so the second
    // batch is born. The first one, due at 3, is still held, and its 10 particles are the living
    // count.
    emitter->emit(0.25);
    ASSERT_EQ(emitter->buffers().size(), 2u);
    EXPECT_EQ(emitter->currentparticleCountInSimulation(), 10);
    EXPECT_EQ(emitter->buffers()[1].removalTime, 1.25f + 3.0f);
}

TEST_F(TKParticleEmitterTest, CapCountsLivingPlusNewStrictly)
{
    struct Case {
        int64_t living;
        bool born;
    };
    // The cap is 1000 and the new birth has 10. With 990 living the sum is exactly 1000 and the
    // birth is refused; with 989 it is 999 and passes.
    for (const Case& c : {Case{990, false}, Case{989, true}}) {
        SCOPED_TRACE(c.living);
        const auto emitter = makeEmitter();
        setCounts(*emitter, c.living);
        emitter->emit(0); // the first birth ignores the cap
        setCounts(*emitter, 10);
        // 2.0 is past the interval of 1 but short of the first batch's removal at 3, so the cap
        // alone decides whether a second batch appears.
        emitter->emit(2.0);
        EXPECT_EQ(emitter->currentparticleCountInSimulation(), c.living);
        EXPECT_EQ(emitter->buffers().size(), c.born ? 2u : 1u);
    }
}

TEST_F(TKParticleEmitterTest, BatchDiesWhenItsTimeIsReached)
{
    const auto emitter = makeEmitter();
    emitter->emit(1.0); // removal at 4
    // Without this the later steps would birth new batches, and the empty list below could not
    // show that the first one retired.
    setCounts(*emitter, 0);
    // The clock reaches 3.5, half a second before the removal time, so the batch has to stay.
    emitter->emit(2.5);
    EXPECT_EQ(emitter->buffers().size(), 1u);
    emitter->emit(0.5); // elapsed 4 = removal time
    EXPECT_TRUE(emitter->buffers().empty());
    EXPECT_EQ(emitter->currentparticleCountInSimulation(), 0);
}

TEST_F(TKParticleEmitterTest, PairsRefuseCrossingAssignments)
{
    using Setter = void (ParticleEmitter::*)(float);
    using Getter = float (ParticleEmitter::*)() const;
    struct Pair {
        const char* name;
        Setter setMin, setMax;
        Getter min, max;
    };
    using E = ParticleEmitter;
    // Each row names one pair's setters and getters as member pointers, so a single loop puts
    // every float pair through the same steps. A new pair needs only a row here.
    const Pair pairs[] = {
        {"velocityX", &E::setVelocityMinX, &E::setVelocityMaxX, &E::velocityMinX, &E::velocityMaxX},
        {"velocityY", &E::setVelocityMinY, &E::setVelocityMaxY, &E::velocityMinY, &E::velocityMaxY},
        {"velocityZ", &E::setVelocityMinZ, &E::setVelocityMaxZ, &E::velocityMinZ, &E::velocityMaxZ},
        {"particleSize", &E::setParticleSizeMin, &E::setParticleSizeMax, &E::particleSizeMin, &E::particleSizeMax},
        {"particleSizeDelta", &E::setParticleSizeDeltaMin, &E::setParticleSizeDeltaMax, &E::particleSizeDeltaMin,
         &E::particleSizeDeltaMax},
        {"colorRedDelta", &E::setColorRedDeltaMin, &E::setColorRedDeltaMax, &E::colorRedDeltaMin, &E::colorRedDeltaMax},
        {"colorGreenDelta", &E::setColorGreenDeltaMin, &E::setColorGreenDeltaMax, &E::colorGreenDeltaMin,
         &E::colorGreenDeltaMax},
        {"colorBlueDelta", &E::setColorBlueDeltaMin, &E::setColorBlueDeltaMax, &E::colorBlueDeltaMin, &E::colorBlueDeltaMax},
        {"colorAlphaDelta", &E::setColorAlphaDeltaMin, &E::setColorAlphaDeltaMax, &E::colorAlphaDeltaMin,
         &E::colorAlphaDeltaMax},
        {"fadeIn", &E::setFadeInMin, &E::setFadeInMax, &E::fadeInMin, &E::fadeInMax},
        {"fadeOut", &E::setFadeOutMin, &E::setFadeOutMax, &E::fadeOutMin, &E::fadeOutMax},
        {"attraction", &E::setAttractionMin, &E::setAttractionMax, &E::attractionMin, &E::attractionMax},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        const auto emitter = makeEmitter();
        E& e = *emitter;
        (e.*pair.setMax)(5);
        (e.*pair.setMin)(2);
        EXPECT_EQ((e.*pair.min)(), 2.0f);
        (e.*pair.setMin)(6); // above the maximum: refused, not clamped
        EXPECT_EQ((e.*pair.min)(), 2.0f);
        (e.*pair.setMax)(1); // below the minimum: refused
        EXPECT_EQ((e.*pair.max)(), 5.0f);
        (e.*pair.setMin)(5); // equal bounds are fine
        EXPECT_EQ((e.*pair.min)(), 5.0f);
        // A NaN never fails the ordered comparison.
        (e.*pair.setMax)(std::nanf(""));
        // The setter has to refuse on a crossed comparison such as value < minimum, which is false
        // for NaN. A guard written as "not (value >= minimum)" would refuse the NaN and fail this
        // check.
        EXPECT_TRUE(std::isnan((e.*pair.max)()));
    }

    // The integer pair: raising both past the old maximum, minimum first, takes two rounds.
    const auto emitter = makeEmitter();
    // 20 is above the maximum of 10, so this call is refused and the minimum stays at 10. Once the
    // maximum is 30, the same call below is accepted.
    emitter->setNewParticleCountMin(20);
    emitter->setNewParticleCountMax(30);
    EXPECT_EQ(emitter->newParticleCountMin(), 10);
    EXPECT_EQ(emitter->newParticleCountMax(), 30);
    emitter->setNewParticleCountMin(20);
    EXPECT_EQ(emitter->newParticleCountMin(), 20);
}

TEST_F(TKParticleEmitterTest, RecordsAtBirth)
{
    const auto emitter = makeEmitter();
    setCounts(*emitter, 200);
    // The fourth component is deliberately not 1: the records must carry 1 in position.w whatever
    // the emitter's own value is.
    emitter->setEmitterPosition({1, 2, 3, 7});
    // The size reaches this far to both sides of the position, so x = 1 with 0.5 gives 0.5 to 1.5,
    // a box twice as wide as the number.
    emitter->setEmitterSize(TKFloat3(0.5f, 0.25f, 0.125f));
    emitter->setVelocityMinX(-1);
    emitter->setVelocityMaxX(1);
    // The maximum goes first, because a minimum of 1 would be refused while the maximum is still
    // the default 0.1.
    emitter->setVelocityMaxY(2);
    emitter->setVelocityMinY(1);
    emitter->setVelocityMaxZ(0.75f);
    emitter->setVelocityMinZ(0.75f); // equal bounds give the bound
    emitter->setColor({0.25f, 0.5f, 0.75f, 0.3f});
    emitter->setColorRedDeltaMin(-0.5f);
    emitter->setColorAlphaDeltaMax(0.5f);
    emitter->setParticleSizeMax(3);
    emitter->setParticleSizeMin(2);
    emitter->setParticleSizeDeltaMax(0.2f);
    emitter->setFadeInMax(1); // some particles fade in, some (u = 0) may not
    emitter->setFadeOutMax(2);
    emitter->setFadeOutMin(2);
    emitter->setAttractionMax(4);
    emitter->setGravity(9.5f);
    emitter->setParticleLife(6);
    emitter->emit(0.5);
    ASSERT_EQ(emitter->buffers().size(), 1u);
    const Batch& batch = emitter->buffers()[0];
    ASSERT_EQ(batch.particleCount, 200);

    // A NaN fails both comparisons, so a record holding one is reported as out of range.
    const auto within = [](float value, float low, float high) { return value >= low && value <= high; };
    const Particle* r = records(batch);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        const Particle& p = r[i];
        EXPECT_TRUE(within(p.position.x, 0.5f, 1.5f) && within(p.position.y, 1.75f, 2.25f) &&
                    within(p.position.z, 2.875f, 3.125f));
        EXPECT_EQ(p.position.w, 1.0f);
        EXPECT_EQ(p.startPosition, p.position);
        // The emitter's alpha is not used: 0 while fading in, else 1.
        EXPECT_EQ(p.color, (TKFloat4{0.25f, 0.5f, 0.75f, p.fadeIn > 0 ? 0.0f : 1.0f}));
        EXPECT_TRUE(within(p.colorRedDelta, -0.5f, 0));
        EXPECT_EQ(p.colorGreenDelta, 0.0f);
        EXPECT_EQ(p.colorBlueDelta, 0.0f);
        EXPECT_TRUE(within(p.colorAlphaDelta, 0, 0.5f));
        EXPECT_TRUE(within(p.velocityX, -1, 1));
        EXPECT_TRUE(within(p.velocityY, 1, 2));
        EXPECT_EQ(p.velocityZ, 0.75f);
        EXPECT_EQ(p.initialVelocityX, p.velocityX);
        EXPECT_EQ(p.initialVelocityY, p.velocityY);
        EXPECT_EQ(p.initialVelocityZ, p.velocityZ);
        EXPECT_EQ(p.gravity, 9.5f);
        EXPECT_EQ(p.life, 6.0f);
        EXPECT_TRUE(within(p.size, 2, 3));
        EXPECT_TRUE(within(p.sizeDelta, 0, 0.2f));
        EXPECT_EQ(p.age, 0.0f);
        EXPECT_EQ(p.startScale, 1.0f);
        EXPECT_EQ(p.endScale, 1.0f);
        EXPECT_TRUE(within(p.fadeIn, 0, 1));
        EXPECT_EQ(p.fadeOut, 2.0f);
        EXPECT_TRUE(within(p.attraction, 0, 4));
    }
    // The draws spread over their ranges.
    float lowX = 10, highX = -10;
    for (int i = 0; i < 200; ++i) {
        lowX = std::min(lowX, r[i].position.x);
        highX = std::max(highX, r[i].position.x);
    }
    // The x range is 0.5 to 1.5, so these limits ask for a draw in the lowest and in the highest
    // tenth. For 200 even draws the chance of missing one given tenth is 0.9 to the power 200,
    // under one in a billion.
    EXPECT_LT(lowX, 0.6f);
    EXPECT_GT(highX, 1.4f);

    // The same generator gives the same records.
    const auto first = makeEmitter();
    const auto second = makeEmitter();
    for (ParticleEmitter* e : {first.get(), second.get()}) {
        e->setVelocityMaxZ(5);
        // Replaces the generator that makeEmitter set, so both emitters start from the same fresh
        // state just before their only birth.
        e->setRandomGenerator(std::mt19937_64(7));
        e->emit(0);
    }
    const Particle* a = records(first->buffers()[0]);
    const Particle* b = records(second->buffers()[0]);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(a[i].velocityX, b[i].velocityX);
        EXPECT_EQ(a[i].velocityZ, b[i].velocityZ);
    }
    // Two records of one batch differ, so the velocity is drawn for each particle and not once for
    // the batch.
    EXPECT_NE(a[0].velocityZ, a[1].velocityZ);
}

TEST_F(TKParticleEmitterTest, EmissionBoxExtentsAndPositions)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        TKFloat4 position;
        TKFloat3 size;
        TKFloat3 low, high;
    };
    // The bounds are position minus and plus size, after clean-up. In the first row x is 1 ± 2,
    // giving -1 to 3. An infinite or NaN extent counts as 0, which leaves the point itself. A
    // non-finite position component becomes 0, while the finite z of 3 is kept.
    const Case cases[] = {
        // Only x spreads: a negative extent counts as 0.
        {"(2, -1, 0)", {1, 2, 3, 1}, TKFloat3(2, -1, 0), TKFloat3(-1, 2, 3), TKFloat3(3, 2, 3)},
        {"non-finite extents", {1, 2, 3, 1}, TKFloat3(inf, nan, -inf), TKFloat3(1, 2, 3), TKFloat3(1, 2, 3)},
        {"non-finite position", {nan, inf, 3, 1}, TKFloat3(0, 0.5f, 0), TKFloat3(0, -0.5f, 3), TKFloat3(0, 0.5f, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto emitter = makeEmitter();
        setCounts(*emitter, 100);
        emitter->setEmitterPosition(c.position);
        emitter->setEmitterSize(c.size);
        emitter->emit(0);
        ASSERT_EQ(emitter->buffers().size(), 1u);
        const Particle* r = records(emitter->buffers()[0]);
        for (int i = 0; i < 100; ++i) {
            EXPECT_TRUE(r[i].position.x >= c.low.x && r[i].position.x <= c.high.x) << r[i].position.x;
            EXPECT_TRUE(r[i].position.y >= c.low.y && r[i].position.y <= c.high.y) << r[i].position.y;
            EXPECT_TRUE(r[i].position.z >= c.low.z && r[i].position.z <= c.high.z) << r[i].position.z;
        }
    }
}

TEST_F(TKParticleEmitterTest, BatchTextureComesFromTheList)
{
    const gpu::TexturePtr a = makeTexture();
    const gpu::TexturePtr b = makeTexture();
    // An empty list is not the same argument as no list, which is makeEmitter's default; both must
    // lead to a batch without a texture.
    const auto emitter = makeEmitter(std::vector<gpu::TexturePtr>{});
    emitter->emit(0);
    ASSERT_EQ(emitter->buffers().size(), 1u);
    EXPECT_FALSE(emitter->buffers()[0].particleTexture); // an empty list gives none

    emitter->setParticleTextures(std::vector<gpu::TexturePtr>{a, b});
    bool sawA = false, sawB = false;
    for (int i = 0; i < 16; ++i) {
        // 1.5 is past the interval, so each step births one batch, and with a life of 3 old
        // batches retire fast enough to stay far below the cap of 1000.
        emitter->emit(1.5);
        // The newest batch is at the back. The reference is used up before the next emit, which
        // may add and drop batches.
        const gpu::TexturePtr& chosen = emitter->buffers().back().particleTexture;
        ASSERT_TRUE(chosen == a || chosen == b);
        sawA |= chosen == a;
        sawB |= chosen == b;
    }
    EXPECT_TRUE(sawA && sawB);
}

TEST_F(TKParticleEmitterTest, LargeBirthIsSplitIntoBatches)
{
    const gpu::TexturePtr texture = makeTexture();
    const auto emitter = makeEmitter(std::vector<gpu::TexturePtr>{texture});
    emitter->setMaxParticlesPerBatch(4);
    emitter->emit(0.5);
    const auto& batches = emitter->buffers();
    ASSERT_EQ(batches.size(), 3u);
    // The birth of 10 is cut into full batches of 4 and a last one with the remaining 2, which
    // makes buffers of 576, 576 and 288 bytes.
    const int64_t counts[] = {4, 4, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(batches[i].particleCount, counts[i]);
        EXPECT_EQ(batches[i].particleBuffer->length(), size_t(counts[i]) * 144);
        EXPECT_EQ(batches[i].removalTime, 3.5f);
        EXPECT_EQ(batches[i].particleTexture, texture);
        // Looks into each buffer, so a split that filled only the first one would be noticed.
        EXPECT_EQ(records(batches[i])[0].life, 3.0f);
    }
    EXPECT_EQ(emitter->particleBuffer(), batches[2].particleBuffer);
    // They live and die as one birth.
    setCounts(*emitter, 0);
    // The clock goes from 0.5 to 2.5, before the common removal time of 3.5, so all 10 still
    // count. The next step reaches 3.5 and the three batches go together.
    emitter->emit(2.0);
    EXPECT_EQ(emitter->currentparticleCountInSimulation(), 10);
    emitter->emit(1.0);
    EXPECT_TRUE(emitter->buffers().empty());
}

TEST_F(TKParticleEmitterTest, BirthTooLargeIsSkipped)
{
    const int64_t quarterOfWorkingSet = int64_t(device->recommendedMaxWorkingSetSize() / 4 / sizeof(Particle));
    // The first count is the smallest whose records need more than a quarter of the working set.
    // The second tests the size arithmetic: 2^60 records of 144 bytes are 9 times 2^64, which
    // wraps to 0 in 64 bits and would look like a tiny buffer. The last is the largest count the
    // setters take.
    const int64_t counts[] = {quarterOfWorkingSet + 1, int64_t(1) << 60, std::numeric_limits<int64_t>::max()};
    for (int64_t count : counts) {
        SCOPED_TRACE(count);
        const auto emitter = makeEmitter();
        setCounts(*emitter, count);
        testing::internal::CaptureStdout();
        emitter->emit(2.0);
        emitter->emit(2.0); // the same failure again is not printed again
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        // Nothing changed but the clocks.
        EXPECT_TRUE(emitter->buffers().empty());
        EXPECT_FALSE(emitter->particleBuffer());
        EXPECT_TRUE(emitter->firstGenerationPass());
        EXPECT_EQ(emitter->elapsedGenerationTime(), 4.0f);
        // A birth that fits comes next.
        setCounts(*emitter, 10);
        // A step of 0 is enough, because the skipped births left the first pass pending and it
        // does not wait for the interval.
        emitter->emit(0);
        EXPECT_EQ(emitter->buffers().size(), 1u);
    }
}

// The clock keeps a frame's step however long the emitter has run: a batch lives its life to
// the frame, and births go on at the interval.
TEST_F(TKParticleEmitterTest, LifetimesHoldAfterDaysOfPlay)
{
    const double day = 86400.0;
    // A step that sums exactly: the life ends on frame 192, and the 1 s interval is passed on
    // every 65th frame.
    const double frame = 1.0 / 64.0;
    // The late starts show a clock kept as float. At 10 days, 864000 s, neighbouring floats are
    // 1/16 apart, so adding 1/64 would change nothing and the batch would never die. At 6 days the
    // spacing is 1/32, and the half step rounds back as well.
    for (const double start : {0.0, 6 * day, 10 * day}) {
        SCOPED_TRACE(start);
        const auto emitter = makeEmitter();
        emitter->emit(start); // the first birth, at the late time
        ASSERT_EQ(emitter->buffers().size(), 1u);
        EXPECT_EQ(emitter->buffers()[0].removalTime, start + 3.0);
        int frames = 0;
        int births = 0;
        const double firstRemoval = emitter->buffers()[0].removalTime;
        // Ends when the first batch is no longer at the front, whether the list is empty or a
        // later batch has moved up. The frame limit keeps a clock that stands still from looping
        // forever.
        while (!emitter->buffers().empty() && emitter->buffers()[0].removalTime == firstRemoval && frames < 1000) {
            const size_t before = emitter->buffers().size();
            emitter->emit(frame);
            // A birth is seen as growth of the list, which works because none falls on the frame
            // that retires a batch: births come on frames 65 and 130, the removal on 192. The next
            // birth would be on frame 195, hence two in all.
            births += emitter->buffers().size() > before ? 1 : 0;
            ++frames;
        }
        EXPECT_EQ(frames, 192);
        EXPECT_EQ(births, 2);
        EXPECT_EQ(emitter->elapsedParticleTime(), start + 3.0);
    }
}

// The changing figure of a repeated failure (the drawn count) does not make it a new message.
TEST_F(TKParticleEmitterTest, SkippedBirthIsReportedOncePerCause)
{
    const auto emitter = makeEmitter();
    emitter->setMaxAllocatedSize(10 * sizeof(Particle));
    // The bound holds 10 records and the smallest draw is 1000, so each of the 100 frames fails,
    // with a count that varies between 1000 and 5000. The maximum is raised first so that the
    // minimum is accepted.
    emitter->setNewParticleCountMax(5000);
    emitter->setNewParticleCountMin(1000);
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 100; ++frame)
        emitter->emit(1.0 / 60.0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_TRUE(emitter->buffers().empty());
}

// Births every frame with a long life: an emitter's batches stop growing at its bound, and the
// emitters of one budget at the budget's limit; each reports its bound once, and the memory
// comes back as batches retire and emitters go.
TEST_F(TKParticleEmitterTest, ParticleMemoryLevelsOffAtItsBounds)
{
    const uint64_t birth = 100 * sizeof(Particle);
    struct Case {
        const char* name;
        int emitters;
        uint64_t emitterBound; // births' worth
        uint64_t budgetLimit;  // births' worth
        uint64_t levelEach;    // the bytes each emitter ends at, in births
    };
    // In the first row the emitter's own 5 births stop it long before the budget's 1000. In the
    // second the budget of 6 births is the tighter bound, and since the two emitters take turns
    // each frame, they end at 3 each.
    const Case cases[] = {
        {"an emitter's bound", 1, 5, 1000, 5},
        {"the composition's bound", 2, 1000, 6, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto budget = std::make_shared<TKParticleMemoryBudget>(c.budgetLimit * birth);
        std::vector<std::unique_ptr<ParticleEmitter>> emitters;
        for (int k = 0; k < c.emitters; ++k) {
            emitters.push_back(makeEmitter());
            ParticleEmitter& emitter = *emitters.back();
            setCounts(emitter, 100);
            // With an interval of 0 any positive step exceeds it, so every frame tries a birth.
            // The cap and the life set below take the other limits away: 300 frames are 5 seconds,
            // far short of a life of a million.
            emitter.setEmissionInterval(0);
            emitter.setMaxLivingParticleCountInSimulation(std::numeric_limits<int64_t>::max());
            emitter.setParticleLife(1.0e6f);
            emitter.setMaxAllocatedSize(c.emitterBound * birth);
            emitter.setMemoryBudget(budget);
        }
        testing::internal::CaptureStdout();
        for (int frame = 0; frame < 300; ++frame) {
            for (const auto& emitter : emitters) {
                emitter->emit(1.0 / 60.0);
                ASSERT_LE(emitter->allocatedSize(), c.emitterBound * birth);
            }
            ASSERT_LE(budget->used(), budget->limit());
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), c.emitters) << printed;
        uint64_t total = 0;
        for (const auto& emitter : emitters) {
            EXPECT_EQ(emitter->allocatedSize(), c.levelEach * birth);
            // Adds up the real buffer lengths, so the emitter's own byte count is checked against
            // what it holds and not only against the bound.
            uint64_t held = 0;
            for (const Batch& batch : emitter->buffers())
                held += batch.particleBuffer->length();
            EXPECT_EQ(held, emitter->allocatedSize());
            total += emitter->allocatedSize();
        }
        EXPECT_EQ(budget->used(), total);

        // Retiring frees room: a birth comes again.
        emitters[0]->setParticleLife(0.5f);
        // The step is ten times the old life, so all old batches are due. Retirement has to come
        // before the check for room within the same emit, or the full emitter of the first row
        // would refuse this birth.
        emitters[0]->emit(1.0e7); // every batch dies, and a new one is born
        EXPECT_EQ(emitters[0]->allocatedSize(), birth);
        // Destroying the emitters must give their bytes back. The test's own shared pointer keeps
        // the budget alive to be read afterwards.
        emitters.clear();
        EXPECT_EQ(budget->used(), 0u);
    }
}
