#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkImageKernels.glsl"

// One pass of a separable Gaussian blur along one axis:
//   destination(p) = sum over k in [-radius, radius] of weights[|k|] * source(p + offset + k * axis)
// with the source read under the edge mode. Dispatched in 16 x 16 threadgroups: each group reads
// the source lines it needs once into shared memory (radius at most kMaxRadius) and sums there.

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

const int kTile = 16;
const int kMaxRadius = 48;
shared vec4 lines[kTile][kTile + 2 * kMaxRadius]; // [across the axis][along it]

void main()
{
    const int a = pass.axis;
    const int across = 1 - a;
    const int r = pass.radius;
    const ivec2 size = tkSourceSize();
    const ivec2 local = ivec2(gl_LocalInvocationID.xy);
    const ivec2 origin = ivec2(gl_WorkGroupID.xy) * kTile + pass.offset;

    // The group's lines: kTile + 2 r source pixels along the axis for each of its kTile lines.
    for (int i = local[a]; i < kTile + 2 * r; i += kTile) {
        ivec2 q = origin;
        q[a] += i - r;
        q[across] += local[across];
        lines[local[across]][i] = tkSourceAt(q, size, pass.edgeMode);
    }
    barrier();

    ivec2 p;
    if (!tkDestinationPixel(p))
        return;
    const int line = local[across];
    const int centre = local[a] + r;
    vec4 sum = pass.weights[0] * lines[line][centre];
    for (int k = 1; k <= r; ++k)
        sum += pass.weights[k] * (lines[line][centre - k] + lines[line][centre + k]);
    imageStore(tkDestination, p, sum);
}
