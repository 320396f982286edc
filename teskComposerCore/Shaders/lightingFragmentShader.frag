#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// One point light: texture x colour x (ambient + diffuse x max(0, N.L)), premultiplied and
// clamped to its alpha (1 straight); alpha from texture x colour. N is the eye-space normal, L
// points from the fragment toward the light, whose position is taken in eye space.

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTextureCoordinate;
layout(location = 2) in vec3 vEyeNormal;
layout(location = 3) in vec3 vEyePosition;
layout(location = 0) out vec4 fragColor;

TK_TEXTURE(0) uniform texture2D patchTexture;
TK_FRAGMENT_BUFFER(TK_FRAGMENT_INDEX_LIGHTING) readonly buffer LightingBlock { LightingUniforms lighting; };

// The direction of v, or zero for a zero vector (normalize would give NaN).
vec3 direction(vec3 v)
{
    const float length2 = dot(v, v);
    return length2 > 0.0 ? v * inversesqrt(length2) : vec3(0.0);
}

void main()
{
    const vec4 surface = tkPremultiplied(vColor) * texture(sampler2D(patchTexture, tkLinearClampSampler), vTextureCoordinate);
    const vec3 n = direction(vEyeNormal);
    const vec3 l = direction(lighting.lightPosition.xyz - vEyePosition);
    const vec3 light = lighting.ambientLightColor.rgb + lighting.diffuseLightColor.rgb * max(dot(n, l), 0.0);
    fragColor = vec4(min(surface.rgb * light, vec3(surface.a)), surface.a);
}
