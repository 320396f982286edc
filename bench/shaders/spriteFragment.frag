#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTextureCoordinate;
layout(location = 0) out vec4 fragColor;
TK_TEXTURE(0) uniform texture2D imageTexture;

void main()
{
    fragColor = tkPremultiplied(vColor) * texture(sampler2D(imageTexture, tkLinearClampSampler), vTextureCoordinate);
}
