// Kernels written in the kernel language: a GLSL-like text whose first `kernel` function computes
// one output pixel. Translated to a GLSL 450 compute program, compiled once per distinct text
// while its kernel lives (and for the recent texts) and applied as a lazy image stage.
#pragma once

#include "ImageFilters/Image.h"
#include "ImageFilters/ImageGeometry.h"
#include "ImageFilters/KernelTranslator.h"
#include "ImageFilters/Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace imf {

class Kernel {
public:
    // Translated and compiled (to SPIR-V) once per distinct text, cached; null with errors when
    // it does not.
    static std::shared_ptr<const Kernel> make(const std::string& source, std::vector<KernelDiagnostic>* errors = nullptr);
    // What make() would give without compiling: none when the text is not at hand (neither among
    // the recent texts nor among those whose kernels live); the kernel, or null with the errors,
    // when it is.
    static std::optional<std::shared_ptr<const Kernel>> cached(const std::string& source,
                                                               std::vector<KernelDiagnostic>* errors = nullptr);

    const std::vector<KernelParameter>& parameters() const { return m_parameters; }

    // Where the kernel samples sampler index (in the sampler's image space) for the output
    // rectangle: the places it reads, bilinear neighbours aside.
    using RegionOfInterest = std::function<Rect(size_t sampler, const Rect& output)>;

    // The kernel over the extent. One Value per parameter in order: an Image for a sampler, a
    // Color for __color, a number or Vector for float..vec4 (padded with zeros). A null Image when
    // count or kinds do not match. A sampler may be read anywhere: all of a finite input is
    // rendered for it, of an infinite one the region of interest (without one, the output's
    // area).
    Image apply(const Rect& extent, const std::vector<Value>& arguments, RegionOfInterest roi = nullptr) const;

    // How many texts have been compiled, and how many recent ones are kept now (texts whose
    // kernels live elsewhere are found again beyond them).
    static size_t compileCount();
    static size_t cachedCount();
    static constexpr size_t cacheCapacity = 64;

    struct Compiled;
    explicit Kernel(std::shared_ptr<const Compiled> compiled);

private:
    std::shared_ptr<const Compiled> m_compiled;
    std::vector<KernelParameter> m_parameters;
};

} // namespace imf
