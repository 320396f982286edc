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
static_assert(sizeof(TKPatchColorControlsUniforms) == 12 && alignof(TKPatchColorControlsUniforms) == 4);
static_assert(sizeof(StereoscopeUniforms) == 1);
