#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// One point per instance: the batch's particle at the instance index, read from the records at
// vertex buffer 0 (no vertex layout), ParticleEmitterUniforms at 1, the projection at 3 and the
// target's size at TK_INDEX_PARTICLE_POINT_UNIFORMS.

TK_VERTEX_BUFFER(TK_INDEX_PARTICLES) readonly buffer ParticlesBlock { ParticleEmitterParticle particles[]; };
TK_VERTEX_BUFFER(TK_INDEX_PARTICLE_UNIFORMS) readonly buffer UniformsBlock { ParticleEmitterUniforms uniforms; };
TK_VERTEX_BUFFER(TK_INDEX_PROJECTION_UNIFORMS) readonly buffer ProjectionBlock { ProjectionUniforms projection; };
TK_VERTEX_BUFFER(TK_INDEX_PARTICLE_POINT_UNIFORMS) readonly buffer PointBlock { ParticlePointUniforms point; };

layout(location = 0) out vec4 vColor;

void main()
{
    const uint index = uint(gl_InstanceIndex);
    const vec4 clip = projection.projectionMatrix * (uniforms.modelViewMatrix * vec4(particles[index].position.xyz, 1.0));
    gl_Position = clip;

    // Diameter in pixels: size x scale in scene units, through the projection at the particle's
    // depth (x_ndc per unit = P[0][0] / w; 2 units of x_ndc span the target's width).
    const float sceneDiameter = particles[index].size * particles[index].scale;
    const float diameter = sceneDiameter * projection.projectionMatrix[0][0] / clip.w * 0.5 * point.destinationSize.x;
    gl_PointSize = clamp(diameter, point.pointSizeRange.x, point.pointSizeRange.y);
    vColor = particles[index].color;
}
