/*
 * Pairs TKPatchParticleEmitter with the Quartz Composer class QCParticleSystem. The whole
 * translation is one input table covering particle count, size and life, blending and colour,
 * forces, velocity ranges, emitter position, and the changes in colour and size. No outputs are
 * translated and no view is named.
 */
#include "Definitions/PatchDefinition.h"
#include "Patches/Particles/TKPatchParticleEmitter.h"

PatchDefinition TKPatchParticleEmitterDefinition()
{
    using P = TKPatchParticleEmitter;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCParticleSystem");
    // Several keys that look like plain amounts lead to ports that hold a maximum: inputCount goes
    // to NewParticleCountMax, inputAttraction to AttractionMax, and the colour, opacity and size
    // deltas to their DeltaMax ports. Size and velocity instead have a minimum and a maximum on
    // both sides, with Min and Max placed differently in the names: inputMinSize is
    // ParticleSizeMin and inputVelocityMinX is XVelocityMin. Opacity is called alpha here.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputCount"), P::NewParticleCountMaxInputPortKey},
        {QStringLiteral("inputMinSize"), P::ParticleSizeMinInputPortKey},
        {QStringLiteral("inputMaxSize"), P::ParticleSizeMaxInputPortKey},
        {QStringLiteral("inputLifeTime"), P::ParticleLifeInputPortKey},
        {QStringLiteral("inputBlending"), P::BlendingInputPortKey},
        {QStringLiteral("inputColor"), P::ColorInputPortKey},
        {QStringLiteral("inputGravity"), P::GravityInputPortKey},
        {QStringLiteral("inputVelocityMinX"), P::XVelocityMinInputPortKey},
        {QStringLiteral("inputVelocityMaxX"), P::XVelocityMaxInputPortKey},
        {QStringLiteral("inputVelocityMinY"), P::YVelocityMinInputPortKey},
        {QStringLiteral("inputVelocityMaxY"), P::YVelocityMaxInputPortKey},
        {QStringLiteral("inputVelocityMinZ"), P::ZVelocityMinInputPortKey},
        {QStringLiteral("inputVelocityMaxZ"), P::ZVelocityMaxInputPortKey},
        {QStringLiteral("inputPositionX"), P::XPositionEmitterInputPortKey},
        {QStringLiteral("inputPositionY"), P::YPositionEmitterInputPortKey},
        {QStringLiteral("inputPositionZ"), P::ZPositionEmitterInputPortKey},
        {QStringLiteral("inputRedDelta"), P::ColorRedDeltaMaxInputPortKey},
        {QStringLiteral("inputGreenDelta"), P::ColorGreenDeltaMaxInputPortKey},
        {QStringLiteral("inputBlueDelta"), P::ColorBlueDeltaMaxInputPortKey},
        {QStringLiteral("inputOpacityDelta"), P::ColorAlphaDeltaMaxInputPortKey},
        {QStringLiteral("inputImage"), P::ImageInputPortKey},
        {QStringLiteral("inputSizeDelta"), P::ParticleSizeDeltaMaxInputPortKey},
        {QStringLiteral("inputAttraction"), P::AttractionMaxInputPortKey},
    };
    return definition;
}
