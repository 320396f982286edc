/*
 * Computes easing curves as pure functions of a progress fraction. The ends are settled before the
 * curve is chosen, so each formula sees only 0 < t < 1.
 */
#include "TKInterpolation.h"

#include <cmath>
#include <numbers>

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The slow-rising polynomial of the exponential curves.
float exponentialIn(float t)
{
    // The grouping fixes the order of the single-precision roundings; regrouping could change the
    // last bits.
    const float t6 = ((((t * t) * t) * t) * t) * t;
    return (1.0f - t) * ((0.1f * t) * t) + t6;
}

} // namespace

std::optional<TKInterpolation> TKInterpolationFromRawValue(int64_t raw)
{
    // The bound must follow the last enumerator.
    if (raw < 0 || raw > 12)
        return std::nullopt;
    return static_cast<TKInterpolation>(raw);
}

float TKInterpolate(float t, TKInterpolation interpolation)
{
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(t > 0.0f))
        return 0.0f;
    if (t >= 1.0f)
        return 1.0f;
    const float u = 1.0f - t;
    switch (interpolation) {
    case TKInterpolation::linear:
        return t;
    case TKInterpolation::quadraticIn:
        return t * t;
    case TKInterpolation::quadraticOut:
        return 1.0f - u * u;
    case TKInterpolation::quadraticInOut:
        // Blends the in and out curves with weight t: at 0.25 this is 0.75 * 0.0625 + 0.25 *
        // 0.4375 = 0.15625.
        return (1.0f - t) * (t * t) + t * (1.0f - u * u);
    case TKInterpolation::cubicIn:
        return (t * t) * t;
    case TKInterpolation::cubicOut:
        return 1.0f - (u * u) * u;
    case TKInterpolation::cubicInOut:
        return (1.0f - t) * ((t * t) * t) + t * (1.0f - (u * u) * u);
    case TKInterpolation::exponentialIn:
        return exponentialIn(t);
    case TKInterpolation::exponentialOut:
        return 1.0f - exponentialIn(u);
    case TKInterpolation::exponentialInOut:
        // The in curve on the first half, mirrored to approach 1 on the second.
        if (t < 0.5f)
            return 0.5f * exponentialIn(t * 2.0f);
        // At t = 0.75 this is 1 - 0.5 * exponentialIn(0.5) = 0.9859375.
        return 1.0f - 0.5f * exponentialIn(1.0f - (t - 0.5f) * 2.0f);
    case TKInterpolation::sinusodalIn:
        return 1.0f - std::cos((t * kPi) / 2.0f);
    case TKInterpolation::sinusodalOut:
        return std::sin((t * kPi) / 2.0f);
    case TKInterpolation::sinusodalInOut:
        return 0.5f - std::cos(t * kPi) / 2.0f;
    }
    // Reached only by a value cast from outside the enumerators, which is treated as linear.
    return t;
}
