#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// One point per instance; positions read from vertex buffer 0 as records.
struct Point { vec4 position; vec4 color; };
TK_VERTEX_BUFFER(0) readonly buffer Points { Point points[]; };
layout(location = 0) out vec4 vColor;

void main()
{
    Point p = points[gl_InstanceIndex];
    gl_Position = p.position;
    gl_PointSize = 1.0;
    vColor = p.color;
}
