// The colour map kernel; its programs name the output's format.
#ifndef TK_IMAGE_COLOR_MAP_GLSL
#define TK_IMAGE_COLOR_MAP_GLSL
#include "TKPatchGeneralShaderTypes.glsl"
#include "TKImageCatalogue.glsl"

// Colour map: each pixel of the image takes the gradient's first row at x = l (w - 1), read
// bilinearly between pixel centres (transparent beyond the row), its alpha times the pixel's.
// Texture 0: the image; texture 1: the gradient; texture 2: the output, of the format
// TK_COLOR_MAP_OUTPUT_FORMAT names, texel d showing image texel d + image.xy.

TK_KERNEL_LAYOUT;
TK_TEXTURE(0) uniform texture2D imageTexture;
TK_TEXTURE(1) uniform texture2D gradientTexture;
TK_IMAGE(2, TK_COLOR_MAP_OUTPUT_FORMAT) writeonly uniform image2D outputTexture;
TK_KERNEL_BUFFER(0) readonly buffer ColorMapRecord
{
    ivec4 image;    // xy: the image texel of output texel 0; zw: the texels that hold the image (0: none)
    ivec4 gradient; // xy: the texel of the row's first pixel; z: the row's width w; w: 0 when no texel holds it
    ivec4 gradientTexels; // xy: the texels that hold the gradient
} record;

vec4 colorMapGradientPixel(int k)
{
    const ivec2 q = record.gradient.xy + ivec2(k, 0);
    if (record.gradient.w == 0 || k < 0 || k >= record.gradient.z || any(lessThan(q, ivec2(0))) ||
        any(greaterThanEqual(q, record.gradientTexels.xy)))
        return vec4(0.0);
    return texelFetch(sampler2D(gradientTexture, tkNearestClampSampler), q, 0);
}

void main()
{
    const ivec2 d = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(uvec2(d), tkGridSize().xy)))
        return;
    const ivec2 p = d + record.image.xy;
    vec4 S = vec4(0.0);
    if (all(greaterThanEqual(p, ivec2(0))) && all(lessThan(p, record.image.zw)))
        S = texelFetch(sampler2D(imageTexture, tkNearestClampSampler), p, 0);
    // x = l (w - 1), kept within a pixel of the row so that the index stays an integer.
    const float w = float(record.gradient.z);
    const float x = clamp(imfCatLuma(imfCatStraight(S)) * (w - 1.0), -1.0, w);
    const float i = floor(x);
    const vec4 g = mix(colorMapGradientPixel(int(i)), colorMapGradientPixel(int(i) + 1), x - i);
    // Straight gradient colour with alpha g.a S.a, premultiplied: g S.a.
    imageStore(outputTexture, d, imfCatFinite(g * S.a));
}

#endif
