// The hand-written Vulkan program that the quad benchmarks measure against: textured quads at
// 1280 x 720 offscreen, one draw per quad with its rectangle and colour as push constants, on
// the default device's queue, each frame waited for or up to three in flight. Also the quads
// themselves and their texture.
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

constexpr uint32_t kWidth = 1280, kHeight = 720;

struct Quad {
    float rect[4];  // x, y, width, height in normalised device coordinates
    float color[4];
};

inline std::vector<Quad> makeQuads(size_t count)
{
    std::vector<Quad> quads(count);
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    for (Quad& q : quads) {
        q.rect[0] = next() * 1.96f - 0.98f;
        q.rect[1] = next() * 1.96f - 0.98f;
        q.rect[2] = 0.02f;
        q.rect[3] = 0.035f;
        q.color[0] = next();
        q.color[1] = next();
        q.color[2] = next();
        q.color[3] = 0.8f;
    }
    return quads;
}

inline QImage checkerImage()
{
    QImage image(16, 16, QImage::Format_RGBA8888);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixelColor(x, y, ((x / 4 + y / 4) % 2) ? QColor(255, 255, 255) : QColor(160, 160, 160));
    return image;
}

#define CHECK_VK(call)                                                                                                 \
    do {                                                                                                               \
        if ((call) != VK_SUCCESS) {                                                                                    \
            std::fprintf(stderr, "%s failed\n", #call);                                                                \
            return false;                                                                                              \
        }                                                                                                              \
    } while (0)

struct HandScene {
    gpu::DevicePtr owner; // the same GPU; everything below is made here by hand
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::mutex* queueMutex = nullptr;
    VkImage target = VK_NULL_HANDLE, texture = VK_NULL_HANDLE;
    VkDeviceMemory targetMemory = VK_NULL_HANDLE, textureMemory = VK_NULL_HANDLE;
    VkImageView targetView = VK_NULL_HANDLE, textureView = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    // Up to kFramesInFlight frames are recorded and submitted before the oldest is waited for,
    // each in its own slot; a frame that is waited for at once uses slot 0.
    static constexpr size_t kFramesInFlight = 3;
    struct Slot {
        VkCommandPool commandPool = VK_NULL_HANDLE;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        bool submitted = false;
    };
    Slot slots[kFramesInFlight];
    size_t nextSlot = 0;

    uint32_t memoryType(uint32_t bits, VkMemoryPropertyFlags flags)
    {
        VkPhysicalDeviceMemoryProperties p;
        vkGetPhysicalDeviceMemoryProperties(owner->vkPhysicalDevice(), &p);
        for (uint32_t i = 0; i < p.memoryTypeCount; ++i)
            if ((bits & (1u << i)) && (p.memoryTypes[i].propertyFlags & flags) == flags)
                return i;
        return 0;
    }

    bool image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImage& img, VkDeviceMemory& mem,
               VkImageView& view)
    {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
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
        VkMemoryAllocateInfo a{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        a.allocationSize = r.size;
        a.memoryTypeIndex = memoryType(r.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        CHECK_VK(vkAllocateMemory(device, &a, nullptr, &mem));
        CHECK_VK(vkBindImageMemory(device, img, mem, 0));
        VkImageViewCreateInfo v{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        v.image = img;
        v.viewType = VK_IMAGE_VIEW_TYPE_2D;
        v.format = format;
        v.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        CHECK_VK(vkCreateImageView(device, &v, nullptr, &view));
        return true;
    }

    VkShaderModule module(const char* name, gpu::FunctionType type)
    {
        auto library = gpu::ShaderRegistry::library("benchHand");
        if (!library)
            return VK_NULL_HANDLE;
        for (const auto& f : library->functions) {
            if (std::strcmp(f.name, name) == 0 && f.type == type) {
                VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
                info.codeSize = f.wordCount * 4;
                info.pCode = f.words;
                VkShaderModule m = VK_NULL_HANDLE;
                vkCreateShaderModule(device, &info, nullptr, &m);
                return m;
            }
        }
        return VK_NULL_HANDLE;
    }

    void barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to)
    {
        VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = img;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkDependencyInfo d{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        d.imageMemoryBarrierCount = 1;
        d.pImageMemoryBarriers = &b;
        vkCmdPipelineBarrier2(cb, &d);
    }

    bool submit(Slot& slot)
    {
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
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

    bool setUp()
    {
        owner = gpu::Device::systemDefault();
        if (!owner)
            return false;
        device = owner->vkDevice();
        queue = owner->vkQueue();
        queueMutex = &owner->queueMutex();
        if (!image(VK_FORMAT_B8G8R8A8_UNORM, kWidth, kHeight,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, target, targetMemory, targetView))
            return false;
        if (!image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                   texture, textureMemory, textureView))
            return false;
        VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        s.magFilter = s.minFilter = VK_FILTER_LINEAR;
        s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        CHECK_VK(vkCreateSampler(device, &s, nullptr, &sampler));
        VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                             nullptr};
        VkDescriptorSetLayoutCreateInfo sl{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        sl.bindingCount = 1;
        sl.pBindings = &binding;
        CHECK_VK(vkCreateDescriptorSetLayout(device, &sl, nullptr, &setLayout));
        VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
        VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        pi.maxSets = 1;
        pi.poolSizeCount = 1;
        pi.pPoolSizes = &ps;
        CHECK_VK(vkCreateDescriptorPool(device, &pi, nullptr, &pool));
        VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorPool = pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &setLayout;
        CHECK_VK(vkAllocateDescriptorSets(device, &ai, &set));
        VkDescriptorImageInfo ii{sampler, textureView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = set;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &ii;
        vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
        VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(Quad)};
        VkPipelineLayoutCreateInfo li{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        li.setLayoutCount = 1;
        li.pSetLayouts = &setLayout;
        li.pushConstantRangeCount = 1;
        li.pPushConstantRanges = &range;
        CHECK_VK(vkCreatePipelineLayout(device, &li, nullptr, &layout));

        VkShaderModule vs = module("handQuadVertex", gpu::FunctionType::Vertex);
        VkShaderModule fs = module("handQuadFragment", gpu::FunctionType::Fragment);
        if (!vs || !fs)
            return false;
        VkPipelineShaderStageCreateInfo stages[2] = {
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT, vs, "main", nullptr},
            {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT, fs, "main",
             nullptr}};
        VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
        VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
        ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        VkViewport viewport{0, float(kHeight), float(kWidth), -float(kHeight), 0, 1};
        VkRect2D scissor{{0, 0}, {kWidth, kHeight}};
        VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
        vp.viewportCount = vp.scissorCount = 1;
        vp.pViewports = &viewport;
        vp.pScissors = &scissor;
        VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
        rs.lineWidth = 1;
        VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
        ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineColorBlendAttachmentState blend{};
        blend.blendEnable = VK_TRUE;
        blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blend.colorWriteMask = 0xF;
        VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
        cb.attachmentCount = 1;
        cb.pAttachments = &blend;
        VkFormat format = VK_FORMAT_B8G8R8A8_UNORM;
        VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
        ri.colorAttachmentCount = 1;
        ri.pColorAttachmentFormats = &format;
        VkGraphicsPipelineCreateInfo gi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
        gi.pNext = &ri;
        gi.stageCount = 2;
        gi.pStages = stages;
        gi.pVertexInputState = &vi;
        gi.pInputAssemblyState = &ia;
        gi.pViewportState = &vp;
        gi.pRasterizationState = &rs;
        gi.pMultisampleState = &ms;
        gi.pColorBlendState = &cb;
        gi.layout = layout;
        VkResult made = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &gi, nullptr, &pipeline);
        vkDestroyShaderModule(device, vs, nullptr);
        vkDestroyShaderModule(device, fs, nullptr);
        CHECK_VK(made);
        for (Slot& slot : slots) {
            VkCommandPoolCreateInfo cp{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
            cp.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
            cp.queueFamilyIndex = owner->queueFamily();
            CHECK_VK(vkCreateCommandPool(device, &cp, nullptr, &slot.commandPool));
            VkCommandBufferAllocateInfo ca{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
            ca.commandPool = slot.commandPool;
            ca.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            ca.commandBufferCount = 1;
            CHECK_VK(vkAllocateCommandBuffers(device, &ca, &slot.commandBuffer));
            VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
            CHECK_VK(vkCreateFence(device, &fi, nullptr, &slot.fence));
        }
        VkCommandBuffer commandBuffer = slots[0].commandBuffer;

        // Upload the checker texture once through a staging buffer of the layer.
        QImage checker = checkerImage();
        auto staging = owner->newBuffer(checker.constBits(), size_t(checker.sizeInBytes())).value();
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        CHECK_VK(vkBeginCommandBuffer(commandBuffer, &bi));
        barrier(commandBuffer, texture, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {16, 16, 1};
        vkCmdCopyBufferToImage(commandBuffer, staging->vk(), texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        barrier(commandBuffer, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        CHECK_VK(vkEndCommandBuffer(commandBuffer));
        return submitAndWait(slots[0]);
    }

    // One frame, waited for.
    bool frame(const std::vector<Quad>& quads) { return drain() && record(slots[0], quads) && submitAndWait(slots[0]); }

    // One frame, submitted once the slot's frame before it has completed; drain() ends a run.
    bool framePipelined(const std::vector<Quad>& quads)
    {
        Slot& slot = slots[nextSlot];
        nextSlot = (nextSlot + 1) % kFramesInFlight;
        return wait(slot) && record(slot, quads) && submit(slot);
    }

    bool record(Slot& slot, const std::vector<Quad>& quads)
    {
        CHECK_VK(vkResetCommandPool(device, slot.commandPool, 0));
        VkCommandBuffer commandBuffer = slot.commandBuffer;
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        CHECK_VK(vkBeginCommandBuffer(commandBuffer, &bi));
        barrier(commandBuffer, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        VkRenderingAttachmentInfo color{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        color.imageView = targetView;
        color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        color.clearValue.color = {{0, 0, 0, 1}};
        VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
        rendering.renderArea = {{0, 0}, {kWidth, kHeight}};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &color;
        vkCmdBeginRendering(commandBuffer, &rendering);
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
        for (const Quad& q : quads) {
            vkCmdPushConstants(commandBuffer, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof q, &q);
            vkCmdDraw(commandBuffer, 4, 1, 0, 0);
        }
        vkCmdEndRendering(commandBuffer);
        CHECK_VK(vkEndCommandBuffer(commandBuffer));
        return true;
    }
};

inline HandScene* handScene()
{
    static HandScene* scene = [] {
        auto* s = new HandScene;
        if (!s->setUp()) {
            std::fprintf(stderr, "hand-written program: set-up failed\n");
            return static_cast<HandScene*>(nullptr);
        }
        return s;
    }();
    return scene;
}

} // namespace tkbench
