#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// Copies fields of the shared records into buffer 7, so that the host can check their offsets.
TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(0) readonly buffer Vertices { TKVertex vertices[]; };
TK_KERNEL_BUFFER(1) readonly buffer U { Uniforms uniforms; };
TK_KERNEL_BUFFER(2) readonly buffer P { ParticleEmitterUniforms particles; };
TK_KERNEL_BUFFER(3) readonly buffer C { TKPatchColorControlsUniforms colorControls; };
TK_KERNEL_BUFFER(4) readonly buffer S { StereoscopeUniforms stereoscope; };
TK_KERNEL_BUFFER(5) readonly buffer L { LightingUniforms lighting; };
TK_KERNEL_BUFFER(6) readonly buffer G { GradientUniforms gradient; };
TK_KERNEL_BUFFER(7) writeonly buffer Out { float values[]; };

void main()
{
    values[0] = vertices[1].position.z;
    values[1] = vertices[1].normal.w;
    values[2] = vertices[1].textureCoordinate.y;
    values[3] = vertices[1].color.x;
    values[4] = uniforms.normalMatrix[3][2];
    values[5] = uniforms.color.w;
    values[6] = particles.modelViewMatrix[3][3];
    values[7] = particles.timeDeltaMS;
    values[8] = particles.startUpDelay;
    values[9] = particles.simulationTime;
    values[10] = colorControls.colorSaturation;
    values[11] = colorControls.colorBrightness;
    values[12] = colorControls.colorContrast;
    values[13] = tkLeftEye(stereoscope) ? 1.0 : 0.0;
    values[14] = lighting.lightPosition.y;
    values[15] = gradient.color2.z;
}
