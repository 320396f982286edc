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
    explicit ComputeCommandEncoder(CommandBufferPtr commandBuffer);
    ~ComputeCommandEncoder();

    void setComputePipelineState(const ComputePipelineStatePtr& state);
    void setBytes(const void* bytes, size_t length, uint32_t index);
    void setBuffer(const BufferPtr& buffer, size_t offset, uint32_t index);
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
    VkPipeline m_bound = VK_NULL_HANDLE;
    bool m_dispatched = false;
    bool m_samplersBound = false;
    bool m_ended = false;
    uint64_t m_skipped = 0;
};

} // namespace gpu
