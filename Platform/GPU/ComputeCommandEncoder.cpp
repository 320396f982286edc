/*
 * Records compute work into a command buffer. The setters only fill slots for buffers, textures,
 * samplers and push constants; both public dispatch calls end in dispatch(), which checks that
 * state against the kernel, asks for texture layouts, flushes barriers, pushes descriptors and
 * constants, and then records the dispatch. State stays set between dispatches, so a caller
 * changes only what differs. A dispatch that cannot run is counted and reported through skip()
 * instead of reaching Vulkan. endEncoding() closes the encoder and tells the command buffer
 * whether anything was dispatched.
 */
#include "GPU/ComputeCommandEncoder.h"

#include "GPU/Buffer.h"
#include "GPU/CommandBuffer.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/Function.h"
#include "GPU/SamplerState.h"
#include "GPU/Texture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace gpu {

using namespace bindings;

ComputeCommandEncoder::ComputeCommandEncoder(CommandBufferPtr commandBuffer)
    : m_commandBuffer(std::move(commandBuffer)), m_device(m_commandBuffer->device().get())
{
}

ComputeCommandEncoder::~ComputeCommandEncoder()
{
    // An encoder dropped while its command buffer is still open gets a warning only:
    // encoderEnded() is not called from here.
    if (!m_ended && !m_commandBuffer->committed())
        std::fprintf(stderr, "gpu: compute command encoder released without endEncoding\n");
}

void ComputeCommandEncoder::skip(const std::string& why)
{
    ++m_skipped;
    std::fprintf(stderr, "gpu: dispatch skipped: %s\n", why.c_str());
}

void ComputeCommandEncoder::setComputePipelineState(const ComputePipelineStatePtr& state)
{
    // The state goes to the command buffer too, since this encoder may be gone before the GPU runs
    // the recorded work.
    m_commandBuffer->retain(state);
    m_pipeline = state;
}

void ComputeCommandEncoder::setBytes(const void* bytes, size_t length, uint32_t index)
{
    if (index >= kVertexBufferCount || m_ended)
        return;
    // The bytes go into memory handed out by the command buffer, so the slot describes that slice
    // and not the caller's pointer. The size of 0 marks the slot as inline, which makes
    // setBufferOffset() leave it alone.
    auto slice = m_commandBuffer->allocateInline(bytes, length);
    m_buffers[index] = {slice.buffer, slice.offset, slice.range, 0};
}

void ComputeCommandEncoder::setBuffer(const BufferPtr& buffer, size_t offset, uint32_t index)
{
    if (index >= kVertexBufferCount || m_ended)
        return;
    // A null buffer, or an offset at or past the end, empties the slot; dispatch() then binds the
    // device's zero buffer if the kernel reads it.
    if (!buffer || offset >= buffer->length()) {
        m_buffers[index] = {};
        return;
    }
    m_commandBuffer->retain(buffer);
    // The range runs from the offset to the end of the buffer: a length of 1024 with offset 256
    // gives a range of 768. The full length is kept as the size so that the offset can be moved
    // later.
    m_buffers[index] = {buffer->vk(), offset, buffer->length() - offset, buffer->length()};
}

// Bytes left for the kernel's own values once the grid size has its place. The device limit is
// rounded down to whole words. With a 16-byte grid size, a limit of 128 gives 128 - 16 = 112, and
// a limit of 256 is capped at 144 and gives 128.
uint32_t ComputeCommandEncoder::pushConstantCapacity(const Device& device)
{
    const uint32_t all = std::min(kPushConstantSize + kMaxPushConstantBytes,
                                  device.properties().limits.maxPushConstantsSize & ~3u);
    return all - std::min(all, kPushConstantSize);
}

bool ComputeCommandEncoder::setPushConstants(const void* bytes, size_t length, size_t offset)
{
    const size_t capacity = pushConstantCapacity(*m_device);
    // The offset is compared with the capacity before the subtraction, so capacity - offset cannot
    // wrap around. The capacity is a multiple of 4, so rounding the end up to a word below cannot
    // pass it either.
    if (m_ended || offset % 4 != 0 || offset > capacity || length > capacity - offset || (length && !bytes))
        return false;
    if (!length)
        return true;
    // With a 16-byte grid size, offset 4 and length 6 start at byte 20 and end at 26; the end is
    // rounded up to 28 and bytes 26 and 27 become zero.
    const size_t begin = kPushConstantSize + offset;
    std::memcpy(m_push.data() + begin, bytes, length);
    // Pushes are whole words; the tail of a partial one is zero.
    const size_t end = (begin + length + 3) & ~size_t(3);
    std::memset(m_push.data() + begin + length, 0, end - begin - length);
    // The pushed length only grows, so a short update at a low offset does not cut off values set
    // further up.
    m_pushLength = std::max(m_pushLength, uint32_t(end));
    return true;
}

void ComputeCommandEncoder::setBufferOffset(size_t offset, uint32_t index)
{
    if (index >= kVertexBufferCount)
        return;
    BufferSlot& slot = m_buffers[index];
    // Only slots filled by setBuffer() have a size. For a buffer of 1024 bytes, a new offset of
    // 512 gives a range of 512; an offset of 1024 or more changes nothing.
    if (slot.size && offset < slot.size) {
        slot.offset = offset;
        slot.range = slot.size - offset;
    }
}

void ComputeCommandEncoder::setTexture(const TexturePtr& texture, uint32_t index)
{
    // No layout is asked for yet, because whether the texture is sampled or written depends on the
    // pipeline in use at the dispatch. A null texture clears the slot.
    if (index < kTextureCount && !m_ended)
        m_textures[index] = texture;
}

void ComputeCommandEncoder::setSamplerState(const SamplerStatePtr& sampler, uint32_t index)
{
    if (index >= kSamplerCount || m_ended)
        return;
    // The slot keeps just the Vulkan handle, so the sampler object itself is handed to the command
    // buffer. A null handle means the default sampler at dispatch.
    if (sampler)
        m_commandBuffer->retain(sampler);
    m_samplers[index] = sampler ? sampler->vk() : VK_NULL_HANDLE;
}

void ComputeCommandEncoder::dispatchThreadgroups(Size threadgroups, Size threadsPerThreadgroup)
{
    // The grid is the full thread count here: 4 groups of 8 threads make a width of 32.
    dispatch(threadgroups, threadsPerThreadgroup,
             {threadgroups.width * threadsPerThreadgroup.width, threadgroups.height * threadsPerThreadgroup.height,
              threadgroups.depth * threadsPerThreadgroup.depth});
}

void ComputeCommandEncoder::dispatchThreads(Size threads, Size threadsPerThreadgroup)
{
    // Rounds up, so that a partly filled last group still runs: 100 threads in groups of 64 give
    // (100 + 63) / 64 = 2 groups. A group size of 0 gives 0 groups, which dispatch() drops without
    // a message.
    auto up = [](uint32_t n, uint32_t d) { return d ? (n + d - 1) / d : 0; };
    dispatch({up(threads.width, threadsPerThreadgroup.width), up(threads.height, threadsPerThreadgroup.height),
              up(threads.depth, threadsPerThreadgroup.depth)},
             threadsPerThreadgroup, threads);
}

// Everything that can refuse the dispatch comes before the first command is recorded for it. The
// grid is the thread count the kernel sees in its push constants, which can be smaller than groups
// times group size.
void ComputeCommandEncoder::dispatch(Size groups, Size threadsPerGroup, Size grid)
{
    if (m_ended) {
        skip("the encoder has ended");
        return;
    }
    if (!m_pipeline) {
        skip("no compute pipeline state set");
        return;
    }
    if (groups.width == 0 || groups.height == 0 || groups.depth == 0)
        return;
    const auto& limits = m_device->properties().limits;
    if (groups.width > limits.maxComputeWorkGroupCount[0] || groups.height > limits.maxComputeWorkGroupCount[1] ||
        groups.depth > limits.maxComputeWorkGroupCount[2]) {
        skip("too many threadgroups");
        return;
    }
    std::string error;
    // The first use of a threadgroup size may build a pipeline here, so that dispatch costs more
    // than later ones of the same size.
    VkPipeline pipeline = m_pipeline->pipeline(threadsPerGroup.width, threadsPerGroup.height, threadsPerGroup.depth, error);
    if (!pipeline) {
        skip(error);
        return;
    }
    Device& device = *m_device;
    CommandBuffer& cb = *m_commandBuffer;
    const uint32_t used = m_pipeline->usedBindings();
    // Layouts first: read textures sampled, written textures in the general layout.
    for (uint32_t i = 0; i < kTextureCount; ++i) {
        // The used bindings are a bit mask with one bit per binding number, so texture i is tested
        // at its sampled bit and at its storage bit.
        const bool sampled = used & (1u << (kTextureBase + i));
        const bool storage = i < kStorageTextureCount && (used & (1u << (kStorageTextureBase + i)));
        const TexturePtr& texture = m_textures[i];
        if (!texture)
            continue;
        // One layout is requested per texture, so a kernel that samples and writes the same index
        // is refused.
        if (sampled && storage) {
            skip("texture " + std::to_string(i) + " is both read and written");
            return;
        }
        if (storage && !texture->storageCapable()) {
            skip("texture " + std::to_string(i) + " cannot be written by a kernel (usage or pixel format)");
            return;
        }
        // The bound texture must fit what the kernel declares. A storage argument with an Invalid
        // format accepts any format; a texture with 4 samples fails against an argument that is
        // not multisampled.
        for (const auto& argument : m_pipeline->function()->arguments()) {
            if (storage && argument.kind == ArgumentKind::StorageTexture && argument.index == i &&
                argument.storageFormat != PixelFormat::Invalid && argument.storageFormat != texture->pixelFormat()) {
                skip("texture " + std::to_string(i) + " is " + pixelFormatName(texture->pixelFormat()) +
                     ", the kernel writes " + pixelFormatName(argument.storageFormat));
                return;
            }
            if (sampled && argument.kind == ArgumentKind::Texture && argument.index == i &&
                argument.multisample != (texture->sampleCount() > 1)) {
                skip("texture " + std::to_string(i) + "'s sample count does not match the kernel");
                return;
            }
        }
        if (sampled)
            cb.useTexture(texture, texture->sampledLayout());
        else if (storage)
            cb.useTexture(texture, VK_IMAGE_LAYOUT_GENERAL);
    }
    // Slots the kernel uses but nobody filled get a white texel to read or a dummy image to write.
    // Their layouts are requested before the barriers are flushed, like those of the bound
    // textures.
    const TexturePtr& white = device.whiteTexture();
    const TexturePtr& dummy = device.dummyStorageTexture();
    bool needsWhite = false, needsDummy = false;
    for (uint32_t i = 0; i < kTextureCount; ++i) {
        if (!m_textures[i] && (used & (1u << (kTextureBase + i))))
            needsWhite = true;
        if (i < kStorageTextureCount && !m_textures[i] && (used & (1u << (kStorageTextureBase + i))))
            needsDummy = true;
    }
    if (needsWhite)
        cb.useTexture(white, white->sampledLayout());
    if (needsDummy)
        cb.useTexture(dummy, VK_IMAGE_LAYOUT_GENERAL);
    // Each dispatch sees what the one before wrote.
    cb.flushBarriers(m_dispatched || true);
    VkCommandBuffer primary = cb.primary();
    // Every pipeline uses the same layout, so the constant sampler set stays valid across pipeline
    // changes and one bind per encoder is enough.
    if (!m_samplersBound) {
        VkDescriptorSet constants = device.constantSamplerSet();
        vkCmdBindDescriptorSets(primary, VK_PIPELINE_BIND_POINT_COMPUTE, device.pipelineLayout(), kConstantSamplerSet, 1,
                                &constants, 0, nullptr);
        m_samplersBound = true;
    }
    if (pipeline != m_bound) {
        vkCmdBindPipeline(primary, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        m_bound = pipeline;
    }
    VkWriteDescriptorSet writes[kBindingCount];
    VkDescriptorBufferInfo buffers[kBindingCount];
    VkDescriptorImageInfo images[kBindingCount];
    uint32_t count = 0;
    uint32_t need = used;
    // Visits the set bits from the lowest up: a mask of binary 1010 gives binding 1, then binding
    // 3, then stops. Each write points into the arrays at its own index, so these must live until
    // the push below.
    while (need) {
        const uint32_t b = uint32_t(__builtin_ctz(need));
        need &= need - 1;
        VkWriteDescriptorSet& w = writes[count];
        w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstBinding = b;
        w.descriptorCount = 1;
        switch (kindOfBinding(b)) {
        case Kind::Buffer: {
            if (b >= kVertexBufferCount) {
                buffers[count] = {device.zeroBuffer()->vk(), 0, VK_WHOLE_SIZE};
            } else {
                const BufferSlot& slot = m_buffers[b];
                buffers[count] = slot.buffer ? VkDescriptorBufferInfo{slot.buffer, slot.offset, slot.range}
                                             : VkDescriptorBufferInfo{device.zeroBuffer()->vk(), 0, VK_WHOLE_SIZE};
            }
            w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            w.pBufferInfo = &buffers[count];
            break;
        }
        case Kind::SampledImage: {
            uint32_t i = b - kTextureBase;
            Texture* t = (b < kVertexTextureBase && m_textures[i]) ? m_textures[i].get() : white.get();
            if (b >= kVertexTextureBase)
                cb.useTexture(white, white->sampledLayout());
            images[count] = {VK_NULL_HANDLE, t->view(), t->sampledLayout()};
            w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            w.pImageInfo = &images[count];
            break;
        }
        case Kind::StorageImage: {
            uint32_t i = b - kStorageTextureBase;
            Texture* t = m_textures[i] ? m_textures[i].get() : dummy.get();
            images[count] = {VK_NULL_HANDLE, t->view(), VK_IMAGE_LAYOUT_GENERAL};
            w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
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
        // A binding of no known kind leaves the count as it is, so the next binding reuses this
        // entry.
        default: continue;
        }
        ++count;
    }
    if (count)
        device.pfnPushDescriptorSet(primary, VK_PIPELINE_BIND_POINT_COMPUTE, device.pipelineLayout(), 0, count, writes);
    // The grid size is written over the start of the block for each dispatch; the kernel's own
    // values behind it keep what setPushConstants() stored. The stage flags must match the range
    // declared in the pipeline layout.
    const uint32_t gridSize[4] = {grid.width, grid.height, grid.depth, 0};
    std::memcpy(m_push.data(), gridSize, sizeof gridSize);
    vkCmdPushConstants(primary, device.pipelineLayout(), kShaderStages, 0, m_pushLength, m_push.data());
    vkCmdDispatch(primary, groups.width, groups.height, groups.depth);
    m_dispatched = true;
}

void ComputeCommandEncoder::pushDebugGroup(const std::string& name) { m_commandBuffer->pushDebugGroup(name); }
void ComputeCommandEncoder::popDebugGroup() { m_commandBuffer->popDebugGroup(); }

void ComputeCommandEncoder::endEncoding()
{
    if (m_ended)
        return;
    // Set before the command buffer is told, and checked above, so a second call does not report
    // the end twice.
    m_ended = true;
    m_commandBuffer->encoderEnded(m_dispatched);
}

} // namespace gpu
