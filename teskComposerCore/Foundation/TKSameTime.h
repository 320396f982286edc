#pragma once

#include <bit>
#include <cstdint>

// Whether two evaluation times are the same stamp. Compared by their bits: a NaN time is the same
// stamp as itself, so that a patch pulled at NaN still renders once per (time, iteration) instead
// of at every pull. (0.0 and -0.0 are two stamps; a second render is all that costs.)
inline bool TKSameTime(double a, double b)
{
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}
