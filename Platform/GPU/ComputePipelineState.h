// A compiled kernel; threadgroup sizes given at dispatch pick a pipeline made on first use.
#pragma once

#include "GPU/Resource.h"

#include <vulkan/vulkan.h>

#include <mutex>
#include <vector>

namespace gpu {

class ComputePipelineState : public Resource {
public:
    static Result<ComputePipelineStatePtr> make(const DevicePtr& device, const FunctionPtr& function);
    ~ComputePipelineState() override;

    const FunctionPtr& function() const { return m_function; }
    uint32_t maxTotalThreadsPerThreadgroup() const;
    uint32_t threadExecutionWidth() const { return 32; }

    // --- used inside the layer ---
    // Null when the kernel fixes its own size and it differs, or when the GPU refuses.
    VkPipeline pipeline(uint32_t x, uint32_t y, uint32_t z, std::string& error);
    uint32_t usedBindings() const { return m_usedBindings; }

private:
    explicit ComputePipelineState(DevicePtr device) : Resource(std::move(device)) {}
    FunctionPtr m_function;
    uint32_t m_usedBindings = 0;
    std::mutex m_mutex;
    struct Variant {
        uint32_t x, y, z;
        VkPipeline pipeline;
    };
    std::vector<Variant> m_variants;
    const Variant* m_last = nullptr;
};

} // namespace gpu
