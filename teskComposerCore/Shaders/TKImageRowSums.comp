#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// Running sums along rows: sums texel (x, y) holds the sum of source texels 0 .. x - 1 of row y
// (x = 0: nothing), in 32-bit floats. One thread per row, the rows along the grid's x.
// Texture 0: the source; texture 1: the sums, one texel wider than the source.

TK_KERNEL_LAYOUT;
TK_TEXTURE(0) uniform texture2D sourceTexture;
TK_IMAGE(1, rgba32f) writeonly uniform image2D sumsTexture;
TK_KERNEL_BUFFER(0) readonly buffer RowSumsRecord
{
    ivec4 size; // xy: the source's texels
} record;

void main()
{
    const int y = int(gl_GlobalInvocationID.x);
    if (uint(y) >= tkGridSize().x || y >= record.size.y)
        return;
    vec4 sum = vec4(0.0);
    imageStore(sumsTexture, ivec2(0, y), sum);
    for (int x = 0; x < record.size.x; ++x) {
        sum += texelFetch(sampler2D(sourceTexture, tkNearestClampSampler), ivec2(x, y), 0);
        imageStore(sumsTexture, ivec2(x + 1, y), sum);
    }
}
