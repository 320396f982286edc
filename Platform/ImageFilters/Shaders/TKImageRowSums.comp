#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkBindings.glsl"

// Running sums along rows (or columns): sums texel (x, y) holds the sum of source texels 0 .. x - 1
// of row y (x = 0: nothing), in 32-bit floats; along columns the same with x and y swapped. One
// thread per row (column), along the grid's x.
// Texture 0: the source; texture 1: the sums, one texel longer than the source along the sums.

TK_KERNEL_LAYOUT;
TK_TEXTURE(0) uniform texture2D sourceTexture;
TK_IMAGE(1, rgba32f) writeonly uniform image2D sumsTexture;
TK_KERNEL_BUFFER(0) readonly buffer RowSumsRecord
{
    ivec4 size; // xy: the source's texels; z: 0 along rows, 1 along columns
} record;

ivec2 rowSumsTexel(int along, int across)
{
    return record.size.z == 0 ? ivec2(along, across) : ivec2(across, along);
}

void main()
{
    const int row = int(gl_GlobalInvocationID.x);
    const ivec2 size = record.size.z == 0 ? record.size.xy : record.size.yx;
    if (uint(row) >= tkGridSize().x || row >= size.y)
        return;
    vec4 sum = vec4(0.0);
    imageStore(sumsTexture, rowSumsTexel(0, row), sum);
    for (int x = 0; x < size.x; ++x) {
        const ivec2 texel = rowSumsTexel(x, row);
        sum += texelFetch(sampler2D(sourceTexture, tkNearestClampSampler), texel, 0);
        imageStore(sumsTexture, rowSumsTexel(x + 1, row), sum);
    }
}
