// The body of the imageGaussianStrip kernels: one pass of a separable Gaussian blur of radius at
// most kMaxRadius (TK_GAUSSIAN_REACH, set by the kernel's file) along one axis:
//   destination(p) = sum over k in [-radius, radius] of weights[|k|] * source(p + offset + k * axis)
// with the source read under the edge mode. Each thread writes a strip of kStrip pixels along the
// axis and reads each source pixel under the strip once, kStrip + 2 kMaxRadius reads instead of
// kStrip (2 radius + 1). Every loop has a constant count and unrolls: weights beyond the radius
// are 0, and no load or sum sits under a branch (the software driver runs both sides of a branch
// and splits a load under one into a load per thread). The grid holds one thread per strip.

#ifndef TK_IMAGE_GAUSSIAN_STRIP_GLSL
#define TK_IMAGE_GAUSSIAN_STRIP_GLSL

#extension GL_EXT_control_flow_attributes : require
#include "tkImageKernels.glsl"

const int kStrip = 8; // ImageGaussianBlur.cpp's kGaussianStrip
const int kMaxRadius = TK_GAUSSIAN_REACH;
const int kReads = kStrip + 2 * kMaxRadius;

TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(0) readonly buffer GaussianPassBlock {
    ivec2 offset;
    int axis; // 0: along x, 1: along y
    int edgeMode;
    int radius;
    int pad0;
    int pad1;
    int pad2;
    float weights[]; // radius + 1 weights, the centre first
} pass;

void main()
{
    const ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(uvec2(g), tkGridSize().xy)))
        return;
    const ivec2 step = pass.axis == 0 ? ivec2(1, 0) : ivec2(0, 1);
    const ivec2 first = pass.axis == 0 ? ivec2(g.x * kStrip, g.y) : ivec2(g.x, g.y * kStrip);
    const ivec2 size = tkSourceSize();
    const int r = min(pass.radius, kMaxRadius);

    float w[kMaxRadius + 1];
    [[unroll]] for (int k = 0; k <= kMaxRadius; ++k)
        w[k] = k <= r ? pass.weights[min(k, r)] : 0.0;

    // Source read t lies under strip pixel j at distance t - kMaxRadius - j.
    const ivec2 start = first + pass.offset - kMaxRadius * step;
    vec4 sums[kStrip];
    [[unroll]] for (int j = 0; j < kStrip; ++j)
        sums[j] = vec4(0.0);
    [[unroll]] for (int t = 0; t < kReads; ++t) {
        const ivec2 q = start + t * step;
        const vec4 s = tkSourceAtOnce(q, size, pass.edgeMode);
        [[unroll]] for (int j = 0; j < kStrip; ++j) {
            const int k = t - kMaxRadius - j;
            if (k >= -kMaxRadius && k <= kMaxRadius)
                sums[j] += w[abs(k)] * s;
        }
    }
    const ivec2 limit = imageSize(tkDestination);
    [[unroll]] for (int j = 0; j < kStrip; ++j) {
        const ivec2 p = first + j * step;
        if (all(lessThan(p, limit)))
            imageStore(tkDestination, p, sums[j]);
    }
}

#endif
