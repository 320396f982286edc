// Kernel-language texts of the blurs. Samples are read at pixel centres (p = destCoord()),
// bilinearly, transparent beyond the sampler's extent.
#pragma once

namespace imf::kernels::text {

// The range k0 .. k1 cut to the k whose sample p + k step lies within a pixel of the extent e
// (x, y, width, height): samples beyond it are transparent and need not be read.
#define IMF_SAMPLE_RANGE                                                                                    \
    "vec2 imfSampleRangeAxis(float p, float s, float lo, float hi, vec2 k)\n"                                 \
    "{\n"                                                                                                    \
    "    if (abs(s) < 1e-6)\n"                                                                               \
    "        return p > lo - 1.0 && p < hi + 1.0 ? k : vec2(1.0, 0.0);\n"                                     \
    "    const float a = (lo - 1.0 - p) / s, b = (hi + 1.0 - p) / s;\n"                                       \
    "    return vec2(max(k.x, ceil(min(a, b))), min(k.y, floor(max(a, b))));\n"                                \
    "}\n"                                                                                                    \
    "vec2 imfSampleRange(vec2 p, vec2 step, vec4 e, float k0, float k1)\n"                                    \
    "{\n"                                                                                                    \
    "    const vec2 k = imfSampleRangeAxis(p.x, step.x, e.x, e.x + e.z, vec2(k0, k1));\n"                      \
    "    return imfSampleRangeAxis(p.y, step.y, e.y, e.y + e.w, k);\n"                                        \
    "}\n"

// The mean of the 2 reach + 1 samples one pixel apart along direction, centred on p.
inline constexpr const char* motionBlur = IMF_SAMPLE_RANGE
    "kernel vec4 imfMotionBlur(sampler image, vec2 direction, float reach)\n"
    "{\n"
    "    const vec2 p = destCoord();\n"
    "    const vec2 k = imfSampleRange(p, direction, samplerExtent(image), -reach, reach);\n"
    "    vec4 sum = vec4(0.0);\n"
    "    for (int i = int(k.x); i <= int(k.y); ++i)\n"
    "        sum += sample(image, samplerTransform(image, p + float(i) * direction));\n"
    "    return sum / (2.0 * reach + 1.0);\n"
    "}\n";

// The mean of the samples one pixel apart from p towards p + (centre - p) amount, n + 1 of them
// for a segment of length n .. n + 1 (amount: the input's amount / 100).
inline constexpr const char* zoomBlur = IMF_SAMPLE_RANGE
    "kernel vec4 imfZoomBlur(sampler image, vec2 center, float amount)\n"
    "{\n"
    "    const vec2 p = destCoord();\n"
    "    const vec2 toward = (center - p) * amount;\n"
    "    const float n = floor(length(toward));\n"
    "    if (!(n >= 1.0))\n"
    "        return sample(image, samplerTransform(image, p));\n"
    "    const vec2 direction = toward / length(toward);\n"
    "    const vec2 k = imfSampleRange(p, direction, samplerExtent(image), 0.0, n);\n"
    "    vec4 sum = vec4(0.0);\n"
    "    for (int i = int(k.x); i <= int(k.y); ++i)\n"
    "        sum += sample(image, samplerTransform(image, p + float(i) * direction));\n"
    "    return sum / (n + 1.0);\n"
    "}\n";

#undef IMF_SAMPLE_RANGE

// Each component the median of the 3 x 3 neighbourhood (a sorting network of 19 exchanges).
inline constexpr const char* medianFilter =
    "void imfMedianExchange(inout vec4 a, inout vec4 b)\n"
    "{\n"
    "    const vec4 low = min(a, b);\n"
    "    b = max(a, b);\n"
    "    a = low;\n"
    "}\n"
    "kernel vec4 imfMedianFilter(sampler image)\n"
    "{\n"
    "    const vec2 p = destCoord();\n"
    "    vec4 v[9];\n"
    "    for (int i = 0; i < 9; ++i)\n"
    "        v[i] = sample(image, samplerTransform(image, p + vec2(float(i % 3 - 1), float(i / 3 - 1))));\n"
    "    imfMedianExchange(v[1], v[2]); imfMedianExchange(v[4], v[5]); imfMedianExchange(v[7], v[8]);\n"
    "    imfMedianExchange(v[0], v[1]); imfMedianExchange(v[3], v[4]); imfMedianExchange(v[6], v[7]);\n"
    "    imfMedianExchange(v[1], v[2]); imfMedianExchange(v[4], v[5]); imfMedianExchange(v[7], v[8]);\n"
    "    imfMedianExchange(v[0], v[3]); imfMedianExchange(v[5], v[8]); imfMedianExchange(v[4], v[7]);\n"
    "    imfMedianExchange(v[3], v[6]); imfMedianExchange(v[1], v[4]); imfMedianExchange(v[2], v[5]);\n"
    "    imfMedianExchange(v[4], v[7]); imfMedianExchange(v[4], v[2]); imfMedianExchange(v[6], v[4]);\n"
    "    imfMedianExchange(v[4], v[2]);\n"
    "    return v[4];\n"
    "}\n";

// m: the mean of the 3 x 3 neighbours whose luma lies within level of the centre's (the centre
// included).
inline constexpr const char* noiseReductionMean =
    "float imfNoiseLuma(vec4 S)\n"
    "{\n"
    "    return S.a > 0.0 ? dot(S.rgb / S.a, vec3(0.2126, 0.7152, 0.0722)) : 0.0;\n"
    "}\n"
    "kernel vec4 imfNoiseReductionMean(sampler image, float level)\n"
    "{\n"
    "    const vec2 p = destCoord();\n"
    "    const vec4 centre = sample(image, samplerTransform(image, p));\n"
    "    const float l = imfNoiseLuma(centre);\n"
    "    vec4 sum = centre;\n"
    "    float count = 1.0;\n"
    "    for (int i = 0; i < 9; ++i) {\n"
    "        const vec4 S = sample(image, samplerTransform(image, p + vec2(float(i % 3 - 1), float(i / 3 - 1))));\n"
    "        if (i != 4 && abs(imfNoiseLuma(S) - l) <= level) {\n"
    "            sum += S;\n"
    "            count += 1.0;\n"
    "        }\n"
    "    }\n"
    "    return sum / count;\n"
    "}\n";

// m + sharpness (m - the 3 x 3 mean of m).
inline constexpr const char* noiseReductionSharpen =
    "kernel vec4 imfNoiseReductionSharpen(sampler m, float sharpness)\n"
    "{\n"
    "    const vec2 p = destCoord();\n"
    "    vec4 sum = vec4(0.0);\n"
    "    for (int i = 0; i < 9; ++i)\n"
    "        sum += sample(m, samplerTransform(m, p + vec2(float(i % 3 - 1), float(i / 3 - 1))));\n"
    "    const vec4 centre = sample(m, samplerTransform(m, p));\n"
    "    return centre + sharpness * (centre - sum / 9.0);\n"
    "}\n";

} // namespace imf::kernels::text
