// The point-wise stages of the distortions (DistortionEffectFilters.cpp), GLSL 450: each a function
// vec4 imf<Name>(vec2 position, vec4 input0, ..., vec4 parameter0, ...) as PointKernel describes.
#ifndef IMF_DISTORTION_EFFECT_FILTERS_GLSL
#define IMF_DISTORTION_EFFECT_FILTERS_GLSL

#include "TKImageCatalogue.glsl"

vec4 imfCatDistortionWithin(vec2 position, vec4 moved, vec4 S, vec4 rect)
{
    return all(greaterThanEqual(position, rect.xy)) && all(lessThan(position, rect.zw)) ? moved : S;
}

#endif
