#pragma once

#include <cstdint>
#include <optional>

// What a patch or port did in its last evaluation.
enum class TKProcessedState : int64_t {
    untouched = 0, // not evaluated yet
    evaluated = 1, // reached; nothing changed
    processed = 2, // the patch executed and reported a change / the port's value changed
};

constexpr int64_t TKRawValue(TKProcessedState state) { return static_cast<int64_t>(state); }

// No value for any number other than 0, 1 and 2.
constexpr std::optional<TKProcessedState> TKProcessedStateFromRawValue(int64_t raw)
{
    if (raw >= 0 && raw <= 2)
        return static_cast<TKProcessedState>(raw);
    return std::nullopt;
}
