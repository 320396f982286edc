#version 450
#extension GL_GOOGLE_include_directive : require
#include "handBlur.glsl"

// The first blur pass, along rows, into the half-float intermediate.
layout(set = 0, binding = 2, rgba16f) writeonly uniform image2D destination;

void main()
{
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(destination))))
        return;
    imageStore(destination, p, handBlur(p, ivec2(1, 0)));
}
