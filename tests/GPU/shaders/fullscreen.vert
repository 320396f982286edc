#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// A triangle covering the target, from the vertex index alone.
layout(location = 0) out vec2 vTextureCoordinate;

void main()
{
    vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    vTextureCoordinate = vec2(p.x, 1.0 - p.y);
    gl_Position = vec4(p * 2.0 - 1.0, 0.5, 1.0);
}
