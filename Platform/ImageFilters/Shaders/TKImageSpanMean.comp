#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkBindings.glsl"

// The mean over a neighbourhood made of one span per row, symmetric about the pixel: the row dy
// away spans halfWidths[|dy|] pixels either side. Each span is a difference of the running sums
// (TKImageRowSums); pixels beyond the source count as transparent. Along columns, the same with x
// and y swapped.
// Texture 0: the sums; texture 1: the output (RGBA16Float), texel d showing source texel
// d + place.xy.

TK_KERNEL_LAYOUT;
TK_TEXTURE(0) uniform texture2D sumsTexture;
TK_IMAGE(1, rgba16f) writeonly uniform image2D outputTexture;
TK_KERNEL_BUFFER(0) readonly buffer SpanMeanRecord
{
    ivec4 place;      // xy: the source texel of output texel 0; zw: the source's texels
    int reach;        // rows either side that can hold source texels
    float area;       // pixels of the whole neighbourhood
    int axis;         // 0: spans along rows, 1: along columns
    int pad;
    int halfWidths[]; // for |dy| = 0 .. reach
} record;

vec4 spanMeanSum(int x, int y, int length)
{
    const ivec2 q = ivec2(clamp(x, 0, length), y);
    const ivec2 texel = record.axis == 0 ? q : q.yx;
    return texelFetch(sampler2D(sumsTexture, tkNearestClampSampler), texel, 0);
}

void main()
{
    const ivec2 d = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(uvec2(d), tkGridSize().xy)))
        return;
    const ivec2 p = record.axis == 0 ? d + record.place.xy : (d + record.place.xy).yx;
    const ivec2 size = record.axis == 0 ? record.place.zw : record.place.wz;
    const int y0 = max(p.y - record.reach, 0);
    const int y1 = min(p.y + record.reach, size.y - 1);
    vec4 sum = vec4(0.0);
    for (int y = y0; y <= y1; ++y) {
        const int w = record.halfWidths[abs(y - p.y)];
        sum += spanMeanSum(p.x + w + 1, y, size.x) - spanMeanSum(p.x - w, y, size.x);
    }
    imageStore(outputTexture, d, sum / record.area);
}
