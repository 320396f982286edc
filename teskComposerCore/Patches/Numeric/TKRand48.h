#pragma once

#include <cmath>
#include <cstdint>

// The POSIX 48-bit linear congruential generator (the recurrence of drand48 and erand48) with a
// state of its own: tables drawn from it follow from their seed whatever other threads draw.
class TKRand48 {
public:
    // The state srand48(seed) sets: the seed's 32 bits above 0x330E.
    explicit TKRand48(uint32_t seed) : m_state((uint64_t(seed) << 16) | 0x330E) {}

    // The next number in [0, 1): the new 48-bit state over 2^48, as drand48 answers it.
    double next()
    {
        // The product wraps modulo 2^64, of which 2^48 is a divisor.
        m_state = (kMultiplier * m_state + kIncrement) & kStateMask;
        return std::ldexp(double(m_state), -48);
    }

    uint64_t state() const { return m_state; }

private:
    static constexpr uint64_t kMultiplier = 0x5DEECE66D;
    static constexpr uint64_t kIncrement = 0xB;
    static constexpr uint64_t kStateMask = (uint64_t(1) << 48) - 1;

    uint64_t m_state;
};
