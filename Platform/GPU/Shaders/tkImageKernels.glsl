// Shared pieces of the image kernels of the GPU layer (GLSL 450): texture 0 is read, texture 1
// written; the pass record stands at buffer 0.
#ifndef TK_IMAGE_KERNELS_GLSL
#define TK_IMAGE_KERNELS_GLSL

#include "tkBindings.glsl"

// Edge modes: what a kernel reads beyond the source.
const int kTKImageEdgeZero = 0;  // transparent black
const int kTKImageEdgeClamp = 1; // the nearest edge pixel

TK_TEXTURE(0) uniform texture2D tkSource;
// Any storage-capable format: the layer checks the destination.
layout(set = 0, binding = 25) writeonly uniform image2D tkDestination;

ivec2 tkSourceSize() { return textureSize(sampler2D(tkSource, tkNearestClampSampler), 0); }

vec4 tkSourceTexel(ivec2 q) { return texelFetch(sampler2D(tkSource, tkNearestClampSampler), q, 0); }

// The source pixel at q under the edge mode.
vec4 tkSourceAt(ivec2 q, ivec2 size, int edgeMode)
{
    if (edgeMode == kTKImageEdgeClamp)
        return tkSourceTexel(clamp(q, ivec2(0), size - 1));
    if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size)))
        return vec4(0.0);
    return tkSourceTexel(q);
}

// The same with one read and no branch: the read at the clamped position, zeroed beyond the source
// under kTKImageEdgeZero.
vec4 tkSourceAtOnce(ivec2 q, ivec2 size, int edgeMode)
{
    const ivec2 c = clamp(q, ivec2(0), size - 1);
    const vec4 s = tkSourceTexel(c);
    return edgeMode == kTKImageEdgeZero && c != q ? vec4(0.0) : s;
}

// The thread's destination pixel, or false when it lies beyond the grid or the destination.
bool tkDestinationPixel(out ivec2 p)
{
    p = ivec2(gl_GlobalInvocationID.xy);
    return all(lessThan(uvec2(p), tkGridSize().xy)) && all(lessThan(p, imageSize(tkDestination)));
}

#endif
