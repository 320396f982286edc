#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// All quads in one draw: one record per instance at vertex buffer 0.
struct Quad { vec4 rect; vec4 color; };
TK_VERTEX_BUFFER(0) readonly buffer Quads { Quad quads[]; };
layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vTextureCoordinate;

void main()
{
    Quad q = quads[gl_InstanceIndex];
    vec2 corner = vec2(float(gl_VertexIndex & 1), float((gl_VertexIndex >> 1) & 1));
    gl_Position = vec4(q.rect.xy + corner * q.rect.zw, 0.0, 1.0);
    vColor = q.color;
    vTextureCoordinate = vec2(corner.x, 1.0 - corner.y);
}
