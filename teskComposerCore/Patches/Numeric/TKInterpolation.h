#pragma once

#include <cstdint>
#include <optional>

// The easing curves of the interpolating patches. The raw values are what index ports and
// composition files store (the curve menus list the curves in this order).
enum class TKInterpolation : int64_t {
    linear = 0,
    quadraticIn = 1,
    quadraticOut = 2,
    quadraticInOut = 3,
    cubicIn = 4,
    cubicOut = 5,
    cubicInOut = 6,
    exponentialIn = 7,
    exponentialOut = 8,
    exponentialInOut = 9,
    sinusodalIn = 10,
    sinusodalOut = 11,
    sinusodalInOut = 12,
};

// The curve with that raw value, or none outside 0...12 (callers then use linear).
std::optional<TKInterpolation> TKInterpolationFromRawValue(int64_t raw);

// Maps a progress fraction t to the eased fraction, in single precision: 0 for t <= 0 (and NaN),
// 1 for t >= 1, else the curve's value.
float TKInterpolate(float t, TKInterpolation interpolation);
