// The two kinds of stage an image recipe is made of. A filter builds its output image from them
// (Image::withPointKernel, Image::withNeighbourhoodKernel); the Context decides the passes.
#pragma once

#include "ImageFilters/ImageGeometry.h"

#include "GPU/Types.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace imf {

// Four floats of a point-wise kernel's parameters (a vec4 of its GLSL function).
using Parameter = std::array<float, 4>;

// A parameter from doubles, each clamped to what a float holds (infinite edges stay beyond any
// pixel).
inline Parameter makeParameter(double x, double y = 0, double z = 0, double w = 0)
{
    const auto f = [](double v) { return float(std::clamp(v, double(-FLT_MAX), double(FLT_MAX))); };
    return {f(x), f(y), f(z), f(w)};
}

// A point-wise stage: each output pixel from the input pixels at the same position (colour
// adjustments, blends, generators, masks). The Context fuses chains of them, and the transforms
// between them, into one generated compute program per chain shape.
//
// The kernel is a GLSL 450 function
//     vec4 <name>(vec2 position, vec4 input0, ..., vec4 parameter0, ...)
// position: the image-space point of the pixel's centre (x + 0.5, y + 0.5); inputs: the input
// images' premultiplied pixels there (transparent beyond their extents); parameters: the vec4s
// the image was made with, passed as inline bytes (changing them never recompiles). The result
// is premultiplied. declarations is text placed once before the functions of a program: helper
// functions, or the #include of a shader header that defines the function (the catalogue's
// kernels: catalogue::pointKernel); kernels that share a header use the same include. function
// is text placed after them, once per kernel: the function itself unless a header defines it.
// The name must be unique among kernels: programs are cached by the names in their shape.
struct PointKernel {
    std::string name;
    size_t inputCount = 1;
    size_t parameterCount = 0;
    std::string declarations;
    std::string function;
};

// A stage that reads its inputs around or away from each output pixel (blurs, resampling,
// convolutions). It ends a pass: the Context renders each input (the region the kernel asks for,
// clipped to the input's extent) into an RGBA16Float intermediate, or hands a texture over as it
// is, and the kernel encodes its output region into an intermediate of its own, which the
// consuming pass reads. Kernel objects are made per filter run and carry their parameters.
class NeighbourhoodKernel {
public:
    virtual ~NeighbourhoodKernel() = default;

    // For messages and debug groups.
    virtual std::string name() const = 0;
    virtual size_t inputCount() const { return 1; }
    // Whether the output is transparent where no input covers anything; a kernel that may draw
    // without its inputs (a generator) says false and is encoded with null sources.
    virtual bool transparentWithoutInputs() const { return true; }
    // The pixels of input index that the output region needs (the Context clips them).
    virtual Region inputRegion(size_t index, const Region& output) const = 0;
    // Whether the kernel can run on the device at all (a reach that no texture holds cannot):
    // asked before its inputs are planned, so that a refused kernel costs no texture. False with
    // the reason.
    virtual bool fitsDevice(const gpu::Device& device, std::string& error) const
    {
        (void)device;
        (void)error;
        return true;
    }

    // An input as the kernel receives it: texel (i, j) of texture is image pixel (region.x + i,
    // region.y + j); beyond the region the input counts as transparent. A null texture when the
    // input covers nothing of what was asked.
    struct Source {
        gpu::TexturePtr texture;
        Region region;
    };
    // Encodes the output region into destination (an RGBA16Float texture of the region's size,
    // texel (i, j) = image pixel (output.x + i, output.y + j)) with encoders of its own. The
    // Context does not call it when every input is null and transparentWithoutInputs(). False
    // with the reason when it could not encode.
    virtual bool encode(const gpu::CommandBufferPtr& commandBuffer, const std::vector<Source>& inputs,
                        const gpu::TexturePtr& destination, const Region& output, std::string& error) const = 0;

    // Whether encode may write straight into a render's destination of this format, when the
    // kernel closes the render: destination is then that texture, at least the output region's
    // size, texel (i, j) still pixel (output.x + i, output.y + j). By default it gets an
    // RGBA16Float intermediate and a pass copies it.
    virtual bool encodesInto(gpu::PixelFormat) const { return false; }

    // A kernel that a generated pass may evaluate in place, so that the transforms and
    // point-wise stages around it share its pass. source is GLSL 450 text defining
    //     vec4 imfInline(vec2 position)
    // the kernel's premultiplied output at an image-space point (a pixel centre), which reads
    // its inputs only through functions the pass defines before it:
    //     vec4 imfInputSample(int input, vec2 p)  the input at its image point p, bilinear
    //                                             between texel centres, transparent beyond
    //                                             the texture
    //     vec4 imfInputTexelHere(int input)       the input's pixel at the position
    //                                             imfInline was called with: the same as
    //                                             imfInputSample there (a pixel centre), faster
    // and its own values as imfInlineRecord(k), k < record.size(). key names the text (programs
    // are cached by it); owner holds the text: once it is gone, a context drops the programs it
    // made of it. A pass holds one such kernel; its inputs are textures read where they stand.
    // Null (the default): the kernel is always encoded apart.
    struct InlineProgram {
        std::string key;
        std::string source;
        std::vector<std::array<float, 4>> record;
        std::weak_ptr<const void> owner;
    };
    virtual std::shared_ptr<const InlineProgram> inlineProgram() const { return nullptr; }

protected:
    // fitsDevice for a kernel that reads reach pixels away: no farther than the device's textures
    // are wide.
    static bool reachFitsDevice(int64_t reach, const gpu::Device& device, std::string& error);
};

} // namespace imf
