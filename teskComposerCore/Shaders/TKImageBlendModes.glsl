// The blend functions of the image filter catalogue's blend modes (GLSL 450), after the W3C's
// Compositing and Blending Level 1: f(b, s) of the backdrop's and the source's straight colours,
// and the source-over composite that weights it. Include after "TKImageCatalogue.glsl".
#ifndef TK_IMAGE_BLEND_MODES_GLSL
#define TK_IMAGE_BLEND_MODES_GLSL

// rgb = (1 - Ba) S.rgb + (1 - Sa) B.rgb + Sa Ba f(b, s), alpha = Sa + Ba - Sa Ba, with S and B
// premultiplied. Where either alpha is 0 the blended colour has no weight.
vec4 imfBlendComposite(vec4 S, vec4 B, vec3 f)
{
    return imfCatFinite(vec4((1.0 - B.a) * S.rgb + (1.0 - S.a) * B.rgb + S.a * B.a * f, S.a + B.a - S.a * B.a));
}

// ---- separable: each component on its own

// b s
vec3 imfBlendMultiply(vec3 b, vec3 s)
{
    return b * s;
}

// b + s - b s
vec3 imfBlendScreen(vec3 b, vec3 s)
{
    return b + s - b * s;
}

// s <= 0.5: multiply(b, 2 s); else screen(b, 2 s - 1)
vec3 imfBlendHardLight(vec3 b, vec3 s)
{
    return mix(imfBlendScreen(b, 2.0 * s - 1.0), imfBlendMultiply(b, 2.0 * s), lessThanEqual(s, vec3(0.5)));
}

// hard light with the roles swapped
vec3 imfBlendOverlay(vec3 b, vec3 s)
{
    return imfBlendHardLight(s, b);
}

vec3 imfBlendDarken(vec3 b, vec3 s)
{
    return min(b, s);
}

vec3 imfBlendLighten(vec3 b, vec3 s)
{
    return max(b, s);
}

// |b - s|
vec3 imfBlendDifference(vec3 b, vec3 s)
{
    return abs(b - s);
}

// b + s - 2 b s
vec3 imfBlendExclusion(vec3 b, vec3 s)
{
    return b + s - 2.0 * b * s;
}

// b = 0: 0; s = 1: 1; else min(1, b / (1 - s))
vec3 imfBlendColorDodge(vec3 b, vec3 s)
{
    const vec3 divided = min(vec3(1.0), b / max(1.0 - s, vec3(1e-30)));
    return mix(mix(divided, vec3(1.0), greaterThanEqual(s, vec3(1.0))), vec3(0.0), equal(b, vec3(0.0)));
}

// b = 1: 1; s = 0: 0; else 1 - min(1, (1 - b) / s)
vec3 imfBlendColorBurn(vec3 b, vec3 s)
{
    const vec3 divided = vec3(1.0) - min(vec3(1.0), (1.0 - b) / max(s, vec3(1e-30)));
    return mix(mix(divided, vec3(0.0), lessThanEqual(s, vec3(0.0))), vec3(1.0), equal(b, vec3(1.0)));
}

// s <= 0.5: b - (1 - 2 s) b (1 - b); else b + (2 s - 1)(D(b) - b), D(b) = ((16 b - 12) b + 4) b
// for b <= 0.25, else sqrt(b)
vec3 imfBlendSoftLight(vec3 b, vec3 s)
{
    const vec3 d = mix(sqrt(max(b, vec3(0.0))), ((16.0 * b - 12.0) * b + 4.0) * b, lessThanEqual(b, vec3(0.25)));
    return mix(b + (2.0 * s - 1.0) * (d - b), b - (1.0 - 2.0 * s) * b * (1.0 - b), lessThanEqual(s, vec3(0.5)));
}

// ---- non-separable: luminosity 0.3 r + 0.59 g + 0.11 b and saturation max - min

float imfBlendLum(vec3 c)
{
    return dot(c, vec3(0.3, 0.59, 0.11));
}

float imfBlendSat(vec3 c)
{
    return max(max(c.r, c.g), c.b) - min(min(c.r, c.g), c.b);
}

// Pulls a colour outside 0..1 back towards its luminosity, keeping it.
vec3 imfBlendClipColor(vec3 c)
{
    const float l = imfBlendLum(c);
    const float n = min(min(c.r, c.g), c.b);
    const float x = max(max(c.r, c.g), c.b);
    if (n < 0.0 && l - n > 0.0)
        c = l + (c - l) * l / (l - n);
    if (x > 1.0 && x - l > 0.0)
        c = l + (c - l) * (1.0 - l) / (x - l);
    return c;
}

vec3 imfBlendSetLum(vec3 c, float l)
{
    return imfBlendClipColor(c + (l - imfBlendLum(c)));
}

// The colour stretched so that its largest component minus its smallest is s (grey: black).
vec3 imfBlendSetSat(vec3 c, float s)
{
    const float n = min(min(c.r, c.g), c.b);
    const float range = max(max(c.r, c.g), c.b) - n;
    return range > 0.0 ? (c - n) * s / range : vec3(0.0);
}

// setLum(setSat(s, sat(b)), lum(b))
vec3 imfBlendHue(vec3 b, vec3 s)
{
    return imfBlendSetLum(imfBlendSetSat(s, imfBlendSat(b)), imfBlendLum(b));
}

// setLum(setSat(b, sat(s)), lum(b))
vec3 imfBlendSaturation(vec3 b, vec3 s)
{
    return imfBlendSetLum(imfBlendSetSat(b, imfBlendSat(s)), imfBlendLum(b));
}

// setLum(s, lum(b))
vec3 imfBlendColor(vec3 b, vec3 s)
{
    return imfBlendSetLum(s, imfBlendLum(b));
}

// setLum(b, lum(s))
vec3 imfBlendLuminosity(vec3 b, vec3 s)
{
    return imfBlendSetLum(b, imfBlendLum(s));
}

#endif
