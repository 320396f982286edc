#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

// The one clock of the rendering code: std::chrono::steady_clock read as seconds in a double,
// which keeps its nanoseconds for as long as a machine runs. The frame statistics, the time
// measurement and the ageing of cached images and pooled textures read it; a test hands them a
// Function of its own instead.
struct TKClock {
    using Function = std::function<double()>;

    // Seconds since an arbitrary start.
    static double now()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // The function's reading; now() without one.
    static double now(const Function& clock) { return clock ? clock() : now(); }

    // Cached images and pooled textures untouched for longer than this are dropped at the next
    // skim: 64,000,000 ticks of a 24 MHz host clock, about 2.7 s.
    static constexpr double kCacheEntryLifetime = 64'000'000.0 / 24'000'000.0;

    // Seconds from `now` until the first of the entries (each stamped in its `time`) outlives
    // kCacheEntryLifetime; none without entries. When a cache that skims itself skims next.
    template <typename Entries>
    static std::optional<double> untilFirstExpiry(const Entries& entries, double now)
    {
        std::optional<double> next;
        for (const auto& entry : entries) {
            const double due = entry.time + kCacheEntryLifetime - now;
            next = next ? std::min(*next, due) : due;
        }
        return next;
    }
};
