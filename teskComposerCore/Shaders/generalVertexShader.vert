#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// TKVertex records at vertex buffer 0, Uniforms at 2, ProjectionUniforms at 3. The vertex colour
// is multiplied by the draw colour; the normal goes to eye space for the lighting shader.

layout(location = TK_ATTRIBUTE_POSITION) in vec3 position;
layout(location = TK_ATTRIBUTE_NORMAL) in vec4 normal;
layout(location = TK_ATTRIBUTE_TEXTURE_COORDINATE) in vec2 textureCoordinate;
layout(location = TK_ATTRIBUTE_COLOR) in vec4 color;

TK_VERTEX_BUFFER(TK_INDEX_UNIFORMS) readonly buffer UniformsBlock { Uniforms uniforms; };
TK_VERTEX_BUFFER(TK_INDEX_PROJECTION_UNIFORMS) readonly buffer ProjectionBlock { ProjectionUniforms projection; };

layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vTextureCoordinate;
layout(location = 2) out vec3 vEyeNormal;
layout(location = 3) out vec3 vEyePosition;

void main()
{
    const vec4 eyePosition = uniforms.modelViewMatrix * vec4(position, 1.0);
    gl_Position = projection.projectionMatrix * eyePosition;
    vColor = color * uniforms.color;
    vTextureCoordinate = textureCoordinate;
    vEyeNormal = (uniforms.normalMatrix * vec4(normal.xyz, 0.0)).xyz;
    vEyePosition = eyePosition.xyz;
}
