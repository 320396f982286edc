// The point-wise stages of the colour effects (ColorEffectFilters.cpp), GLSL 450: each a function
// vec4 imf<Name>(vec2 position, vec4 input0, ..., vec4 parameter0, ...) as PointKernel describes.
#ifndef IMF_COLOR_EFFECT_FILTERS_GLSL
#define IMF_COLOR_EFFECT_FILTERS_GLSL

#include "TKImageCatalogue.glsl"
#include "TKColorAdjustments.glsl"

vec4 imfColorInvert(vec2 position, vec4 image)
{ return tkColorInvert(image); }

vec4 imfColorMonochrome(vec2 position, vec4 S, vec4 colorIntensity)
{
    const vec3 s = imfCatStraight(S);
    // mix(rgb, l * colour.rgb, intensity)
    return imfCatPremultiplied(mix(s, imfCatLuma(s) * colorIntensity.rgb, colorIntensity.a), S.a);
}

vec4 imfColorPosterize(vec2 position, vec4 S, vec4 steps)
{
    // round(c (L - 1)) / (L - 1) per component; steps.x = L - 1, halves round up
    return imfCatPremultiplied(floor(imfCatStraight(S) * steps.x + 0.5) / steps.x, S.a);
}

vec4 imfFalseColor(vec2 position, vec4 S, vec4 color0, vec4 color1)
{
    // mix(colour0.rgb, colour1.rgb, l)
    return imfCatPremultiplied(mix(color0.rgb, color1.rgb, imfCatLuma(imfCatStraight(S))), S.a);
}

vec4 imfSepiaTone(vec2 position, vec4 S, vec4 intensity)
{
    const vec3 s = imfCatStraight(S);
    // M rgb, M's rows (0.393, 0.769, 0.189), (0.349, 0.686, 0.168), (0.272, 0.534, 0.131)
    const vec3 sepia = vec3(dot(s, vec3(0.393, 0.769, 0.189)), dot(s, vec3(0.349, 0.686, 0.168)),
                            dot(s, vec3(0.272, 0.534, 0.131)));
    // mix(rgb, M rgb, intensity)
    return imfCatPremultiplied(mix(s, sepia, intensity.x), S.a);
}

vec4 imfMaskToAlpha(vec2 position, vec4 S)
{
    // white of alpha l S.a, premultiplied
    return imfCatFinite(vec4(imfCatLuma(imfCatStraight(S)) * S.a));
}

vec4 imfMaximumComponent(vec2 position, vec4 S)
{
    const vec3 s = imfCatStraight(S);
    // r, g, b all max(r, g, b)
    return imfCatPremultiplied(vec3(max(max(s.r, s.g), s.b)), S.a);
}

vec4 imfMinimumComponent(vec2 position, vec4 S)
{
    const vec3 s = imfCatStraight(S);
    // r, g, b all min(r, g, b)
    return imfCatPremultiplied(vec3(min(min(s.r, s.g), s.b)), S.a);
}

#endif
