#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkBindings.glsl"

// Histogram of texture 0: 256 bins per channel (R, G, B, A) at buffer 1, value v in bin
// round(v x 255). Each threadgroup counts a tile x tile square in threadgroup memory, then adds
// its non-zero bins to the buffer. The buffer is cleared beforehand.

TK_KERNEL_LAYOUT;
TK_TEXTURE(0) uniform texture2D histogramSource;
TK_KERNEL_BUFFER(0) readonly buffer HistogramRecord { uint tile; } pass;
TK_KERNEL_BUFFER(1) buffer HistogramCounts { uint counts[1024]; } histogram;

shared uint localCounts[1024];

void main()
{
    const uint threads = gl_WorkGroupSize.x * gl_WorkGroupSize.y;
    const uint thread = gl_LocalInvocationIndex;
    for (uint i = thread; i < 1024u; i += threads)
        localCounts[i] = 0u;
    barrier();

    const ivec2 size = textureSize(sampler2D(histogramSource, tkNearestClampSampler), 0);
    const ivec2 corner = ivec2(gl_WorkGroupID.xy * pass.tile);
    const ivec2 end = min(corner + ivec2(pass.tile), size);
    // Runs of equal bins in a thread's pixels go in with one atomic per channel.
    const uvec4 channelBase = uvec4(0u, 256u, 512u, 768u);
    uvec4 pending = uvec4(0u);
    uint pendingCount = 0u;
    for (int y = corner.y + int(gl_LocalInvocationID.y); y < end.y; y += int(gl_WorkGroupSize.y)) {
        for (int x = corner.x + int(gl_LocalInvocationID.x); x < end.x; x += int(gl_WorkGroupSize.x)) {
            const vec4 v = texelFetch(sampler2D(histogramSource, tkNearestClampSampler), ivec2(x, y), 0);
            const uvec4 bin = channelBase + uvec4(clamp(round(v * 255.0), vec4(0.0), vec4(255.0)));
            if (pendingCount != 0u && bin != pending) {
                atomicAdd(localCounts[pending.r], pendingCount);
                atomicAdd(localCounts[pending.g], pendingCount);
                atomicAdd(localCounts[pending.b], pendingCount);
                atomicAdd(localCounts[pending.a], pendingCount);
                pendingCount = 0u;
            }
            pending = bin;
            ++pendingCount;
        }
    }
    if (pendingCount != 0u) {
        atomicAdd(localCounts[pending.r], pendingCount);
        atomicAdd(localCounts[pending.g], pendingCount);
        atomicAdd(localCounts[pending.b], pendingCount);
        atomicAdd(localCounts[pending.a], pendingCount);
    }
    barrier();

    for (uint i = thread; i < 1024u; i += threads) {
        const uint count = localCounts[i];
        if (count != 0u)
            atomicAdd(histogram.counts[i], count);
    }
}
