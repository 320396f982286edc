// The GLSL program of a planned pass of the filter context. Internal to the context.
#pragma once

#include "ImageFilters/ContextPlanner.h"

#include <cstddef>
#include <string>
#include <vector>

namespace imf {

// A generated program: its text and what it reads. The record (imfRecord in the program) travels
// in the push constants when the device has room for it, else as inline bytes at buffer 0.
struct GeneratedPass {
    std::string shape;
    std::string source;
    std::vector<Parameter> record;
    bool pushed = false;
};

// The program of the pass, writing a destination of the format; its record is pushed when it
// takes at most pushBytes.
GeneratedPass generatePass(const PlannedPass& pass, gpu::PixelFormat destinationFormat, size_t pushBytes);

} // namespace imf
