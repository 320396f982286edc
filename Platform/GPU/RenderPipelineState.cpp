/*
 * Turns a pipeline descriptor into Vulkan pipelines and gives the hash and target signature used
 * to compare descriptors and match passes. make() validates the functions, gathers their binding
 * masks, fixes the vertex input once and builds the filled triangle variant, so that most errors
 * surface at creation. pipeline() later builds other topology and fill variants on demand through
 * the same build(), and keeps them in a table of atomics. Lookups of a finished variant take no
 * lock; building and recording failures happen under the mutex. State that can change between
 * draws is left dynamic, which keeps the number of variants small.
 */
#include "GPU/RenderPipelineState.h"

#include "GPU/Device.h"
#include "GPU/Function.h"
#include "GPU/VulkanConvert.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace gpu {

namespace {
// The shifted seed enters each step, so the order of calls matters: swapping two values normally
// gives another hash. Fields must therefore be mixed in one fixed order.
template <typename T>
void combine(size_t& seed, const T& value)
{
    seed ^= std::hash<T>()(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
} // namespace

// Covers a subset of what operator== compares. Descriptors that differ only in
// alphaToCoverageEnabled or a layout's stepRate share a hash and are told apart by the comparison.
size_t RenderPipelineDescriptor::hash() const
{
    size_t seed = 0;
    // Hashes the object address, in line with the identity comparison of functions. The result
    // therefore has meaning only within the running process and must not be stored. A null
    // fragment function is a valid input.
    combine(seed, vertexFunction.get());
    combine(seed, fragmentFunction.get());
    for (auto& c : colorAttachments) {
        combine(seed, uint32_t(c.pixelFormat));
        combine(seed, c.blendingEnabled);
        // Packs the small enums into one word: factors at bits 0, 4, 8 and 12, operations at 16
        // and 20, write mask from 24. A value that outgrew its field would overlap the next, which
        // costs extra collisions but never makes equal descriptors hash apart.
        combine(seed, uint32_t(c.sourceRGBBlendFactor) | uint32_t(c.destinationRGBBlendFactor) << 4 |
                          uint32_t(c.sourceAlphaBlendFactor) << 8 | uint32_t(c.destinationAlphaBlendFactor) << 12 |
                          uint32_t(c.rgbBlendOperation) << 16 | uint32_t(c.alphaBlendOperation) << 20 |
                          c.writeMask << 24);
    }
    combine(seed, uint32_t(depthAttachmentPixelFormat));
    combine(seed, sampleCount);
    combine(seed, hasVertexDescriptor);
    // Format sits in bits 0 to 7, offset from 8, buffer index from 24: offset 12 in buffer 1 adds
    // 3072 and 16777216. The arrays are mixed in even when hasVertexDescriptor is false, because
    // operator== compares them then too.
    for (auto& a : vertexDescriptor.attributes)
        combine(seed, uint32_t(a.format) | a.offset << 8 | a.bufferIndex << 24);
    for (auto& l : vertexDescriptor.layouts)
        combine(seed, l.stride | uint32_t(l.stepFunction) << 24);
    combine(seed, label);
    return seed;
}

// Pass and pipeline must feed this the same way to match. Each slot is mixed, Invalid ones
// included, so one format passed with colorCount 1 gives a different value from the same format
// followed by three Invalid slots; make() passes all four.
uint64_t renderTargetSignature(const PixelFormat* colorFormats, size_t colorCount, PixelFormat depth,
                               uint32_t sampleCount)
{
    uint64_t s = 1469598103934665603ULL;
    // Xor then multiply, with unsigned overflow wrapping, makes the result depend on position: the
    // same format in slot 0 and in slot 1 gives different signatures.
    auto mix = [&](uint64_t v) { s = (s ^ v) * 1099511628211ULL; };
    for (size_t i = 0; i < colorCount; ++i)
        mix(uint64_t(colorFormats[i]));
    mix(uint64_t(depth) << 8);
    mix(sampleCount);
    return s;
}

Result<RenderPipelineStatePtr> RenderPipelineState::make(const DevicePtr& device,
                                                         const RenderPipelineDescriptor& descriptor)
{
    using R = Result<RenderPipelineStatePtr>;
    // This test comes first because the next ones dereference the vertex function. The fragment
    // function may be null, which leaves the pipeline with a vertex stage alone.
    if (!descriptor.vertexFunction)
        return R::failure("render pipeline without a vertex function");
    if (descriptor.vertexFunction->functionType() != FunctionType::Vertex)
        return R::failure("'" + descriptor.vertexFunction->name() + "' is not a vertex function");
    if (descriptor.fragmentFunction && descriptor.fragmentFunction->functionType() != FunctionType::Fragment)
        return R::failure("'" + descriptor.fragmentFunction->name() + "' is not a fragment function");
    if (!device->supportsTextureSampleCount(descriptor.sampleCount))
        return R::failure("sample count " + std::to_string(descriptor.sampleCount) + " is not supported");
    // The constructor is private, so make_shared can't reach it. From here on an early return
    // destroys the state, whose destructor skips the table entries that are still null.
    RenderPipelineStatePtr state(new RenderPipelineState(device));
    state->m_descriptor = descriptor;
    state->m_label = descriptor.label;
    // The masks are the union over both stages, so a binding read by either function counts as
    // used.
    state->m_usedBindings = descriptor.vertexFunction->reflection().usedBindings;
    state->m_multisampleBindings = descriptor.vertexFunction->reflection().multisampleBindings;
    if (descriptor.fragmentFunction) {
        state->m_usedBindings |= descriptor.fragmentFunction->reflection().usedBindings;
        state->m_multisampleBindings |= descriptor.fragmentFunction->reflection().multisampleBindings;
    }
    PixelFormat formats[RenderPipelineDescriptor::kMaxColorAttachments];
    for (size_t i = 0; i < descriptor.colorAttachments.size(); ++i)
        formats[i] = descriptor.colorAttachments[i].pixelFormat;
    state->m_signature = renderTargetSignature(formats, descriptor.colorAttachments.size(),
                                               descriptor.depthAttachmentPixelFormat, descriptor.sampleCount);
    std::string error;
    // Must run before build(), which reads the attribute and binding arrays filled here, and only
    // once per state, since the counters go up and are never reset.
    if (!state->prepareVertexInput(error))
        return R::failure(error);
    // Building the common variant now reports bad formats and driver failures to the caller as a
    // Result; variants made later can only return null and print.
    VkPipeline triangles = state->build(2, false, error);
    if (!triangles)
        return R::failure(error);
    // Same index formula as in pipeline(): class 2 * 2 + 0 for filled = 4. No other thread can see
    // the state yet, so no lock is needed.
    state->m_pipelines[2 * 2].store(triangles);
    return state;
}

// Reduces the request to the variants the device really needs, then looks it up or builds it. May
// be called from several threads; a first use can block on compilation.
VkPipeline RenderPipelineState::pipeline(uint32_t topologyClass, bool lines)
{
    Device& device = *m_device;
    // Without this feature Vulkan lets the dynamic topology vary only within the class the
    // pipeline was made with. With it, one pipeline serves all classes, so a filled line draw uses
    // index 4, already made by make(), instead of 2.
    if (device.unrestrictedTopology())
        topologyClass = 2;
    // If polygon mode is dynamic, the command buffer sets it and no separate variant is needed. If
    // the device can't rasterize outlines at all, the draw falls back to filled triangles.
    if (device.dynamicPolygonMode() || !device.fillModeNonSolid())
        lines = false;
    const size_t index = topologyClass * 2 + (lines ? 1 : 0);
    // Acquire pairs with the release store below, so a thread that sees the handle also sees the
    // finished pipeline.
    VkPipeline existing = m_pipelines[index].load(std::memory_order_acquire);
    if (existing)
        return existing;
    std::lock_guard lock(m_mutex);
    // Another thread may have built this variant while we waited for the lock. After a failure
    // existing is null and is returned as such, so a broken variant is neither compiled nor
    // reported again on each draw.
    existing = m_pipelines[index].load(std::memory_order_acquire);
    if (existing || m_failed[index])
        return existing;
    std::string error;
    VkPipeline made = build(topologyClass, lines, error);
    if (!made) {
        m_failed[index] = true;
        m_failure = error;
        std::fprintf(stderr, "gpu: %s\n", error.c_str());
        return VK_NULL_HANDLE;
    }
    m_pipelines[index].store(made, std::memory_order_release);
    return made;
}

// Checks the vertex function's inputs against the descriptor and records attributes, bindings,
// strides and masks for all variants. Attributes the function doesn't read are ignored, even if
// they are malformed.
bool RenderPipelineState::prepareVertexInput(std::string& error)
{
    const RenderPipelineDescriptor& d = m_descriptor;
    const std::string name = d.label.empty() ? std::string("render pipeline") : "render pipeline '" + d.label + "'";
    // Only the attributes that the vertex function reads.
    uint32_t bufferMask = 0;
    const auto& reflection = d.vertexFunction->reflection();
    for (size_t i = 0; i < reflection.inputLocations.size(); ++i) {
        const uint32_t location = reflection.inputLocations[i];
        // The range test has to precede the array access, as the location comes from the shader.
        if (location >= VertexDescriptor::kMaxAttributes || !d.hasVertexDescriptor ||
            d.vertexDescriptor.attributes[location].format == VertexFormat::Invalid) {
            error = name + ": the vertex function reads attribute " + std::to_string(location) +
                    ", which the vertex descriptor does not provide";
            return false;
        }
        const VertexAttributeDescriptor& a = d.vertexDescriptor.attributes[location];
        if (a.bufferIndex >= VertexDescriptor::kMaxLayouts || d.vertexDescriptor.layouts[a.bufferIndex].stride == 0) {
            error = name + ": attribute " + std::to_string(location) + " reads buffer " +
                    std::to_string(a.bufferIndex) + ", which has no layout";
            return false;
        }
        // Vulkan doesn't convert between integer and float inputs, so the kinds must agree.
        // inputIsInteger runs parallel to inputLocations and is indexed by i, not by location.
        const bool integerFormat = a.format == VertexFormat::Int || a.format == VertexFormat::UInt;
        if (integerFormat != bool(reflection.inputIsInteger[i])) {
            error = name + ": attribute " + std::to_string(location) +
                    (integerFormat ? " is an integer format but the vertex function reads floats"
                                   : " is a float format but the vertex function reads integers");
            return false;
        }
        m_attributes[m_attributeCount++] = {location, a.bufferIndex, toVk(a.format), a.offset};
        // Attributes sharing a buffer set the same bit. With two in buffer 0 and one in buffer 3
        // the mask is 1 | 8 = 9, and the loop below emits exactly two bindings.
        bufferMask |= 1u << a.bufferIndex;
    }
    for (uint32_t b = 0; b < VertexDescriptor::kMaxLayouts; ++b) {
        if (!(bufferMask & (1u << b)))
            continue;
        const VertexBufferLayoutDescriptor& l = d.vertexDescriptor.layouts[b];
        const bool instance = l.stepFunction == VertexStepFunction::PerInstance;
        m_bindings[m_bindingCount++] = {b, l.stride, instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX};
        m_strides[b] = l.stride;
        if (instance)
            m_instanceMask |= 1u << b;
    }
    m_vertexBufferMask = bufferMask;
    // Vulkan's vertex and instance indices include the draw's first vertex and first instance, so
    // moving the start would change what a function reading them sees.
    m_shiftVertex = !d.vertexFunction->reflection().usesVertexIndex;
    m_shiftInstance = !d.vertexFunction->reflection().usesInstanceIndex;
    return true;
}

// Makes one variant and returns null with error set on failure. It stores nothing in the state, so
// the caller must put the handle in the table, from where the destructor frees it.
VkPipeline RenderPipelineState::build(uint32_t topologyClass, bool lines, std::string& error)
{
    Device& device = *m_device;
    const RenderPipelineDescriptor& d = m_descriptor;
    const std::string name = d.label.empty() ? std::string("render pipeline") : "render pipeline '" + d.label + "'";

    VkPipelineShaderStageCreateInfo stages[2]{};
    uint32_t stageCount = 0;
    stages[stageCount++] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
                            d.vertexFunction->module(), "main", nullptr};
    if (d.fragmentFunction)
        stages[stageCount++] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
                                VK_SHADER_STAGE_FRAGMENT_BIT, d.fragmentFunction->module(), "main", nullptr};

    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = m_bindingCount;
    vertexInput.pVertexBindingDescriptions = m_bindings.data();
    vertexInput.vertexAttributeDescriptionCount = m_attributeCount;
    vertexInput.pVertexAttributeDescriptions = m_attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // Only the class matters here; the exact topology, such as a strip, is set dynamically at draw
    // time.
    assembly.topology = topologyClass == 0   ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                        : topologyClass == 1 ? VK_PRIMITIVE_TOPOLOGY_LINE_LIST
                                             : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // The counts are fixed while the rectangles are dynamic, so no pointers to them are given.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = lines ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    // Cull mode, winding and the depth settings below are placeholders: they are listed as
    // dynamic, so the values set in the command buffer apply.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    // Vulkan's sample count bits equal the counts themselves, 4 samples being the value 4, so a
    // cast is enough once make() has checked support.
    multisample.rasterizationSamples = VkSampleCountFlagBits(d.sampleCount);
    multisample.alphaToCoverageEnable = d.alphaToCoverageEnabled ? VK_TRUE : VK_FALSE;
    VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;

    VkFormat colorFormats[RenderPipelineDescriptor::kMaxColorAttachments];
    VkPipelineColorBlendAttachmentState blends[RenderPipelineDescriptor::kMaxColorAttachments];
    uint32_t colorCount = 0;
    // Counts up to the last used slot, not the number of used slots. With formats in slots 0 and 2
    // only, the count is 3, and slot 1 stays as a gap so that shader output locations still line
    // up.
    for (uint32_t i = 0; i < d.colorAttachments.size(); ++i)
        if (d.colorAttachments[i].pixelFormat != PixelFormat::Invalid)
            colorCount = i + 1;
    for (uint32_t i = 0; i < colorCount; ++i) {
        const auto& c = d.colorAttachments[i];
        colorFormats[i] = toVkFormat(c.pixelFormat);
        if (isDepthFormat(c.pixelFormat)) {
            error = name + ": colour attachment " + std::to_string(i) + " has a depth format";
            return VK_NULL_HANDLE;
        }
        VkPipelineColorBlendAttachmentState& b = blends[i];
        b = {};
        b.blendEnable = c.blendingEnabled ? VK_TRUE : VK_FALSE;
        b.srcColorBlendFactor = toVk(c.sourceRGBBlendFactor);
        b.dstColorBlendFactor = toVk(c.destinationRGBBlendFactor);
        b.colorBlendOp = toVk(c.rgbBlendOperation);
        b.srcAlphaBlendFactor = toVk(c.sourceAlphaBlendFactor);
        b.dstAlphaBlendFactor = toVk(c.destinationAlphaBlendFactor);
        b.alphaBlendOp = toVk(c.alphaBlendOperation);
        b.colorWriteMask = ((c.writeMask & ColorWriteMaskRed) ? VK_COLOR_COMPONENT_R_BIT : 0) |
                           ((c.writeMask & ColorWriteMaskGreen) ? VK_COLOR_COMPONENT_G_BIT : 0) |
                           ((c.writeMask & ColorWriteMaskBlue) ? VK_COLOR_COMPONENT_B_BIT : 0) |
                           ((c.writeMask & ColorWriteMaskAlpha) ? VK_COLOR_COMPONENT_A_BIT : 0);
        // A gap has no image behind it, so writes to it are masked off whatever the descriptor
        // says.
        if (c.pixelFormat == PixelFormat::Invalid)
            b.colorWriteMask = 0;
    }
    // An undefined format is how dynamic rendering marks an attachment slot as unused.
    for (uint32_t i = 0; i < colorCount; ++i)
        if (d.colorAttachments[i].pixelFormat == PixelFormat::Invalid)
            colorFormats[i] = VK_FORMAT_UNDEFINED;
    if (d.depthAttachmentPixelFormat != PixelFormat::Invalid && !isDepthFormat(d.depthAttachmentPixelFormat)) {
        error = name + ": the depth attachment needs a depth format";
        return VK_NULL_HANDLE;
    }
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = colorCount;
    blend.pAttachments = blends;

    VkDynamicState dynamics[12];
    uint32_t dynamicCount = 0;
    // Each state listed here must be set in the command buffer before a draw. Nine entries plus
    // the optional polygon mode make 10, within the array's 12; grow the array along with the
    // list.
    for (VkDynamicState s : {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_CULL_MODE,
                             VK_DYNAMIC_STATE_FRONT_FACE, VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
                             VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE, VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
                             VK_DYNAMIC_STATE_DEPTH_COMPARE_OP, VK_DYNAMIC_STATE_BLEND_CONSTANTS})
        dynamics[dynamicCount++] = s;
    // Only valid where the device offers it. Elsewhere raster.polygonMode is baked in, which is
    // why pipeline() keeps separate line variants.
    if (device.dynamicPolygonMode())
        dynamics[dynamicCount++] = VK_DYNAMIC_STATE_POLYGON_MODE_EXT;
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = dynamicCount;
    dynamic.pDynamicStates = dynamics;

    // With dynamic rendering these formats take the place of a render pass object, so
    // info.renderPass stays null. The struct must outlive the create call, as info points to it.
    VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
    rendering.colorAttachmentCount = colorCount;
    rendering.pColorAttachmentFormats = colorFormats;
    rendering.depthAttachmentFormat = toVkFormat(d.depthAttachmentPixelFormat);

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.pNext = &rendering;
    info.stageCount = stageCount;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = device.pipelineLayout();
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkResult result = vkCreateGraphicsPipelines(device.vkDevice(), device.vkPipelineCache(), 1, &info, nullptr, &pipeline);
    if (result != VK_SUCCESS) {
        error = name + ": the GPU could not make the pipeline (" + std::to_string(int(result)) + ")";
        return VK_NULL_HANDLE;
    }
    if (!d.label.empty())
        device.setObjectName(VK_OBJECT_TYPE_PIPELINE, uint64_t(pipeline), d.label);
    return pipeline;
}

// Takes no lock, so no other thread may still be using the state, and the GPU must have finished
// with its pipelines.
RenderPipelineState::~RenderPipelineState()
{
    for (auto& p : m_pipelines)
        if (VkPipeline pipeline = p.load())
            vkDestroyPipeline(m_device->vkDevice(), pipeline, nullptr);
}

} // namespace gpu
