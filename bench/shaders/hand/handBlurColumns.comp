#version 450
#extension GL_GOOGLE_include_directive : require
#include "handBlur.glsl"

// The second blur pass, along columns, into an 8-bit image.
layout(set = 0, binding = 2, rgba8) writeonly uniform image2D destination;

void main()
{
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(destination))))
        return;
    imageStore(destination, p, handBlur(p, ivec2(0, 1)));
}
