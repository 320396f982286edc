#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkImageKernels.glsl"

// One pass of a separable Lanczos (a = 3) resampling along one axis. Along the axis the
// destination position d shows the source position (d - translate) / scale (pixel centres at
// half-integers); the other coordinate is kept. When shrinking, the kernel is widened by 1 / scale
// so that every source pixel counts. Edges are clamped; the weights are normalised.

TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(0) readonly buffer LanczosPassBlock {
    float scale;
    float translate;
    int axis; // 0: along x, 1: along y
    int pad0;
} pass;

const float kLanczosLobes = 3.0;
const float kPi = 3.14159265358979;

float sinc(float x)
{
    if (abs(x) < 1e-5)
        return 1.0;
    const float px = kPi * x;
    return sin(px) / px;
}

float lanczos(float x) { return abs(x) < kLanczosLobes ? sinc(x) * sinc(x / kLanczosLobes) : 0.0; }

void main()
{
    ivec2 p;
    if (!tkDestinationPixel(p))
        return;
    const ivec2 size = tkSourceSize();
    const int a = pass.axis;
    const int count = size[a];
    const float widening = max(1.0, 1.0 / pass.scale);
    const float support = kLanczosLobes * widening;
    // Source position of the destination pixel's centre, in pixel-index units.
    const float centre = (float(p[a]) + 0.5 - pass.translate) / pass.scale - 0.5;
    const int first = int(ceil(centre - support));
    const int last = int(floor(centre + support));
    ivec2 q = clamp(p, ivec2(0), size - 1);
    vec4 sum = vec4(0.0);
    float weightSum = 0.0;
    for (int i = first; i <= last; ++i) {
        const float w = lanczos((float(i) - centre) / widening);
        q[a] = clamp(i, 0, count - 1);
        sum += w * tkSourceTexel(q);
        weightSum += w;
    }
    imageStore(tkDestination, p, weightSum != 0.0 ? sum / weightSum : vec4(0.0));
}
