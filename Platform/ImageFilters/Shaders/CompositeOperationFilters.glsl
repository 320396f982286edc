// The point-wise stages of the compositing operations and blend modes
// (CompositeOperationFilters.cpp), GLSL 450: vec4 imf<Name>(vec2 position, vec4 S, vec4 B) of
// the source S over the backdrop B, both premultiplied. A blend mode's result is
// (1 - Ba) S.rgb + (1 - Sa) B.rgb + Sa Ba f(b, s), alpha Sa + Ba - Sa Ba, with the blend
// function f of TKImageBlendModes.glsl.
#ifndef IMF_COMPOSITE_OPERATION_FILTERS_GLSL
#define IMF_COMPOSITE_OPERATION_FILTERS_GLSL

#include "TKImageCatalogue.glsl"
#include "TKImageBlendModes.glsl"

vec4 imfAdditionCompositing(vec2 position, vec4 S, vec4 B)
{
    return imfCatFinite(S + B);
}

vec4 imfMaximumCompositing(vec2 position, vec4 S, vec4 B)
{
    return imfCatFinite(max(S, B));
}

vec4 imfMinimumCompositing(vec2 position, vec4 S, vec4 B)
{
    return imfCatFinite(min(S, B));
}

vec4 imfMultiplyCompositing(vec2 position, vec4 S, vec4 B)
{
    return imfCatFinite(S * B);
}

vec4 imfSourceAtopCompositing(vec2 position, vec4 S, vec4 B)
{
    return imfCatFinite(S * B.a + B * (1.0 - S.a));
}

vec4 imfSourceInCompositing(vec2 position, vec4 S, vec4 B)
{
    return imfCatFinite(S * B.a);
}

vec4 imfSourceOverCompositing(vec2 position, vec4 S, vec4 B)
{
    return imfCatFinite(S + B * (1.0 - S.a));
}

vec4 imfSourceOutCompositing(vec2 position, vec4 S, vec4 B)
{
    return imfCatFinite(S * (1.0 - B.a));
}

vec4 imfColorBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendColor(B, S));
}

vec4 imfColorBurnBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendColorBurn(B, S));
}

vec4 imfColorDodgeBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendColorDodge(B, S));
}

vec4 imfDarkenBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendDarken(B, S));
}

vec4 imfDifferenceBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendDifference(B, S));
}

vec4 imfExclusionBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendExclusion(B, S));
}

vec4 imfHardLightBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendHardLight(B, S));
}

vec4 imfHueBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendHue(B, S));
}

vec4 imfLightenBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendLighten(B, S));
}

vec4 imfLuminosityBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendLuminosity(B, S));
}

vec4 imfMultiplyBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendMultiply(B, S));
}

vec4 imfOverlayBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendOverlay(B, S));
}

vec4 imfSaturationBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendSaturation(B, S));
}

vec4 imfScreenBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendScreen(B, S));
}

vec4 imfSoftLightBlendMode(vec2 position, vec4 S, vec4 B)
{
    return imfBlendComposite(S, B, imfBlendSoftLight(B, S));
}

#endif
