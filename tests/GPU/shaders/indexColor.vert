#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// Reads its vertex index: white for the four vertices of a draw from vertex 0, magenta beyond.
layout(location = TK_ATTRIBUTE_POSITION) in vec3 position;
layout(location = 0) flat out vec4 vColor;

void main()
{
    gl_Position = vec4(position, 1.0);
    vColor = gl_VertexIndex < 4 ? vec4(1.0) : vec4(1.0, 0.0, 1.0, 1.0);
}
