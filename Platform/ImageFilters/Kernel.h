// Kernels written in the kernel language: a GLSL-like text whose first `kernel` function computes
// one output pixel. Translated to a GLSL 450 compute program, compiled once per distinct text and
// applied as a lazy image stage.
#pragma once

#include "ImageFilters/Image.h"
#include "ImageFilters/ImageGeometry.h"
#include "ImageFilters/Value.h"

#include <memory>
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

struct KernelTranslation {
    std::string glsl;                         // empty when there are errors
    std::vector<KernelParameter> parameters;
    std::vector<KernelDiagnostic> errors;
    bool ok() const { return errors.empty() && !glsl.empty(); }
};

// The GLSL 450 compute program of a kernel text, or its errors. Needs no device; any thread.
KernelTranslation translateKernel(std::string_view source);

class Kernel {
public:
    // Translated and compiled (to SPIR-V) once per distinct text, cached; null with errors when
    // it does not.
    static std::shared_ptr<const Kernel> make(const std::string& source, std::vector<KernelDiagnostic>* errors = nullptr);

    const std::vector<KernelParameter>& parameters() const { return m_parameters; }
    const std::string& source() const { return m_source; }

    // The kernel over the extent. One Value per parameter in order: an Image for a sampler, a
    // Color for __color, a number or Vector for float..vec4 (padded with zeros). A null Image when
    // count or kinds do not match.
    Image apply(const Rect& extent, const std::vector<Value>& arguments) const;

    // How many texts have been compiled, and how many are cached now.
    static size_t compileCount();
    static size_t cachedCount();
    static constexpr size_t cacheCapacity = 64;

    struct Compiled;
    explicit Kernel(std::shared_ptr<const Compiled> compiled);

private:
    std::shared_ptr<const Compiled> m_compiled;
    std::string m_source;
    std::vector<KernelParameter> m_parameters;
};

} // namespace imf
