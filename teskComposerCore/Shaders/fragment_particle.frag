#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// The batch's texture across the point (its top row at the point's top; an unbound texture reads
// as white) times the particle's colour, premultiplied.

layout(location = 0) in vec4 vColor;
layout(location = 0) out vec4 fragColor;

TK_TEXTURE(0) uniform texture2D particleTexture;

void main()
{
    fragColor = tkPremultiplied(vColor) * texture(sampler2D(particleTexture, tkLinearClampSampler), gl_PointCoord);
}
