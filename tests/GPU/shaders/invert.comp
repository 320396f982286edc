#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// Texture 0 read, texture 1 written with inverted colour.
TK_KERNEL_LAYOUT;
TK_TEXTURE(0) uniform texture2D inputTexture;
TK_IMAGE(1, rgba8) writeonly uniform image2D outputTexture;

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    vec4 c = texelFetch(sampler2D(inputTexture, tkNearestClampSampler), p, 0);
    imageStore(outputTexture, p, vec4(1.0 - c.rgb, c.a));
}
