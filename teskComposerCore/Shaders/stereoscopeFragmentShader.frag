#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// The general fragment colour (premultiplied) seen through anaglyph glasses: the left eye keeps the red
// component, the right eye green and blue. StereoscopeUniforms at fragment buffer 0.

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTextureCoordinate;
layout(location = 2) in vec3 vEyeNormal;
layout(location = 3) in vec3 vEyePosition;
layout(location = 0) out vec4 fragColor;

TK_TEXTURE(0) uniform texture2D patchTexture;
TK_FRAGMENT_BUFFER(0) readonly buffer StereoscopeBlock { StereoscopeUniforms stereoscope; };

void main()
{
    const vec4 color = tkPremultiplied(vColor) * texture(sampler2D(patchTexture, tkLinearClampSampler), vTextureCoordinate);
    const vec3 mask = tkLeftEye(stereoscope) ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 1.0);
    fragColor = vec4(color.rgb * mask, color.a);
}
