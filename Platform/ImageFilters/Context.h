// Renders lazy images into textures on one device.
#pragma once

#include "ImageFilters/ContextPrograms.h"
#include "ImageFilters/Image.h"

#include "GPU/Types.h"

#include <cstdint>
#include <memory>
#include <string>

namespace imf {

// One per renderer and device, used on one thread (the renderer's Metal thread). A render walks
// the image's recipe back from its output and plans passes:
// - point-wise kernels and transforms fold into the pass that consumes them: one generated
//   compute program per chain shape (kernels, transforms, how inputs are read), compiled once and
//   cached; parameters travel as inline bytes;
// - a neighbourhood kernel ends a pass: its inputs are rendered (only the region it needs) into
//   RGBA16Float intermediates, which the device's texture pool recycles, and its output into one
//   more, read by the consuming pass; a kernel with an in-place program is instead evaluated in
//   the consuming pass (one per pass), reading textures through pixel-exact transforms as they
//   stand;
// - the last pass writes the destination, or a closing kernel that can write its format does.
// Everything is encoded into the caller's command buffer, ordered by the GPU layer's hazard
// tracking; nothing is read back or waited for.
class Context {
public:
    // Intermediates of one render may take at most this many bytes unless set otherwise.
    static constexpr uint64_t kDefaultMemoryBudget = uint64_t(512) << 20;
    // Textures one generated pass reads at most; further inputs are rendered apart first.
    static constexpr size_t kMaxPassTextures = 8;
    // Generated programs of no kernel text kept unless set otherwise (least recently used out
    // first); those of a living kernel text stay while it lives (ContextPrograms).
    static constexpr size_t kDefaultProgramCapacity = 256;

    explicit Context(gpu::DevicePtr device);

    const gpu::DevicePtr& device() const { return m_device; }
    uint64_t memoryBudget() const { return m_memoryBudget; }
    void setMemoryBudget(uint64_t bytes) { m_memoryBudget = bytes; }
    size_t programCapacity() const { return m_programs.capacity(); }
    void setProgramCapacity(size_t programs) { m_programs.setCapacity(programs); }

    // Encodes the image's pixels of bounds into the texture: texel (x, y) shows image pixel
    // (bounds.x + x, bounds.y + y). The bounds' edges are rounded outward to whole pixels and the
    // result is clipped to the texture; texels inside the bounds that the image does not cover
    // become transparent, texels outside them are left alone. The texture must be of this
    // device and writable by kernels (usage shader write).
    // False, with the reason in error and nothing encoded, for a null image, bounds that are not
    // finite or exceed the device's textures, a texture that cannot be written or that the image
    // reads, input textures of another device, intermediates beyond the device's limits or the
    // memory budget, or a program that does not compile. (A neighbourhood kernel that refuses to
    // encode also fails the render; the passes before it stay encoded.)
    bool render(const Image& image, const gpu::TexturePtr& texture, const gpu::CommandBufferPtr& commandBuffer,
                const Rect& bounds, std::string* error = nullptr);

    // What the context did so far.
    struct Counters {
        uint64_t renders = 0;          // renders encoded
        uint64_t passes = 0;           // generated passes and neighbourhood kernels encoded
        uint64_t lastRenderPasses = 0; // of the last render
        uint64_t programsCompiled = 0; // generated programs (a shape kept compiles nothing)
        uint64_t programsKept = 0;     // generated programs kept now: within the capacity, none
                                       // of a kernel text that is gone
        uint64_t kernelProgramsKept = 0; // ... of them, those of living kernel texts
        uint64_t intermediates = 0;    // intermediate textures made
    };
    Counters counters() const;

private:
    friend class ContextPlanner;
    gpu::DevicePtr m_device;
    uint64_t m_memoryBudget = kDefaultMemoryBudget;
    Counters m_counters;
    // Also the keys of kernels whose in-place programs did not compile: encoded apart from then on.
    ContextPrograms m_programs{kDefaultProgramCapacity};
};

} // namespace imf
