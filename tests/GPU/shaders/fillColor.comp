#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"

// Writes the colour of buffer 0 into every pixel of texture 0, inside the grid.
TK_KERNEL_LAYOUT;
TK_KERNEL_BUFFER(0) readonly buffer ColorBlock { vec4 fillColor; };
TK_IMAGE(0, rgba8) writeonly uniform image2D outputTexture;

void main()
{
    uvec3 id = gl_GlobalInvocationID;
    if (any(greaterThanEqual(id, tkGridSize())))
        return;
    imageStore(outputTexture, ivec2(id.xy), fillColor);
}
