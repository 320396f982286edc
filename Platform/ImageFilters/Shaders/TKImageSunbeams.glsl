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

// atan(d.y, d.x) in turns, within 2e-6 of a turn: one division, and an odd polynomial of the
// smaller component over the larger (atan on [0, 1], within 1e-5). 0 where that ratio is not
// finite (d = 0, or both components infinite).
float imfCatSunbeamTurns(vec2 d)
{
    const vec2 a = abs(d);
    const float ratio = min(a.x, a.y) / max(a.x, a.y);
    const float t = ratio <= 1.0 ? ratio : 0.0;
    const float t2 = t * t;
    float turns = t * (0.15913361632952103 +
                       t2 * (-0.05256879812578149 +
                             t2 * (0.02867033060351712 + t2 * (-0.013549337770242326 + t2 * 0.0033160091548139485))));
    turns = a.y > a.x ? 0.25 - turns : turns;
    turns = d.x < 0.0 ? 0.5 - turns : turns;
    return d.y < 0.0 ? -turns : turns;
}

// I before it is clamped to 1 at d = p - centre: 1 within the sun radius, beyond it
// (sunRadius / |d|)^(1 / maxStriationRadius) (1 - strength + strength n^contrast), n a periodic
// value noise of the angle over 64 cells whose phase turns once around as time goes from 0 to 1.
// What stays the same over a pass comes from the host (imf::catalogue::sunbeamParameters):
// sun: the centre, sunRadius^2 and log2(sunRadius^2) (-infinity for radius 0); rays:
// 1 / (2 maxStriationRadius), strength, 1 - strength, contrast.
float imfCatSunbeams(vec2 p, vec4 sun, vec4 rays, float time)
{
    const vec2 d = p - sun.xy;
    // Squared, so that no root is taken; a far centre gives an infinite square and no light.
    const float r2 = dot(d, d);

    const float x = fract(imfCatSunbeamTurns(d) + time) * 64.0;
    const float cell = min(floor(x), 63.0);
    const float f = x - cell;
    const uint i0 = uint(cell);
    const uint i1 = (i0 + 1u) & 63u;
    const float n = mix(imfCatSunbeamCell(i0), imfCatSunbeamCell(i1), f * f * (3.0 - 2.0 * f));

    // (sunRadius / |d|)^(1 / maxStriationRadius) from the squares' logarithms
    const float falloff = exp2((sun.w - log2(r2)) * rays.x);
    const float striation = rays.w > 0.0 ? exp2(rays.w * log2(n)) : 1.0;
    return r2 <= sun.z ? 1.0 : falloff * (rays.z + rays.y * striation);
}

#endif
