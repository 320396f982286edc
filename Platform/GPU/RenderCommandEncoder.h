// Encodes the draws of one render pass, with sticky state as in Metal:
// pipeline, buffers, textures, samplers, depth state, cull mode, winding and fill mode
// survive a change of pipeline. Inline bytes go to the command buffer's upload ring.
// The viewport has a negative height, so +y is up and depth runs 0..1.
#pragma once

#include "GPU/Bindings.h"
#include "GPU/RenderPassDescriptor.h"
#include "GPU/Types.h"

#include <vulkan/vulkan.h>

#include <array>
#include <string>
#include <vector>

namespace gpu {

class RenderCommandEncoder {
public:
    static RenderCommandEncoderPtr make(const CommandBufferPtr& commandBuffer, const RenderPassDescriptor& descriptor,
                                        std::string& error);
    ~RenderCommandEncoder();

    void setRenderPipelineState(const RenderPipelineStatePtr& state);
    void setVertexBytes(const void* bytes, size_t length, uint32_t index);
    void setVertexBuffer(const BufferPtr& buffer, size_t offset, uint32_t index);
    void setVertexBufferOffset(size_t offset, uint32_t index);
    void setVertexTexture(const TexturePtr& texture, uint32_t index);
    void setFragmentBytes(const void* bytes, size_t length, uint32_t index);
    void setFragmentBuffer(const BufferPtr& buffer, size_t offset, uint32_t index);
    void setFragmentBufferOffset(size_t offset, uint32_t index);
    // A null texture reads as opaque white.
    void setFragmentTexture(const TexturePtr& texture, uint32_t index);
    // Samplers are shared by both stages.
    void setFragmentSamplerState(const SamplerStatePtr& sampler, uint32_t index);
    void setVertexSamplerState(const SamplerStatePtr& sampler, uint32_t index) { setFragmentSamplerState(sampler, index); }
    // Null: compare always, no depth writes.
    void setDepthStencilState(const DepthStencilStatePtr& state);
    void setCullMode(CullMode mode);
    void setFrontFacingWinding(Winding winding);
    void setTriangleFillMode(TriangleFillMode mode);
    void setViewport(const Viewport& viewport);
    void setScissorRect(const ScissorRect& rect);
    void setBlendColor(float red, float green, float blue, float alpha);

    void drawPrimitives(PrimitiveType type, uint32_t vertexStart, uint32_t vertexCount, uint32_t instanceCount = 1,
                        uint32_t baseInstance = 0);
    void drawIndexedPrimitives(PrimitiveType type, uint32_t indexCount, IndexType indexType, const BufferPtr& indexBuffer,
                               size_t indexBufferOffset, uint32_t instanceCount = 1, int32_t baseVertex = 0,
                               uint32_t baseInstance = 0);
    void endEncoding();

    const std::string& label() const { return m_label; }
    void setLabel(const std::string& label) { m_label = label; }
    void pushDebugGroup(const std::string& name);
    void popDebugGroup();
    void insertDebugSignpost(const std::string& name);

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t sampleCount() const { return m_sampleCount; }
    const RenderPassDescriptor& passDescriptor() const { return m_pass; }
    // Draws skipped because of bad state (no pipeline, mismatched formats, missing vertex buffer).
    uint64_t skippedDraws() const { return m_skipped; }

private:
    RenderCommandEncoder() = default;
    bool prepareDraw(PrimitiveType type, uint32_t& vertexShift, uint32_t& instanceShift);
    void skip(const std::string& why);
    void setBufferSlot(uint32_t binding, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range);
    void setTextureSlot(uint32_t binding, const TexturePtr& texture);
    void useSampledTexture(const TexturePtr& texture);

    CommandBufferPtr m_commandBuffer;
    Device* m_device = nullptr;
    VkCommandBuffer m_cb = VK_NULL_HANDLE;
    RenderPassDescriptor m_pass;
    std::string m_label;
    uint32_t m_width = 0, m_height = 0, m_sampleCount = 1;
    uint64_t m_signature = 0;
    uint64_t m_passTag = 0;
    bool m_ended = false;

    RenderPipelineState* m_pipeline = nullptr; // retained by the command buffer
    RenderPipelineState* m_checkedPipeline = nullptr;
    bool m_pipelineMatches = false;
    VkPipeline m_boundPipeline = VK_NULL_HANDLE;

    struct BufferSlot {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceSize offset = 0;
        VkDeviceSize range = 0;
        VkDeviceSize size = 0; // of the whole buffer, for offset changes
    };
    std::array<BufferSlot, bindings::kFragmentBufferBase + bindings::kFragmentBufferCount> m_buffers{};
    std::array<Texture*, bindings::kBindingCount> m_textures{};
    std::array<VkSampler, bindings::kSamplerCount> m_samplers{};
    struct BoundVertexBuffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceSize offset = 0;
    };
    std::array<BoundVertexBuffer, bindings::kVertexBufferCount> m_boundVertex{};
    uint32_t m_descriptorDirty = 0xFFFFFFFF;
    uint32_t m_pushed = 0;
    std::vector<TexturePtr> m_sampled;

    CullMode m_cull = CullMode::None, m_appliedCull = CullMode::None;
    Winding m_winding = Winding::Clockwise, m_appliedWinding = Winding::Clockwise;
    TriangleFillMode m_fill = TriangleFillMode::Fill, m_appliedFill = TriangleFillMode::Fill;
    VkPrimitiveTopology m_appliedTopology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    DepthStencilState* m_depth = nullptr;
    bool m_depthDirty = false;
    uint64_t m_skipped = 0;
    std::string m_lastSkip;
};

} // namespace gpu
