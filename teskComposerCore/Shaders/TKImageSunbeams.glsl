// Sunbeam intensity (GLSL 450): a sun disc with striated rays fading outwards.
#ifndef TK_IMAGE_SUNBEAMS_GLSL
#define TK_IMAGE_SUNBEAMS_GLSL

// A value in [0, 1) for a ray cell: an integer hash of the cell's index.
float imfCatSunbeamCell(uint cell)
{
    uint x = cell;
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return float(x >> 8u) * (1.0 / 16777216.0);
}

// I before it is clamped to 1, d = p - centre:
// 1 within the sun radius, beyond it (sunRadius / |d|)^(1 / maxStriationRadius)
// (1 - strength + strength n^contrast), n a periodic value noise of the angle over 64 cells
// whose phase turns once around as time goes from 0 to 1.
float imfCatSunbeams(vec2 d, float sunRadius, float maxStriationRadius, float strength, float contrast, float time)
{
    // Squared, so that no root is taken; a far centre gives an infinite square and no light.
    const float r2 = dot(d, d);
    if (r2 <= sunRadius * sunRadius)
        return 1.0;

    const float turns = atan(d.y, d.x) * (1.0 / 6.28318530717958647692) + time;
    const float x = fract(turns) * 64.0;
    const float cell = min(floor(x), 63.0);
    const float f = x - cell;
    const uint i0 = uint(cell);
    const uint i1 = (i0 + 1u) & 63u;
    const float n = mix(imfCatSunbeamCell(i0), imfCatSunbeamCell(i1), f * f * (3.0 - 2.0 * f));

    // (sunRadius / |d|)^(1 / maxStriationRadius) from the squares
    const float falloff = exp2(log2(sunRadius * sunRadius / r2) * (0.5 / max(maxStriationRadius, 1e-6)));
    const float striation = contrast > 0.0 ? exp2(contrast * log2(n)) : 1.0;
    return falloff * (1.0 - strength + strength * striation);
}

#endif
