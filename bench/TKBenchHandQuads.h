// The hand-written Vulkan program that the quad benchmarks measure against: textured quads at
// 1280 x 720 offscreen, one draw per quad with its rectangle and colour as push constants, on
// the default device's queue, each frame waited for or up to three in flight. Also the quads
// themselves and their texture.
#pragma once

#include "TKBenchHandVulkan.h"

#include <vector>

namespace tkbench {

// Draws a list of coloured, textured rectangles into one offscreen image, with its own push
// constants and draw call for each. setUp() must succeed first: it makes the images, the
// descriptor set and the pipeline, then uploads the texture. After that each frame is recorded
// afresh into a slot of the base struct, either slot 0 and waited for, or the slots in turn. All
// frames share the one target, so the barrier that opens record() keeps them in order.
struct Quad {
    float rect[4];  // x, y, width, height in normalised device coordinates
    float color[4];
};

// The seed is fixed, so every call gives the same sequence and a shorter list is the start of a
// longer one. Each quad takes five numbers, for x, y, red, green and blue; another call of next()
// in the loop would shift all that follow.
inline std::vector<Quad> makeQuads(size_t count)
{
    std::vector<Quad> quads(count);
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly, so the result runs from
        // 0 to just under 1. The first call makes the seed 87628868, which gives 342300 /
        // 16777216, about 0.0204, and so a first x of about -0.94.
        return float(seed >> 8) / float(1u << 24);
    };
    for (Quad& q : quads) {
        q.rect[0] = next() * 1.96f - 0.98f;
        q.rect[1] = next() * 1.96f - 0.98f;
        q.rect[2] = 0.02f;
        // Device coordinates span 2 units, so 0.02 x 0.035 is 12.8 x 12.6 pixels at 1280 x 720,
        // nearly square.
        q.rect[3] = 0.035f;
        q.color[0] = next();
        q.color[1] = next();
        q.color[2] = next();
        q.color[3] = 0.8f;
    }
    return quads;
}

struct HandScene : HandDevice {
    VkImage target = VK_NULL_HANDLE, texture = VK_NULL_HANDLE;
    VkDeviceMemory targetMemory = VK_NULL_HANDLE, textureMemory = VK_NULL_HANDLE;
    VkImageView targetView = VK_NULL_HANDLE, textureView = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;

    bool setUp()
    {
        if (!setUpDevice())
            return false;
        if (!image(VK_FORMAT_B8G8R8A8_UNORM, kWidth, kHeight,
                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, target, targetMemory, targetView))
            return false;
        // The size must stay that of checkerImage(), because upload() copies the picture's whole
        // extent into this image.
        if (!image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                   texture, textureMemory, textureView))
            return false;
        VkSamplerCreateInfo s{};
        s.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        s.magFilter = s.minFilter = VK_FILTER_LINEAR;
        s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        CHECK_VK(vkCreateSampler(device, &s, nullptr, &sampler));
        VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                             nullptr};
        VkDescriptorSetLayoutCreateInfo sl{};
        sl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        sl.bindingCount = 1;
        sl.pBindings = &binding;
        CHECK_VK(vkCreateDescriptorSetLayout(device, &sl, nullptr, &setLayout));
        VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
        VkDescriptorPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        pi.maxSets = 1;
        pi.poolSizeCount = 1;
        pi.pPoolSizes = &ps;
        CHECK_VK(vkCreateDescriptorPool(device, &pi, nullptr, &pool));
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &setLayout;
        CHECK_VK(vkAllocateDescriptorSets(device, &ai, &set));
        // This names the layout the texture will have when it is sampled, not the one it has now:
        // the last barrier of upload() brings it there before the first frame.
        VkDescriptorImageInfo ii{sampler, textureView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w.pImageInfo = &ii;
        vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
        // A Quad is eight floats, 32 bytes, well within the 128 bytes of push constants that
        // Vulkan guarantees. The stage flags must match those given to vkCmdPushConstants in
        // record().
        VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(Quad)};
        VkPipelineLayoutCreateInfo li{};
        li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        li.setLayoutCount = 1;
        li.pSetLayouts = &setLayout;
        li.pushConstantRangeCount = 1;
        li.pPushConstantRanges = &range;
        CHECK_VK(vkCreatePipelineLayout(device, &li, nullptr, &layout));

        // The pipeline call takes over both modules and also handles a null one, so a missing
        // shader function ends the set-up here with nothing to release.
        if (!overQuadPipeline(module("benchHand", "handQuadVertex", gpu::FunctionType::Vertex),
                              module("benchHand", "handQuadFragment", gpu::FunctionType::Fragment), layout,
                              VK_FORMAT_B8G8R8A8_UNORM, pipeline))
            return false;
        // The checker texture, once.
        return upload(checkerImage(), texture);
    }

    // One frame, waited for.
    bool frame(const std::vector<Quad>& quads) { return drain() && record(slots[0], quads) && submitAndWait(slots[0]); }

    // One frame, submitted once the slot's frame before it has completed; drain() ends a run.
    bool framePipelined(const std::vector<Quad>& quads)
    {
        Slot* slot = pipelinedSlot();
        return slot && record(*slot, quads) && submit(*slot);
    }

    // The slot must have no frame in flight, since its command pool is reset at once; frame()
    // ensures this with drain(), framePipelined() with pipelinedSlot(). An empty list still clears
    // the target.
    bool record(Slot& slot, const std::vector<Quad>& quads)
    {
        CHECK_VK(vkResetCommandPool(device, slot.commandPool, 0));
        VkCommandBuffer commandBuffer = slot.commandBuffer;
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        CHECK_VK(vkBeginCommandBuffer(commandBuffer, &bi));
        // Starting from the undefined layout discards the old pixels, which is fine as the
        // attachment is cleared anyway. The barrier also makes this frame wait for the writes of
        // the one before, which may still be in flight on the same target.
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

// The scene is made on the first call and kept for the life of the process. A failed set-up is
// remembered too: later calls return null without trying again, so callers must check.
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
