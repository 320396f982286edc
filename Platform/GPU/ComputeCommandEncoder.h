// Encodes kernel dispatches. Dispatches of one encoder run one after another, as in Metal.
#pragma once

#include "GPU/Bindings.h"
#include "GPU/Types.h"

#include <vulkan/vulkan.h>

#include <array>
#include <string>

namespace gpu {

class ComputeCommandEncoder {
public:
    // The push constants hold the dispatch's grid size (bindings::kPushConstantSize bytes), then up
    // to kMaxPushConstantBytes of the kernel's own values (TK_KERNEL_PUSH_CONSTANTS in the shader
    // header); a device offers pushConstantCapacity() of them, at least 112 (every device has 128
    // push constant bytes in all).
    static constexpr uint32_t kMaxPushConstantBytes = 128;
    static uint32_t pushConstantCapacity(const Device& device);

    explicit ComputeCommandEncoder(CommandBufferPtr commandBuffer);
    ~ComputeCommandEncoder();

    void setComputePipelineState(const ComputePipelineStatePtr& state);
    void setBytes(const void* bytes, size_t length, uint32_t index);
    void setBuffer(const BufferPtr& buffer, size_t offset, uint32_t index);
    // Values the kernel declares in its push constants after the grid size; offset counts from
    // there. They hold for the encoder's later dispatches. False, and nothing set, when the range
    // leaves pushConstantCapacity() or offset is not a multiple of 4.
    bool setPushConstants(const void* bytes, size_t length, size_t offset = 0);
    void setBufferOffset(size_t offset, uint32_t index);
    // A kernel reads texture i as a sampled image, or writes it as a storage image (i < 4).
    void setTexture(const TexturePtr& texture, uint32_t index);
    void setSamplerState(const SamplerStatePtr& sampler, uint32_t index);
    void dispatchThreadgroups(Size threadgroups, Size threadsPerThreadgroup);
    // An exact grid: threadgroups rounded up; kernels compare their position with tkGridSize().
    void dispatchThreads(Size threads, Size threadsPerThreadgroup);
    void endEncoding();

    const std::string& label() const { return m_label; }
    void setLabel(const std::string& label) { m_label = label; }
    void pushDebugGroup(const std::string& name);
    void popDebugGroup();
    uint64_t skippedDispatches() const { return m_skipped; }

private:
    void dispatch(Size groups, Size threadsPerGroup, Size grid);
    void skip(const std::string& why);

    CommandBufferPtr m_commandBuffer;
    Device* m_device;
    std::string m_label;
    ComputePipelineStatePtr m_pipeline;
    struct BufferSlot {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceSize offset = 0, range = 0, size = 0;
    };
    std::array<BufferSlot, bindings::kVertexBufferCount> m_buffers{};
    std::array<TexturePtr, bindings::kTextureCount> m_textures{};
    std::array<VkSampler, bindings::kSamplerCount> m_samplers{};
    // The grid size, then the kernel's values; pushed up to m_pushLength at each dispatch.
    alignas(16) std::array<uint8_t, bindings::kPushConstantSize + kMaxPushConstantBytes> m_push{};
    uint32_t m_pushLength = bindings::kPushConstantSize;
    VkPipeline m_bound = VK_NULL_HANDLE;
    bool m_dispatched = false;
    bool m_samplersBound = false;
    bool m_ended = false;
    uint64_t m_skipped = 0;
};

} // namespace gpu
