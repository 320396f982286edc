// The hand-written program's Gaussian blur along one axis: weights[0] for the centre, weights[k]
// for both pixels k away; beyond the source, transparent (edge mode 0) or the nearest edge pixel (1).
#ifndef HAND_BLUR_GLSL
#define HAND_BLUR_GLSL

layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 0) uniform sampler2D source;
layout(push_constant) uniform Blur {
    int edgeMode;
    int radius; // at most 15
    int pad0;
    int pad1;
    float weights[16];
} blur;

vec4 handBlurTap(ivec2 q, ivec2 size)
{
    if (blur.edgeMode == 1)
        return texelFetch(source, clamp(q, ivec2(0), size - 1), 0);
    return any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, size)) ? vec4(0.0) : texelFetch(source, q, 0);
}

vec4 handBlur(ivec2 p, ivec2 step)
{
    const ivec2 size = textureSize(source, 0);
    const int r = blur.radius;
    vec4 sum = blur.weights[0] * handBlurTap(p, size);
    if (all(greaterThanEqual(p - r * step, ivec2(0))) && all(lessThan(p + r * step, size))) {
        // Away from the edges: no tap needs the edge mode.
        for (int k = 1; k <= r; ++k)
            sum += blur.weights[k] * (texelFetch(source, p - k * step, 0) + texelFetch(source, p + k * step, 0));
        return sum;
    }
    for (int k = 1; k <= r; ++k)
        sum += blur.weights[k] * (handBlurTap(p - k * step, size) + handBlurTap(p + k * step, size));
    return sum;
}

#endif
