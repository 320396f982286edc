// Kernel-language texts of the stylize filters. Samples are read at pixel centres
// (p = destCoord()), bilinearly, transparent beyond the sampler's extent.
#pragma once

namespace imf::kernels::text {

// The luma of a stored pixel's straight colour, and the length of the 3 x 3 Sobel gradient of
// the luma about p.
#define IMF_SOBEL_LUMA                                                                                       \
    "float imfStylizeLuma(vec4 S)\n"                                                                          \
    "{\n"                                                                                                    \
    "    return S.a > 0.0 ? dot(S.rgb / S.a, vec3(0.2126, 0.7152, 0.0722)) : 0.0;\n"                           \
    "}\n"                                                                                                    \
    "float imfSobelLuma(sampler image, vec2 p)\n"                                                             \
    "{\n"                                                                                                    \
    "    float l[9];\n"                                                                                      \
    "    for (int i = 0; i < 9; ++i)\n"                                                                      \
    "        l[i] = imfStylizeLuma(sample(image, samplerTransform(image, p + vec2(float(i % 3 - 1), float(i / 3 - 1)))));\n" \
    "    const float gx = (l[2] + 2.0 * l[5] + l[8]) - (l[0] + 2.0 * l[3] + l[6]);\n"                          \
    "    const float gy = (l[6] + 2.0 * l[7] + l[8]) - (l[0] + 2.0 * l[1] + l[2]);\n"                          \
    "    return sqrt(gx * gx + gy * gy);\n"                                                                  \
    "}\n"

// r, g, b each intensity times the Sobel of that component of S; alpha 1.
inline constexpr const char* edges =
    "kernel vec4 imfEdges(sampler image, float intensity)\n"
    "{\n"
    "    const vec2 p = destCoord();\n"
    "    vec4 v[9];\n"
    "    for (int i = 0; i < 9; ++i)\n"
    "        v[i] = sample(image, samplerTransform(image, p + vec2(float(i % 3 - 1), float(i / 3 - 1))));\n"
    "    const vec3 gx = (v[2].rgb + 2.0 * v[5].rgb + v[8].rgb) - (v[0].rgb + 2.0 * v[3].rgb + v[6].rgb);\n"
    "    const vec3 gy = (v[6].rgb + 2.0 * v[7].rgb + v[8].rgb) - (v[0].rgb + 2.0 * v[1].rgb + v[2].rgb);\n"
    "    return vec4(intensity * sqrt(gx * gx + gy * gy), 1.0);\n"
    "}\n";

// Each straight component posterized to 4 levels, black where the Sobel of l passes 0.25.
inline constexpr const char* comicEffect = IMF_SOBEL_LUMA
    "kernel vec4 imfComicEffect(sampler image)\n"
    "{\n"
    "    const vec2 p = destCoord();\n"
    "    const vec4 S = sample(image, samplerTransform(image, p));\n"
    "    if (imfSobelLuma(image, p) > 0.25)\n"
    "        return vec4(0.0, 0.0, 0.0, S.a);\n"
    "    const vec3 s = S.a > 0.0 ? S.rgb / S.a : vec3(0.0);\n"
    "    return vec4(floor(s * 3.0 + 0.5) / 3.0 * S.a, S.a);\n"
    "}\n";

// Black of alpha clamp((edge intensity Sobel(l) - threshold) contrast, 0, 1).
inline constexpr const char* lineOverlay = IMF_SOBEL_LUMA
    "kernel vec4 imfLineOverlay(sampler image, vec3 edgeThresholdContrast)\n"
    "{\n"
    "    const float e = edgeThresholdContrast.x * imfSobelLuma(image, destCoord());\n"
    "    return vec4(0.0, 0.0, 0.0, clamp((e - edgeThresholdContrast.y) * edgeThresholdContrast.z, 0.0, 1.0));\n"
    "}\n";

#undef IMF_SOBEL_LUMA

// Each pixel takes the image at the centre of its square of side scale, the squares having a
// corner at the centre.
inline constexpr const char* pixellate =
    "kernel vec4 imfPixellate(sampler image, vec2 center, float scale)\n"
    "{\n"
    "    const vec2 q = center + (floor((destCoord() - center) / scale) + 0.5) * scale;\n"
    "    return sample(image, samplerTransform(image, q));\n"
    "}\n";

// One seed per square of side radius (a corner at the centre), placed in it by a hash of the
// square's coordinates; each pixel takes the image at its nearest seed among the 3 x 3 squares
// around its own.
inline constexpr const char* crystallize =
    "vec2 imfCrystalSeed(ivec2 cell)\n"
    "{\n"
    "    const ivec2 c = cell + 32768;\n"
    "    const int a = (c.x * 73 + c.y * 151) % 10007;\n"
    "    const int b = (a * a + 7) % 10009;\n"
    "    const int d = (b * b + 11) % 10037;\n"
    "    return vec2(cell) + vec2(float(b) / 10009.0, float(d) / 10037.0);\n"
    "}\n"
    "kernel vec4 imfCrystallize(sampler image, vec2 center, float radius)\n"
    "{\n"
    "    const vec2 p = (destCoord() - center) / radius;\n"
    "    const ivec2 cell = ivec2(floor(p));\n"
    "    vec2 nearest = imfCrystalSeed(cell);\n"
    "    float best = dot(nearest - p, nearest - p);\n"
    "    for (int i = 0; i < 9; ++i) {\n"
    "        const vec2 seed = imfCrystalSeed(cell + ivec2(i % 3 - 1, i / 3 - 1));\n"
    "        const float distance = dot(seed - p, seed - p);\n"
    "        if (distance < best) {\n"
    "            best = distance;\n"
    "            nearest = seed;\n"
    "        }\n"
    "    }\n"
    "    return sample(image, samplerTransform(image, center + nearest * radius));\n"
    "}\n";

} // namespace imf::kernels::text
