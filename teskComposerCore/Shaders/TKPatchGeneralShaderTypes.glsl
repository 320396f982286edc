// Records and buffer indices shared by the host code and the core's shaders (GLSL 450), after
// the GPU layer's binding model (tkBindings.glsl). Layouts match the host records byte for byte:
// declare buffers with std430.
#ifndef TK_PATCH_GENERAL_SHADER_TYPES_GLSL
#define TK_PATCH_GENERAL_SHADER_TYPES_GLSL

#include "tkBindings.glsl"

// Colour is premultiplied by its alpha wherever it is stored: textures hold premultiplied colour,
// a fragment function outputs it, and "Over" blends with source factor one. A straight colour (a
// Color input, a vertex colour) enters the output through this: its alpha, clamped to [0, 1],
// times its colour.
vec4 tkPremultiplied(vec4 straight)
{
    const float alpha = clamp(straight.a, 0.0, 1.0);
    return vec4(straight.rgb * alpha, alpha);
}

// ---- Buffer indices used by the host ----
const int TKPatchGeneralShaderInputIndexVertices = 0;
const int TKPatchGeneralShaderInputIndexViewportSize = 1;
const int TKPatchGeneralShaderInputIndexUniforms = 2;
const int TKPatchGeneralShaderInputIndexProjectionUniforms = 3;
const int TKPatchGeneralShaderInputIndexVertexColor = 4;
#define TK_INDEX_VERTICES 0
#define TK_INDEX_VIEWPORT_SIZE 1
#define TK_INDEX_UNIFORMS 2
#define TK_INDEX_PROJECTION_UNIFORMS 3
#define TK_INDEX_VERTEX_COLOR 4

// Fragment buffer of the LightingUniforms bound by the Lighting container.
const int TKPatchGeneralShaderFragmentIndexLighting = 5;
#define TK_FRAGMENT_INDEX_LIGHTING 5

// Vertex attributes of TKVertex (buffer 0, stride 64).
#define TK_ATTRIBUTE_POSITION 0          // vec3 at 0 (may be read as vec4: w = 1)
#define TK_ATTRIBUTE_NORMAL 1            // vec4 at 16
#define TK_ATTRIBUTE_TEXTURE_COORDINATE 2 // vec2 at 32
#define TK_ATTRIBUTE_COLOR 3             // vec4 at 48

// ---- Records (std430 offsets and sizes) ----
// size 64: position 0 (+4 pad), normal 16, textureCoordinate 32 (+8 pad), color 48
struct TKVertex {
    vec3 position;
    vec4 normal;
    vec2 textureCoordinate;
    vec4 color;
};

// size 144: modelViewMatrix 0, normalMatrix 64, color 128
struct Uniforms {
    mat4 modelViewMatrix;
    mat4 normalMatrix;
    vec4 color;
};

// size 64
struct ProjectionUniforms {
    mat4 projectionMatrix;
};

// size 48: ambientLightColor 0, lightPosition 16, diffuseLightColor 32
struct LightingUniforms {
    vec4 ambientLightColor;
    vec4 lightPosition;
    vec4 diffuseLightColor;
};

// size 32: color1 0, color2 16
struct GradientUniforms {
    vec4 color1;
    vec4 color2;
};

// size 80: modelViewMatrix 0, timeDeltaMS 64, startUpDelay 68, simulationTime 72, pad 76
struct ParticleEmitterUniforms {
    mat4 modelViewMatrix;
    float timeDeltaMS;
    float startUpDelay;
    float simulationTime;
    float _pad;
};

// ---- Particles ----
const int TKParticleShaderInputIndexParticles = 0;
const int TKParticleShaderInputIndexUniforms = 1;
const int TKParticleShaderInputIndexPointUniforms = 5;
#define TK_INDEX_PARTICLES 0
#define TK_INDEX_PARTICLE_UNIFORMS 1
#define TK_INDEX_PARTICLE_POINT_UNIFORMS 5

// size 144 (132 bytes of fields, stride 144): position 0, startPosition 16, color 32,
// colorRedDelta 48 ... colorAlphaDelta 60, velocityX 64 ... initialVelocityZ 84, gravity 88,
// life 92, size 96, sizeDelta 100, age 104, scale 108, startScale 112, endScale 116, fadeIn 120,
// fadeOut 124, attraction 128
struct ParticleEmitterParticle {
    vec4 position;
    vec4 startPosition;
    vec4 color;
    float colorRedDelta;
    float colorGreenDelta;
    float colorBlueDelta;
    float colorAlphaDelta;
    float velocityX;
    float initialVelocityX;
    float velocityY;
    float initialVelocityY;
    float velocityZ;
    float initialVelocityZ;
    float gravity;
    float life;
    float size;
    float sizeDelta;
    float age;
    float scale;
    float startScale;
    float endScale;
    float fadeIn;
    float fadeOut;
    float attraction;
};

// size 16: destinationSize 0 (pixels), pointSizeRange 8 (smallest, largest diameter in pixels)
struct ParticlePointUniforms {
    vec2 destinationSize;
    vec2 pointSizeRange;
};

// size 12, alignment 4: colorSaturation 0, colorBrightness 4, colorContrast 8
struct TKPatchColorControlsUniforms {
    float colorSaturation;
    float colorBrightness;
    float colorContrast;
};

// The host record is one byte (0 or 1); inline bytes are zero-padded, so read the low byte.
struct StereoscopeUniforms {
    uint leftEyeByte;
};
bool tkLeftEye(StereoscopeUniforms u) { return (u.leftEyeByte & 0xFFu) != 0u; }

#endif
