// The point-wise stages of the transitions (TransitionFilters.cpp), GLSL 450: each a function vec4
// imf<Name>(vec2 position, vec4 input0, ..., vec4 parameter0, ...) as PointKernel describes.
#ifndef IMF_TRANSITION_FILTERS_GLSL
#define IMF_TRANSITION_FILTERS_GLSL

#include "TKImageCatalogue.glsl"
#include "TKImageSunbeams.glsl"

// The flash: S screened with F = colour min(1, I), the sunbeams' I.
vec4 imfFlashScreened(vec2 position, vec4 S, vec4 sun, vec4 rays, float time, vec4 color)
{
    const vec4 F = color * min(1.0, imfCatSunbeams(position, sun, rays, time));
    return S + F - S * F;
}

vec4 imfDissolveTransition(vec2 position, vec4 S, vec4 T, vec4 time)
{
    return mix(S, T, time.x);
}

// v of a pixel against the moving edge (its direction xy, its place z along it, the band's width w):
// below 0 ahead of the edge, from 0 at the edge to 1 across the band behind it.
float imfTransitionBand(vec2 position, vec4 edge)
{
    const float u = dot(position, edge.xy);
    return u > edge.z ? -1.0 : (edge.z - u) / edge.w;
}

vec4 imfSwipeTransition(vec2 position, vec4 S, vec4 T, vec4 edge, vec4 colorOpacity)
{
    // S ahead of the edge, T behind the band
    const float v = imfTransitionBand(position, edge);
    if (v < 0.0)
        return S;
    if (v >= 1.0)
        return T;
    // mix(T, colour, opacity (1 - v))
    return imfCatFinite(mix(T, vec4(colorOpacity.rgb, 1.0), clamp(colorOpacity.a * (1.0 - v), 0.0, 1.0)));
}

vec4 imfCopyMachineTransition(vec2 position, vec4 S, vec4 T, vec4 edge, vec4 colorOpacity)
{
    const float v = imfTransitionBand(position, edge);
    if (v < 0.0)
        return S;
    if (v >= 1.0)
        return T;
    // T screened with K = colour opacity (1 - |2v - 1|): T + K - T K
    const vec4 K = clamp(vec4(colorOpacity.rgb, 1.0) * colorOpacity.a * (1.0 - abs(2.0 * v - 1.0)), 0.0, 1.0);
    return imfCatFinite(T + K - T * K);
}

vec4 imfBarsSwipeTransition(vec2 position, vec4 S, vec4 T, vec4 bars, vec4 timing)
{
    // Bar k across the direction; h(k) in [0, 1) an integer hash of k
    const float k = floor(dot(position, vec2(-bars.y, bars.x)) / timing.x);
    uint h = uint(int(clamp(k, -2147483648.0, 2147483520.0)));
    h ^= h >> 16u;
    h *= 0x7feb352du;
    h ^= h >> 15u;
    h *= 0x846ca68bu;
    h ^= h >> 16u;
    // the bar's time clamp(time (1 + o) - o h(k), 0, 1)
    const float t = clamp(timing.z * (1.0 + timing.y) - timing.y * float(h >> 8u) * (1.0 / 16777216.0), 0.0, 1.0);
    return dot(position, bars.xy) > bars.z + t * bars.w ? S : T;
}

vec4 imfFlashTransition(vec2 position, vec4 S, vec4 T, vec4 sun, vec4 rays, vec4 timing, vec4 color)
{
    return imfCatFinite(mix(imfFlashScreened(position, S, sun, rays, timing.x, color), T, timing.y));
}

vec4 imfFlashBeforeFade(vec2 position, vec4 S, vec4 sun, vec4 rays, vec4 timing, vec4 color)
{
    return imfCatFinite(imfFlashScreened(position, S, sun, rays, timing.x, color));
}

vec4 imfModTransition(vec2 position, vec4 S, vec4 T, vec4 frame, vec4 cells)
{
    if (!(cells.z > 0.0 && cells.w > 0.0))
        return S;
    // p in the frame turned by the angle about the centre
    const vec2 d = position - frame.xy;
    const vec2 q = vec2(frame.z * d.x + frame.w * d.y, -frame.w * d.x + frame.z * d.y);
    const vec2 centre = (floor(q / cells.xy) + 0.5) * cells.xy;
    const vec2 e = (q - centre) / cells.zw;
    return dot(e, e) < 1.0 ? T : S;
}

vec4 imfDisintegrateReveal(vec2 position, vec4 mask, vec4 time)
{
    return vec4(time.x >= 1.0 || (time.x > 0.0 && imfCatLuma(imfCatStraight(mask)) < time.x) ? 1.0 : 0.0);
}

vec4 imfDisintegrateWithMaskTransition(vec2 position, vec4 S, vec4 T, vec4 mask, vec4 shadow,
                                       vec4 timeDensity)
{
    if (timeDensity.x >= 1.0 || (timeDensity.x > 0.0 && imfCatLuma(imfCatStraight(mask)) < timeDensity.x))
        return T;
    // S darkened by density G, G the blurred reveal read at p - offset
    return imfCatFinite(vec4(S.rgb * (1.0 - timeDensity.y * shadow.a), S.a));
}

#endif
