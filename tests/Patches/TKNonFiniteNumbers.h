// Infinity and NaN as doubles, for the tests of what patches make of non-finite numbers.
#pragma once

#include <limits>

namespace tknumbers {

inline constexpr double inf = std::numeric_limits<double>::infinity();
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();

} // namespace tknumbers
