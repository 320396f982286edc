#version 450
#extension GL_GOOGLE_include_directive : require
#include "tkImageKernels.glsl"

// Box reduction by a whole factor: destination pixel p is the mean of the factor x factor source
// pixels from origin + p * factor, read under the edge mode.

TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(0) readonly buffer BoxReduceBlock {
    ivec2 origin;
    int factor;
    int edgeMode;
} pass;

void main()
{
    ivec2 p;
    if (!tkDestinationPixel(p))
        return;
    const ivec2 size = tkSourceSize();
    const ivec2 corner = pass.origin + p * pass.factor;
    vec4 sum = vec4(0.0);
    for (int y = 0; y < pass.factor; ++y)
        for (int x = 0; x < pass.factor; ++x)
            sum += tkSourceAt(corner + ivec2(x, y), size, pass.edgeMode);
    imageStore(tkDestination, p, sum / float(pass.factor * pass.factor));
}
