// What the hand-written Vulkan programs of the benchmarks share: the default device's queue, the
// target size (1280 x 720 unless given), command buffers in up to three frame slots with their fences, and
// small helpers for images, buffers, shader modules and barriers.
#pragma once

#include "GPU/Buffer.h"
#include "GPU/Device.h"
#include "GPU/Library.h"
#include "GPU/ShaderRegistry.h"

#include <QImage>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace tkbench {

// Gives a benchmark program its own command buffers, fences, images and pipelines on a device and
// queue that it borrows from the GPU layer. setUpDevice() comes first, as the other methods use
// the handles it fills in. A frame then goes round one cycle: get a slot whose last frame is done,
// reset its pool, record, submit, and later wait on its fence. The slot's submitted flag ties
// these steps together, telling wait() whether there is anything to wait for. Methods that return
// bool print the failed call and return false.
constexpr uint32_t kWidth = 1280, kHeight = 720;

// The cells are 4 x 4 pixels, white where the sum of the cell indices is odd. Pixel (5, 2) is in
// cell (1, 0), sum 1, so white; pixel (5, 6) is in cell (1, 1), sum 2, so grey.
inline QImage checkerImage()
{
    QImage image(16, 16, QImage::Format_RGBA8888);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixelColor(x, y, ((x / 4 + y / 4) % 2) ? QColor(255, 255, 255) : QColor(160, 160, 160));
    return image;
}

// Usable only in functions that can return false. The call is evaluated once and its source text
// is printed. The do-while makes the macro a single statement, so it also works in an if without
// braces.
#define CHECK_VK(call)                                                                                                 \
    do {                                                                                                               \
        if ((call) != VK_SUCCESS) {                                                                                    \
            std::fprintf(stderr, "%s failed\n", #call);                                                                \
            return false;                                                                                              \
        }                                                                                                              \
    } while (0)

struct HandDevice {
    HandDevice() = default;
    HandDevice(uint32_t targetWidth, uint32_t targetHeight) : width(targetWidth), height(targetHeight) {}

    gpu::DevicePtr owner; // the same GPU; everything below is made here by hand
    uint32_t width = kWidth, height = kHeight; // of the program's target
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    // Belongs to the owner. Vulkan requires submissions to one queue to be serialised, and this
    // queue is shared with the device's other users.
    std::mutex* queueMutex = nullptr;
    // Up to kFramesInFlight frames are recorded and submitted before the oldest is waited for,
    // each in its own slot; a frame that is waited for at once uses slot 0.
    static constexpr size_t kFramesInFlight = 3;
    // Each slot has its own pool, so that one can be reset while the command buffers of the others
    // still run. The flag is true from a successful submit until the wait that follows; without
    // it, waiting on a slot that was never used would block for good.
    struct Slot {
        VkCommandPool commandPool = VK_NULL_HANDLE;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        bool submitted = false;
    };
    Slot slots[kFramesInFlight];
    size_t nextSlot = 0;

    // The device, its queue and the frame slots.
    bool setUpDevice()
    {
        owner = gpu::Device::systemDefault();
        if (!owner)
            return false;
        device = owner->vkDevice();
        queue = owner->vkQueue();
        queueMutex = &owner->queueMutex();
        for (Slot& slot : slots) {
            VkCommandPoolCreateInfo cp{};
            cp.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
            // Without the flag for resetting single command buffers, a buffer can be recorded
            // again only after its whole pool is reset, which is why recording starts with
            // vkResetCommandPool.
            cp.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
            cp.queueFamilyIndex = owner->queueFamily();
            CHECK_VK(vkCreateCommandPool(device, &cp, nullptr, &slot.commandPool));
            VkCommandBufferAllocateInfo ca{};
            ca.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
            ca.commandPool = slot.commandPool;
            ca.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            ca.commandBufferCount = 1;
            CHECK_VK(vkAllocateCommandBuffers(device, &ca, &slot.commandBuffer));
            VkFenceCreateInfo fi{};
            fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
            CHECK_VK(vkCreateFence(device, &fi, nullptr, &slot.fence));
        }
        return true;
    }

    // Bit i of bits says whether the resource may live in memory type i, and the first allowed
    // type with all the wanted flags wins. With bits 0b0110, if type 1 lacks a flag and type 2 has
    // them all, the result is 2.
    uint32_t memoryType(uint32_t bits, VkMemoryPropertyFlags flags)
    {
        VkPhysicalDeviceMemoryProperties p;
        vkGetPhysicalDeviceMemoryProperties(owner->vkPhysicalDevice(), &p);
        for (uint32_t i = 0; i < p.memoryTypeCount; ++i)
            if ((bits & (1u << i)) && (p.memoryTypes[i].propertyFlags & flags) == flags)
                return i;
        return 0;
    }

    // Memory is bound before the view is made, as Vulkan requires. The image has one mip level and
    // one layer and starts in the undefined layout, so it needs a barrier before its first use.
    // The caller owns the three handles.
    bool image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImage& img, VkDeviceMemory& mem,
               VkImageView& view, VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT)
    {
        VkImageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {w, h, 1};
        info.mipLevels = info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = usage;
        CHECK_VK(vkCreateImage(device, &info, nullptr, &img));
        VkMemoryRequirements r;
        vkGetImageMemoryRequirements(device, img, &r);
        VkMemoryAllocateInfo a{};
        a.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        a.allocationSize = r.size;
        a.memoryTypeIndex = memoryType(r.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        CHECK_VK(vkAllocateMemory(device, &a, nullptr, &mem));
        CHECK_VK(vkBindImageMemory(device, img, mem, 0));
        VkImageViewCreateInfo v{};
        v.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        v.image = img;
        v.viewType = VK_IMAGE_VIEW_TYPE_2D;
        v.format = format;
        v.subresourceRange = {aspect, 0, 1, 0, 1};
        CHECK_VK(vkCreateImageView(device, &v, nullptr, &view));
        return true;
    }

    // A host-visible, coherent buffer, mapped for good.
    bool buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buf, VkDeviceMemory& mem, void*& mapped)
    {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        info.usage = usage;
        CHECK_VK(vkCreateBuffer(device, &info, nullptr, &buf));
        VkMemoryRequirements r;
        vkGetBufferMemoryRequirements(device, buf, &r);
        VkMemoryAllocateInfo a{};
        a.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        // The driver may need more than the size asked for, for alignment, so its own figure is
        // allocated.
        a.allocationSize = r.size;
        a.memoryTypeIndex =
            memoryType(r.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        CHECK_VK(vkAllocateMemory(device, &a, nullptr, &mem));
        CHECK_VK(vkBindBufferMemory(device, buf, mem, 0));
        CHECK_VK(vkMapMemory(device, mem, 0, VK_WHOLE_SIZE, 0, &mapped));
        return true;
    }

    // A module of an embedded library's function (null when there is none).
    VkShaderModule module(const char* libraryName, const char* name, gpu::FunctionType type)
    {
        auto library = gpu::ShaderRegistry::library(libraryName);
        if (!library)
            return VK_NULL_HANDLE;
        for (const auto& f : library->functions) {
            if (std::strcmp(f.name, name) == 0 && f.type == type) {
                VkShaderModuleCreateInfo info{};
                info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
                // Vulkan wants the size in bytes while the library counts 32-bit words: 300 words
                // are 1200 bytes.
                info.codeSize = f.wordCount * 4;
                info.pCode = f.words;
                VkShaderModule m = VK_NULL_HANDLE;
                vkCreateShaderModule(device, &info, nullptr, &m);
                return m;
            }
        }
        return VK_NULL_HANDLE;
    }

    // Waits for all earlier commands on the queue and holds back all later ones, so it suits any
    // change of layout at the price of some overlap. It covers mip level 0 and layer 0 only, which
    // is all that image() makes.
    void barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to,
                 VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT)
    {
        VkImageMemoryBarrier2 b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
        b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = img;
        b.subresourceRange = {aspect, 0, 1, 0, 1};
        VkDependencyInfo d{};
        d.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
        d.imageMemoryBarrierCount = 1;
        d.pImageMemoryBarriers = &b;
        vkCmdPipelineBarrier2(cb, &d);
    }

    // Uploads an RGBA image into a sampled image through a staging buffer of the layer, waited for.
    bool upload(const QImage& picture, VkImage texture)
    {
        Slot& slot = slots[0];
        // Slot 0 may still hold a pipelined frame, and its pool must not be reset before that is
        // done.
        if (!drain())
            return false;
        CHECK_VK(vkResetCommandPool(device, slot.commandPool, 0));
        // The GPU reads this buffer during the copy, so it must live until the fence has
        // signalled. It does: submitAndWait() finishes before the locals are destroyed.
        auto staging = owner->newBuffer(picture.constBits(), size_t(picture.sizeInBytes())).value();
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        CHECK_VK(vkBeginCommandBuffer(slot.commandBuffer, &bi));
        barrier(slot.commandBuffer, texture, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        // The row length stays 0, which means tightly packed rows. The picture must therefore have
        // 4 bytes per pixel and no padding; a 16-pixel row is 64 bytes.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {uint32_t(picture.width()), uint32_t(picture.height()), 1};
        vkCmdCopyBufferToImage(slot.commandBuffer, staging->vk(), texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
        barrier(slot.commandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        CHECK_VK(vkEndCommandBuffer(slot.commandBuffer));
        return submitAndWait(slot);
    }

    // The slot must be recorded and its fence unsignalled. The flag is set only after the queue
    // has accepted the work, so wait() never waits for a fence that nothing will signal. The lock
    // ends with this method and is not held while waiting.
    bool submit(Slot& slot)
    {
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &slot.commandBuffer;
        std::lock_guard lock(*queueMutex);
        CHECK_VK(vkQueueSubmit(queue, 1, &submit, slot.fence));
        slot.submitted = true;
        return true;
    }

    // Waits for the slot's last frame, if it has one in flight.
    bool wait(Slot& slot)
    {
        if (!slot.submitted)
            return true;
        CHECK_VK(vkWaitForFences(device, 1, &slot.fence, VK_TRUE, UINT64_MAX));
        // A fence must be unsignalled when it is submitted again, so it is reset here, before the
        // flag frees the slot for reuse.
        CHECK_VK(vkResetFences(device, 1, &slot.fence));
        slot.submitted = false;
        return true;
    }

    bool submitAndWait(Slot& slot) { return submit(slot) && wait(slot); }

    // Waits for every frame in flight.
    bool drain()
    {
        for (Slot& slot : slots)
            if (!wait(slot))
                return false;
        return true;
    }

    // The slot of the next frame played with others in flight, once its frame before is done.
    Slot* pipelinedSlot()
    {
        // Going round in order always picks the slot used longest ago. The calls give slots 0, 1,
        // 2 and then 0 again, so the fourth waits for the first frame while the second and third
        // may still run.
        Slot& slot = slots[nextSlot];
        nextSlot = (nextSlot + 1) % kFramesInFlight;
        return wait(slot) ? &slot : nullptr;
    }

    // A pipeline that draws without vertex buffers (triangle strips unless told otherwise) into a
    // target of the program's size and the format, y up, blending "Over" (source alpha, as the
    // patches' billboards and sprites blend); with depth, against a D32 depth attachment, nearer
    // or equal passing. Takes the modules: they are destroyed, also when one is missing.
    bool overQuadPipeline(VkShaderModule vs, VkShaderModule fs, VkPipelineLayout layout, VkFormat format,
                          VkPipeline& pipeline, VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                          bool depth = false)
    {
        // Destroying a null handle does nothing, so both can be passed whichever is missing.
        if (!vs || !fs) {
            vkDestroyShaderModule(device, vs, nullptr);
            vkDestroyShaderModule(device, fs, nullptr);
            return false;
        }
        VkPipelineShaderStageCreateInfo stages[2] = {
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vs, "main", nullptr},
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main",
             nullptr}};
        VkPipelineVertexInputStateCreateInfo vi{};
        vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        VkPipelineInputAssemblyStateCreateInfo ia{};
        ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        ia.topology = topology;
        // The negative height turns y upwards: at height 720, y = 1 lands on row 0 and y = -1 on
        // row 720. Viewport and scissor are fixed in the pipeline, so it suits only targets of
        // this size.
        VkViewport viewport{0, float(height), float(width), -float(height), 0, 1};
        VkRect2D scissor{{0, 0}, {width, height}};
        VkPipelineViewportStateCreateInfo vp{};
        vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        vp.viewportCount = vp.scissorCount = 1;
        vp.pViewports = &viewport;
        vp.pScissors = &scissor;
        // The zeroed fields mean filled polygons and no culling, so the winding, which the flipped
        // viewport reverses, does not matter.
        VkPipelineRasterizationStateCreateInfo rs{};
        rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        rs.lineWidth = 1;
        VkPipelineMultisampleStateCreateInfo ms{};
        ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineColorBlendAttachmentState blend{};
        blend.blendEnable = VK_TRUE;
        // "Over" of premultiplied colour, as the drawing patches blend.
        blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
        // The fragment shader's colour must already be multiplied by its alpha. A source of 0.4
        // with alpha 0.8 over 0.5 gives 0.4 + 0.2 x 0.5 = 0.5.
        blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blend.colorWriteMask = 0xF;
        VkPipelineColorBlendStateCreateInfo cb{};
        cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        cb.attachmentCount = 1;
        cb.pAttachments = &blend;
        // There is no render pass object, so the attachment formats are chained in here and must
        // match the views used when rendering begins.
        VkPipelineRenderingCreateInfo ri{};
        ri.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        ri.colorAttachmentCount = 1;
        ri.pColorAttachmentFormats = &format;
        VkPipelineDepthStencilStateCreateInfo ds{};
        ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        // Format and tests go together: without depth the format stays undefined and no depth
        // state is passed, so such a pipeline is for rendering without a depth attachment.
        if (depth) {
            ri.depthAttachmentFormat = VK_FORMAT_D32_SFLOAT;
            ds.depthTestEnable = VK_TRUE;
            ds.depthWriteEnable = VK_TRUE;
            ds.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
        }
        VkGraphicsPipelineCreateInfo gi{};
        gi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        gi.pNext = &ri;
        gi.stageCount = 2;
        gi.pStages = stages;
        gi.pVertexInputState = &vi;
        gi.pInputAssemblyState = &ia;
        gi.pViewportState = &vp;
        gi.pRasterizationState = &rs;
        gi.pMultisampleState = &ms;
        gi.pDepthStencilState = depth ? &ds : nullptr;
        gi.pColorBlendState = &cb;
        gi.layout = layout;
        // The result is kept rather than checked at once, so that the modules are destroyed on
        // failure too; the finished pipeline no longer needs them.
        const VkResult made = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &gi, nullptr, &pipeline);
        vkDestroyShaderModule(device, vs, nullptr);
        vkDestroyShaderModule(device, fs, nullptr);
        CHECK_VK(made);
        return true;
    }
};

} // namespace tkbench
