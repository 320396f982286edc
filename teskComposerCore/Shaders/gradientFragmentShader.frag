#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// One band of a gradient: from color1 at its start edge (v = 0) to color2 at its end edge (v = 1),
// times the interpolated vertex colour, premultiplied.

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTextureCoordinate;
layout(location = 2) in vec3 vEyeNormal;
layout(location = 3) in vec3 vEyePosition;
layout(location = 0) out vec4 fragColor;

TK_FRAGMENT_BUFFER(0) readonly buffer GradientBlock { GradientUniforms gradient; };

void main()
{
    fragColor = tkPremultiplied(vColor * mix(gradient.color1, gradient.color2, clamp(vTextureCoordinate.y, 0.0, 1.0)));
}
