#pragma once

// Floating-point results compared within a few units in the last place (or a small absolute
// difference near zero): an optimised build may round the last bit of a computed value
// differently from an unoptimised one.

#include "TKSimd.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>

namespace tktolerance {

inline constexpr int kDefaultUlps = 4;
inline constexpr float kDefaultAbsolute = 1e-6f;

// The number of representable floats between a and b (both finite).
inline int64_t ulpDistance(float a, float b)
{
    const auto ordered = [](float f) {
        const int32_t bits = std::bit_cast<int32_t>(f);
        return bits < 0 ? int64_t(INT32_MIN) - bits : int64_t(bits);
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// Equal, both NaN, within absolute of each other or within ulps representable steps.
inline bool floatNear(float a, float b, int ulps = kDefaultUlps, float absolute = kDefaultAbsolute)
{
    if (a == b || (std::isnan(a) && std::isnan(b)))
        return true;
    if (!std::isfinite(a) || !std::isfinite(b))
        return false;
    return std::abs(a - b) <= absolute || ulpDistance(a, b) <= ulps;
}

template <size_t N>
::testing::AssertionResult componentsNear(const float (&a)[N], const float (&b)[N], int ulps, float absolute)
{
    for (size_t k = 0; k < N; ++k) {
        if (!floatNear(a[k], b[k], ulps, absolute)) {
            std::ostringstream text;
            text.precision(9);
            text << "component " << k << ": " << a[k] << " and " << b[k] << " differ by " << ulpDistance(a[k], b[k])
                 << " ulps";
            return ::testing::AssertionFailure() << text.str();
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult near(TKFloat3 a, TKFloat3 b, int ulps = kDefaultUlps, float absolute = kDefaultAbsolute)
{
    const float x[3] = {a.x, a.y, a.z}, y[3] = {b.x, b.y, b.z};
    return componentsNear(x, y, ulps, absolute);
}

inline ::testing::AssertionResult near(TKFloat4 a, TKFloat4 b, int ulps = kDefaultUlps, float absolute = kDefaultAbsolute)
{
    const float x[4] = {a.x, a.y, a.z, a.w}, y[4] = {b.x, b.y, b.z, b.w};
    return componentsNear(x, y, ulps, absolute);
}

// Column by column, row by row.
inline ::testing::AssertionResult near(const TKFloat4x4& a, const TKFloat4x4& b, int ulps = kDefaultUlps,
                                       float absolute = kDefaultAbsolute)
{
    float x[16], y[16];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            x[c * 4 + r] = a.columns[c][r];
            y[c * 4 + r] = b.columns[c][r];
        }
    }
    return componentsNear(x, y, ulps, absolute);
}

} // namespace tktolerance
