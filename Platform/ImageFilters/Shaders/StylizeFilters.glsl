// The point-wise stages of the stylize filters (StylizeFilters.cpp), GLSL 450: each a function vec4
// imf<Name>(vec2 position, vec4 input0, ..., vec4 parameter0, ...) as PointKernel describes.
#ifndef IMF_STYLIZE_FILTERS_GLSL
#define IMF_STYLIZE_FILTERS_GLSL

#include "TKImageCatalogue.glsl"

vec4 imfBloom(vec2 position, vec4 S, vec4 G, vec4 intensity)
{
    // a + b - ab per premultiplied component, a = S, b = intensity G
    const vec4 b = intensity.x * G;
    return imfCatFinite(S + b - S * b);
}

vec4 imfGloom(vec2 position, vec4 S, vec4 G, vec4 intensity)
{
    // rgb mix(S, S g, intensity), g the straight colour of G
    return imfCatFinite(vec4(mix(S.rgb, S.rgb * imfCatStraight(G), intensity.x), S.a));
}

vec4 imfEdgeWork(vec2 position, vec4 L, vec4 G)
{
    // e = G(l) - l: black where e passes 0.02 (smoothstep to 0.05), white elsewhere, opaque
    const float v = 1.0 - smoothstep(0.02, 0.05, G.r - L.r);
    return imfCatFinite(vec4(vec3(v), 1.0));
}

vec4 imfHighlightShadowAdjust(vec2 position, vec4 S, vec4 M, vec4 shadowHighlight)
{
    const vec3 s = imfCatStraight(S);
    const float l = imfCatLuma(s);
    const float m = M.r;
    // l' = l + shadow (1 - m)^2 (1 - l) - (1 - highlight) m^2 l; rgb l' / l
    const float lp = l + shadowHighlight.x * (1.0 - m) * (1.0 - m) * (1.0 - l) -
                     (1.0 - shadowHighlight.y) * m * m * l;
    return imfCatPremultiplied(l > 0.0 ? s * (lp / l) : s, S.a);
}

#endif
