// What the image filter catalogue's kernels share (GLSL 450).
//
// S is an input pixel as stored (premultiplied), s its straight colour and l the Rec. 709 luma
// of s. A point-wise filter computes a straight colour and premultiplies it with S's alpha; a
// component that is not finite is written as 0.
#ifndef TK_IMAGE_CATALOGUE_GLSL
#define TK_IMAGE_CATALOGUE_GLSL

// s: the straight colour, 0 where alpha is 0.
vec3 imfCatStraight(vec4 S)
{
    return S.a > 0.0 ? S.rgb / S.a : vec3(0.0);
}

// l = 0.2126 r + 0.7152 g + 0.0722 b
float imfCatLuma(vec3 s)
{
    return dot(s, vec3(0.2126, 0.7152, 0.0722));
}

// NaN and infinite components (those whose exponent bits are all set) become 0.
vec4 imfCatFinite(vec4 v)
{
    return mix(v, vec4(0.0), equal(floatBitsToUint(v) & 0x7f800000u, uvec4(0x7f800000u)));
}

// The straight colour premultiplied with alpha.
vec4 imfCatPremultiplied(vec3 s, float alpha)
{
    return imfCatFinite(vec4(s * alpha, alpha));
}

#endif
