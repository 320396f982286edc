#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkImageKernels.glsl"

// Bilinear resampling: destination position d shows the source position (d - translate) / scale
// (pixel centres at half-integers), between the four nearest source pixels, read under the edge
// mode. A unit scale with a whole-pixel translation copies pixels exactly.

TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(0) readonly buffer BilinearBlock {
    vec2 scale;
    vec2 translate;
    int edgeMode;
    int pad0;
} pass;

void main()
{
    ivec2 p;
    if (!tkDestinationPixel(p))
        return;
    const ivec2 size = tkSourceSize();
    const vec2 s = (vec2(p) + 0.5 - pass.translate) / pass.scale - 0.5;
    const vec2 base = floor(s);
    const vec2 f = s - base;
    const ivec2 i = ivec2(base);
    const vec4 top = mix(tkSourceAt(i, size, pass.edgeMode), tkSourceAt(i + ivec2(1, 0), size, pass.edgeMode), f.x);
    const vec4 bottom = mix(tkSourceAt(i + ivec2(0, 1), size, pass.edgeMode),
                            tkSourceAt(i + ivec2(1, 1), size, pass.edgeMode), f.x);
    imageStore(tkDestination, p, mix(top, bottom, f.y));
}
