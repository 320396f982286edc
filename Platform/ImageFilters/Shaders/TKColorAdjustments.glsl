// Colour adjustments shared by the image filter kernels (GLSL 450).
//
// Pixels come in and go out premultiplied by their alpha; each adjustment works on the straight
// (unpremultiplied) colour and keeps the alpha. Inputs of float formats may lie outside [0, 1]:
// alpha is clamped to [0, 1] before use and the adjusted colour is clamped before it is
// premultiplied again.
#ifndef TK_COLOR_ADJUSTMENTS_GLSL
#define TK_COLOR_ADJUSTMENTS_GLSL

// Straight colour of a premultiplied pixel; a fully transparent pixel has none (black).
vec3 tkStraightColor(vec4 premultiplied)
{
    const float alpha = clamp(premultiplied.a, 0.0, 1.0);
    return alpha > 0.0 ? premultiplied.rgb / alpha : vec3(0.0);
}

// The straight colour, clamped to [0, 1], premultiplied by alpha.
vec4 tkPremultipliedColor(vec3 straight, float alpha)
{
    const float a = clamp(alpha, 0.0, 1.0);
    return vec4(clamp(straight, 0.0, 1.0) * a, a);
}

// Invert: each straight channel c becomes 1 - c.
vec4 tkColorInvert(vec4 premultiplied)
{
    return tkPremultipliedColor(vec3(1.0) - tkStraightColor(premultiplied), premultiplied.a);
}

// Rec. 709 luma weights: the grey that saturation moves away from or toward.
const vec3 kTKLumaWeights = vec3(0.2126, 0.7152, 0.0722);

// Colour controls, applied in this order to the straight colour c:
//   saturation s: c = L + (c - L) * s, L the luma of c (0 gives grey, 1 keeps c, above 1 saturates);
//   brightness b: c = c + b (-1 gives black, 0 keeps c);
//   contrast k:   c = (c - 0.5) * k + 0.5 (0 gives mid grey, 1 keeps c).
// Saturation 1, brightness 0 and contrast 1 leave the pixel as it is.
vec4 tkColorControls(vec4 premultiplied, float saturation, float brightness, float contrast)
{
    vec3 c = tkStraightColor(premultiplied);
    const float luma = dot(c, kTKLumaWeights);
    c = vec3(luma) + (c - vec3(luma)) * saturation;
    c += vec3(brightness);
    c = (c - vec3(0.5)) * contrast + vec3(0.5);
    return tkPremultipliedColor(c, premultiplied.a);
}

#endif
