// The point-wise stages of the colour adjustments (ColorAdjustmentFilters.cpp), GLSL 450: each a
// function vec4 imf<Name>(vec2 position, vec4 input0, ..., vec4 parameter0, ...) as PointKernel
// describes.
#ifndef IMF_COLOR_ADJUSTMENT_FILTERS_GLSL
#define IMF_COLOR_ADJUSTMENT_FILTERS_GLSL

#include "TKImageCatalogue.glsl"
#include "TKColorAdjustments.glsl"

// The straight colour with its alpha, for the filters that change alpha too.
vec4 imfCatStraightWithAlpha(vec4 S)
{
    return vec4(imfCatStraight(S), S.a);
}
// The new straight colour premultiplied with its alpha clamped to 0..1.
vec4 imfCatPremultipliedWithAlpha(vec4 c)
{
    return imfCatPremultiplied(c.rgb, clamp(c.a, 0.0, 1.0));
}

// Saturation, brightness and contrast (controls x, y, z), as the Color Controls patch.
vec4 imfColorControls(vec2 position, vec4 image, vec4 controls)
{ return tkColorControls(image, controls.x, controls.y, controls.z); }

vec4 imfGammaAdjust(vec2 position, vec4 S, vec4 power)
{
    const vec3 s = imfCatStraight(S);
    // c^power, the sign kept for values below 0; 0 stays 0 whatever the power
    const vec3 raised = sign(s) * pow(abs(s), vec3(power.x));
    return imfCatPremultiplied(mix(raised, vec3(0.0), equal(s, vec3(0.0))), S.a);
}

vec4 imfHueAdjust(vec2 position, vec4 S, vec4 turn)
{
    const vec3 s = imfCatStraight(S);
    // Rodrigues' rotation about k = (1, 1, 1) / sqrt(3): s cos + (k x s) sin + k (k . s)(1 - cos);
    // turn = (cos, sin); red turns towards green for positive angles
    const vec3 k = vec3(0.57735026918962576);
    const vec3 rotated = s * turn.x + cross(k, s) * turn.y + k * dot(k, s) * (1.0 - turn.x);
    return imfCatPremultiplied(rotated, S.a);
}

// Exposure, temperature and white point: rgb times a gain per channel.
vec4 imfChannelGain(vec2 position, vec4 S, vec4 gain)
{
    // rgb * gain.rgb
    return imfCatPremultiplied(imfCatStraight(S) * gain.rgb, S.a);
}

vec4 imfVibrance(vec2 position, vec4 S, vec4 amount)
{
    const vec3 s = imfCatStraight(S);
    const float l = imfCatLuma(s);
    // l + (rgb - l)(1 + amount (1 - (max - min))): the less saturated, the more it moves
    const float spread = max(max(s.r, s.g), s.b) - min(min(s.r, s.g), s.b);
    return imfCatPremultiplied(vec3(l) + (s - vec3(l)) * (1.0 + amount.x * (1.0 - spread)), S.a);
}

vec4 imfColorMatrix(vec2 position, vec4 S, vec4 R, vec4 G, vec4 B, vec4 A, vec4 bias)
{
    const vec4 s = imfCatStraightWithAlpha(S);
    // (R.s, G.s, B.s, A.s) + bias
    return imfCatPremultipliedWithAlpha(vec4(dot(R, s), dot(G, s), dot(B, s), dot(A, s)) + bias);
}

vec4 imfColorClamp(vec2 position, vec4 S, vec4 lowest, vec4 highest)
{
    // each component within lowest..highest; highest wins where they cross
    return imfCatPremultipliedWithAlpha(min(max(imfCatStraightWithAlpha(S), lowest), highest));
}

vec4 imfColorPolynomial(vec2 position, vec4 S, vec4 r, vec4 g, vec4 b, vec4 a)
{
    const vec4 c = imfCatStraightWithAlpha(S);
    // a0 + a1 c + a2 c^2 + a3 c^3 per component (Horner), the coefficients of each in columns
    const mat4 k = transpose(mat4(r, g, b, a));
    return imfCatPremultipliedWithAlpha(k[0] + c * (k[1] + c * (k[2] + c * k[3])));
}

#endif
