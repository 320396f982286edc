#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// Multiplies the vertex colour with a tint from fragment buffer 0 and the texture 0.
layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTextureCoordinate;
layout(location = 0) out vec4 fragColor;

TK_FRAGMENT_BUFFER(0) readonly buffer TintBlock { vec4 tint; };
TK_TEXTURE(0) uniform texture2D imageTexture;

void main()
{
    fragColor = vColor * tint * texture(sampler2D(imageTexture, tkNearestClampSampler), vTextureCoordinate);
}
