// The kernel language's translation to GLSL 450: needs only the standard library (no device, any
// thread), so the fuzz build compiles it alone.
#pragma once

#include "../GPU/SourceBounds.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace imf {

// An error in a kernel's text, by the user's line numbering (1 = first line).
struct KernelDiagnostic {
    int line = 0;
    std::string message;
    bool operator==(const KernelDiagnostic&) const = default;
};

// "program_source:LINE: error: MESSAGE" per diagnostic, one per line.
std::string formatKernelDiagnostics(const std::vector<KernelDiagnostic>& diagnostics);

// A parameter of a kernel's entry function, in signature order.
struct KernelParameter {
    enum class Kind { Sampler, Float, Vec2, Vec3, Vec4, Color };
    std::string name;
    Kind kind = Kind::Float;
    bool operator==(const KernelParameter&) const = default;
};

// The translated program and how it is fed. The program is a compute kernel whose main() writes
// one pixel of an rgba16f storage image at binding 24 from a record buffer at binding 0:
//   v[0]                          output origin (x, y) in image space and grid size (w, h)
//   v[1 + 2 i], v[2 + 2 i]        sampler i: its texture's origin and size, its extent (x, y, w, h)
//   v[valueSlot(j)]               the value of non-sampler parameter j (in signature order)
// and sampler i's texture at texture index 1 + i (binding 15 + i).
struct KernelTranslation {
    std::string glsl; // empty when there are errors
    // The same kernel as a generated pass evaluates it in place: defines
    // vec4 imfInline(vec2 position), reads sampler i through the pass's imfInputSample
    // (input i) and its record as imfInlineRecord(k): sampler i's extent at i, then the
    // values of the other parameters in order.
    std::string inPlaceGlsl;
    std::vector<KernelParameter> parameters;
    std::vector<KernelDiagnostic> errors;
    size_t samplerCount = 0;
    int entryLine = 0; // the line of the entry's name
    bool ok() const { return errors.empty() && !glsl.empty(); }
    size_t recordLength() const; // vec4 slots of the record
};

// The kernel a new kernel patch starts with: ten tab-indented lines, no final line feed.
inline constexpr std::string_view kDefaultKernelSource =
    "\t/*\n"
    "\tA Core Image kernel routine that computes a multiply effect.\n"
    "\tThe code looks up the source pixel in the sampler and then multiplies it by the\n"
    "\tvalue passed to the routine.\n"
    "\t*/\n"
    "\n"
    "\tkernel vec4 coreImageKernel(sampler image, __color color)\n"
    "\t{\n"
    "\t  return sample(image, samplerCoord(image)) * color;\n"
    "\t}";

// Limits of the language's text; nesting and macros are bounded as every shader text is.
inline constexpr size_t kKernelSourceLimit = size_t(1) << 20;
inline constexpr size_t kKernelMaxSamplers = 7; // the output takes the eighth texture of a dispatch
inline constexpr size_t kKernelMaxInputs = 256; // a sampler, colour or float one, a vector one per component
inline constexpr size_t kKernelMaxNesting = gpu::kSourceMaxNesting;
inline constexpr size_t kKernelMaxMacroExpansion = gpu::kSourceMaxExpansion; // tokens

// The GLSL 450 compute program of a kernel text, or its errors. Needs no device; any thread.
KernelTranslation translateKernel(std::string_view source);

} // namespace imf
