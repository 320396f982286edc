// The colour map kernel; its programs name the output's format.
#ifndef TK_IMAGE_COLOR_MAP_GLSL
#define TK_IMAGE_COLOR_MAP_GLSL
#include "tkBindings.glsl"
#include "TKImageCatalogue.glsl"

// Colour map: each pixel of the image takes the gradient's first row at x = l (w - 1), read
// linearly between pixel centres (transparent beyond the row), its alpha times the pixel's.
// Texture 0: the image; texture 1: the gradient; texture 2: the output, of the format
// TK_COLOR_MAP_OUTPUT_FORMAT names, texel d showing image texel d + image.xy.

TK_KERNEL_LAYOUT;
TK_TEXTURE(0) uniform texture2D imageTexture;
TK_TEXTURE(1) uniform texture2D gradientTexture;
TK_IMAGE(2, TK_COLOR_MAP_OUTPUT_FORMAT) writeonly uniform image2D outputTexture;
TK_KERNEL_BUFFER(0) readonly buffer ColorMapRecord
{
    ivec4 image; // xy: the image texel of output texel 0; zw: the texels that hold the image (0: none)
    // xy: the texel of the row's pixel 0; z: the row's width w; w: the row's first pixel a texel
    // holds
    ivec4 gradient;
    ivec4 held; // x: how many of the row's pixels from gradient.w on texels hold (0: none)
} record;

// Pixel k of the row, transparent where no texel holds it; the fetch itself stays within the
// held texels whatever k is.
vec4 colorMapRowPixel(int k)
{
    const int first = record.gradient.w, count = record.held.x;
    const int held = clamp(k, first, first + max(count, 1) - 1);
    const vec4 c = texelFetch(sampler2D(gradientTexture, tkNearestClampSampler), record.gradient.xy + ivec2(held, 0), 0);
    // Negative differences wrap beyond any count.
    return uint(k - first) < uint(count) ? c : vec4(0.0);
}

void main()
{
    const ivec2 d = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(uvec2(d), tkGridSize().xy)))
        return;
    const ivec2 p = d + record.image.xy;
    // Negative texels wrap beyond any size.
    const vec4 S = all(lessThan(uvec2(p), uvec2(record.image.zw)))
        ? texelFetch(sampler2D(imageTexture, tkNearestClampSampler), p, 0)
        : vec4(0.0);
    // l of the straight colour with one division: the luma of S over its alpha.
    const float l = S.a > 0.0 ? imfCatLuma(S.rgb) / S.a : 0.0;
    // x = l (w - 1), kept within a pixel of the row so that the index stays an integer.
    const float w = float(record.gradient.z);
    const float x = clamp(l * (w - 1.0), -1.0, w);
    const float i = floor(x);
    const vec4 g = mix(colorMapRowPixel(int(i)), colorMapRowPixel(int(i) + 1), x - i);
    // Straight gradient colour with alpha g.a S.a, premultiplied: g S.a; not finite: 0.
    imageStore(outputTexture, d, imfCatFinite(g * S.a));
}

#endif
