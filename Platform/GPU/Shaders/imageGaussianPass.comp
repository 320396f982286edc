#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkImageKernels.glsl"

// One pass of a separable Gaussian blur along one axis:
//   destination(p) = sum over k in [-radius, radius] of weights[|k|] * source(p + offset + k * axis)
// with the source read under the edge mode. (Each thread reads its own taps: on the software
// driver a threadgroup barrier costs more than the reads it would share.)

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
    ivec2 p;
    if (!tkDestinationPixel(p))
        return;
    const ivec2 size = tkSourceSize();
    const ivec2 step = pass.axis == 0 ? ivec2(1, 0) : ivec2(0, 1);
    const ivec2 centre = p + pass.offset;
    const int r = pass.radius;
    vec4 sum = pass.weights[0] * tkSourceAt(centre, size, pass.edgeMode);
    if (all(greaterThanEqual(centre - r * step, ivec2(0))) && all(lessThan(centre + r * step, size))) {
        // Wholly inside: no edge to look after.
        for (int k = 1; k <= r; ++k)
            sum += pass.weights[k] * (tkSourceTexel(centre - k * step) + tkSourceTexel(centre + k * step));
    } else {
        for (int k = 1; k <= r; ++k)
            sum += pass.weights[k] * (tkSourceAt(centre - k * step, size, pass.edgeMode) +
                                      tkSourceAt(centre + k * step, size, pass.edgeMode));
    }
    imageStore(tkDestination, p, sum);
}
