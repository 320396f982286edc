#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// The interpolated colour, premultiplied, times the patch's texture (premultiplied; an unbound
// texture reads as white): premultiplied colour.

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTextureCoordinate;
layout(location = 2) in vec3 vEyeNormal;
layout(location = 3) in vec3 vEyePosition;
layout(location = 0) out vec4 fragColor;

TK_TEXTURE(0) uniform texture2D patchTexture;

void main()
{
    fragColor = tkPremultiplied(vColor) * texture(sampler2D(patchTexture, tkLinearClampSampler), vTextureCoordinate);
}
