#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkBindings.glsl"

// First level of a reduction: threadgroup (x, y) folds the pixels of tile (x, y) of an area of
// texture 0 into one partial at buffer 1, index y * tiles across + x. 256 threads: each folds its
// share of the tile in order, then the group folds the 256 values pairwise. The operation: sum,
// maximum or minimum per component.

TK_KERNEL_LAYOUT;
TK_TEXTURE(0) uniform texture2D reduceSource;
TK_KERNEL_BUFFER(0) readonly buffer ReducePartialRecord
{
    ivec4 area;   // xy: the texel of the area's first pixel; zw: the area's width and height
    ivec4 tiling; // xy: a tile's width and height; z: tiles across; w: 0 sum, 1 maximum, 2 minimum
} record;
TK_KERNEL_BUFFER(1) writeonly buffer ReducePartials { vec4 partials[]; } partialsOut;

shared vec4 reducePartialValues[256];

vec4 reducePartialFold(vec4 a, vec4 b, int op)
{
    return op == 0 ? a + b : op == 1 ? max(a, b) : min(a, b);
}

void main()
{
    const uint thread = gl_LocalInvocationIndex;
    const int op = record.tiling.w;
    const ivec2 corner = ivec2(gl_WorkGroupID.xy) * record.tiling.xy;
    const ivec2 size = min(record.tiling.xy, record.area.zw - corner);
    const int count = size.x * size.y;
    // The operation's neutral value.
    vec4 value = vec4(op == 0 ? 0.0 : op == 1 ? -3.402823466e38 : 3.402823466e38);
    for (int i = int(thread); i < count; i += 256) {
        const ivec2 q = record.area.xy + corner + ivec2(i % size.x, i / size.x);
        value = reducePartialFold(value, texelFetch(sampler2D(reduceSource, tkNearestClampSampler), q, 0), op);
    }
    reducePartialValues[thread] = value;
    barrier();
    for (uint step = 128u; step > 0u; step >>= 1u) {
        if (thread < step)
            reducePartialValues[thread] = reducePartialFold(reducePartialValues[thread], reducePartialValues[thread + step], op);
        barrier();
    }
    if (thread == 0u)
        partialsOut.partials[gl_WorkGroupID.y * uint(record.tiling.z) + gl_WorkGroupID.x] = reducePartialValues[0];
}
