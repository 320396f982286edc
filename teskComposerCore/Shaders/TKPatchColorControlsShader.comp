#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"
#include "TKColorAdjustments.glsl"

// Color Controls: texture 0 (any format) adjusted by the record at buffer 0 into texture 1
// (RGBA8), one thread per output pixel. Output pixels beyond the input are transparent.

TK_KERNEL_LAYOUT;
TK_TEXTURE(0) uniform texture2D inputTexture;
TK_IMAGE(1, rgba8) writeonly uniform image2D outputTexture;
TK_KERNEL_BUFFER(0) readonly buffer ColorControlsBlock { TKPatchColorControlsUniforms controls; };

void main()
{
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(uvec2(p), tkGridSize().xy)) || any(greaterThanEqual(p, imageSize(outputTexture))))
        return;
    const ivec2 inputSize = textureSize(sampler2D(inputTexture, tkNearestClampSampler), 0);
    vec4 result = vec4(0.0);
    if (all(lessThan(p, inputSize)))
        result = tkColorControls(texelFetch(sampler2D(inputTexture, tkNearestClampSampler), p, 0),
                                 controls.colorSaturation, controls.colorBrightness, controls.colorContrast);
    imageStore(outputTexture, p, result);
}
