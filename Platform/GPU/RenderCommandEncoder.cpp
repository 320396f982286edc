/*
 * Records the draws of one render pass into a secondary command buffer and plays it in the primary
 * when the pass ends. make checks the attachments, derives the size and signature of the pass and
 * sets the starting state. Most setters only fill slots or fields; prepareDraw compares these with
 * what was last applied and records the difference before a draw, while viewport, scissor and
 * blend colour are recorded at once. Raw pointers are kept for speed of comparison, with the
 * command buffer retaining the objects. endEncoding puts the layout barriers into the primary,
 * then the rendering scope around the secondary.
 */
#include "GPU/RenderCommandEncoder.h"

#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/DepthStencilState.h"
#include "GPU/Device.h"
#include "GPU/RenderPipelineState.h"
#include "GPU/SamplerState.h"
#include "GPU/Texture.h"
#include "GPU/VulkanConvert.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace gpu {

using namespace bindings;

namespace {
// Atomic, so encoders made on different threads still get different tags.
std::atomic<uint64_t> g_passTag{1};

VkAttachmentLoadOp toVk(LoadAction a)
{
    switch (a) {
    case LoadAction::Load: return VK_ATTACHMENT_LOAD_OP_LOAD;
    case LoadAction::Clear: return VK_ATTACHMENT_LOAD_OP_CLEAR;
    default: return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    }
}

// StoreAndMultisampleResolve satisfies both this and resolves: the samples are kept and the
// resolve is done as well.
bool storesSamples(StoreAction a) { return a == StoreAction::Store || a == StoreAction::StoreAndMultisampleResolve; }
bool resolves(StoreAction a)
{
    return a == StoreAction::MultisampleResolve || a == StoreAction::StoreAndMultisampleResolve;
}

// Never below 1, as in a mipmap chain: size 5 at level 3 shifts to 0 and gives 1.
uint32_t levelSize(uint32_t size, uint32_t level) { return std::max(1u, size >> level); }
} // namespace

// Returns null with the reason in error when the pass is refused or no command buffer can be had;
// on success error is left as it was.
RenderCommandEncoderPtr RenderCommandEncoder::make(const CommandBufferPtr& commandBuffer,
                                                   const RenderPassDescriptor& descriptor, std::string& error)
{
    RenderCommandEncoderPtr encoder(new RenderCommandEncoder());
    encoder->m_commandBuffer = commandBuffer;
    encoder->m_device = commandBuffer->device().get();
    encoder->m_pass = descriptor;
    encoder->m_passTag = g_passTag.fetch_add(1);

    // Check the pass so that nothing invalid reaches the GPU.
    uint32_t width = 0, height = 0, samples = 0;
    // The first attachment sets the size and sample count and later ones must agree, so 1920x1080
    // colour with 1280x720 depth is refused. Width 0 means no attachment seen yet, which works
    // because levelSize never returns 0.
    auto check = [&](const TexturePtr& texture, uint32_t level, const char* what) -> bool {
        if (level != 0) {
            error = std::string(what) + ": only mipmap level 0 can be drawn into";
            return false;
        }
        uint32_t w = levelSize(texture->width(), level), h = levelSize(texture->height(), level);
        if (width == 0) {
            width = w;
            height = h;
        } else if (w != width || h != height) {
            error = std::string(what) + ": attachments of different sizes";
            return false;
        }
        if (samples == 0)
            samples = texture->sampleCount();
        else if (samples != texture->sampleCount()) {
            error = std::string(what) + ": attachments of different sample counts";
            return false;
        }
        return true;
    };
    PixelFormat formats[RenderPassDescriptor::kMaxColorAttachments]{};
    for (size_t i = 0; i < descriptor.colorAttachments.size(); ++i) {
        const auto& a = descriptor.colorAttachments[i];
        if (!a.texture)
            continue;
        if (isDepthFormat(a.texture->pixelFormat())) {
            error = "colour attachment with a depth texture";
            return nullptr;
        }
        // The usage flag is asked of single-sample textures only; a multisample texture passes
        // without it.
        if (!(a.texture->usage() & TextureUsageRenderTarget) && a.texture->sampleCount() == 1) {
            error = "colour attachment texture without the render target usage";
            return nullptr;
        }
        if (!check(a.texture, a.level, "colour attachment"))
            return nullptr;
        formats[i] = a.texture->pixelFormat();
        // The resolve texture is examined only when the store action resolves; with another action
        // it may have any size or format, as endEncoding then ignores it. By now check has set
        // width and height.
        if (a.resolveTexture && resolves(a.storeAction)) {
            if (a.resolveTexture->sampleCount() != 1 || a.resolveTexture->pixelFormat() != a.texture->pixelFormat() ||
                levelSize(a.resolveTexture->width(), 0) != width || levelSize(a.resolveTexture->height(), 0) != height ||
                !(a.resolveTexture->usage() & TextureUsageRenderTarget)) {
                error = "resolve texture does not match its multisample attachment";
                return nullptr;
            }
            if (a.texture->sampleCount() == 1) {
                error = "resolve of a single-sample attachment";
                return nullptr;
            }
        }
    }
    const auto& depth = descriptor.depthAttachment;
    PixelFormat depthFormat = PixelFormat::Invalid;
    if (depth.texture) {
        if (!isDepthFormat(depth.texture->pixelFormat())) {
            error = "depth attachment without a depth format";
            return nullptr;
        }
        if (!check(depth.texture, depth.level, "depth attachment"))
            return nullptr;
        depthFormat = depth.texture->pixelFormat();
    }
    // No attachment set a size, so the descriptor has to give one, and the pass counts as
    // single-sample.
    if (width == 0) {
        width = descriptor.renderTargetWidth;
        height = descriptor.renderTargetHeight;
        samples = 1;
        if (width == 0 || height == 0) {
            error = "render pass without attachments or size";
            return nullptr;
        }
    }
    // Must be set before setScissorRect is called below, which clamps to this size.
    encoder->m_width = width;
    encoder->m_height = height;
    encoder->m_sampleCount = samples;
    // prepareDraw compares this with the signature of the pipeline, so a pipeline made for other
    // formats or another sample count never draws in this pass.
    encoder->m_signature = renderTargetSignature(formats, RenderPassDescriptor::kMaxColorAttachments, depthFormat, samples);

    // The textures the draws will sample are known only at the end, yet their barriers must come
    // before rendering begins. Recording the draws apart lets endEncoding write the barriers
    // first. It also means that passes enter the primary in the order in which they end.
    VkCommandBuffer secondary = commandBuffer->newSecondary();
    if (!secondary) {
        error = "out of command memory";
        return nullptr;
    }
    encoder->m_cb = secondary;
    VkFormat vkFormats[RenderPassDescriptor::kMaxColorAttachments];
    // One past the highest used slot, not the number of attachments: textures in slots 0 and 2
    // give 3, so that slot 2 keeps its index. endEncoding counts the same way, and the two must
    // agree.
    uint32_t colorCount = 0;
    for (uint32_t i = 0; i < RenderPassDescriptor::kMaxColorAttachments; ++i)
        if (formats[i] != PixelFormat::Invalid)
            colorCount = i + 1;
    for (uint32_t i = 0; i < colorCount; ++i)
        vkFormats[i] = toVkFormat(formats[i]);
    // Formats, count and samples must equal those of the rendering scope that later executes this
    // secondary, as Vulkan requires.
    VkCommandBufferInheritanceRenderingInfo rendering{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO};
    rendering.colorAttachmentCount = colorCount;
    rendering.pColorAttachmentFormats = vkFormats;
    rendering.depthAttachmentFormat = toVkFormat(depthFormat);
    rendering.rasterizationSamples = VkSampleCountFlagBits(samples);
    VkCommandBufferInheritanceInfo inheritance{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
    inheritance.pNext = &rendering;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // The continue flag says that the secondary lies wholly inside a rendering scope; with it
    // Vulkan reads the inheritance info above.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT | VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
    begin.pInheritanceInfo = &inheritance;
    if (vkBeginCommandBuffer(secondary, &begin) != VK_SUCCESS) {
        error = "could not begin the render pass";
        return nullptr;
    }
    // Every dynamic state starts at Metal's defaults.
    encoder->setViewport({0, 0, double(width), double(height), 0, 1});
    encoder->setScissorRect({0, 0, width, height});
    // A secondary inherits no dynamic state from the primary, so whatever a draw depends on has to
    // be set here. prepareDraw records only departures from its applied fields, so these values
    // have to agree with the ones those fields start with.
    vkCmdSetCullMode(secondary, VK_CULL_MODE_NONE);
    vkCmdSetFrontFace(secondary, VK_FRONT_FACE_CLOCKWISE);
    vkCmdSetPrimitiveTopology(secondary, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    vkCmdSetDepthTestEnable(secondary, VK_FALSE);
    vkCmdSetDepthWriteEnable(secondary, VK_FALSE);
    vkCmdSetDepthCompareOp(secondary, VK_COMPARE_OP_ALWAYS);
    const float blend[4] = {0, 0, 0, 0};
    vkCmdSetBlendConstants(secondary, blend);
    Device& device = *encoder->m_device;
    if (device.dynamicPolygonMode())
        device.pfnSetPolygonMode(secondary, VK_POLYGON_MODE_FILL);
    // Bound once for the whole pass. It stays bound because prepareDraw pushes its descriptors
    // through the same pipeline layout.
    VkDescriptorSet constants = device.constantSamplerSet();
    vkCmdBindDescriptorSets(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, device.pipelineLayout(), kConstantSamplerSet, 1,
                            &constants, 0, nullptr);
    encoder->m_sampled.reserve(8);
    return encoder;
}

// Only warns: without endEncoding the recorded draws are never executed by the primary.
RenderCommandEncoder::~RenderCommandEncoder()
{
    if (m_cb && !m_ended && !m_commandBuffer->committed())
        std::fprintf(stderr, "gpu: render command encoder released without endEncoding\n");
}

void RenderCommandEncoder::skip(const std::string& why)
{
    ++m_skipped;
    // Only a repeat of the message just before is silent, so a draw failing every time prints
    // once, while reasons A, B, A print three lines. The count rises each time.
    if (why != m_lastSkip) {
        std::fprintf(stderr, "gpu: draw skipped: %s\n", why.c_str());
        m_lastSkip = why;
    }
}

// Binds nothing yet: the VkPipeline also depends on the primitive type and fill mode, which are
// known only at the draw. The command buffer retains the state because m_pipeline is a raw
// pointer.
void RenderCommandEncoder::setRenderPipelineState(const RenderPipelineStatePtr& state)
{
    if (state.get() == m_pipeline)
        return;
    m_commandBuffer->retain(state);
    m_pipeline = state.get();
}

void RenderCommandEncoder::setBufferSlot(uint32_t binding, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize range)
{
    BufferSlot& slot = m_buffers[binding];
    slot.buffer = buffer;
    slot.offset = offset;
    slot.range = range;
    // One bit for each binding, so binding numbers must stay below 32.
    m_descriptorDirty |= 1u << binding;
}

void RenderCommandEncoder::setVertexBytes(const void* bytes, size_t length, uint32_t index)
{
    if (index >= kVertexBufferCount || m_ended)
        return;
    // Read as vertex data when the pipeline set now reads this buffer through its vertex layout
    // (a guess: a pipeline set later only costs the draw a binding).
    const bool vertices = m_pipeline && (m_pipeline->vertexBufferMask() & (1u << index));
    // The slice is a range of a buffer, so from here on inline bytes are bound like any other
    // buffer.
    auto slice = m_commandBuffer->allocateInline(
        bytes, length, vertices ? CommandBuffer::InlineUse::Vertices : CommandBuffer::InlineUse::Constants);
    setBufferSlot(kVertexBufferBase + index, slice.buffer, slice.offset, slice.range);
}

void RenderCommandEncoder::setFragmentBytes(const void* bytes, size_t length, uint32_t index)
{
    if (index >= kFragmentBufferCount || m_ended)
        return;
    auto slice = m_commandBuffer->allocateInline(bytes, length);
    setBufferSlot(kFragmentBufferBase + index, slice.buffer, slice.offset, slice.range);
}

void RenderCommandEncoder::setVertexBuffer(const BufferPtr& buffer, size_t offset, uint32_t index)
{
    if (index >= kVertexBufferCount || m_ended)
        return;
    // A null buffer or an offset at or past the end empties the slot. A draw that reads it through
    // the vertex layout is then skipped, while one that reads it as a descriptor gets the device's
    // zero buffer.
    if (!buffer || offset >= buffer->length()) {
        setBufferSlot(kVertexBufferBase + index, VK_NULL_HANDLE, 0, 0);
        return;
    }
    m_commandBuffer->retain(buffer);
    setBufferSlot(kVertexBufferBase + index, buffer->vk(), offset, buffer->length() - offset);
    // The whole length, kept beside the range so that setVertexBufferOffset can work out a new
    // range later.
    m_buffers[kVertexBufferBase + index].size = buffer->length();
}

void RenderCommandEncoder::setFragmentBuffer(const BufferPtr& buffer, size_t offset, uint32_t index)
{
    if (index >= kFragmentBufferCount || m_ended)
        return;
    if (!buffer || offset >= buffer->length()) {
        setBufferSlot(kFragmentBufferBase + index, VK_NULL_HANDLE, 0, 0);
        return;
    }
    m_commandBuffer->retain(buffer);
    setBufferSlot(kFragmentBufferBase + index, buffer->vk(), offset, buffer->length() - offset);
    m_buffers[kFragmentBufferBase + index].size = buffer->length();
}

// Moves the offset without another retain. In a buffer of 1024 bytes, offset 256 gives a range of
// 768. An offset past the end, or a slot that never had a buffer, changes nothing.
void RenderCommandEncoder::setVertexBufferOffset(size_t offset, uint32_t index)
{
    if (index >= kVertexBufferCount)
        return;
    BufferSlot& slot = m_buffers[kVertexBufferBase + index];
    if (slot.size && offset < slot.size)
        setBufferSlot(kVertexBufferBase + index, slot.buffer, offset, slot.size - offset);
}

void RenderCommandEncoder::setFragmentBufferOffset(size_t offset, uint32_t index)
{
    if (index >= kFragmentBufferCount)
        return;
    BufferSlot& slot = m_buffers[kFragmentBufferBase + index];
    if (slot.size && offset < slot.size)
        setBufferSlot(kFragmentBufferBase + index, slot.buffer, offset, slot.size - offset);
}

// Adds the texture to the list from which endEncoding makes sampled textures readable. The command
// buffer retains it too, since the slots hold raw pointers.
void RenderCommandEncoder::useSampledTexture(const TexturePtr& texture)
{
    m_commandBuffer->retain(texture);
    if (texture->lastRetainedBy.load(std::memory_order_relaxed) == m_commandBuffer->tag()) {
        // Listed once per pass.
        for (const TexturePtr& t : m_sampled)
            if (t.get() == texture.get())
                return;
    }
    m_sampled.push_back(texture);
}

void RenderCommandEncoder::setTextureSlot(uint32_t binding, const TexturePtr& texture)
{
    Texture* t = texture.get();
    if (t && m_textures[binding] == t)
        return; // already bound, and checked against the pass's targets then
    if (t) {
        // A texture cannot be sampled while it is a target of the same pass.
        bool target = false;
        for (const auto& a : m_pass.colorAttachments)
            target |= a.texture.get() == t || a.resolveTexture.get() == t;
        target |= m_pass.depthAttachment.texture.get() == t;
        if (target) {
            std::fprintf(stderr, "gpu: a render target cannot be sampled in its own pass; white is bound instead\n");
            t = nullptr;
        }
    }
    if (t) {
        // The tag is a quick first test: if another command buffer retained the texture last, the
        // list is not searched. A matching tag does not settle it, because an earlier pass of the
        // same command buffer may have retained the texture, so this pass's own list is searched
        // as well.
        if (t->lastRetainedBy.load(std::memory_order_relaxed) != m_commandBuffer->tag() ||
            std::find_if(m_sampled.begin(), m_sampled.end(), [t](const TexturePtr& p) { return p.get() == t; }) ==
                m_sampled.end()) {
            m_commandBuffer->retain(texture);
            m_sampled.push_back(texture);
        }
    }
    // With null here prepareDraw uses the device's white texture, or skips the draw if the
    // pipeline wants a multisample texture at this binding.
    m_textures[binding] = t;
    m_descriptorDirty |= 1u << binding;
}

void RenderCommandEncoder::setFragmentTexture(const TexturePtr& texture, uint32_t index)
{
    if (index < kTextureCount && !m_ended)
        setTextureSlot(kTextureBase + index, texture);
}

void RenderCommandEncoder::setVertexTexture(const TexturePtr& texture, uint32_t index)
{
    if (index < kVertexTextureCount && !m_ended)
        setTextureSlot(kVertexTextureBase + index, texture);
}

void RenderCommandEncoder::setFragmentSamplerState(const SamplerStatePtr& sampler, uint32_t index)
{
    if (index >= kSamplerCount || m_ended)
        return;
    VkSampler vk = sampler ? sampler->vk() : VK_NULL_HANDLE;
    if (sampler)
        m_commandBuffer->retain(sampler);
    // m_samplers is indexed from 0 and the dirty mask by binding, hence the added base;
    // prepareDraw subtracts it again. A null handle means the device's default sampler.
    if (m_samplers[index] != vk) {
        m_samplers[index] = vk;
        m_descriptorDirty |= 1u << (kSamplerBase + index);
    }
}

// Only noted here and recorded by the next draw. Null turns depth test and depth write off.
void RenderCommandEncoder::setDepthStencilState(const DepthStencilStatePtr& state)
{
    if (state.get() == m_depth)
        return;
    if (state)
        m_commandBuffer->retain(state);
    m_depth = state.get();
    m_depthDirty = true;
}

// These three only note the value. Changing one and changing it back between two draws therefore
// records nothing.
void RenderCommandEncoder::setCullMode(CullMode mode) { m_cull = mode; }
void RenderCommandEncoder::setFrontFacingWinding(Winding winding) { m_winding = winding; }
void RenderCommandEncoder::setTriangleFillMode(TriangleFillMode mode) { m_fill = mode; }

// With origin 0 and height 600, Vulkan gets y 600 and height -600, so +1 in device coordinates
// lands on row 0, the top.
void RenderCommandEncoder::setViewport(const Viewport& v)
{
    if (m_ended)
        return;
    // Negative height: +y up in normalised device coordinates, as in Metal.
    VkViewport viewport{float(v.originX), float(v.originY + v.height), float(v.width), float(-v.height),
                        float(v.znear), float(v.zfar)};
    vkCmdSetViewport(m_cb, 0, 1, &viewport);
}

void RenderCommandEncoder::setScissorRect(const ScissorRect& r)
{
    if (m_ended)
        return;
    // Clamping the origin first keeps the subtractions below from wrapping. In a pass 800 wide, x
    // 700 with width 200 is cut to 100, and x 900 becomes 800 with width 0, which draws nothing.
    uint32_t x = std::min(r.x, m_width), y = std::min(r.y, m_height);
    VkRect2D rect{{int32_t(x), int32_t(y)}, {std::min(r.width, m_width - x), std::min(r.height, m_height - y)}};
    vkCmdSetScissor(m_cb, 0, 1, &rect);
}

void RenderCommandEncoder::setBlendColor(float red, float green, float blue, float alpha)
{
    if (m_ended)
        return;
    const float c[4] = {red, green, blue, alpha};
    vkCmdSetBlendConstants(m_cb, c);
}

// Brings the recorded state up to the current fields and returns false, after skip has noted why,
// when the draw must not happen. State recorded before a false return stays valid, since each
// applied field is updated along with its command. The caller must add the two shifts to its first
// vertex and first instance.
bool RenderCommandEncoder::prepareDraw(PrimitiveType type, uint32_t& vertexShift, uint32_t& instanceShift)
{
    if (m_ended) {
        skip("the encoder has ended");
        return false;
    }
    RenderPipelineState* pipeline = m_pipeline;
    if (!pipeline) {
        skip("no render pipeline state set");
        return false;
    }
    // The signatures are compared once for each change of pipeline, not for each draw.
    if (pipeline != m_checkedPipeline) {
        m_checkedPipeline = pipeline;
        m_pipelineMatches = pipeline->targetSignature() == m_signature;
    }
    if (!m_pipelineMatches) {
        skip("pipeline '" + pipeline->label() + "' does not match the pixel formats or sample count of the pass");
        return false;
    }
    Device& device = *m_device;
    const bool lines = m_fill == TriangleFillMode::Lines;
    // One pipeline state can yield different VkPipelines by topology class and fill mode, so the
    // handle is compared below rather than the state object.
    VkPipeline vk = pipeline->pipeline(topologyClass(type), lines);
    if (!vk) {
        skip("pipeline '" + pipeline->label() + "' failed: " + pipeline->failure());
        return false;
    }
    if (vk != m_boundPipeline) {
        vkCmdBindPipeline(m_cb, VK_PIPELINE_BIND_POINT_GRAPHICS, vk);
        m_boundPipeline = vk;
    }
    // The pipeline fixes only the class of topology; the exact one is dynamic and must belong to
    // that class.
    const VkPrimitiveTopology topology = toVk(type);
    if (topology != m_appliedTopology) {
        vkCmdSetPrimitiveTopology(m_cb, topology);
        m_appliedTopology = topology;
    }
    if (m_fill != m_appliedFill && device.dynamicPolygonMode()) {
        // Without the device's support for non-solid fill, Lines are drawn filled. Without dynamic
        // polygon mode this block never runs, and the fill mode acts only through the choice of
        // pipeline above.
        device.pfnSetPolygonMode(m_cb, lines && device.fillModeNonSolid() ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL);
        m_appliedFill = m_fill;
    }
    if (m_cull != m_appliedCull) {
        vkCmdSetCullMode(m_cb, toVk(m_cull));
        m_appliedCull = m_cull;
    }
    if (m_winding != m_appliedWinding) {
        vkCmdSetFrontFace(m_cb, toVk(m_winding));
        m_appliedWinding = m_winding;
    }
    if (m_depthDirty) {
        if (m_depth) {
            vkCmdSetDepthTestEnable(m_cb, m_depth->depthTestEnabled());
            vkCmdSetDepthWriteEnable(m_cb, m_depth->depthWriteEnabled());
            vkCmdSetDepthCompareOp(m_cb, toVk(m_depth->depthCompareFunction()));
        } else {
            vkCmdSetDepthTestEnable(m_cb, VK_FALSE);
            vkCmdSetDepthWriteEnable(m_cb, VK_FALSE);
            vkCmdSetDepthCompareOp(m_cb, VK_COMPARE_OP_ALWAYS);
        }
        m_depthDirty = false;
    }

    // Vertex buffers read through the vertex layout. Where every per-vertex (or per-instance)
    // buffer sits a whole number of records into its binding, the draw's first vertex (instance)
    // moves instead, and the binding stays.
    const uint32_t vertexMask = pipeline->vertexBufferMask();
    // Zeroed before the mask is tested, because the callers pass these uninitialised and add them
    // even when the pipeline reads no vertex buffers.
    vertexShift = 0;
    instanceShift = 0;
    if (vertexMask) {
        const auto& strides = pipeline->strides();
        const uint32_t instanceMask = pipeline->instanceBufferMask();
        // The record number shared by the per-vertex and by the per-instance buffers; -1 means no
        // such buffer seen yet.
        int64_t kv = -1, ki = -1;
        // The pipeline can forbid a shift. In Vulkan the vertex and instance index seen by a
        // shader include the first vertex and instance of the draw, so a shift would show there.
        bool shiftV = pipeline->shiftsVertexStart(), shiftI = pipeline->shiftsInstanceStart();
        // Visits the set bits from the lowest up, each step clearing one: mask 1010 gives buffers
        // 1 and 3.
        for (uint32_t bits = vertexMask; bits; bits &= bits - 1) {
            const uint32_t b = uint32_t(__builtin_ctz(bits));
            // The slot is looked up by plain buffer index, which fits setVertexBuffer only while
            // kVertexBufferBase is 0.
            const BufferSlot& slot = m_buffers[b];
            if (!slot.buffer) {
                skip("vertex buffer " + std::to_string(b) + " is not set");
                return false;
            }
            // Whole records before the offset: with stride 20, offset 4100 gives 205. The stride
            // of each buffer in the mask must not be 0.
            const int64_t k = int64_t(slot.offset / strides[b]);
            int64_t& shared = (instanceMask & (1u << b)) ? ki : kv;
            bool& allowed = (instanceMask & (1u << b)) ? shiftI : shiftV;
            if (shared < 0)
                shared = k;
            else if (shared != k)
                allowed = false;
        }
        // The limit, 2147483647, keeps the shift within the int32_t that drawIndexedPrimitives
        // casts it to. A negative value means that no buffer steps at this rate.
        if (kv > int64_t(UINT32_MAX / 2) || kv < 0)
            shiftV = false;
        if (ki > int64_t(UINT32_MAX / 2) || ki < 0)
            shiftI = false;
        // A second loop, because a draw has a single first vertex: one buffer with a different
        // record number rules out the shift for all buffers of its rate, and that is known only
        // after the first loop.
        for (uint32_t bits = vertexMask; bits; bits &= bits - 1) {
            const uint32_t b = uint32_t(__builtin_ctz(bits));
            const BufferSlot& slot = m_buffers[b];
            const bool instance = instanceMask & (1u << b);
            const bool shifted = instance ? shiftI : shiftV;
            // With stride 20, offsets 4108 and 4128 both leave 8, so moving from one to the other
            // changes the shift from 205 to 206 and needs no new binding.
            const VkDeviceSize offset = shifted ? slot.offset % strides[b] : slot.offset;
            BoundVertexBuffer& bound = m_boundVertex[b];
            if (bound.buffer != slot.buffer || bound.offset != offset) {
                vkCmdBindVertexBuffers(m_cb, b, 1, &slot.buffer, &offset);
                bound = {slot.buffer, offset};
            }
        }
        vertexShift = shiftV && kv > 0 ? uint32_t(kv) : 0;
        instanceShift = shiftI && ki > 0 ? uint32_t(ki) : 0;
    }

    // Descriptors the pipeline reads that changed or were never pushed.
    uint32_t need = pipeline->usedBindings() & (m_descriptorDirty | ~m_pushed);
    // With bindings 0 to 2 used, 0 and 1 pushed and 0 dirty, bindings 0 and 2 are written. A dirty
    // binding that this pipeline does not read stays dirty for a later one.
    if (need) {
        VkWriteDescriptorSet writes[kBindingCount];
        // The writes point into these arrays, so they must stay in place until the push below.
        VkDescriptorBufferInfo buffers[kBindingCount];
        VkDescriptorImageInfo images[kBindingCount];
        uint32_t count = 0;
        const uint32_t pushedNow = need;
        while (need) {
            const uint32_t b = uint32_t(__builtin_ctz(need));
            need &= need - 1;
            VkWriteDescriptorSet& w = writes[count];
            w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            w.dstBinding = b;
            w.descriptorCount = 1;
            switch (kindOfBinding(b)) {
            case Kind::Buffer: {
                const BufferSlot& slot = m_buffers[b];
                // An empty slot still gets a real buffer, so the shader has something bound to
                // read.
                if (slot.buffer)
                    buffers[count] = {slot.buffer, slot.offset, slot.range};
                else
                    buffers[count] = {device.zeroBuffer()->vk(), 0, VK_WHOLE_SIZE};
                w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                w.pBufferInfo = &buffers[count];
                break;
            }
            case Kind::SampledImage: {
                Texture* t = m_textures[b];
                const bool wantsMultisample = pipeline->multisampleBindings() & (1u << b);
                // An empty slot counts as single-sample. Returning here leaves the dirty bits set,
                // so the next draw looks at these bindings again.
                if ((t ? t->sampleCount() > 1 : false) != wantsMultisample) {
                    if (t || wantsMultisample) {
                        skip("texture binding " + std::to_string(b) + (wantsMultisample ? " needs" : " must not be") +
                             " a multisample texture");
                        return false;
                    }
                }
                if (!t) {
                    t = device.whiteTexture().get();
                    if (t->lastRetainedBy.load(std::memory_order_relaxed) != m_commandBuffer->tag())
                        useSampledTexture(device.whiteTexture());
                }
                // The same layout that endEncoding requests for the sampled textures; descriptor
                // and image have to agree on it when the draw runs.
                images[count] = {VK_NULL_HANDLE, t->view(), t->sampledLayout()};
                w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                w.pImageInfo = &images[count];
                break;
            }
            case Kind::Sampler: {
                VkSampler s = m_samplers[b - kSamplerBase];
                images[count] = {s ? s : device.defaultSampler()->vk(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
                w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
                w.pImageInfo = &images[count];
                break;
            }
            // Leaves count alone, so the next binding reuses this entry of writes.
            default: continue;
            }
            ++count;
        }
        if (count)
            device.pfnPushDescriptorSet(m_cb, VK_PIPELINE_BIND_POINT_GRAPHICS, device.pipelineLayout(), 0, count, writes);
        // Marked only after the push, from the copy taken before the loop emptied need.
        m_pushed |= pushedNow;
        m_descriptorDirty &= ~pushedNow;
    }
    return true;
}

void RenderCommandEncoder::drawPrimitives(PrimitiveType type, uint32_t vertexStart, uint32_t vertexCount,
                                          uint32_t instanceCount, uint32_t baseInstance)
{
    // An empty draw ends before prepareDraw, so it records no state and does not count as skipped.
    if (vertexCount == 0 || instanceCount == 0)
        return;
    uint32_t vertexShift, instanceShift;
    if (!prepareDraw(type, vertexShift, instanceShift))
        return;
    // With vertexStart 10 and a shift of 205, the draw starts at record 215 of the binding.
    vkCmdDraw(m_cb, vertexCount, instanceCount, vertexStart + vertexShift, baseInstance + instanceShift);
}

void RenderCommandEncoder::drawIndexedPrimitives(PrimitiveType type, uint32_t indexCount, IndexType indexType,
                                                 const BufferPtr& indexBuffer, size_t indexBufferOffset,
                                                 uint32_t instanceCount, int32_t baseVertex, uint32_t baseInstance)
{
    if (indexCount == 0 || instanceCount == 0)
        return;
    if (!indexBuffer || indexBufferOffset >= indexBuffer->length()) {
        skip("no index buffer");
        return;
    }
    uint32_t vertexShift, instanceShift;
    if (!prepareDraw(type, vertexShift, instanceShift))
        return;
    m_commandBuffer->retain(indexBuffer);
    vkCmdBindIndexBuffer(m_cb, indexBuffer->vk(), indexBufferOffset,
                         indexType == IndexType::UInt16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    // The indices themselves cannot change, so the shift goes into the base vertex: index 3 with a
    // shift of 205 reads record 208. The first index is 0 because the byte offset is already in
    // the index buffer binding.
    vkCmdDrawIndexed(m_cb, indexCount, instanceCount, 0, baseVertex + int32_t(vertexShift), baseInstance + instanceShift);
}

// The label functions may be null, in which case groups and signposts do nothing. Labels go into
// the secondary, so a push and its pop belong in the same encoder.
void RenderCommandEncoder::pushDebugGroup(const std::string& name)
{
    if (m_device->pfnBeginLabel && !m_ended) {
        VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
        label.pLabelName = name.c_str();
        m_device->pfnBeginLabel(m_cb, &label);
    }
}

void RenderCommandEncoder::popDebugGroup()
{
    if (m_device->pfnEndLabel && !m_ended)
        m_device->pfnEndLabel(m_cb);
}

void RenderCommandEncoder::insertDebugSignpost(const std::string& name)
{
    if (m_device->pfnInsertLabel && !m_ended) {
        VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
        label.pLabelName = name.c_str();
        m_device->pfnInsertLabel(m_cb, &label);
    }
}

void RenderCommandEncoder::endEncoding()
{
    if (m_ended)
        return;
    // Set before anything can fail, so a failed end also stops later setters and draws and quiets
    // the destructor's warning.
    m_ended = true;
    CommandBuffer& cb = *m_commandBuffer;
    // A committed command buffer can take no more commands, so the pass is dropped and
    // encoderEnded is told of the failure.
    if (cb.committed() || vkEndCommandBuffer(m_cb) != VK_SUCCESS) {
        cb.encoderEnded(false);
        return;
    }
    // Layouts: sampled textures readable, targets attachable.
    for (const TexturePtr& texture : m_sampled)
        cb.useTexture(texture, texture->sampledLayout());
    VkRenderingAttachmentInfo colors[RenderPassDescriptor::kMaxColorAttachments];
    uint32_t colorCount = 0;
    for (uint32_t i = 0; i < RenderPassDescriptor::kMaxColorAttachments; ++i) {
        const auto& a = m_pass.colorAttachments[i];
        VkRenderingAttachmentInfo& info = colors[i];
        info = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        // A hole keeps its null image view, which Vulkan takes as an unused attachment.
        if (!a.texture)
            continue;
        colorCount = i + 1;
        cb.useTexture(a.texture, a.texture->attachmentLayout());
        info.imageView = a.texture->attachmentView();
        info.imageLayout = a.texture->attachmentLayout();
        info.loadOp = toVk(a.loadAction);
        // A 4x attachment with MultisampleResolve drops its samples once they are resolved, while
        // StoreAndMultisampleResolve keeps them. A single-sample attachment is stored unless the
        // action is DontCare.
        info.storeOp = storesSamples(a.storeAction) || (a.texture->sampleCount() == 1 && a.storeAction != StoreAction::DontCare)
                           ? VK_ATTACHMENT_STORE_OP_STORE
                           : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        info.clearValue.color = {{float(a.clearColor.red), float(a.clearColor.green), float(a.clearColor.blue),
                                  float(a.clearColor.alpha)}};
        if (a.resolveTexture && resolves(a.storeAction) && a.texture->sampleCount() > 1) {
            cb.useTexture(a.resolveTexture, a.resolveTexture->attachmentLayout());
            info.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
            info.resolveImageView = a.resolveTexture->attachmentView();
            info.resolveImageLayout = a.resolveTexture->attachmentLayout();
        }
    }
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    const auto& d = m_pass.depthAttachment;
    if (d.texture) {
        cb.useTexture(d.texture, d.texture->attachmentLayout());
        depth.imageView = d.texture->attachmentView();
        depth.imageLayout = d.texture->attachmentLayout();
        depth.loadOp = toVk(d.loadAction);
        // Unlike colour, multisample depth is stored even when the action is only to resolve.
        depth.storeOp = d.storeAction == StoreAction::DontCare ? VK_ATTACHMENT_STORE_OP_DONT_CARE
                                                               : VK_ATTACHMENT_STORE_OP_STORE;
        depth.clearValue.depthStencil = {float(d.clearDepth), 0};
        // make does not check the depth resolve texture, so one that does not fit is left out here
        // without an error.
        if (d.resolveTexture && resolves(d.storeAction) && d.texture->sampleCount() > 1 &&
            d.resolveTexture->sampleCount() == 1 && d.resolveTexture->pixelFormat() == d.texture->pixelFormat()) {
            cb.useTexture(d.resolveTexture, d.resolveTexture->attachmentLayout());
            // Takes sample 0 instead of an average; Vulkan requires every device that resolves
            // depth to support this mode.
            depth.resolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
            depth.resolveImageView = d.resolveTexture->attachmentView();
            depth.resolveImageLayout = d.resolveTexture->attachmentLayout();
        }
    }
    // Must follow the last useTexture and precede vkCmdBeginRendering, since layouts cannot be
    // changed inside the rendering scope.
    cb.flushBarriers(true);
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    // Without this flag Vulkan expects the draws directly in the primary and does not allow the
    // secondary to be executed here.
    rendering.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT;
    rendering.renderArea = {{0, 0}, {m_width, m_height}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = colorCount;
    rendering.pColorAttachments = colors;
    rendering.pDepthAttachment = d.texture ? &depth : nullptr;
    VkCommandBuffer primary = cb.primary();
    vkCmdBeginRendering(primary, &rendering);
    vkCmdExecuteCommands(primary, 1, &m_cb);
    vkCmdEndRendering(primary);
    cb.encoderEnded(true);
    // The list is no longer needed: its textures are retained by the command buffer.
    m_sampled.clear();
}

} // namespace gpu
