// The hand-written Vulkan program that the particle benchmark measures against: the particle
// system's own SPIR-V (the simulation kernel, the point vertex and fragment functions of the core's
// shader library) run on records born by the particle emitter and split into batches the same
// way, with descriptor sets, barriers and command buffers of its own. Each frame, per batch: one
// dispatch of the kernel, then, after a barrier, one instanced point draw into a 1280 x 720
// colour target with a depth buffer, "Over" blending and a 16 x 16 texture. Frames are waited for
// or up to three in flight.
#pragma once

#include "TKBenchHandVulkan.h"

#include "Patches/Particles/ParticleEmitter.h"
#include "TKMatrix.h"
#include "TKShaderTypes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tkbench {

// The emission of the benchmark: count particles born at once, spread over the view at z = 0,
// living for as long as the benchmark runs, drawn as points about two pixels wide.
inline ParticleEmitterParameters particleParameters(int64_t count)
{
    // At z = 0 a scene x of w / P00 reaches the right edge of the view; a point of diameter d
    // (scene units) covers d * P00 / w * width / 2 pixels.
    const TKFloat4x4 projection = matrix_frame_projection(float(kWidth), float(kHeight));
    // At z = 0 the projection's third column adds nothing to a point, so the fourth entry of its
    // last column serves as the clip-space w of the whole plane, and dividing p00 or p11 by it
    // gives the scale from scene units to the -1 to 1 range of the view.
    const float w = projection.columns[3][3];
    const float p00 = projection.columns[0][0], p11 = projection.columns[1][1];
    ParticleEmitterParameters p;
    // With equal bounds the number of births is not left to chance, which birth() relies on when
    // it compares its total with count.
    p.newParticleCountMin = p.newParticleCountMax = count;
    p.emitterSize = TKFloat3(0.95f * w / p00, 0.95f * w / p11, 0);
    // This solves the formula above for a diameter of 2 pixels. Were p00 / w equal to 1, the size
    // would be 2 / (0.5 * 1280) = 0.003125 scene units, and 0.003125 * 640 gives the 2 pixels
    // back.
    p.particleSizeMin = p.particleSizeMax = 2.0f / (p00 / w * 0.5f * float(kWidth));
    p.color = TKFloat4{1.0f, 0.7f, 0.3f, 1.0f};
    // The bounds are symmetric about zero on both axes, so neither direction is favoured.
    p.velocityMinX = p.velocityMinY = -0.01f;
    p.velocityMaxX = p.velocityMaxY = 0.01f;
    p.particleLife = 1.0e6f;
    return p;
}

// Call setUp() once, then birth() to fill the batches, then either frame() or a run of
// framePipelined() closed by drain(). The methods report failure by returning false. The frames
// change the particle records in place, so each one starts from what the one before it left.
struct HandParticles : HandDevice {
    // The kernel's specialization constants and the group count in record() both come from this
    // value. They must agree, or the dispatch would cover too few or too many records.
    static constexpr uint32_t kThreadsPerGroup = ParticleEmitter::kSimulationThreadsPerThreadgroup;

    // One colour target and one depth image serve every slot. No frame needs what an earlier one
    // drew, as record() clears both.
    VkImage target = VK_NULL_HANDLE, depth = VK_NULL_HANDLE, texture = VK_NULL_HANDLE;
    VkDeviceMemory targetMemory = VK_NULL_HANDLE, depthMemory = VK_NULL_HANDLE, textureMemory = VK_NULL_HANDLE;
    VkImageView targetView = VK_NULL_HANDLE, depthView = VK_NULL_HANDLE, textureView = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    // Set 1 of every function: the fixed samplers (all four the linear clamping one).
    VkDescriptorSetLayout samplerSetLayout = VK_NULL_HANDLE;
    // The samplers are baked into the set's layout, so this set is allocated but not written.
    VkDescriptorSet samplerSet = VK_NULL_HANDLE;
    // These are the layouts of set 0, one for the kernel and one for the point draw. Each Batch
    // has a set of either kind.
    VkDescriptorSetLayout computeSetLayout = VK_NULL_HANDLE, drawSetLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkPipelineLayout computeLayout = VK_NULL_HANDLE, drawLayout = VK_NULL_HANDLE;
    VkPipeline computePipeline = VK_NULL_HANDLE, drawPipeline = VK_NULL_HANDLE;

    // The frame's constants: the emitter uniforms, the projection and the point sizes.
    VkBuffer uniforms = VK_NULL_HANDLE, projection = VK_NULL_HANDLE, point = VK_NULL_HANDLE;
    VkDeviceMemory uniformsMemory = VK_NULL_HANDLE, projectionMemory = VK_NULL_HANDLE, pointMemory = VK_NULL_HANDLE;

    // A batch holds plain handles and has no destructor, so copying it into the vector is
    // harmless, and birth() destroys the buffer and memory explicitly before it clears the vector.
    struct Batch {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        uint32_t count = 0;
        // Both sets name the same buffer: the kernel updates the records where they lie and the
        // vertex function reads them from there, with no copy in between.
        VkDescriptorSet computeSet = VK_NULL_HANDLE, drawSet = VK_NULL_HANDLE;
    };
    std::vector<Batch> batches;
    // The sum of the counts of the finished batches. birth() compares it with the requested count
    // to tell whether there is anything to do.
    int64_t particleCount = 0;

    // The order matters: the sampler must exist before makeLayouts() bakes it into a set layout,
    // and the pipelines need the pipeline layouts. The && chain stops at the first step that
    // fails.
    bool setUp()
    {
        if (!setUpDevice())
            return false;
        // The format has to stay the one makePipelines() gives for the draw pipeline, since
        // dynamic rendering requires the attachment and the pipeline to agree on it.
        if (!image(VK_FORMAT_B8G8R8A8_UNORM, kWidth, kHeight,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, target, targetMemory, targetView))
            return false;
        if (!image(VK_FORMAT_D32_SFLOAT, kWidth, kHeight, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, depth, depthMemory,
                   depthView, VK_IMAGE_ASPECT_DEPTH_BIT))
            return false;
        // The transfer usage is there for upload(), which fills the image at the end of setUp().
        if (!image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                   texture, textureMemory, textureView))
            return false;
        // The layer's linear clamping sampler: linear between levels too, no level limit.
        VkSamplerCreateInfo s{};
        s.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        s.magFilter = s.minFilter = VK_FILTER_LINEAR;
        s.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
        s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        s.maxLod = VK_LOD_CLAMP_NONE;
        CHECK_VK(vkCreateSampler(device, &s, nullptr, &sampler));
        return makeLayouts() && makePipelines() && makeConstants() && upload(checkerImage(), texture);
    }

    // Makes the set layouts, the descriptor pool and the two pipeline layouts. Both pipeline
    // layouts put the function's own resources in set 0 and the shared samplers in set 1, and the
    // binding numbers must match those in the SPIR-V.
    bool makeLayouts()
    {
        // Passing the samplers in the layout makes them immutable. Vulkan reads this array during
        // the call, so it may be local, but the sampler itself must outlive the layout and its
        // sets.
        const VkSampler samplers[4] = {sampler, sampler, sampler, sampler};
        VkDescriptorSetLayoutBinding samplerBindings[4];
        for (uint32_t i = 0; i < 4; ++i)
            samplerBindings[i] = {i, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_ALL, &samplers[i]};
        if (!setLayout(samplerBindings, 4, samplerSetLayout))
            return false;

        // The uniforms are bound as a storage buffer just like the records, which is why
        // constant() creates its buffers with storage usage.
        const VkDescriptorSetLayoutBinding computeBindings[] = {
            {TKParticleShaderInputIndexParticles, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
            {TKParticleShaderInputIndexUniforms, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
        if (!setLayout(computeBindings, 2, computeSetLayout))
            return false;
        // Texture i of a fragment function is binding 14 + i of set 0.
        const VkDescriptorSetLayoutBinding drawBindings[] = {
            {TKParticleShaderInputIndexParticles, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
            {TKParticleShaderInputIndexUniforms, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
            {TKPatchGeneralShaderInputIndexProjectionUniforms, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
             VK_SHADER_STAGE_VERTEX_BIT, nullptr},
            {TKParticleShaderInputIndexPointUniforms, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT,
             nullptr},
            {14, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
        if (!setLayout(drawBindings, 5, drawSetLayout))
            return false;

        // Room for the sets of a million particles at the smallest batch the device allows.
        constexpr uint32_t kMaxSets = 64;
        // A batch takes 2 storage buffers in its compute set and 4 in its draw set, hence 6 * 64 =
        // 384, plus one sampled image. The 4 samplers belong to the one shared sampler set.
        const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 6 * kMaxSets},
                                              {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kMaxSets},
                                              {VK_DESCRIPTOR_TYPE_SAMPLER, 4}};
        VkDescriptorPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // Two sets per batch and the sampler set: 2 * 64 + 1 = 129.
        pi.maxSets = 2 * kMaxSets + 1;
        pi.poolSizeCount = 3;
        pi.pPoolSizes = sizes;
        CHECK_VK(vkCreateDescriptorPool(device, &pi, nullptr, &pool));
        if (!allocateSet(samplerSetLayout, samplerSet))
            return false;

        // The 16 bytes are the four 32-bit values that record() pushes before each dispatch, so
        // the two sizes must change together.
        VkPushConstantRange grid{VK_SHADER_STAGE_COMPUTE_BIT, 0, 16}; // the dispatched grid's size
        VkDescriptorSetLayout computeSets[2] = {computeSetLayout, samplerSetLayout};
        VkPipelineLayoutCreateInfo li{};
        li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        li.setLayoutCount = 2;
        li.pSetLayouts = computeSets;
        li.pushConstantRangeCount = 1;
        li.pPushConstantRanges = &grid;
        CHECK_VK(vkCreatePipelineLayout(device, &li, nullptr, &computeLayout));
        VkDescriptorSetLayout drawSets[2] = {drawSetLayout, samplerSetLayout};
        // The create info is used again with its count of two sets. Only the compute layout has
        // push constants, and with a range count of 0 the old range pointer is ignored.
        li.pSetLayouts = drawSets;
        li.pushConstantRangeCount = 0;
        CHECK_VK(vkCreatePipelineLayout(device, &li, nullptr, &drawLayout));
        return true;
    }

    bool setLayout(const VkDescriptorSetLayoutBinding* bindings, uint32_t count, VkDescriptorSetLayout& layout)
    {
        VkDescriptorSetLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        info.bindingCount = count;
        info.pBindings = bindings;
        CHECK_VK(vkCreateDescriptorSetLayout(device, &info, nullptr, &layout));
        return true;
    }

    // Sets come from the one pool, which was made without the flag for freeing them singly. They
    // go all at once when birth() resets the pool.
    bool allocateSet(VkDescriptorSetLayout layout, VkDescriptorSet& set)
    {
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &layout;
        CHECK_VK(vkAllocateDescriptorSets(device, &ai, &set));
        return true;
    }

    bool makePipelines()
    {
        VkShaderModule cs = module("teskComposerCore", "compute_particle", gpu::FunctionType::Kernel);
        VkShaderModule vs = module("teskComposerCore", "vertex_particle", gpu::FunctionType::Vertex);
        VkShaderModule fs = module("teskComposerCore", "fragment_particle", gpu::FunctionType::Fragment);
        // The result is kept until the end, so the kernel's module is destroyed whether or not its
        // pipeline was made. A module is no longer needed once the pipeline exists.
        const bool computeMade = cs && makeComputePipeline(cs);
        if (cs)
            vkDestroyShaderModule(device, cs, nullptr);
        // The particles are points, depth-tested like the patch's.
        const bool drawMade = overQuadPipeline(vs, fs, drawLayout, VK_FORMAT_B8G8R8A8_UNORM, drawPipeline,
                                               VK_PRIMITIVE_TOPOLOGY_POINT_LIST, true);
        return computeMade && drawMade;
    }

    bool makeComputePipeline(VkShaderModule cs)
    {
        // The kernel's threadgroup size comes in specialization constants 0 to 2.
        const uint32_t groupSize[3] = {kThreadsPerGroup, 1, 1};
        // Each entry is a constant id, a byte offset into groupSize and a size: id 1 reads the 4
        // bytes at offset 4, which hold the 1 for y.
        const VkSpecializationMapEntry entries[3] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}};
        const VkSpecializationInfo specialization{3, entries, sizeof groupSize, groupSize};
        VkComputePipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT, cs,
                    "main", &specialization};
        ci.layout = computeLayout;
        CHECK_VK(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &computePipeline));
        return true;
    }

    // Puts a value into a new storage buffer byte for byte. T must therefore be trivially copyable
    // and laid out as the shader reads it. No flush follows the copy, so the mapped memory has to
    // be host-coherent.
    template <typename T>
    bool constant(const T& value, VkBuffer& buf, VkDeviceMemory& mem)
    {
        void* mapped = nullptr;
        if (!buffer(sizeof(T), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, buf, mem, mapped))
            return false;
        std::memcpy(mapped, &value, sizeof(T));
        return true;
    }

    // The values are written once and not changed by any frame, so frames in flight can share
    // these buffers without copies per slot.
    bool makeConstants()
    {
        ParticleEmitterUniforms u{};
        u.modelViewMatrix = matrix_identity();
        // A fixed step, about 0.0167, whatever time a frame really takes, so the simulation
        // advances alike in slow and fast runs.
        u.timeDeltaMS = 1.0f / 60.0f;
        const std::array<float, 2> sizes = owner->pointSizeRange();
        const ParticlePointUniforms p{{float(kWidth), float(kHeight)}, {sizes[0], sizes[1]}};
        // This is the same matrix that particleParameters() works from, so the spread and the
        // point size computed there hold for the picture drawn here.
        const ProjectionUniforms m{matrix_frame_projection(float(kWidth), float(kHeight))};
        return constant(u, uniforms, uniformsMemory) && constant(p, point, pointMemory) &&
               constant(m, projection, projectionMemory);
    }

    // Births count particles with the emitter's own code and copies its batches, split as it split
    // them, into buffers of this program (with their descriptor sets). Not timed.
    bool birth(int64_t count)
    {
        // With the same count again, the records stay as the frames so far have moved them; they
        // are not born anew.
        if (count == particleCount)
            return true;
        // Frames in flight may still use the buffers and sets, and Vulkan forbids destroying or
        // resetting them before those frames have completed.
        if (!drain())
            return false;
        for (Batch& b : batches) {
            // The buffer goes before the memory bound to it. Freeing the memory also ends its
            // mapping.
            vkDestroyBuffer(device, b.buffer, nullptr);
            vkFreeMemory(device, b.memory, nullptr);
        }
        batches.clear();
        // The reset takes back every set of the pool, the sampler set included, so that one has to
        // be allocated again although its layout has not changed.
        CHECK_VK(vkResetDescriptorPool(device, pool, 0));
        if (!allocateSet(samplerSetLayout, samplerSet))
            return false;
        // Counting starts from zero and grows only as batches are finished, so a birth that stops
        // part way through the loop leaves a total below count, and the next call with that count
        // tries again.
        particleCount = 0;

        ParticleEmitter emitter(std::nullopt, owner, particleParameters(count));
        // The fixed seed gives the emitter the same random sequence at each birth, so runs with
        // equal counts start from equal particles.
        emitter.setRandomGenerator(std::mt19937_64(7));
        emitter.emit(0);
        for (const ParticleEmitter::ParticleBatch& born : emitter.buffers()) {
            Batch b;
            b.count = uint32_t(born.particleCount);
            const VkDeviceSize size = VkDeviceSize(born.particleCount) * sizeof(ParticleEmitterParticle);
            void* mapped = nullptr;
            if (!buffer(size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, b.buffer, b.memory, mapped))
                return false;
            // The emitter and its buffers are local to this call, so the records are copied out.
            // Only the born particles are copied, not any spare room in the emitter's buffer.
            std::memcpy(mapped, born.particleBuffer->contents(), size_t(size));
            if (!allocateSet(computeSetLayout, b.computeSet) || !allocateSet(drawSetLayout, b.drawSet))
                return false;
            const VkDescriptorBufferInfo records{b.buffer, 0, VK_WHOLE_SIZE};
            const VkDescriptorBufferInfo uniformsInfo{uniforms, 0, VK_WHOLE_SIZE};
            const VkDescriptorBufferInfo projectionInfo{projection, 0, VK_WHOLE_SIZE};
            const VkDescriptorBufferInfo pointInfo{point, 0, VK_WHOLE_SIZE};
            // The texture is bound apart from its sampler, hence the null sampler here. The layout
            // named must be the one the image is in when the draw samples it, so upload() has to
            // leave it so.
            const VkDescriptorImageInfo textureInfo{VK_NULL_HANDLE, textureView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            // The returned structure only points at the buffer info, so the info objects must stay
            // alive until vkUpdateDescriptorSets below has read them.
            const auto write = [](VkDescriptorSet set, uint32_t binding, const VkDescriptorBufferInfo* info) {
                VkWriteDescriptorSet w{};
                w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                w.dstSet = set;
                w.dstBinding = binding;
                w.descriptorCount = 1;
                w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                w.pBufferInfo = info;
                return w;
            };
            VkWriteDescriptorSet writes[] = {
                write(b.computeSet, TKParticleShaderInputIndexParticles, &records),
                write(b.computeSet, TKParticleShaderInputIndexUniforms, &uniformsInfo),
                write(b.drawSet, TKParticleShaderInputIndexParticles, &records),
                write(b.drawSet, TKParticleShaderInputIndexUniforms, &uniformsInfo),
                write(b.drawSet, TKPatchGeneralShaderInputIndexProjectionUniforms, &projectionInfo),
                write(b.drawSet, TKParticleShaderInputIndexPointUniforms, &pointInfo),
                write(b.drawSet, 14, nullptr)};
            // The last entry was made with a null buffer info and becomes an image write here. The
            // index 6 depends on the order of the list, so a new buffer write has to go in with
            // this index moved along.
            writes[6].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            writes[6].pImageInfo = &textureInfo;
            vkUpdateDescriptorSets(device, 7, writes, 0, nullptr);
            batches.push_back(b);
            particleCount += born.particleCount;
        }
        // An emitter that gave another number than asked makes the birth fail, so that a different
        // load is not measured under this count.
        return particleCount == count;
    }

    // One frame, waited for.
    bool frame() { return drain() && record(slots[0]) && submitAndWait(slots[0]); }

    // One frame, submitted once the slot's frame before it has completed; drain() ends a run.
    bool framePipelined()
    {
        // A null slot means failure. Waiting for the slot's earlier frame comes first because
        // record() resets the slot's command pool.
        Slot* slot = pipelinedSlot();
        return slot && record(*slot) && submit(*slot);
    }

    // Records the whole frame afresh. The slot's previous commands must have completed, since
    // resetting a pool whose buffer is still pending is not allowed. All dispatches come before
    // all draws, so a single barrier serves every batch.
    bool record(Slot& slot)
    {
        CHECK_VK(vkResetCommandPool(device, slot.commandPool, 0));
        VkCommandBuffer commandBuffer = slot.commandBuffer;
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        CHECK_VK(vkBeginCommandBuffer(commandBuffer, &bi));

        // The simulation: one exact grid per batch.
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, computePipeline);
        // The samplers are bound once as set 1. Binding set 0 in the loop with the same pipeline
        // layout leaves them in place.
        vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, computeLayout, 1, 1, &samplerSet, 0,
                                nullptr);
        for (const Batch& b : batches) {
            // The grid carries the exact count, while the dispatch can only cover whole groups.
            // The fourth value fills the range up to its 16 bytes.
            const uint32_t grid[4] = {b.count, 1, 1, 0};
            vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, computeLayout, 0, 1, &b.computeSet, 0,
                                    nullptr);
            vkCmdPushConstants(commandBuffer, computeLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof grid, grid);
            // Rounds up so that a partly filled last group still runs. With groups of 64, say,
            // 1000 records give 1063 / 64 = 16 groups, or 1024 invocations, where plain division
            // would give 15 and leave out 40 records. The batches use separate buffers, so no
            // barrier is needed between their dispatches.
            vkCmdDispatch(commandBuffer, (b.count + kThreadsPerGroup - 1) / kThreadsPerGroup, 1, 1);
        }
        // The kernel's writes before the vertex function's reads.
        VkMemoryBarrier2 written{};
        written.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
        written.srcStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
        written.srcAccessMask = VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
        // The compute stage is here for the next frame, whose kernel reads and writes the same
        // records and may be submitted before this frame is done. A barrier also covers later
        // submissions to the same queue.
        written.dstStageMask = VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
        written.dstAccessMask = VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
        VkDependencyInfo dependency{};
        dependency.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
        dependency.memoryBarrierCount = 1;
        dependency.pMemoryBarriers = &written;
        vkCmdPipelineBarrier2(commandBuffer, &dependency);

        // Naming the old layout as undefined lets the driver drop the former contents, which is
        // fine because both attachments are cleared when rendering begins.
        barrier(commandBuffer, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        barrier(commandBuffer, depth, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
                VK_IMAGE_ASPECT_DEPTH_BIT);
        VkRenderingAttachmentInfo color{};
        color.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        color.imageView = targetView;
        color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        color.clearValue.color = {{0, 0, 0, 1}};
        VkRenderingAttachmentInfo depthAttachment{};
        depthAttachment.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        depthAttachment.imageView = depthView;
        depthAttachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
        depthAttachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        // The depth values matter only within this frame, so they need not be written back, unlike
        // the colour target's.
        depthAttachment.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // 1.0 is the far end of the depth range, so the buffer starts out empty.
        depthAttachment.clearValue.depthStencil = {1.0f, 0};
        VkRenderingInfo rendering{};
        rendering.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
        rendering.renderArea = {{0, 0}, {kWidth, kHeight}};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &color;
        rendering.pDepthAttachment = &depthAttachment;
        vkCmdBeginRendering(commandBuffer, &rendering);
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, drawPipeline);
        vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, drawLayout, 1, 1, &samplerSet, 0,
                                nullptr);
        for (const Batch& b : batches) {
            vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, drawLayout, 0, 1, &b.drawSet, 0,
                                    nullptr);
            // One vertex and b.count instances: for 1000 records the vertex function runs with
            // instance indices 0 to 999. No vertex buffer is bound, as the records come through
            // set 0. Blending follows the order of batches and of instances within them.
            vkCmdDraw(commandBuffer, 1, b.count, 0, 0);
        }
        vkCmdEndRendering(commandBuffer);
        // The vkCmd calls return nothing, so an error during recording, such as running out of
        // memory, shows up here.
        CHECK_VK(vkEndCommandBuffer(commandBuffer));
        return true;
    }
};

// Builds the program on the first call and hands out the same one afterwards. A failed set-up is
// kept as null too: the message is printed once, later calls do not try again, and callers must
// check for null. The object is not deleted and lasts until the process ends.
inline HandParticles* handParticles()
{
    static HandParticles* program = [] {
        auto* p = new HandParticles;
        if (!p->setUp()) {
            std::fprintf(stderr, "hand-written particle program: set-up failed\n");
            // The cast is needed because a lambda without a declared return type must return the
            // same type everywhere, and a bare nullptr has a type of its own.
            return static_cast<HandParticles*>(nullptr);
        }
        return p;
    }();
    return program;
}

} // namespace tkbench
