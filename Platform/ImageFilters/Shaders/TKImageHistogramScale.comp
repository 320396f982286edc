#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkBindings.glsl"

// The histogram's pixels: texel i shows bin first + i, each component its count times scale over
// the pixels counted; the pixels beyond the source are transparent and fall in bin 0.

TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(0) readonly buffer HistogramScaleRecord
{
    ivec4 bins;   // x: the bin of texel 0; y: the bins n
    vec4 scaling; // x: scale / all pixels; y: the pixels beyond the source
} record;
TK_KERNEL_BUFFER(1) readonly buffer HistogramScaleBins { uint counts[]; } bins;
TK_IMAGE(0, rgba16f) writeonly uniform image2D histogramOutput;

void main()
{
    const ivec2 d = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(uvec2(d), tkGridSize().xy)))
        return;
    const int k = record.bins.x + d.x;
    vec4 value = vec4(0.0);
    if (k >= 0 && k < record.bins.y)
        value = vec4(bins.counts[k * 4], bins.counts[k * 4 + 1], bins.counts[k * 4 + 2], bins.counts[k * 4 + 3]);
    if (k == 0)
        value += record.scaling.y;
    imageStore(histogramOutput, d, value * record.scaling.x);
}
