// The point-wise stages of the generators (GeneratorFilters.cpp), GLSL 450: each a function vec4
// imf<Name>(vec2 position, vec4 input0, ..., vec4 parameter0, ...) as PointKernel describes.
#ifndef IMF_GENERATOR_FILTERS_GLSL
#define IMF_GENERATOR_FILTERS_GLSL

#include "TKImageCatalogue.glsl"
#include "TKImageSunbeams.glsl"

// Helpers of the generator kernels: the premultiplied colours are parameters.
// How much of the cell's own colour a pixel takes along one axis, as a sign: +1 inside an even
// cell, -1 inside an odd one, passing through 0 on the cell line over a band of the given width
// (a smoothstep; a band of 0 switches on the line). offset: d along the axis, in pixels; the
// place in the cell is taken in pixels too, so that it stays exact far from the centre.
float imfGenCellSign(float offset, float width, float band)
{
    const float cell = floor(offset / width);
    const float parity = mod(cell, 2.0) < 0.5 ? 1.0 : -1.0;
    const float place = clamp(offset - cell * width, 0.0, width);
    const float inside = min(place, width - place);
    const float own = band > 0.0 ? smoothstep(-0.5 * band, 0.5 * band, inside) : 1.0;
    return parity * (2.0 * own - 1.0);
}

vec4 imfConstantColorGenerator(vec2 position, vec4 colour)
{
    return imfCatFinite(colour);
}

vec4 imfCheckerboardGenerator(vec2 position, vec4 geometry, vec4 colour0, vec4 colour1)
{
    // geometry: centre, width w, sharpness; colour0 where floor(dx/w) + floor(dy/w) is even
    const float w = abs(geometry.z);
    if (!(w > 0.0))
        return imfCatFinite(colour0);
    const float band = (1.0 - clamp(geometry.w, 0.0, 1.0)) * 0.5 * w;
    const vec2 d = position - geometry.xy;
    const float side = imfGenCellSign(d.x, w, band) * imfGenCellSign(d.y, w, band);
    return imfCatFinite(mix(colour1, colour0, 0.5 + 0.5 * side));
}

vec4 imfStripesGenerator(vec2 position, vec4 geometry, vec4 colour0, vec4 colour1)
{
    // colour0 where floor(dx/w) is even
    const float w = abs(geometry.z);
    if (!(w > 0.0))
        return imfCatFinite(colour0);
    const float band = (1.0 - clamp(geometry.w, 0.0, 1.0)) * 0.5 * w;
    const float side = imfGenCellSign(position.x - geometry.x, w, band);
    return imfCatFinite(mix(colour1, colour0, 0.5 + 0.5 * side));
}

uint imfRandomHash(uint x)
{
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}
vec4 imfRandomGenerator(vec2 position)
{
    // The pixel's integer coordinates, hashed; a channel k hashes that with k.
    const ivec2 i = ivec2(clamp(floor(position), vec2(-2147483648.0), vec2(2147483520.0)));
    const uint h = imfRandomHash(uint(i.x) ^ imfRandomHash(uint(i.y) ^ 0x9e3779b9u));
    const uvec4 bits = uvec4(imfRandomHash(h), imfRandomHash(h + 0x9e3779b9u),
                             imfRandomHash(h + 0x3c6ef372u), imfRandomHash(h + 0xdaa66d2bu));
    // 24 bits each: values in [0, 1)
    return vec4(bits >> 8u) * (1.0 / 16777216.0);
}

vec4 imfStarShineGenerator(vec2 position, vec4 geometry, vec4 rays, vec4 colour)
{
    // geometry: centre, 4 / radius^2, 1 / (cross scale radius); rays: cos and sin of the angle,
    // 2^opacity, 1 / width
    const vec2 d = position - geometry.xy;
    // exp(-4 (|d|/radius)^2)
    float I = exp(-dot(d, d) * geometry.z);
    // the two lines: u along, v across; exp(-(v/width)^2) exp(-|u|/(scale radius))
    const vec2 u = vec2(dot(d, rays.xy), dot(d, vec2(-rays.y, rays.x)));
    const vec2 across = u.yx * rays.w;
    const vec2 lines = exp(-across * across - abs(u) * geometry.w);
    I += rays.z * (lines.x + lines.y);
    return imfCatFinite(colour * min(1.0, I));
}

vec4 imfSunbeamsGenerator(vec2 position, vec4 sun, vec4 rays, vec4 time, vec4 colour)
{
    return imfCatFinite(colour * min(1.0, imfCatSunbeams(position, sun, rays, time.x)));
}

#endif
