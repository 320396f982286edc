// The one binding model shared by every pipeline of the layer. The GLSL header
// Shaders/tkBindings.glsl mirrors these numbers for the shaders.
#pragma once

#include <cstdint>

namespace gpu::bindings {

// Descriptor set 0 is pushed per draw or dispatch. Each binding is visible only to the stages
// that may read it (vertex buffers and vertex textures: vertex; fragment buffers and textures:
// fragment; samplers: both; kernels: all but the fragment buffers).
constexpr uint32_t kVertexBufferBase = 0;    // vertex (and compute) buffer index i -> binding i
constexpr uint32_t kVertexBufferCount = 8;
constexpr uint32_t kFragmentBufferBase = 8;  // fragment buffer index i -> binding 8 + i
constexpr uint32_t kFragmentBufferCount = 6;
constexpr uint32_t kTextureBase = 14;        // fragment (and compute) texture i -> sampled image 14 + i
constexpr uint32_t kTextureCount = 8;
constexpr uint32_t kVertexTextureBase = 22;  // vertex texture i -> sampled image 22 + i
constexpr uint32_t kVertexTextureCount = 2;
constexpr uint32_t kStorageTextureBase = 24; // compute texture i written by the kernel -> storage image 24 + i
constexpr uint32_t kStorageTextureCount = 4;
constexpr uint32_t kSamplerBase = 28;        // sampler i -> binding 28 + i
constexpr uint32_t kSamplerCount = 4;
constexpr uint32_t kBindingCount = 32;

// Descriptor set 1 holds fixed samplers: linear clamp, nearest clamp, linear repeat, nearest repeat.
constexpr uint32_t kConstantSamplerSet = 1;
constexpr uint32_t kConstantSamplerCount = 4;

// Push constants: uvec4 grid size of a dispatch, then the kernel's own (ComputeCommandEncoder).
constexpr uint32_t kPushConstantSize = 16;

// Stages of the push constants and of the constant samplers (VERTEX | FRAGMENT | COMPUTE).
constexpr uint32_t kShaderStages = 0x1 | 0x10 | 0x20;

// Inline bytes are placed at this alignment in the upload ring.
constexpr uint32_t kInlineAlignment = 16;

enum class Kind : uint8_t { None, Buffer, SampledImage, StorageImage, Sampler };

constexpr Kind kindOfBinding(uint32_t binding)
{
    if (binding < kFragmentBufferBase + kFragmentBufferCount)
        return Kind::Buffer;
    if (binding < kStorageTextureBase)
        return Kind::SampledImage;
    if (binding < kSamplerBase)
        return Kind::StorageImage;
    if (binding < kBindingCount)
        return Kind::Sampler;
    return Kind::None;
}

} // namespace gpu::bindings
