/*
 * Turns a kernel function into Vulkan compute pipelines, one for each threadgroup size in use.
 * make() builds the first one at once, and pipeline() finds or builds the one for a dispatch's
 * size. The variants and the pointer to the last hit share one mutex, and the handles given out
 * stay valid until the state is destroyed.
 */
#include "GPU/ComputePipelineState.h"

#include "GPU/Device.h"
#include "GPU/Function.h"

namespace gpu {

Result<ComputePipelineStatePtr> ComputePipelineState::make(const DevicePtr& device, const FunctionPtr& function)
{
    using R = Result<ComputePipelineStatePtr>;
    if (!function)
        return R::failure("compute pipeline without a function");
    if (function->functionType() != FunctionType::Kernel)
        return R::failure("'" + function->name() + "' is not a kernel function");
    ComputePipelineStatePtr state(new ComputePipelineState(device));
    state->m_function = function;
    state->m_label = function->name();
    state->m_usedBindings = function->reflection().usedBindings;
    const auto& r = function->reflection();
    std::string error;
    // Building a pipeline now makes a broken kernel fail here and not at its first dispatch. A
    // kernel with an open size is tried at 1x1x1, which then stays as a variant.
    if (!state->pipeline(r.localSizeFromConstants ? 1 : r.localSize[0], r.localSizeFromConstants ? 1 : r.localSize[1],
                         r.localSizeFromConstants ? 1 : r.localSize[2], error))
        return R::failure(error);
    return state;
}

uint32_t ComputePipelineState::maxTotalThreadsPerThreadgroup() const
{
    return m_device->properties().limits.maxComputeWorkGroupInvocations;
}

VkPipeline ComputePipelineState::pipeline(uint32_t x, uint32_t y, uint32_t z, std::string& error)
{
    const auto& r = m_function->reflection();
    if (!r.localSizeFromConstants) {
        if (x != r.localSize[0] || y != r.localSize[1] || z != r.localSize[2]) {
            error = "kernel '" + m_function->name() + "' has a fixed threadgroup size of " +
                    std::to_string(r.localSize[0]) + "x" + std::to_string(r.localSize[1]) + "x" +
                    std::to_string(r.localSize[2]);
            return VK_NULL_HANDLE;
        }
    }
    std::lock_guard lock(m_mutex);
    // Repeated dispatches mostly keep their size, so the last variant is compared before the list
    // is searched.
    if (m_last && m_last->x == x && m_last->y == y && m_last->z == z)
        return m_last->pipeline;
    for (const Variant& v : m_variants)
        if (v.x == x && v.y == y && v.z == z) {
            m_last = &v;
            return v.pipeline;
        }
    const auto& limits = m_device->properties().limits;
    // The product is taken in 64 bits: 65536 x 65536 x 1 would wrap to 0 in 32 bits and pass the
    // check.
    if (x == 0 || y == 0 || z == 0 || x > limits.maxComputeWorkGroupSize[0] || y > limits.maxComputeWorkGroupSize[1] ||
        z > limits.maxComputeWorkGroupSize[2] || uint64_t(x) * y * z > limits.maxComputeWorkGroupInvocations) {
        error = "threadgroup size " + std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z) +
                " is outside the device's limits";
        return VK_NULL_HANDLE;
    }
    uint32_t sizes[3] = {x, y, z};
    // Specialization constants 0, 1 and 2 read x, y and z at bytes 0, 4 and 8 of the sizes. A
    // kernel with a fixed size gets none.
    VkSpecializationMapEntry entries[3] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}};
    VkSpecializationInfo specialization{3, entries, sizeof(sizes), sizes};
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT,
                  m_function->module(), "main", r.localSizeFromConstants ? &specialization : nullptr};
    info.layout = m_device->pipelineLayout();
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vkCreateComputePipelines(m_device->vkDevice(), m_device->vkPipelineCache(), 1, &info, nullptr, &pipeline) !=
        VK_SUCCESS) {
        error = "kernel '" + m_function->name() + "': the GPU could not make the pipeline";
        return VK_NULL_HANDLE;
    }
    // Allocates on the first call and does nothing later. m_last points into this vector, so a
    // reallocation would leave it dangling.
    m_variants.reserve(16);
    if (m_variants.size() == m_variants.capacity()) {
        // Keep pointers stable: never grow past the reserve.
        vkDestroyPipeline(m_device->vkDevice(), pipeline, nullptr);
        error = "too many threadgroup sizes for kernel '" + m_function->name() + "'";
        return VK_NULL_HANDLE;
    }
    m_variants.push_back({x, y, z, pipeline});
    m_last = &m_variants.back();
    return pipeline;
}

ComputePipelineState::~ComputePipelineState()
{
    for (const Variant& v : m_variants)
        vkDestroyPipeline(m_device->vkDevice(), v.pipeline, nullptr);
}

} // namespace gpu
