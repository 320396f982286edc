// A compiled render pipeline. Fill mode and primitive class pick a Vulkan pipeline made on first use.
#pragma once

#include "GPU/RenderPipelineDescriptor.h"
#include "GPU/Resource.h"

#include <vulkan/vulkan.h>

#include <array>
#include <atomic>
#include <mutex>

namespace gpu {

class RenderPipelineState : public Resource {
public:
    static Result<RenderPipelineStatePtr> make(const DevicePtr& device, const RenderPipelineDescriptor& descriptor);
    ~RenderPipelineState() override;

    const RenderPipelineDescriptor& descriptor() const { return m_descriptor; }
    uint32_t sampleCount() const { return m_descriptor.sampleCount; }

    // --- used inside the layer ---
    // topologyClass 0 points, 1 lines, 2 triangles; null (with the message printed once) on failure.
    VkPipeline pipeline(uint32_t topologyClass, bool lines);
    uint32_t usedBindings() const { return m_usedBindings; }
    // Sampled-image bindings that the functions declare multisample.
    uint32_t multisampleBindings() const { return m_multisampleBindings; }
    uint32_t vertexBufferMask() const { return m_vertexBufferMask; }
    // Strides of the vertex layouts, and whether draws may move their start instead of rebinding
    // a buffer (the vertex function does not read its vertex or instance index).
    const std::array<uint32_t, 8>& strides() const { return m_strides; }
    uint32_t instanceBufferMask() const { return m_instanceMask; }
    bool shiftsVertexStart() const { return m_shiftVertex; }
    bool shiftsInstanceStart() const { return m_shiftInstance; }
    uint64_t targetSignature() const { return m_signature; }
    const std::string& failure() const { return m_failure; }

private:
    explicit RenderPipelineState(DevicePtr device) : Resource(std::move(device)) {}
    bool prepareVertexInput(std::string& error);
    VkPipeline build(uint32_t topologyClass, bool lines, std::string& error);

    RenderPipelineDescriptor m_descriptor;
    uint32_t m_usedBindings = 0;
    uint32_t m_multisampleBindings = 0;
    uint32_t m_vertexBufferMask = 0;
    uint32_t m_instanceMask = 0;
    std::array<uint32_t, 8> m_strides{};
    bool m_shiftVertex = false;
    bool m_shiftInstance = false;
    // Vertex input of every variant, fixed when the state is made.
    std::array<VkVertexInputAttributeDescription, 8> m_attributes{};
    std::array<VkVertexInputBindingDescription, 8> m_bindings{};
    uint32_t m_attributeCount = 0, m_bindingCount = 0;
    uint64_t m_signature = 0;
    std::mutex m_mutex;
    std::array<std::atomic<VkPipeline>, 6> m_pipelines{};
    std::array<bool, 6> m_failed{};
    std::string m_failure;
};

// Identifies formats and sample count of a render target set, for matching pipelines to passes.
uint64_t renderTargetSignature(const PixelFormat* colorFormats, size_t colorCount, PixelFormat depth,
                               uint32_t sampleCount);

} // namespace gpu
