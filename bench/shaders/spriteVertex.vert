#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// The sprite's draw: TKVertex records, Uniforms at 2, the frame's projection at 3.
layout(location = TK_ATTRIBUTE_POSITION) in vec3 position;
layout(location = TK_ATTRIBUTE_NORMAL) in vec4 normal;
layout(location = TK_ATTRIBUTE_TEXTURE_COORDINATE) in vec2 textureCoordinate;
layout(location = TK_ATTRIBUTE_COLOR) in vec4 color;
TK_VERTEX_BUFFER(TK_INDEX_UNIFORMS) readonly buffer UniformsBlock { Uniforms uniforms; };
TK_VERTEX_BUFFER(TK_INDEX_PROJECTION_UNIFORMS) readonly buffer ProjectionBlock { ProjectionUniforms projection; };
layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vTextureCoordinate;

void main()
{
    gl_Position = projection.projectionMatrix * uniforms.modelViewMatrix * vec4(position, 1.0);
    vColor = color * uniforms.color;
    vTextureCoordinate = textureCoordinate;
}
