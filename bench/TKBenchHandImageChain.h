// The hand-written Vulkan program that the image filter chain benchmark measures against: a
// Gaussian blur in two compute passes (rows into an RGBA16Float intermediate, columns into RGBA8),
// colour controls, the result over the source, and one quad drawing it into a BGRA8 target of the
// source's size; each frame waited for or up to three in flight. Textures, descriptor sets and
// pipelines are made once; the images between the passes stay in the general layout.
#pragma once

#include "TKBenchHandVulkan.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace tkbench {

// What the chain does: the blur's sigma (its radius, in pixels) and the colour controls.
struct ImageChainSettings {
    // Used as the blur's sigma, so the kernel reaches about three times as far. setUp() accepts
    // values up to 5, which reach 15 pixels; 5.1 would reach 16 and is refused.
    float radius = 4.0f;
    float saturation = 1.2f, brightness = 0.05f, contrast = 1.1f;
};

// Edge modes of the blur: transparent beyond the source, or the nearest edge pixel.
enum class HandEdgeMode : int32_t { zero = 0, clamp = 1 };

// setUp() has to succeed once before any frame is recorded; after that, waited and pipelined
// frames may be mixed, since frame() drains first. All frames share one set of images, so
// barriers, not separate copies, keep frames in flight apart.
struct HandImageChain : HandDevice {
    // The blur's push constants (handBlur.glsl).
    struct BlurRecord {
        int32_t edgeMode = 0;
        int32_t radius = 0;
        // Fills the record up to 16 bytes, where the weights begin. The whole record takes 80
        // bytes, within the 128 bytes of push constants that Vulkan guarantees.
        int32_t pad[2] = {};
        // Indexed by distance from the centre; entries beyond the radius stay zero.
        float weights[16] = {};
    };
    // The centre and 15 neighbours make up the 16 weights of BlurRecord, so the two sizes must
    // change together.
    static constexpr int kMaxBlurRadius = 15;

    // Sampled by the passes, written by them: the source, and the image after each pass.
    enum Stage { source, rows, columns, controlled, composite, stageCount };
    // The compute passes, in order.
    enum Pass { blurRows, blurColumns, colorControls, sourceOver, passCount };

    // The colour controls are read anew for each recorded frame, but the radius only in setUp():
    // changing it later leaves the kernel as it was.
    ImageChainSettings settings;
    // Images, memories and views are indexed by Stage, the compute sets and pipelines by Pass.
    VkImage images[stageCount] = {};
    VkDeviceMemory memories[stageCount] = {};
    VkImageView views[stageCount] = {};
    VkImage target = VK_NULL_HANDLE;
    VkDeviceMemory targetMemory = VK_NULL_HANDLE;
    VkImageView targetView = VK_NULL_HANDLE;
    VkSampler nearest = VK_NULL_HANDLE, linear = VK_NULL_HANDLE;
    VkDescriptorSetLayout computeSetLayout = VK_NULL_HANDLE, quadSetLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet computeSets[passCount] = {};
    VkDescriptorSet quadSet = VK_NULL_HANDLE;
    VkPipelineLayout computeLayout = VK_NULL_HANDLE, quadLayout = VK_NULL_HANDLE;
    VkPipeline computePipelines[passCount] = {};
    VkPipeline quadPipeline = VK_NULL_HANDLE;
    // The kernel as setUp() computed it; record() sets the edge mode in a copy.
    BlurRecord blur;

    HandImageChain(uint32_t targetWidth, uint32_t targetHeight, ImageChainSettings chain)
        : HandDevice(targetWidth, targetHeight), settings(chain)
    {
    }

    // The normalised half kernel of the blur: the centre and the pixels up to ceil(3 sigma) away.
    static std::vector<float> blurWeights(float sigma)
    {
        // Sigma 4 gives a reach of 12 and so 13 weights. Rounding up keeps at least three sigma
        // inside the kernel.
        const int reach = int(std::ceil(3.0 * double(sigma)));
        std::vector<double> weights(size_t(reach) + 1);
        double sum = 0;
        for (int k = 0; k <= reach; ++k) {
            weights[size_t(k)] = std::exp(-double(k * k) / (2.0 * double(sigma) * double(sigma)));
            // Each weight but the centre stands for two pixels, one on either side, and so counts
            // twice. For sigma 1 the weights 1, 0.607, 0.135 and 0.011 sum to 2.506, which makes
            // the normalised centre 0.399; the full kernel then adds up to 1 and keeps the
            // brightness.
            sum += (k == 0 ? 1.0 : 2.0) * weights[size_t(k)];
        }
        std::vector<float> normalised;
        for (double w : weights)
            normalised.push_back(float(w / sum));
        return normalised;
    }

    bool setUp(const QImage& picture)
    {
        // The device comes first because everything below needs it. The picture must have exactly
        // the target's size, since all images are created with that one width and height.
        if (!setUpDevice() || picture.width() != int(width) || picture.height() != int(height))
            return false;
        const std::vector<float> weights = blurWeights(settings.radius);
        // Checked before the copy, which would otherwise run past the fixed array in the push
        // constants.
        if (weights.size() > size_t(kMaxBlurRadius) + 1)
            return false;
        // The centre is not part of the radius: 13 weights make a radius of 12.
        blur.radius = int32_t(weights.size()) - 1;
        std::copy(weights.begin(), weights.end(), blur.weights);

        // Storage lets a pass write the image and sampling lets the next one read it; the transfer
        // use is what readBack() needs.
        const VkImageUsageFlags passImage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                            VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        for (int s = 0; s < stageCount; ++s) {
            // The row pass keeps half floats, so its result is not rounded to 8 bits before the
            // column pass adds it up.
            const VkFormat format = s == rows ? VK_FORMAT_R16G16B16A16_SFLOAT : VK_FORMAT_R8G8B8A8_UNORM;
            const VkImageUsageFlags usage =
                s == source ? VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT : passImage;
            if (!image(format, width, height, usage, images[s], memories[s], views[s]))
                return false;
        }
        if (!image(VK_FORMAT_B8G8R8A8_UNORM, width, height,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, target, targetMemory,
                   targetView))
            return false;
        // With premultiplied colours the blur weights each pixel by its alpha, so the colour of a
        // fully transparent pixel does not bleed into its neighbours.
        if (!upload(picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied), images[source]))
            return false;

        VkSamplerCreateInfo s{};
        // The filters are left at zero, which is VK_FILTER_NEAREST; the second sampler reuses the
        // structure and changes only them.
        s.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        CHECK_VK(vkCreateSampler(device, &s, nullptr, &nearest));
        s.magFilter = s.minFilter = VK_FILTER_LINEAR;
        CHECK_VK(vkCreateSampler(device, &s, nullptr, &linear));
        // The order matters: makeQuad() allocates from the pool and set layout that
        // makeComputePasses() creates. The layout change may come last, because the layout named
        // in a descriptor has to hold only when the commands run.
        return makeComputePasses() && makeQuad() && enterGeneralLayout();
    }

    // One frame, waited for.
    bool frame(HandEdgeMode edgeMode)
    {
        // Slot 0 may still be in use by an earlier pipelined frame, so everything is drained
        // before it is recorded again.
        return drain() && record(slots[0], edgeMode) && submitAndWait(slots[0]);
    }

    // One frame, submitted once its slot's frame before it has completed; drain() ends a run.
    bool framePipelined(HandEdgeMode edgeMode)
    {
        Slot* slot = pipelinedSlot();
        // No slot means failure, and nothing is recorded or submitted.
        return slot && record(*slot, edgeMode) && submit(*slot);
    }

    // The pixels of the composite (RGBA8, premultiplied) or of the target (BGRA8), in their bytes.
    QImage compositePixels() { return readBack(images[composite], VK_IMAGE_LAYOUT_GENERAL); }
    // Needs at least one recorded frame: the target enters this layout in record(), whereas the
    // composite is in its layout from setUp() on.
    QImage targetPixels() { return readBack(target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL); }

private:
    bool makeComputePasses()
    {
        VkDescriptorSetLayoutBinding bindings[3] = {};
        // All passes share one layout: two sampled images at bindings 0 and 1, the written image
        // at binding 2. A pass with a single input therefore gets it bound twice.
        for (uint32_t i = 0; i < 3; ++i) {
            bindings[i].binding = i;
            bindings[i].descriptorType = i < 2 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
            bindings[i].descriptorCount = 1;
            bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        }
        VkDescriptorSetLayoutCreateInfo sl{};
        sl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        sl.bindingCount = 3;
        sl.pBindings = bindings;
        CHECK_VK(vkCreateDescriptorSetLayout(device, &sl, nullptr, &computeSetLayout));
        VkDescriptorSetLayoutBinding quadBinding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                 VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
        sl.bindingCount = 1;
        sl.pBindings = &quadBinding;
        CHECK_VK(vkCreateDescriptorSetLayout(device, &sl, nullptr, &quadSetLayout));

        // Sized exactly: four compute sets with two sampled images each plus one for the quad make
        // 9, with 4 storage images and 5 sets. A further pass or binding has to be counted here.
        VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2 * passCount + 1},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, passCount}};
        VkDescriptorPoolCreateInfo dp{};
        dp.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        dp.maxSets = passCount + 1;
        dp.poolSizeCount = 2;
        dp.pPoolSizes = sizes;
        CHECK_VK(vkCreateDescriptorPool(device, &dp, nullptr, &pool));
        VkDescriptorSetLayout layouts[passCount];
        // The allocation wants one layout per set, even when they are all the same.
        std::fill(std::begin(layouts), std::end(layouts), computeSetLayout);
        VkDescriptorSetAllocateInfo da{};
        da.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        da.descriptorPool = pool;
        da.descriptorSetCount = passCount;
        da.pSetLayouts = layouts;
        CHECK_VK(vkAllocateDescriptorSets(device, &da, computeSets));

        // What each pass reads (first, second) and writes.
        const std::array<std::array<Stage, 3>, passCount> wiring = {{{source, source, rows},
                                                                     {rows, rows, columns},
                                                                     {columns, columns, controlled},
                                                                     {controlled, source, composite}}};
        for (int p = 0; p < passCount; ++p) {
            const auto& [first, second, written] = wiring[size_t(p)];
            // The general layout is the one that allows both sampling and storage writes, so the
            // images need no layout change between passes. The storage image uses no sampler.
            const VkDescriptorImageInfo infos[3] = {{nearest, views[first], VK_IMAGE_LAYOUT_GENERAL},
                                                    {nearest, views[second], VK_IMAGE_LAYOUT_GENERAL},
                                                    {VK_NULL_HANDLE, views[written], VK_IMAGE_LAYOUT_GENERAL}};
            VkWriteDescriptorSet writes[3] = {};
            for (uint32_t i = 0; i < 3; ++i) {
                writes[i] = {};
                writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                writes[i].dstSet = computeSets[p];
                writes[i].dstBinding = i;
                writes[i].descriptorCount = 1;
                writes[i].descriptorType = bindings[i].descriptorType;
                writes[i].pImageInfo = &infos[i];
            }
            vkUpdateDescriptorSets(device, 3, writes, 0, nullptr);
        }

        // One range fits all passes: the blur fills it, the colour controls use just its first 16
        // bytes, and the source-over pass pushes nothing.
        VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(BlurRecord)};
        VkPipelineLayoutCreateInfo pl{};
        pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        pl.setLayoutCount = 1;
        pl.pSetLayouts = &computeSetLayout;
        pl.pushConstantRangeCount = 1;
        pl.pPushConstantRanges = &range;
        CHECK_VK(vkCreatePipelineLayout(device, &pl, nullptr, &computeLayout));
        // Indexed by Pass, so the names must keep the order of that enumeration.
        const char* const kernels[passCount] = {"handBlurRows", "handBlurColumns", "handColorControls",
                                                "handSourceOver"};
        for (int p = 0; p < passCount; ++p) {
            const VkShaderModule kernel = module("benchHand", kernels[p], gpu::FunctionType::Kernel);
            if (kernel == VK_NULL_HANDLE)
                return false;
            VkComputePipelineCreateInfo cp{};
            cp.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
            cp.stage = {};
            cp.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            cp.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
            cp.stage.module = kernel;
            cp.stage.pName = "main";
            cp.layout = computeLayout;
            // The result is kept and checked only after the module is destroyed, so the module is
            // released on failure too. A finished pipeline no longer needs it.
            const VkResult made = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &cp, nullptr, &computePipelines[p]);
            vkDestroyShaderModule(device, kernel, nullptr);
            CHECK_VK(made);
        }
        return true;
    }

    bool makeQuad()
    {
        VkDescriptorSetAllocateInfo da{};
        da.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        da.descriptorPool = pool;
        da.descriptorSetCount = 1;
        da.pSetLayouts = &quadSetLayout;
        CHECK_VK(vkAllocateDescriptorSets(device, &da, &quadSet));
        // The quad reads the last pass's image, in the layout it is written in.
        const VkDescriptorImageInfo info{linear, views[composite], VK_IMAGE_LAYOUT_GENERAL};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = quadSet;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &info;
        vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
        VkPipelineLayoutCreateInfo li{};
        li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        li.setLayoutCount = 1;
        li.pSetLayouts = &quadSetLayout;
        CHECK_VK(vkCreatePipelineLayout(device, &li, nullptr, &quadLayout));

        // The format has to match the target's, as the pipeline is used to render into that image.
        return overQuadPipeline(module("benchHand", "handImageQuadVertex", gpu::FunctionType::Vertex),
                                module("benchHand", "handImageQuadFragment", gpu::FunctionType::Fragment), quadLayout,
                                VK_FORMAT_B8G8R8A8_UNORM, quadPipeline);
    }

    bool beginSlot(Slot& slot)
    {
        // Resets the whole pool with its command buffer, which is allowed only once the slot's
        // last submission has completed; callers drain or obtain a free slot first.
        CHECK_VK(vkResetCommandPool(device, slot.commandPool, 0));
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        CHECK_VK(vkBeginCommandBuffer(slot.commandBuffer, &bi));
        return true;
    }

    // The images the passes write stay in the general layout from here on.
    bool enterGeneralLayout()
    {
        Slot& slot = slots[0];
        if (!drain() || !beginSlot(slot))
            return false;
        // Starts at rows and so leaves out the source: a transition from the undefined layout may
        // discard the contents, which is fine for images not yet written but would lose the
        // uploaded picture.
        for (int s = rows; s < stageCount; ++s)
            barrier(slot.commandBuffer, images[s], VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        // Naming the source's actual old layout preserves its pixels.
        barrier(slot.commandBuffer, images[source], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
        CHECK_VK(vkEndCommandBuffer(slot.commandBuffer));
        return submitAndWait(slot);
    }

    // What one pass wrote, made visible to the next (and, at a frame's start, what frames before
    // read made safe to overwrite).
    static void passBarrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags2 nextStages)
    {
        // A global memory barrier is enough because no layout changes; it covers all the images at
        // once.
        VkMemoryBarrier2 b{};
        b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
        // Waiting for all earlier commands includes the previous frame's quad, which may still be
        // reading the composite this frame will overwrite.
        b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.dstStageMask = nextStages;
        b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        VkDependencyInfo d{};
        d.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
        d.memoryBarrierCount = 1;
        d.pMemoryBarriers = &b;
        vkCmdPipelineBarrier2(commandBuffer, &d);
    }

    bool record(Slot& slot, HandEdgeMode edgeMode)
    {
        if (!beginSlot(slot))
            return false;
        const VkCommandBuffer commandBuffer = slot.commandBuffer;
        // Divides by 16 and rounds up: a height of 1080 gives 68 groups, where plain division
        // would give 67 and leave the last 8 rows unprocessed.
        const uint32_t groupsX = (width + 15) / 16, groupsY = (height + 15) / 16;
        // The edge mode goes into a copy, so it applies to this frame alone.
        BlurRecord blurRecord = blur;
        blurRecord.edgeMode = int32_t(edgeMode);
        const float controls[4] = {settings.saturation, settings.brightness, settings.contrast, 0};
        for (int p = 0; p < passCount; ++p) {
            // Comes before each pass, the first included: there it separates this frame from those
            // before it, later it lets a pass see what the previous one wrote.
            passBarrier(commandBuffer, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT);
            vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, computePipelines[p]);
            vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, computeLayout, 0, 1, &computeSets[p],
                                    0, nullptr);
            if (p == blurRows || p == blurColumns)
                vkCmdPushConstants(commandBuffer, computeLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof blurRecord,
                                   &blurRecord);
            else if (p == colorControls)
                vkCmdPushConstants(commandBuffer, computeLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof controls,
                                   controls);
            vkCmdDispatch(commandBuffer, groupsX, groupsY, 1);
        }
        // Now the fragment shader is the reader, so the composite's writes have to be visible to
        // that stage.
        passBarrier(commandBuffer, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT);
        // The old contents may be discarded, since the attachment is cleared on load. This also
        // makes the first frame work, when the target has no layout yet.
        barrier(commandBuffer, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        VkRenderingAttachmentInfo color{};
        color.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        color.imageView = targetView;
        color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        color.clearValue.color = {{0, 0, 0, 1}};
        VkRenderingInfo rendering{};
        rendering.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
        rendering.renderArea = {{0, 0}, {width, height}};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &color;
        vkCmdBeginRendering(commandBuffer, &rendering);
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, quadPipeline);
        vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, quadLayout, 0, 1, &quadSet, 0, nullptr);
        // Four vertices without a vertex buffer: the vertex shader has to produce the corners by
        // itself.
        vkCmdDraw(commandBuffer, 4, 1, 0, 0);
        vkCmdEndRendering(commandBuffer);
        CHECK_VK(vkEndCommandBuffer(commandBuffer));
        return true;
    }

    // An image's bytes copied out through a host-visible buffer, after the frames in flight; the
    // image is left in its layout. Null on failure.
    QImage readBack(VkImage img, VkImageLayout layout)
    {
        VkBuffer buf = VK_NULL_HANDLE;
        VkDeviceMemory mem = VK_NULL_HANDLE;
        void* mapped = nullptr;
        QImage picture;
        // Widened before multiplying, so the size does not overflow 32 bits. Both image formats
        // read back here have 4 bytes per pixel.
        const VkDeviceSize bytes = VkDeviceSize(width) * height * 4;
        Slot& slot = slots[0];
        // Draining frees slot 0 for recording and lets the frames in flight finish with the image.
        // Each step runs only if the one before succeeded.
        if (drain() && buffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, buf, mem, mapped) && beginSlot(slot)) {
            barrier(slot.commandBuffer, img, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {width, height, 1};
            vkCmdCopyImageToBuffer(slot.commandBuffer, img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
            // Restores the layout that later frames and descriptors expect.
            barrier(slot.commandBuffer, img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, layout);
            if (vkEndCommandBuffer(slot.commandBuffer) == VK_SUCCESS && submitAndWait(slot)) {
                picture = QImage(int(width), int(height), QImage::Format_RGBA8888);
                // One copy is enough: rows of 4-byte pixels already meet QImage's 32-bit
                // alignment, so neither side has padding. For the target the bytes stay in BGRA
                // order although the image is labelled RGBA.
                std::memcpy(picture.bits(), mapped, size_t(bytes));
            }
        }
        // Reached on success and failure alike, so a buffer made before a failed step is released
        // too. The pixels have been copied by then, and the mapping is no longer needed.
        if (buf != VK_NULL_HANDLE)
            vkDestroyBuffer(device, buf, nullptr);
        if (mem != VK_NULL_HANDLE)
            vkFreeMemory(device, mem, nullptr);
        return picture;
    }
};

} // namespace tkbench
