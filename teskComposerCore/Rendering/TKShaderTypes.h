#pragma once

#include "TKSimd.h"

#include <cstddef>
#include <cstdint>

// Records shared with the shader functions; their layouts mirror
// Shaders/TKPatchGeneralShaderTypes.glsl byte for byte.

// Binding indices of the general shader functions.
enum : uint32_t {
    TKPatchGeneralShaderInputIndexVertices = 0,
    TKPatchGeneralShaderInputIndexViewportSize = 1,
    TKPatchGeneralShaderInputIndexUniforms = 2,
    TKPatchGeneralShaderInputIndexProjectionUniforms = 3,
    TKPatchGeneralShaderInputIndexVertexColor = 4,
};

// Fragment buffer of the LightingUniforms that the Lighting container binds for the lighting
// fragment function: the last one, clear of the records other patches bind from index 0.
enum : uint32_t {
    TKPatchGeneralShaderFragmentIndexLighting = 5,
};

struct alignas(16) TKVertex {
    TKFloat3 position;
    TKFloat4 normal;
    alignas(16) TKFloat2 textureCoordinate;
    TKFloat4 color{1, 1, 1, 1};

    constexpr TKVertex() = default;
    constexpr TKVertex(TKFloat3 position_, TKFloat4 normal_, TKFloat2 textureCoordinate_, TKFloat4 color_ = {1, 1, 1, 1})
        : position(position_), normal(normal_), textureCoordinate(textureCoordinate_), color(color_)
    {
    }
};

struct alignas(16) Uniforms {
    TKFloat4x4 modelViewMatrix;
    TKFloat4x4 normalMatrix;
    TKFloat4 color;
};

struct alignas(16) ProjectionUniforms {
    TKFloat4x4 projectionMatrix;
};

struct alignas(16) LightingUniforms {
    TKFloat4 ambientLightColor;
    TKFloat4 lightPosition;
    TKFloat4 diffuseLightColor;
};

struct alignas(16) GradientUniforms {
    TKFloat4 color1;
    TKFloat4 color2;
};

struct alignas(16) ParticleEmitterUniforms {
    TKFloat4x4 modelViewMatrix;
    float timeDeltaMS = 0;
    float startUpDelay = 0;
    float simulationTime = 0;
};

// ---- Particles ----
// Binding indices of the particle functions: the batch's records (vertex and kernel buffer 0),
// ParticleEmitterUniforms (1), the frame's projection (3, as above) and ParticlePointUniforms.
enum : uint32_t {
    TKParticleShaderInputIndexParticles = 0,
    TKParticleShaderInputIndexUniforms = 1,
    TKParticleShaderInputIndexPointUniforms = 5,
};

// One particle: 132 bytes of fields, at a stride of 144 in a batch buffer.
struct alignas(16) ParticleEmitterParticle {
    TKFloat4 position;
    TKFloat4 startPosition;
    TKFloat4 color;
    float colorRedDelta = 0;
    float colorGreenDelta = 0;
    float colorBlueDelta = 0;
    float colorAlphaDelta = 0;
    float velocityX = 0;
    float initialVelocityX = 0;
    float velocityY = 0;
    float initialVelocityY = 0;
    float velocityZ = 0;
    float initialVelocityZ = 0;
    float gravity = 0;
    float life = 0;
    float size = 0;
    float sizeDelta = 0;
    float age = 0;
    float scale = 0;
    float startScale = 0;
    float endScale = 0;
    float fadeIn = 0;
    float fadeOut = 0;
    float attraction = 0;
};

// What the particle vertex function needs of the target: its size in pixels and the device's
// point diameters.
struct alignas(16) ParticlePointUniforms {
    TKFloat2 destinationSize;
    TKFloat2 pointSizeRange;
};

struct TKPatchColorControlsUniforms {
    float colorSaturation = 0;
    float colorBrightness = 0;
    float colorContrast = 0;
};

struct StereoscopeUniforms {
    bool leftEye = false;
};

static_assert(sizeof(TKVertex) == 64 && alignof(TKVertex) == 16);
static_assert(offsetof(TKVertex, position) == 0 && offsetof(TKVertex, normal) == 16);
static_assert(offsetof(TKVertex, textureCoordinate) == 32 && offsetof(TKVertex, color) == 48);
static_assert(sizeof(Uniforms) == 144 && offsetof(Uniforms, normalMatrix) == 64 && offsetof(Uniforms, color) == 128);
static_assert(sizeof(ProjectionUniforms) == 64);
static_assert(sizeof(LightingUniforms) == 48 && offsetof(LightingUniforms, lightPosition) == 16 &&
              offsetof(LightingUniforms, diffuseLightColor) == 32);
static_assert(sizeof(GradientUniforms) == 32 && offsetof(GradientUniforms, color2) == 16);
static_assert(sizeof(ParticleEmitterUniforms) == 80 && offsetof(ParticleEmitterUniforms, timeDeltaMS) == 64 &&
              offsetof(ParticleEmitterUniforms, startUpDelay) == 68 && offsetof(ParticleEmitterUniforms, simulationTime) == 72);
static_assert(sizeof(ParticleEmitterParticle) == 144 && alignof(ParticleEmitterParticle) == 16);
static_assert(offsetof(ParticleEmitterParticle, startPosition) == 16 && offsetof(ParticleEmitterParticle, color) == 32 &&
              offsetof(ParticleEmitterParticle, colorRedDelta) == 48 && offsetof(ParticleEmitterParticle, velocityX) == 64 &&
              offsetof(ParticleEmitterParticle, gravity) == 88 && offsetof(ParticleEmitterParticle, size) == 96 &&
              offsetof(ParticleEmitterParticle, age) == 104 && offsetof(ParticleEmitterParticle, scale) == 108 &&
              offsetof(ParticleEmitterParticle, fadeIn) == 120 && offsetof(ParticleEmitterParticle, attraction) == 128);
static_assert(sizeof(ParticlePointUniforms) == 16 && offsetof(ParticlePointUniforms, pointSizeRange) == 8);
static_assert(sizeof(TKPatchColorControlsUniforms) == 12 && alignof(TKPatchColorControlsUniforms) == 4);
static_assert(sizeof(StereoscopeUniforms) == 1);
