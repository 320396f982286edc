#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// Advances every particle of one batch by timeDeltaMS seconds, in place. One thread per particle.

TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(TK_INDEX_PARTICLES) buffer ParticlesBlock { ParticleEmitterParticle particles[]; };
TK_KERNEL_BUFFER(TK_INDEX_PARTICLE_UNIFORMS) readonly buffer UniformsBlock { ParticleEmitterUniforms uniforms; };

// Opacity at an age: rises linearly from 0 over the first fadeIn seconds and falls linearly to 0
// over the last fadeOut seconds of the life (a fade of 0 or less is no fade).
float fadeFactor(float age, float life, float fadeIn, float fadeOut)
{
    const float rising = fadeIn > 0.0 ? clamp(age / fadeIn, 0.0, 1.0) : 1.0;
    const float falling = fadeOut > 0.0 ? clamp((life - age) / fadeOut, 0.0, 1.0) : 1.0;
    return rising * falling;
}

void main()
{
    const uint index = gl_GlobalInvocationID.x;
    if (index >= tkGridSize().x)
        return;
    ParticleEmitterParticle p = particles[index];
    const float dt = uniforms.timeDeltaMS;

    // Velocity: gravity pulls down along y; attraction pulls toward the birth position, in
    // proportion to the distance from it (a spring of stiffness `attraction`).
    vec3 velocity = vec3(p.velocityX, p.velocityY, p.velocityZ);
    velocity.y -= p.gravity * dt;
    velocity += p.attraction * (p.startPosition.xyz - p.position.xyz) * dt;
    p.velocityX = velocity.x;
    p.velocityY = velocity.y;
    p.velocityZ = velocity.z;

    // Semi-implicit Euler: the new velocity moves the particle.
    p.position = vec4(p.position.xyz + velocity * dt, 1.0);
    p.age += dt;

    // Size grows by sizeDelta per second and never below 0; the scale goes linearly from
    // startScale at birth to endScale at the end of the life.
    p.size = max(p.size + p.sizeDelta * dt, 0.0);
    const float lifeFraction = p.life > 0.0 ? clamp(p.age / p.life, 0.0, 1.0) : 1.0;
    p.scale = mix(p.startScale, p.endScale, lifeFraction);

    // Colour: red, green and blue move by their deltas per second within [0, 1]. Alpha is the
    // opaque birth alpha moved by its delta over the age, within [0, 1], times the fades.
    p.color.rgb = clamp(p.color.rgb + vec3(p.colorRedDelta, p.colorGreenDelta, p.colorBlueDelta) * dt, 0.0, 1.0);
    p.color.a = clamp(1.0 + p.colorAlphaDelta * p.age, 0.0, 1.0) * fadeFactor(p.age, p.life, p.fadeIn, p.fadeOut);

    particles[index] = p;
}
