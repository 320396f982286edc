#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkBindings.glsl"

// Histogram of an area of texture 0 in n bins per component: value v (clamped to 0..1) falls in
// bin min(floor(v n), n - 1). Threadgroup (x, y) counts tile (x, y) one component at a time in
// threadgroup memory and adds its non-zero bins to buffer 1 (uint counts[bin * 4 + component]),
// which is cleared beforehand. 256 threads.

TK_KERNEL_LAYOUT;
TK_TEXTURE(0) uniform texture2D histogramCountSource;
TK_KERNEL_BUFFER(0) readonly buffer HistogramCountRecord
{
    ivec4 area;   // xy: the texel of the area's first pixel; zw: the area's width and height
    ivec4 tiling; // xy: a tile's width and height; w: the bins n (1..2048)
} record;
TK_KERNEL_BUFFER(1) buffer HistogramCountBins { uint counts[]; } bins;

shared uint histogramCountLocal[2048];

void main()
{
    const uint thread = gl_LocalInvocationIndex;
    const int n = record.tiling.w;
    const ivec2 corner = ivec2(gl_WorkGroupID.xy) * record.tiling.xy;
    const ivec2 size = min(record.tiling.xy, record.area.zw - corner);
    const int count = size.x * size.y;
    for (int c = 0; c < 4; ++c) {
        for (int k = int(thread); k < n; k += 256)
            histogramCountLocal[k] = 0u;
        barrier();
        for (int i = int(thread); i < count; i += 256) {
            const ivec2 q = record.area.xy + corner + ivec2(i % size.x, i / size.x);
            const float v = texelFetch(sampler2D(histogramCountSource, tkNearestClampSampler), q, 0)[c];
            const int k = clamp(int(floor(clamp(v, 0.0, 1.0) * float(n))), 0, n - 1);
            atomicAdd(histogramCountLocal[k], 1u);
        }
        barrier();
        for (int k = int(thread); k < n; k += 256) {
            const uint local = histogramCountLocal[k];
            if (local != 0u)
                atomicAdd(bins.counts[k * 4 + c], local);
        }
        barrier();
    }
}
