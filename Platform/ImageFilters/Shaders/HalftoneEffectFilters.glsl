// The point-wise stages of the halftone screens (HalftoneEffectFilters.cpp), GLSL 450: each a
// function vec4 imf<Name>(vec2 position, vec4 input0, ..., vec4 parameter0, ...) as PointKernel
// describes.
#ifndef IMF_HALFTONE_EFFECT_FILTERS_GLSL
#define IMF_HALFTONE_EFFECT_FILTERS_GLSL

#include "TKImageCatalogue.glsl"

// k = 1 - l of the input's straight colour (l of the stored colour over alpha).
float imfHalfInk(vec4 S)
{
    return S.a > 0.0 ? clamp(1.0 - imfCatLuma(S.rgb) / S.a, 0.0, 1.0) : 0.0;
}

// The inked share of a window of the smoothing width about x (pixels across the screen), the
// ink a band k width wide about the middle of each period. screen: width, smoothing, 1 / width,
// width / smoothing. In periods about the nearest band's middle, the ink's integral is
// G(y) = k round(y) + clamp(y - round(y), -k/2, k/2); the share is its rise over the window.
float imfHalfBandIntegral(float y, float k)
{
    const float n = floor(y + 0.5);
    return n * k + clamp(y - n, -0.5 * k, 0.5 * k);
}

float imfHalfBand(float x, vec4 screen, float k)
{
    const float v = fract(x * screen.z) - 0.5;
    const float s = 0.5 * screen.y * screen.z;
    return clamp((imfHalfBandIntegral(v + s, k) - imfHalfBandIntegral(v - s, k)) * screen.w, 0.0, 1.0);
}

// The grey of the inked share, premultiplied with the input's alpha.
vec4 imfHalfOutput(float ink, float alpha)
{
    return vec4(vec3((1.0 - ink) * alpha), alpha);
}

vec4 imfDotScreen(vec2 position, vec4 S, vec4 geometry, vec4 screen)
{
    const float k = imfHalfInk(S);
    if (k <= 0.0 || k >= 1.0)
        return imfHalfOutput(k, S.a);
    // d in the frame turned by the angle, u about the centre of its cell (cell units)
    const vec2 d = position - geometry.xy;
    const vec2 q = vec2(dot(d, geometry.zw), dot(d, vec2(-geometry.w, geometry.z))) * screen.z;
    const vec2 u = q - floor(q) - 0.5;
    const float rho2 = dot(u, u);
    // A: the cell's share within rho of its centre. The ink is the disc about the centre whose
    // share is k, cut by the cell's edges once it reaches them; its edge is smoothed linearly in
    // A over the share a band of the smoothing width takes, so the cell keeps exactly k.
    const float pi = 3.14159265358979;
    const float band = min(2.0 * sqrt(pi * k) * screen.y * screen.z, 2.0 * min(k, 1.0 - k));
    float area = pi * rho2;
    // Cut by the edges beyond rho = 1/2; only needed where the ink reaches that far.
    if (rho2 > 0.25 && k + 0.5 * band > 0.25 * pi) {
        // acos(1 / (2 rho)) = atan(2h), 2h in [0, 1]: a polynomial within 1e-5
        const float h = sqrt(rho2 - 0.25), t = 2.0 * h, t2 = t * t;
        const float cut = t * (0.99997726 + t2 * (-0.33262347 + t2 * (0.19354346 + t2 * (-0.11643287
                          + t2 * (0.05265332 + t2 * -0.01172120)))));
        area -= 4.0 * (rho2 * cut - 0.5 * h);
    }
    const float ink = band > 0.0 ? clamp((k - area) / band + 0.5, 0.0, 1.0) : step(area, k);
    return imfHalfOutput(ink, S.a);
}

vec4 imfLineScreen(vec2 position, vec4 S, vec4 geometry, vec4 screen)
{
    // lines along the angle: the band k width across them
    const vec2 d = position - geometry.xy;
    const float across = dot(d, vec2(-geometry.w, geometry.z));
    return imfHalfOutput(imfHalfBand(across, screen, imfHalfInk(S)), S.a);
}

vec4 imfCircularScreen(vec2 position, vec4 S, vec4 geometry, vec4 screen)
{
    // rings about the centre: the band k width across them
    const vec2 d = position - geometry.xy;
    // beyond a float's range, a far ring
    const float r = min(length(d), 3.0e38);
    return imfHalfOutput(imfHalfBand(r, screen, imfHalfInk(S)), S.a);
}

vec4 imfHatchedScreen(vec2 position, vec4 S, vec4 geometry, vec4 screen)
{
    // the line screen, and beyond k = 0.5 crossing lines in a band (2k - 1) width across
    const float k = imfHalfInk(S);
    const vec2 d = position - geometry.xy;
    const float along = dot(d, geometry.zw), across = dot(d, vec2(-geometry.w, geometry.z));
    const float lines = imfHalfBand(across, screen, k);
    const float crossing = k > 0.5 ? imfHalfBand(along, screen, 2.0 * k - 1.0) : 0.0;
    return imfHalfOutput(lines + crossing - lines * crossing, S.a);
}

#endif
