#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// Moves every point by the offset of buffer 1; one thread per point.
struct Point { vec4 position; vec4 color; };
TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(0) buffer Points { Point points[]; };
TK_KERNEL_BUFFER(1) readonly buffer Step { vec4 offset; };

void main()
{
    uint i = gl_GlobalInvocationID.x;
    if (i >= tkGridSize().x)
        return;
    points[i].position.xy += offset.xy;
}
