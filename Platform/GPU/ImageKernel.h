// What the image filters of the layer share: edge modes, offsets, scale transforms, and the
// kernels of the layer's own shader library ("gpuImageKernels", Platform/GPU/Shaders).
#pragma once

#include "GPU/Types.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace gpu {

// What a filter reads beyond the source: transparent black, or the nearest edge pixel.
enum class ImageEdgeMode : uint32_t { Zero = 0, Clamp = 1 };

// A whole-pixel offset: destination pixel d reads source pixel d + offset (z unused).
struct ImageOffset {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    bool operator==(const ImageOffset&) const = default;
};

// destination = source x scale + translate, in pixels, rows counted from the top.
struct ScaleTransform {
    double scaleX = 1.0;
    double scaleY = 1.0;
    double translateX = 0.0;
    double translateY = 0.0;
    bool operator==(const ScaleTransform&) const = default;
};

namespace imagekernels {

inline constexpr const char* kLibraryName = "gpuImageKernels";
// Every kernel runs in 16 x 16 threadgroups over an exact grid of the pixels it writes.
inline constexpr Size kThreadgroupSize{16, 16, 1};

// The pipeline of a kernel of the library, made once per device and kept; null with the reason
// in error.
ComputePipelineStatePtr pipeline(const DevicePtr& device, const char* function, std::string& error);

// A texture for passes between kernels: RGBA16Float, read and written by kernels. Null with the
// reason in error.
TexturePtr intermediateTexture(const DevicePtr& device, uint32_t width, uint32_t height, std::string& error);

// The record of the kernel imageBilinearScale.
struct BilinearRecord {
    float scaleX = 1, scaleY = 1;
    float translateX = 0, translateY = 0;
    int32_t edgeMode = 0;
    int32_t pad = 0;
};

// One dispatch over every pixel of destination: source at texture 0, destination at texture 1,
// the record at buffer 0. False with the reason when the encoder refused it.
bool dispatch(ComputeCommandEncoder& encoder, const ComputePipelineStatePtr& pipeline, const TexturePtr& source,
              const TexturePtr& destination, const void* record, size_t length, std::string& error);

// Checks common to every encode: a command buffer, two textures of its device, a destination
// that kernels can write, and that is not the source. False with the reason.
bool checkTextures(const CommandBufferPtr& commandBuffer, const TexturePtr& source, const TexturePtr& destination,
                   std::string& error);

} // namespace imagekernels
} // namespace gpu
