// The point-wise stages of the gradients (GradientFilters.cpp), GLSL 450: each a function vec4
// imf<Name>(vec2 position, vec4 input0, ..., vec4 parameter0, ...) as PointKernel describes.
#ifndef IMF_GRADIENT_FILTERS_GLSL
#define IMF_GRADIENT_FILTERS_GLSL

#include "TKImageCatalogue.glsl"

// |v|, scaled first so that far points give a large finite length rather than an overflow.
float imfGradLength(vec2 v)
{
    const float scale = max(abs(v.x), abs(v.y));
    return scale > 0.0 ? scale * length(v / scale) : 0.0;
}

// t = clamp((p - p0).(p1 - p0) / |p1 - p0|^2, 0, 1); 0 for equal points.
float imfGradLinear(vec2 p, vec2 p0, vec2 p1)
{
    const vec2 e = p1 - p0;
    const float scale = max(abs(e.x), abs(e.y));
    if (!(scale > 0.0))
        return 0.0;
    const vec2 en = e / scale;
    const float t = dot((p - p0) / scale, en) / dot(en, en);
    return isnan(t) ? 0.0 : clamp(t, 0.0, 1.0);
}

vec4 imfLinearGradient(vec2 position, vec4 points, vec4 colour0, vec4 colour1)
{
    return imfCatFinite(mix(colour0, colour1, imfGradLinear(position, points.xy, points.zw)));
}

vec4 imfSmoothLinearGradient(vec2 position, vec4 points, vec4 colour0, vec4 colour1)
{
    const float t = imfGradLinear(position, points.xy, points.zw);
    // t^2 (3 - 2t)
    return imfCatFinite(mix(colour0, colour1, t * t * (3.0 - 2.0 * t)));
}

vec4 imfRadialGradient(vec2 position, vec4 geometry, vec4 colour0, vec4 colour1)
{
    // geometry: centre, r0, r1; t = clamp((|d| - r0) / (r1 - r0), 0, 1), a hard edge at r0 when equal
    const float r = imfGradLength(position - geometry.xy);
    const float span = geometry.w - geometry.z;
    const float t = span != 0.0 ? clamp((r - geometry.z) / span, 0.0, 1.0) : (r < geometry.z ? 0.0 : 1.0);
    return imfCatFinite(mix(colour0, colour1, t));
}

vec4 imfGaussianGradient(vec2 position, vec4 geometry, vec4 colour0, vec4 colour1)
{
    // geometry: centre, radius; mix(colour1, colour0, exp(-4.5 (|d|/radius)^2))
    const float r = imfGradLength((position - geometry.xy) / max(geometry.z, 1e-30));
    return imfCatFinite(mix(colour1, colour0, exp(-4.5 * r * r)));
}

#endif
