// The blend functions of the image filter catalogue's blend modes (GLSL 450), after the W3C's
// Compositing and Blending Level 1, and the source-over composite that weights them. Include after
// "TKImageCatalogue.glsl".
//
// Each imfBlend<Mode>(B, S) takes the premultiplied backdrop B and source S and gives Sa Ba f(b, s),
// f of the straight colours b = B.rgb / Ba and s = S.rgb / Sa, with the alphas multiplied into the
// formula so that it divides as little as it can. Every line is evaluated for every pixel (no
// branch is skipped), so the special cases are selects, not branches.
#ifndef TK_IMAGE_BLEND_MODES_GLSL
#define TK_IMAGE_BLEND_MODES_GLSL

// rgb = (1 - Ba) S.rgb + (1 - Sa) B.rgb + Sa Ba f(b, s), alpha = Sa + Ba - Sa Ba, with S and B
// premultiplied and weighted = Sa Ba f(b, s). Where either alpha is 0 the blended colour has no weight.
vec4 imfBlendComposite(vec4 S, vec4 B, vec3 weighted)
{
    const vec3 blended = min(S.a, B.a) > 0.0 ? weighted : vec3(0.0);
    return imfCatFinite(vec4((1.0 - B.a) * S.rgb + (1.0 - S.a) * B.rgb + blended, S.a + B.a - S.a * B.a));
}

// ---- separable: each component on its own

// b s
vec3 imfBlendMultiply(vec4 B, vec4 S)
{
    return B.rgb * S.rgb;
}

// b + s - b s
vec3 imfBlendScreen(vec4 B, vec4 S)
{
    return S.a * B.rgb + B.a * S.rgb - B.rgb * S.rgb;
}

// s <= 0.5: multiply(b, 2 s); else screen(b, 2 s - 1), which is 1 - 2 (1 - b)(1 - s)
vec3 imfBlendHardLight(vec4 B, vec4 S)
{
    const vec3 multiplied = 2.0 * B.rgb * S.rgb;
    const vec3 screened = S.a * B.a - 2.0 * (B.a - B.rgb) * (S.a - S.rgb);
    return mix(screened, multiplied, lessThanEqual(S.rgb, vec3(0.5 * S.a)));
}

// hard light with the roles swapped
vec3 imfBlendOverlay(vec4 B, vec4 S)
{
    return imfBlendHardLight(S, B);
}

// min(b, s)
vec3 imfBlendDarken(vec4 B, vec4 S)
{
    return min(S.a * B.rgb, B.a * S.rgb);
}

// max(b, s)
vec3 imfBlendLighten(vec4 B, vec4 S)
{
    return max(S.a * B.rgb, B.a * S.rgb);
}

// |b - s|
vec3 imfBlendDifference(vec4 B, vec4 S)
{
    return abs(S.a * B.rgb - B.a * S.rgb);
}

// b + s - 2 b s
vec3 imfBlendExclusion(vec4 B, vec4 S)
{
    return S.a * B.rgb + B.a * S.rgb - 2.0 * B.rgb * S.rgb;
}

// 1 / d for each component of d (each at least 1e-12, so that their product stays a normal float)
// with one division.
vec3 imfBlendReciprocals(vec3 d)
{
    const float yz = d.y * d.z;
    const float r = 1.0 / (d.x * yz);
    return vec3(yz, d.x * d.z, d.x * d.y) * r;
}

// b = 0: 0; s >= 1: 1; else min(1, b / (1 - s)), Sa Ba b / (1 - s) being Sa^2 B / (Sa - S)
vec3 imfBlendColorDodge(vec4 B, vec4 S)
{
    const float weight = S.a * B.a;
    const vec3 divided = min(vec3(weight), S.a * S.a * B.rgb * imfBlendReciprocals(max(S.a - S.rgb, vec3(1e-12))));
    return mix(mix(divided, vec3(weight), greaterThanEqual(S.rgb, vec3(S.a))), vec3(0.0), equal(B.rgb, vec3(0.0)));
}

// b = 1: 1; s <= 0: 0; else 1 - min(1, (1 - b) / s), Sa Ba (1 - b) / s being Sa^2 (Ba - B) / S
vec3 imfBlendColorBurn(vec4 B, vec4 S)
{
    const float weight = S.a * B.a;
    const vec3 divided =
        weight - min(vec3(weight), S.a * S.a * (B.a - B.rgb) * imfBlendReciprocals(max(S.rgb, vec3(1e-12))));
    return mix(mix(divided, vec3(0.0), lessThanEqual(S.rgb, vec3(0.0))), vec3(weight), equal(B.rgb, vec3(B.a)));
}

// s <= 0.5: b - (1 - 2 s) b (1 - b); else b + (2 s - 1)(D(b) - b), D(b) = ((16 b - 12) b + 4) b
// for b <= 0.25, else sqrt(b). Weighted: Sa B + (2 S - Sa) X, X = B (1 - b) or Ba D(b) - B.
vec3 imfBlendSoftLight(vec4 B, vec4 S)
{
    const vec3 b = B.rgb * (B.a > 0.0 ? 1.0 / B.a : 0.0);
    const vec3 lifted = mix(sqrt(max(B.a * B.rgb, vec3(0.0))), ((16.0 * b - 12.0) * b + 4.0) * B.rgb,
                            lessThanEqual(B.rgb, vec3(0.25 * B.a)));
    const vec3 x = mix(lifted - B.rgb, B.rgb - B.rgb * b, lessThanEqual(S.rgb, vec3(0.5 * S.a)));
    return S.a * B.rgb + (2.0 * S.rgb - S.a) * x;
}

// ---- non-separable: luminosity 0.3 r + 0.59 g + 0.11 b and saturation max - min

float imfBlendLum(vec3 c)
{
    return dot(c, vec3(0.3, 0.59, 0.11));
}

float imfBlendMin(vec3 c)
{
    return min(min(c.r, c.g), c.b);
}

float imfBlendMax(vec3 c)
{
    return max(max(c.r, c.g), c.b);
}

// The weighted result of SetLum: the colour of luminosity l = L and offsets d = D / w from it (D of
// luminosity 0, w >= 0; w = 0 gives l), clipped into 0..T by ClipColor. With n and x the colour's
// smallest and largest components, ClipColor scales d by l / (l - n) where n < 0 and by
// (T - l) / (x - l) where x > T (both measured before either), that is by min(1, l / (l - n)) and
// min(1, (T - l) / (x - l)); here as one division.
vec3 imfBlendSetLum(vec3 D, float w, float L, float T)
{
    const float below = -imfBlendMin(D);
    const float above = imfBlendMax(D);
    const float den = below * above * w;
    const float scale = min(L * w, below) * min((T - L) * w, above);
    return L + D * (den > 0.0 ? scale / den : 0.0);
}

// setLum(setSat(s, sat(b)), lum(b)): setSat(s, sat(b)) is (s - min s) sat(b) / sat(s) (grey: black)
vec3 imfBlendHue(vec4 B, vec4 S)
{
    const float sourceSat = imfBlendMax(S.rgb) - imfBlendMin(S.rgb);
    const float backdropSat = imfBlendMax(B.rgb) - imfBlendMin(B.rgb);
    return imfBlendSetLum(S.a * backdropSat * (S.rgb - imfBlendLum(S.rgb)), sourceSat, S.a * imfBlendLum(B.rgb),
                          S.a * B.a);
}

// setLum(setSat(b, sat(s)), lum(b))
vec3 imfBlendSaturation(vec4 B, vec4 S)
{
    const float sourceSat = imfBlendMax(S.rgb) - imfBlendMin(S.rgb);
    const float backdropSat = imfBlendMax(B.rgb) - imfBlendMin(B.rgb);
    return imfBlendSetLum(B.a * sourceSat * (B.rgb - imfBlendLum(B.rgb)), backdropSat, S.a * imfBlendLum(B.rgb),
                          S.a * B.a);
}

// setLum(s, lum(b))
vec3 imfBlendColor(vec4 B, vec4 S)
{
    return imfBlendSetLum(B.a * (S.rgb - imfBlendLum(S.rgb)), 1.0, S.a * imfBlendLum(B.rgb), S.a * B.a);
}

// setLum(b, lum(s))
vec3 imfBlendLuminosity(vec4 B, vec4 S)
{
    return imfBlendSetLum(S.a * (B.rgb - imfBlendLum(B.rgb)), 1.0, B.a * imfBlendLum(S.rgb), S.a * B.a);
}

#endif
