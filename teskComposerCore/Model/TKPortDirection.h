#pragma once

#include <cstdint>

// Whether a port takes values into its patch or hands them out.
enum class TKPortDirection : uint8_t {
    input,
    output,
};
