// The Particle Emitter patch: its ports, what it copies into its emitter each frame, and on the
// GPU one simulation step, the points it draws and the pipelines it keeps.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Particles/TKPatchParticleEmitter.h"
#include "TKLog.h"
#include "TKPatchManager.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"

#include "GPU/Buffer.h"
#include "GPU/RenderPipelineState.h"

#include <limits>
#include <tuple>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;
using P = TKPatchParticleEmitter;

using Values = std::vector<std::pair<QString, TKValue>>;

// Sets the values in the order of the list, so a later entry for the same key replaces an earlier
// one. Each key is checked against the ports first, which makes a wrong key fail here by name. The
// check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::shared_ptr<P> makeEmitterPatch(const Values& values = {})
{
    auto patch = makePatch<P>();
    for (const auto& [key, value] : values) {
        EXPECT_TRUE(patch->getPortForInputKey(key)) << key.toStdString();
        patch->setValueForInputKey(value, key);
    }
    return patch;
}

// Frame arguments with a context that has a device and nothing else.
TKFrameArguments deviceArguments(const gpu::DevicePtr& device)
{
    // A null device is accepted as well and gives a context that is present but has no device, a
    // different case from arguments without any context.
    TKFrameArguments arguments = TKDictionary::make();
    auto context = std::make_shared<TKRenderContext>();
    context->device = device;
    TKRenderContext::storeInArguments(arguments, context);
    return arguments;
}

// One particle that stays where it is born, of one size and colour, living long.
Values stillParticle(double size, TKColor color)
{
    // Minimum and maximum are equal in each pair, so the emitter's draw between them has one
    // outcome. Position, emitter size and velocity are left at the ports' zeros, which keeps the
    // particle at the origin unless a caller sets them.
    return {{P::NewParticleCountMinInputPortKey, int64_t(1)},
            {P::NewParticleCountMaxInputPortKey, int64_t(1)},
            {P::ParticleLifeInputPortKey, 100.0},
            {P::ParticleSizeMinInputPortKey, size},
            {P::ParticleSizeMaxInputPortKey, size},
            {P::ColorInputPortKey, color}};
}

} // namespace

TEST(TKPatchParticleEmitterTest, IdentityAndPorts)
{
    EXPECT_EQ(P::patchTypeIdentifier(), "teskComposer.patch.particleemitter");
    EXPECT_EQ(P::localizedName(), "Particle Emitter");
    EXPECT_EQ(P::localizedDescription(), "This patch renders a 3D particle system.");
    TKComposerCore::shared();
    // Found by its identifier, so this also shows that the class is registered with the manager.
    const TKPatchClass* record = TKPatchManager::shared().nodeClass("teskComposer.patch.particleemitter");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->defaultExecutionMode, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);

    auto patch = makeEmitterPatch();
    struct Row {
        const char* key;
        QString type;
        TKValue defaultValue;
    };
    const QString number = C::TKPortTypeNumber, index = C::TKPortTypeIndex;
    // The order of the rows counts: the keys are compared as lists further down. A none as default
    // means the port declares no default at all.
    const Row rows[] = {
        {"X Position", number, 0.0},
        {"Y Position", number, 0.0},
        {"Z Position", number, 0.0},
        {"Emitter Width", number, 0.0},
        {"Emitter Height", number, 0.0},
        {"Emitter Depth", number, 0.0},
        {"Emission Interval", number, 1.0},
        {"Image", C::TKPortTypeImage, TKValue()},
        {"Image2", C::TKPortTypeImage, TKValue()},
        {"Image3", C::TKPortTypeImage, TKValue()},
        {"New Particle Min", index, int64_t(10)},
        {"New Particle Max", index, int64_t(10)},
        {"Max Particle/Sim", index, int64_t(1000)},
        {"Particle Life", number, 3.0},
        {"X Velocity Min", number, 0.0},
        {"X Velocity Max", number, 0.0},
        {"Y Velocity Min", number, 0.0},
        {"Y Velocity Max", number, 0.0},
        {"Z Velocity Min", number, 0.0},
        {"Z Velocity Max", number, 0.0},
        {"Particle Size Min", number, 1.0},
        {"Particle Size Max", number, 1.0},
        {"Particle Size Delta Min", number, 0.0},
        {"Particle Size Delta Max", number, 0.0},
        {"Blending", index, int64_t(1)},
        {"Color", C::TKPortTypeColor, TKColor::white()},
        {"Color Red Delta Min", number, 0.0},
        {"Color Red Delta Max", number, 0.0},
        {"Color Green Delta Min", number, 0.0},
        {"Color Green Delta Max", number, 0.0},
        {"Color Blue Delta Min", number, 0.0},
        {"Color Blue Delta Max", number, 0.0},
        {"Color Alpha Delta Min", number, 0.0},
        {"Color Alpha Delta Max", number, 0.0},
        {"Fade-In Min", number, 0.0},
        {"Fade-In Max", number, 0.0},
        {"Fade-Out Min", number, 0.0},
        {"Fade-Out Max", number, 0.0},
        {"Gravity", number, 0.0},
        {"Attraction Min", number, 0.0},
        {"Attraction Max", number, 0.0},
    };
    QStringList keys;
    for (const Row& row : rows)
        keys << row.key;
    EXPECT_EQ(patch->sortedPropertyInputPortKeys(), keys);
    // No list at all, which differs from an empty one.
    EXPECT_FALSE(patch->sortedPropertyOutputPortKeys());
    EXPECT_TRUE(patch->outputPorts().empty());
    QStringList created;
    for (const TKPortPtr& port : patch->inputPorts())
        created << port->key();
    // The Enable port is created ahead of the patch's own ports but is not among its property
    // keys, and it has no attribute table either, as checked below.
    EXPECT_EQ(created, QStringList{"Enable"} + keys);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const TKDictionaryPtr table = patch->inputPortAttributes(row.key);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->value(C::TKPortAttributeNameKey).string(), row.key);
        EXPECT_EQ(table->value(C::TKPortAttributeTypeKey).string(), row.type);
        if (row.defaultValue.isNone()) {
            EXPECT_EQ(table->count(), 2);
        } else {
            EXPECT_EQ(table->value(C::TKPortAttributeDefaultValueKey), row.defaultValue);
        }
        EXPECT_EQ(table->contains(C::TKPortAttributeMenuItemsKey), QString(row.key) == "Blending");
    }
    const TKDictionaryPtr blending = patch->inputPortAttributes("Blending");
    // The highest index is that of the last menu item: 0 is Replace, 1 Over and 2 Add, so the
    // default of 1 is Over.
    EXPECT_EQ(blending->value(C::TKPortAttributeMaximumValueKey), TKValue(int64_t(2)));
    QStringList items;
    for (const TKValue& item : *blending->value(C::TKPortAttributeMenuItemsKey).array())
        items << item.string();
    EXPECT_EQ(items, (QStringList{"Replace", "Over", "Add"}));
    EXPECT_FALSE(patch->inputPortAttributes("Enable"));
    // Keys are matched by case: the port is "X Position".
    EXPECT_FALSE(patch->inputPortAttributes("x position"));

    EXPECT_TRUE(patch->xEmitterPositionInputPort() && patch->depthEmitterSizeInputPort() && patch->image3InputPort() &&
                patch->maxLivingParticlesInputPort() && patch->blendingInputPort() && patch->colorInputPort() &&
                patch->attractionMaxInputPort());
}

TEST(TKPatchParticleEmitterTest, NothingIsMadeWithoutADevice)
{
    auto patch = makeEmitterPatch();
    // First no context, then a context without a device. Both make execute return false and leave
    // the patch without an emitter or a depth-stencil state.
    EXPECT_FALSE(patch->execute(0, 0, TKDictionary::make()));
    EXPECT_FALSE(patch->execute(0, 0, deviceArguments(nullptr)));
    EXPECT_FALSE(patch->emitter());
    EXPECT_FALSE(patch->depthStencilState());
}

// Calls execute directly, without a renderer, so what is checked is the copying of the port values
// alone. The first call also makes the emitter, which needs the device.
TEST(TKPatchParticleEmitterTest, PortsAreCopiedIntoTheEmitter)
{
    const gpu::DevicePtr device = gpu::Device::systemDefault();
    ASSERT_TRUE(device) << gpu::Device::lastError();

    // Untouched ports.
    auto patch = makeEmitterPatch();
    EXPECT_TRUE(patch->execute(0, 0, deviceArguments(device)));
    const std::shared_ptr<ParticleEmitter> emitter = patch->emitter();
    ASSERT_TRUE(emitter);
    EXPECT_EQ(emitter->device(), device);
    EXPECT_TRUE(patch->depthStencilState());
    EXPECT_EQ(emitter->newParticleCountMin(), 10);
    EXPECT_EQ(emitter->newParticleCountMax(), 10);
    EXPECT_EQ(emitter->maxLivingParticleCountInSimulation(), 1000);
    EXPECT_EQ(emitter->particleLife(), 3.0f);
    // The position is a homogeneous point, so its fourth component is 1 while the ports give the
    // other three.
    EXPECT_EQ(emitter->emitterPosition(), (TKFloat4{0, 0, 0, 1}));
    EXPECT_EQ(emitter->emitterSize(), TKFloat3(0, 0, 0));
    EXPECT_EQ(emitter->emissionInterval(), 1.0f);
    EXPECT_EQ(emitter->particleSizeMin(), 1.0f);
    EXPECT_EQ(emitter->particleSizeMax(), 1.0f);
    EXPECT_EQ(emitter->color(), (TKFloat4{1, 1, 1, 1}));
    // The emitter's own velocity defaults are replaced by the ports' zeros.
    EXPECT_EQ(emitter->velocityMinX(), 0.0f);
    EXPECT_EQ(emitter->velocityMaxX(), 0.0f);
    EXPECT_EQ(emitter->velocityMaxY(), 0.0f);
    // With no image connected the list is there but empty.
    ASSERT_TRUE(emitter->particleTextures());
    EXPECT_TRUE(emitter->particleTextures()->empty());

    // Values as they are, each minimum before its maximum.
    patch->setValueForInputKey(-2.0, P::ParticleLifeInputPortKey);
    patch->setValueForInputKey(-1.0, P::EmissionIntervalInputPortKey);
    patch->setValueForInputKey(0.5, P::YPositionEmitterInputPortKey);
    patch->setValueForInputKey(TKColor(0.25, 0.5, 0.75, 0.5), P::ColorInputPortKey);
    // Both counts rise above the maximum of 10 that the emitter holds. The minimum is written
    // first, so 20 is compared with 10 and refused; then the maximum becomes 30.
    patch->setValueForInputKey(int64_t(20), P::NewParticleCountMinInputPortKey);
    patch->setValueForInputKey(int64_t(30), P::NewParticleCountMaxInputPortKey);
    // Making the emitter needs a device; once it exists, execute returns true and writes the ports
    // even on empty arguments, on which a fresh patch returns false.
    EXPECT_TRUE(patch->execute(1, 0, TKDictionary::make())); // no context: still written
    EXPECT_EQ(emitter->newParticleCountMin(), 10);
    EXPECT_EQ(emitter->newParticleCountMax(), 30);
    EXPECT_EQ(emitter->particleLife(), -2.0f);
    EXPECT_EQ(emitter->emissionInterval(), -1.0f);
    EXPECT_EQ(emitter->emitterPosition(), (TKFloat4{0, 0.5f, 0, 1}));
    EXPECT_EQ(emitter->color(), (TKFloat4{0.25f, 0.5f, 0.75f, 0.5f}));
    EXPECT_TRUE(patch->execute(2, 0, deviceArguments(device)));
    // The minimum of 20 is offered again on this frame and now passes, as the maximum is 30.
    EXPECT_EQ(emitter->newParticleCountMin(), 20);
    EXPECT_EQ(emitter->newParticleCountMax(), 30);
    EXPECT_EQ(patch->emitter(), emitter); // made once
}

// Each number and count port reaches its own parameter of the emitter: every port gets a value
// of its own (each minimum below its maximum), and each parameter must show exactly that value.
TEST(TKPatchParticleEmitterTest, EachInputReachesItsOwnParameter)
{
    const gpu::DevicePtr device = gpu::Device::systemDefault();
    ASSERT_TRUE(device) << gpu::Device::lastError();

    using Read = double (*)(const ParticleEmitter&);
    // Each row has the key, the value to set and a reader; the lambdas capture nothing and so
    // convert to plain function pointers. Values run from 1 to 36, so two swapped ports cannot go
    // unnoticed, and such small whole numbers are exact in float, which allows the comparison with
    // double. Image, colour and blending ports are not covered here.
    const std::vector<std::tuple<QString, double, Read>> cases{
        {P::XPositionEmitterInputPortKey, 1, [](const ParticleEmitter& e) { return double(e.emitterPosition().x); }},
        {P::YPositionEmitterInputPortKey, 2, [](const ParticleEmitter& e) { return double(e.emitterPosition().y); }},
        {P::ZPositionEmitterInputPortKey, 3, [](const ParticleEmitter& e) { return double(e.emitterPosition().z); }},
        {P::WidthEmitterInputPortKey, 4, [](const ParticleEmitter& e) { return double(e.emitterSize().x); }},
        {P::HeightEmitterInputPortKey, 5, [](const ParticleEmitter& e) { return double(e.emitterSize().y); }},
        {P::DepthEmitterInputPortKey, 6, [](const ParticleEmitter& e) { return double(e.emitterSize().z); }},
        {P::EmissionIntervalInputPortKey, 7, [](const ParticleEmitter& e) { return double(e.emissionInterval()); }},
        {P::NewParticleCountMinInputPortKey, 8, [](const ParticleEmitter& e) { return double(e.newParticleCountMin()); }},
        {P::NewParticleCountMaxInputPortKey, 9, [](const ParticleEmitter& e) { return double(e.newParticleCountMax()); }},
        {P::MaxLivingParticlesInputPortKey, 10,
         [](const ParticleEmitter& e) { return double(e.maxLivingParticleCountInSimulation()); }},
        {P::ParticleLifeInputPortKey, 11, [](const ParticleEmitter& e) { return double(e.particleLife()); }},
        {P::XVelocityMinInputPortKey, 12, [](const ParticleEmitter& e) { return double(e.velocityMinX()); }},
        {P::XVelocityMaxInputPortKey, 13, [](const ParticleEmitter& e) { return double(e.velocityMaxX()); }},
        {P::YVelocityMinInputPortKey, 14, [](const ParticleEmitter& e) { return double(e.velocityMinY()); }},
        {P::YVelocityMaxInputPortKey, 15, [](const ParticleEmitter& e) { return double(e.velocityMaxY()); }},
        {P::ZVelocityMinInputPortKey, 16, [](const ParticleEmitter& e) { return double(e.velocityMinZ()); }},
        {P::ZVelocityMaxInputPortKey, 17, [](const ParticleEmitter& e) { return double(e.velocityMaxZ()); }},
        {P::ParticleSizeMinInputPortKey, 18, [](const ParticleEmitter& e) { return double(e.particleSizeMin()); }},
        {P::ParticleSizeMaxInputPortKey, 19, [](const ParticleEmitter& e) { return double(e.particleSizeMax()); }},
        {P::ParticleSizeDeltaMinInputPortKey, 20, [](const ParticleEmitter& e) { return double(e.particleSizeDeltaMin()); }},
        {P::ParticleSizeDeltaMaxInputPortKey, 21, [](const ParticleEmitter& e) { return double(e.particleSizeDeltaMax()); }},
        {P::ColorRedDeltaMinInputPortKey, 22, [](const ParticleEmitter& e) { return double(e.colorRedDeltaMin()); }},
        {P::ColorRedDeltaMaxInputPortKey, 23, [](const ParticleEmitter& e) { return double(e.colorRedDeltaMax()); }},
        {P::ColorGreenDeltaMinInputPortKey, 24, [](const ParticleEmitter& e) { return double(e.colorGreenDeltaMin()); }},
        {P::ColorGreenDeltaMaxInputPortKey, 25, [](const ParticleEmitter& e) { return double(e.colorGreenDeltaMax()); }},
        {P::ColorBlueDeltaMinInputPortKey, 26, [](const ParticleEmitter& e) { return double(e.colorBlueDeltaMin()); }},
        {P::ColorBlueDeltaMaxInputPortKey, 27, [](const ParticleEmitter& e) { return double(e.colorBlueDeltaMax()); }},
        {P::ColorAlphaDeltaMinInputPortKey, 28, [](const ParticleEmitter& e) { return double(e.colorAlphaDeltaMin()); }},
        {P::ColorAlphaDeltaMaxInputPortKey, 29, [](const ParticleEmitter& e) { return double(e.colorAlphaDeltaMax()); }},
        {P::FadeInMinInputPortKey, 30, [](const ParticleEmitter& e) { return double(e.fadeInMin()); }},
        {P::FadeInMaxInputPortKey, 31, [](const ParticleEmitter& e) { return double(e.fadeInMax()); }},
        {P::FadeOutMinInputPortKey, 32, [](const ParticleEmitter& e) { return double(e.fadeOutMin()); }},
        {P::FadeOutMaxInputPortKey, 33, [](const ParticleEmitter& e) { return double(e.fadeOutMax()); }},
        {P::GravityInputPortKey, 34, [](const ParticleEmitter& e) { return double(e.gravity()); }},
        {P::AttractionMinInputPortKey, 35, [](const ParticleEmitter& e) { return double(e.attractionMin()); }},
        {P::AttractionMaxInputPortKey, 36, [](const ParticleEmitter& e) { return double(e.attractionMax()); }},
    };
    auto patch = makeEmitterPatch();
    for (const auto& [key, value, read] : cases) {
        const TKPortPtr port = patch->getPortForInputKey(key);
        ASSERT_TRUE(port) << key.toStdString();
        // Counts go to index ports as integers.
        if (dynamic_cast<TKPortIndex*>(port.get()))
            patch->setValueForInputKey(int64_t(value), key);
        else
            patch->setValueForInputKey(value, key);
    }
    // A minimum above the maximum the emitter holds is refused: the second frame, with the
    // maxima in place, takes the minima.
    ASSERT_TRUE(patch->execute(0, 0, deviceArguments(device)));
    ASSERT_TRUE(patch->execute(1, 0, deviceArguments(device)));
    const std::shared_ptr<ParticleEmitter> emitter = patch->emitter();
    ASSERT_TRUE(emitter);
    for (const auto& [key, value, read] : cases)
        EXPECT_EQ(read(*emitter), value) << key.toStdString();
    // No port feeds the fourth component; writing x, y and z must leave it at 1.
    EXPECT_EQ(emitter->emitterPosition().w, 1.0f);
}

TEST(TKPatchParticleEmitterTest, TexturesComeFromTheImagePortsInOrder)
{
    const gpu::DevicePtr device = gpu::Device::systemDefault();
    ASSERT_TRUE(device) << gpu::Device::lastError();
    const TKMetalImagePtr second = TKMetalImage::fromImage(solidImage(2, 2, Qt::red));
    const TKMetalImagePtr third = TKMetalImage::fromImage(solidImage(2, 2, Qt::blue));

    // Only the third port has an image. The list holds its texture alone, with no empty places for
    // the first two ports.
    auto patch = makeEmitterPatch({{P::Image3InputPortKey, TKValue(third)}});
    ASSERT_TRUE(patch->execute(0, 0, deviceArguments(device)));
    ASSERT_TRUE(patch->emitter()->particleTextures());
    EXPECT_EQ(*patch->emitter()->particleTextures(), (std::vector<gpu::TexturePtr>{third->metalTexture()}));

    // Set later but listed first: the order of the textures follows the ports and not the order in
    // which they were set. The list is also made anew, as appending would give three entries.
    patch->setValueForInputKey(TKValue(second), P::Image2InputPortKey);
    ASSERT_TRUE(patch->execute(0, 0, deviceArguments(device)));
    EXPECT_EQ(*patch->emitter()->particleTextures(),
              (std::vector<gpu::TexturePtr>{second->metalTexture(), third->metalTexture()}));
    // Two null textures would have compared equal above, so both are checked to be real.
    EXPECT_TRUE(second->metalTexture() && third->metalTexture());
}

// The first frame births one particle and hands the kernel zero uniforms; the second moves it by
// the frame's step.
TEST_F(TKPatchRenderTest, ParticleEmitterSimulatesOneStep)
{
    Values values = stillParticle(0.1, TKColor(0.5, 0.5, 0.5, 1));
    // The inserted entries come after those of stillParticle, so the life of 2 replaces its 100.
    // Equal minimum and maximum make every drawn value known in advance.
    values.insert(values.end(), {{P::XPositionEmitterInputPortKey, 0.5},
                                 {P::XVelocityMinInputPortKey, 1.0},
                                 {P::XVelocityMaxInputPortKey, 1.0},
                                 {P::YVelocityMinInputPortKey, 2.0},
                                 {P::YVelocityMaxInputPortKey, 2.0},
                                 {P::GravityInputPortKey, 1.0},
                                 {P::ParticleSizeDeltaMinInputPortKey, 0.5},
                                 {P::ParticleSizeDeltaMaxInputPortKey, 0.5},
                                 {P::ColorRedDeltaMinInputPortKey, 0.25},
                                 {P::ColorRedDeltaMaxInputPortKey, 0.25},
                                 {P::FadeOutMinInputPortKey, 1.0},
                                 {P::FadeOutMaxInputPortKey, 1.0},
                                 {P::ParticleLifeInputPortKey, 2.0}});
    auto patch = makeEmitterPatch(values);
    // Each minimum above its pair's old maximum is refused in the first execute and taken in the
    // second.
    ASSERT_TRUE(patch->execute(0, 0, deviceArguments(device)));
    auto renderer = TKRenderer::make(makeComposition({patch}));

    // A step of the whole time since 0 would move the particle by a full second before it is first
    // checked; the zero uniforms keep it at x = 0.5 with an age of 0.
    renderFrame(renderer, 1.0);
    ASSERT_TRUE(patch->emitter());
    EXPECT_EQ(patch->emitter()->elapsedParticleTime(), 1.0f); // the whole time since 0
    ASSERT_EQ(patch->emitter()->buffers().size(), 1u);
    // Points straight into the particle's buffer, so every check below reads what the kernel has
    // just written, without fetching the buffer again. That needs the buffer to stay alive: the
    // last frame leaves the age at 1.75, still under the life of 2.
    const auto* record = static_cast<const ParticleEmitter::Particle*>(
        patch->emitter()->buffers()[0].particleBuffer->contents());
    EXPECT_EQ(record->position, (TKFloat4{0.5f, 0, 0, 1}));
    EXPECT_EQ(record->age, 0.0f);
    EXPECT_EQ(record->scale, 1.0f);
    ASSERT_TRUE(patch->renderUniforms());
    EXPECT_EQ(patch->renderUniforms()->modelViewMatrix, matrix_identity());
    EXPECT_EQ(patch->renderUniforms()->timeDeltaMS, 0.0f);

    renderFrame(renderer, 1.5);
    // The step is 1.5 - 1.0, in the same unit as the frame times.
    EXPECT_EQ(patch->renderUniforms()->timeDeltaMS, 0.5f);
    EXPECT_EQ(patch->renderUniforms()->startUpDelay, 0.0f);
    EXPECT_EQ(patch->renderUniforms()->simulationTime, 0.0f);
    EXPECT_EQ(patch->lastFrameTime(), 1.5);
    // v.y = 2 - 1 x 0.5; the new velocity moves the particle.
    EXPECT_FLOAT_EQ(record->velocityY, 1.5f);
    EXPECT_FLOAT_EQ(record->velocityX, 1.0f);
    // x = 0.5 + 1 x 0.5 and y = 0 + 1.5 x 0.5. With the velocity from before gravity y would have
    // been 1.0, so this pins the order of the two updates.
    EXPECT_FLOAT_EQ(record->position.x, 1.0f);
    EXPECT_FLOAT_EQ(record->position.y, 0.75f);
    EXPECT_EQ(record->position.w, 1.0f);
    EXPECT_EQ(record->startPosition, (TKFloat4{0.5f, 0, 0, 1}));
    EXPECT_FLOAT_EQ(record->age, 0.5f);
    // The deltas are per unit of time: size is 0.1 + 0.5 x 0.5 = 0.35 and red 0.5 + 0.25 x 0.5 =
    // 0.625, while green, with a delta of 0, stays. The scale is a field of its own and is not
    // changed by the size delta.
    EXPECT_FLOAT_EQ(record->size, 0.35f);
    EXPECT_FLOAT_EQ(record->scale, 1.0f);
    EXPECT_FLOAT_EQ(record->color.x, 0.625f);
    EXPECT_FLOAT_EQ(record->color.y, 0.5f);
    // Still more than the fade-out from the end of its life of 2.
    EXPECT_FLOAT_EQ(record->color.w, 1.0f);

    // This frame adds 0.5 to the age and the next 0.75, so it ends at 0.5 + 0.5 + 0.75 = 1.75.
    renderFrame(renderer, 2.0);
    // A quarter of the fade-out (age 1.75 of 2) is left.
    renderFrame(renderer, 2.75);
    EXPECT_FLOAT_EQ(record->age, 1.75f);
    EXPECT_FLOAT_EQ(record->color.w, 0.25f);
}

// A point of one scene unit is 32 pixels wide on the 64-pixel target; the image's top is at the
// point's top. Without an image the point has the particle's colour.
TEST_F(TKPatchRenderTest, ParticleEmitterDrawsTexturedPoints)
{
    // The point covers pixels 16 to 48 in both directions around the centre at 32. The image is
    // red above and blue below.
    auto textured = makeEmitterPatch(stillParticle(1.0, TKColor::white()));
    textured->setValueForInputKey(TKValue(TKMetalImage::fromImage(splitImage(8, 8, Qt::red, Qt::blue))),
                                  P::ImageInputPortKey);
    QImage frame = renderOnce(makeComposition({textured}));
    // Rows count downwards from the top, so 22 is in the upper half and 42 in the lower. The black
    // samples at 12 and 52 lie four pixels outside the point, which catches a point drawn too
    // large.
    EXPECT_TRUE(near(pixelAt(frame, 32, 22), kRed, 8));
    EXPECT_TRUE(near(pixelAt(frame, 32, 42), kBlue, 8));
    EXPECT_TRUE(near(pixelAt(frame, 20, 22), kRed, 8));
    EXPECT_TRUE(near(pixelAt(frame, 32, 12), kBlack, 8));
    EXPECT_TRUE(near(pixelAt(frame, 32, 52), kBlack, 8));
    EXPECT_TRUE(near(pixelAt(frame, 12, 32), kBlack, 8));

    auto plain = makeEmitterPatch(stillParticle(0.5, TKColor(0, 1, 0, 1)));
    // At size 0.5 the point is 16 pixels wide, rows 24 to 40, so row 20 is already background.
    frame = renderOnce(makeComposition({plain}));
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kGreen, 8));
    EXPECT_TRUE(near(pixelAt(frame, 32, 20), kBlack, 8));
}

// The pipeline is made again once per blending change, and a quad drawn after the particles with
// the bound pipeline finds the renderer's pipeline again.
TEST_F(TKPatchRenderTest, ParticleEmitterPipelineAndRestoredState)
{
    // A point of 8 pixels, moved by -0.5 units, which is 16 pixels to the left: its centre is at
    // pixel 16.
    auto patch = makeEmitterPatch(stillParticle(0.25, TKColor(1, 0, 0, 1)));
    patch->setValueForInputKey(-0.5, P::XPositionEmitterInputPortKey);
    auto quad = TKPatchTestQuad::make(TKColor(0, 1, 0, 1), 0.25f, 0.5f, 0);
    // The quad comes after the particles, so it is drawn with whatever pipeline they leave bound;
    // the green at pixel 48 depends on the renderer's own being back.
    auto renderer = TKRenderer::make(makeComposition({patch, quad}));

    QImage frame = renderFrame(renderer, 0.0);
    EXPECT_EQ(patch->pipeline().buildCount(), 1u);
    EXPECT_EQ(patch->pipeline().blendingState(), 1);
    EXPECT_TRUE(patch->computePassPipelineState());
    EXPECT_TRUE(near(pixelAt(frame, 16, 32), kRed, 8));
    EXPECT_TRUE(near(pixelAt(frame, 48, 32), kGreen, 8));
    renderFrame(renderer, 0.1);
    EXPECT_EQ(patch->pipeline().buildCount(), 1u);

    // Adding to black gives the particle's own red, so the pixel checks stay the same; the build
    // count and the blending state show the change.
    patch->setValueForInputKey(int64_t(2), P::BlendingInputPortKey);
    frame = renderFrame(renderer, 0.2);
    EXPECT_EQ(patch->pipeline().buildCount(), 2u);
    EXPECT_EQ(patch->pipeline().blendingState(), 2);
    EXPECT_TRUE(near(pixelAt(frame, 16, 32), kRed, 8));
    EXPECT_TRUE(near(pixelAt(frame, 48, 32), kGreen, 8));
    renderFrame(renderer, 0.3);
    EXPECT_EQ(patch->pipeline().buildCount(), 2u);
    // Going back to 1 builds a third time: the patch keeps one pipeline and not one for each mode.
    patch->setValueForInputKey(int64_t(1), P::BlendingInputPortKey);
    renderFrame(renderer, 0.4);
    EXPECT_EQ(patch->pipeline().buildCount(), 3u);
}

// Antialiasing gives the frames a base of 4 samples: the pipeline is made once again for it, kept
// while the frames stay antialiased and made again each time the mode turns; every build starts
// the uniforms from zeros. The points and a quad drawn after them appear in every frame.
TEST_F(TKPatchRenderTest, ParticleEmitterPipelineFollowsAntialiasing)
{
    if (!device->supportsTextureSampleCount(4))
        GTEST_SKIP() << "no 4-sample textures";
    auto patch = makeEmitterPatch(stillParticle(0.25, TKColor(1, 0, 0, 1)));
    patch->setValueForInputKey(-0.5, P::XPositionEmitterInputPortKey);
    auto quad = TKPatchTestQuad::make(TKColor(0, 1, 0, 1), 0.25f, 0.5f, 0);
    auto renderer = TKRenderer::make(makeComposition({patch, quad}));

    // Sample count of each frame and the builds expected up to and including it. Turning back to 1
    // at the fourth frame builds again, so the first single-sample pipeline is not kept for reuse.
    const struct {
        uint32_t samples;
        uint64_t builds;
    } frames[] = {{1, 1}, {4, 2}, {4, 2}, {1, 3}, {1, 3}, {4, 4}};
    // Builds counted up to the frame before. It starts at 0, so the first frame counts as rebuilt.
    uint64_t builds = 0;
    for (size_t i = 0; i < std::size(frames); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i << " with " << frames[i].samples << " samples");
        // Steps of 0.25 are exact in binary, which lets the time step be compared without a
        // tolerance.
        const QImage frame = renderFrame(renderer, 0.25 * double(i), frames[i].samples);
        EXPECT_EQ(patch->pipeline().buildCount(), frames[i].builds);
        ASSERT_TRUE(patch->pipeline().pipelineState());
        EXPECT_EQ(patch->pipeline().pipelineState()->descriptor().sampleCount, frames[i].samples);
        ASSERT_TRUE(patch->renderUniforms());
        const bool rebuilt = frames[i].builds != builds;
        // A build clears the uniforms, so its frame has a step of 0. The frame after it gets 0.25
        // and not 0.5: the time of a rebuilding frame is still remembered.
        EXPECT_EQ(patch->renderUniforms()->timeDeltaMS, rebuilt ? 0.0f : 0.25f);
        builds = frames[i].builds;
        EXPECT_TRUE(near(pixelAt(frame, 16, 32), kRed, 8));
        EXPECT_TRUE(near(pixelAt(frame, 48, 32), kGreen, 8));
        EXPECT_TRUE(near(pixelAt(frame, 32, 8), kBlack, 8));
    }
}

// The patch gone before its queued closures run: they do nothing.
TEST_F(TKPatchRenderTest, ParticleEmitterClosuresOutliveThePatch)
{
    auto patch = makeEmitterPatch();
    // The closures are queued in the context held by these arguments, so they live on after the
    // patch is gone.
    TKFrameArguments arguments = deviceArguments(device);
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    context->renderPassDescriptor = gpu::RenderPassDescriptor{};
    ASSERT_TRUE(patch->execute(0, 0, arguments));
    const std::weak_ptr<P> weak = patch;
    patch.reset();
    EXPECT_TRUE(weak.expired()); // the queued closures hold it weakly
    // No check follows: the test passes when the closures return without touching the destroyed
    // patch.
    context->performRendering(arguments);
}

// A composition whose two emitters birth many particles every frame and keep them: the emitters
// together stop at the composition's bound, each says so once, and their memory stays level
// frame after frame.
TEST_F(TKPatchRenderTest, ParticleEmittersOfACompositionShareOneMemoryBound)
{
    const int64_t perBirth = 2000;
    const uint64_t birthBytes = uint64_t(perBirth) * sizeof(ParticleEmitter::Particle);
    // Everything but the memory bound is out of the way: no practical limit on living particles, a
    // birth in every frame, and a life of 1.0e6 against less than one second of frames, so nothing
    // dies and frees memory.
    const Values values = {{P::NewParticleCountMaxInputPortKey, perBirth},
                           {P::NewParticleCountMinInputPortKey, perBirth},
                           {P::MaxLivingParticlesInputPortKey, std::numeric_limits<int64_t>::max()},
                           {P::EmissionIntervalInputPortKey, 0.0},
                           {P::ParticleLifeInputPortKey, 1.0e6},
                           {P::ParticleSizeMinInputPortKey, 0.01},
                           {P::ParticleSizeMaxInputPortKey, 0.01}};
    const auto first = makeEmitterPatch(values);
    const auto second = makeEmitterPatch(values);
    const auto composition = makeComposition({first, second});
    // The composition's budget, made before its emitters ask for it: eight births' worth.
    const auto budget = TKParticleMemoryBudget::forRoot(composition->rootPatch(), 8 * birthBytes);
    auto renderer = TKRenderer::make(composition);

    TKPrintCapture printed;
    std::vector<uint64_t> levels;
    // Forty frames with two births each ask for ten times what the budget holds.
    for (int frame = 0; frame < 40; ++frame) {
        renderFrame(renderer, frame / 60.0);
        ASSERT_TRUE(first->emitter() && second->emitter());
        EXPECT_EQ(first->emitter()->memoryBudget(), budget);
        EXPECT_LE(budget->used(), budget->limit());
        levels.push_back(first->emitter()->allocatedSize() + second->emitter()->allocatedSize());
    }
    // Full to within one birth (the first frame's birth draws its count from [10, 2000]: the
    // minimum is taken on the second frame), and level from then on.
    EXPECT_GT(budget->used(), budget->limit() - birthBytes);
    // The budget's count is the sum of what the two emitters have allocated, nothing more or less.
    EXPECT_EQ(levels.back(), budget->used());
    // Two births a frame fill a budget of eight by the fifth frame, even with small births in the
    // first; skipping ten levels leaves room.
    EXPECT_TRUE(std::all_of(levels.begin() + 10, levels.end(), [&](uint64_t level) { return level == levels.back(); }));
    // One line from each emitter, though births go on being refused for the rest of the forty
    // frames.
    EXPECT_EQ(printed.lines().size(), 2) << printed.lines().join('\n').toStdString();
    for (const QString& line : printed.lines())
        EXPECT_TRUE(line.contains("births are skipped")) << line.toStdString();
}
