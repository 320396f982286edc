// The point-wise stages of the sharpening filters (SharpenFilters.cpp), GLSL 450: each a function
// vec4 imf<Name>(vec2 position, vec4 input0, ..., vec4 parameter0, ...) as PointKernel describes.
#ifndef IMF_SHARPEN_FILTERS_GLSL
#define IMF_SHARPEN_FILTERS_GLSL

#include "TKImageCatalogue.glsl"

vec4 imfUnsharpMask(vec2 position, vec4 S, vec4 G, vec4 intensity)
{
    // rgb of S + intensity (S - G), clamped to 0 .. alpha; alpha S's
    return imfCatFinite(vec4(clamp(S.rgb + intensity.x * (S.rgb - G.rgb), vec3(0.0), vec3(S.a)), S.a));
}

vec4 imfSharpenLuminance(vec2 position, vec4 S, vec4 G, vec4 sharpness)
{
    const vec3 s = imfCatStraight(S);
    // rgb + sharpness (l - G(l, radius))
    return imfCatPremultiplied(s + sharpness.x * (imfCatLuma(s) - G.r), S.a);
}

vec4 imfLumaImage(vec2 position, vec4 S)
{
    return vec4(vec3(imfCatLuma(imfCatStraight(S))), 1.0);
}

#endif
