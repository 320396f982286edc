// The image filter library on 1920 x 1080 inputs: CIColorControls then CISourceOverCompositing,
// built as filters and rendered by an imf::Context into a texture, against the same two stages
// written as one compute pass by hand on Vulkan (TKBenchHandVulkan.h), in the same run. Each
// iteration encodes one render into its own command buffer, submits it and waits. After the
// timed loop both destinations are read back and checked against the CPU's result on sample
// pixels, and the library's pass count is reported: a run that drew nothing, or more passes
// than one, fails. Both sides are timed by the wall clock: the GPU's work does not show in the
// CPU time of a thread that waits for it, and iterations sized by that time would run for minutes.
//
// Beside them, what a Gaussian blur of a radius beyond the device costs: the filter's image is
// made and its render planned and refused, for radii 1e7 and 1e9 (whose reach was once
// tabulated: seconds and gigabytes, or an exception). The run checks that each render failed with
// the library's error and made no texture.
#include "TKBenchHandVulkan.h"

#include "ImageFilters/Context.h"
#include "ImageFilters/Filter.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/Device.h"
#include "GPU/ShaderCompiler.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Two scene types do the same job on the same inputs: each builds its GPU objects once in setUp,
// then draws one frame per call of renderOnce, which ends only when the GPU has finished. The
// benchmark functions own a scene, call renderOnce in the timed loop, and do the checks and
// counters after it, so these stay outside the measured time. libraryInput feeds both scenes, and
// libraryPixelsMatch judges both results against libraryExpected, so a wrong picture on either
// side ends as an error instead of a time. A third benchmark reuses the library's scene only for
// its device, queue, textures and context.
constexpr uint32_t kLibraryWidth = 1920, kLibraryHeight = 1080;
// These values go to the filters, to the push constants and to the CPU's check alike; changing
// them here keeps all three in step.
constexpr float kSaturation = 1.4f, kBrightness = 0.05f, kContrast = 1.1f;

// Premultiplied pixels: the foreground half transparent in places, the background opaque.
QImage libraryInput(bool background)
{
    // The byte order R, G, B, A of this format matches the RGBA8 textures, so rows can be written
    // and compared by channel index 0 to 3.
    QImage image(int(kLibraryWidth), int(kLibraryHeight), QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // The foreground's alpha runs from 96 to 255 in diagonal steps of 8 pixels, so it is
            // never zero. At (17, 911) it is 96 + (2 + 113) % 160 = 211.
            const int a = background ? 255 : 96 + (x / 8 + y / 8) % 160;
            // The product comes before the division: in integers, a / 255 alone would be 0 for
            // each alpha below 255. At (17, 911) red is 119 * 211 / 255 = 98. The result cannot
            // exceed the alpha, as premultiplied colour requires.
            row[4 * x + 0] = uchar(((x * 7) % 256) * a / 255);
            row[4 * x + 1] = uchar(((y * 5) % 256) * a / 255);
            row[4 * x + 2] = uchar((background ? 180 : (x + y) % 256) * a / 255);
            row[4 * x + 3] = uchar(a);
        }
    }
    return image;
}

// The two stages on the CPU, as the kernels compute them (for the check).
std::array<double, 4> libraryExpected(const QImage& foreground, const QImage& background, int x, int y)
{
    const uchar* f = foreground.constScanLine(y) + 4 * x;
    const uchar* b = background.constScanLine(y) + 4 * x;
    // Colour is adjusted unpremultiplied, so the alpha is divided out first and multiplied back in
    // after the clamp. A zero alpha gives black instead of a division by zero.
    const double alpha = f[3] / 255.0;
    double c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = alpha > 0 ? f[k] / 255.0 / alpha : 0.0;
    const double luma = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    std::array<double, 4> out;
    for (int k = 0; k < 3; ++k) {
        double v = luma + (c[k] - luma) * kSaturation + kBrightness;
        // The contrast turns about 0.5, and the clamp comes before the alpha so that the result
        // stays valid premultiplied colour. For the pixel (0, 0), black with alpha 96: 0 + 0.05
        // becomes (0.05 - 0.5) * 1.1 + 0.5 = 0.005.
        v = std::clamp((v - 0.5) * kContrast + 0.5, 0.0, 1.0) * alpha;
        // Source over for premultiplied colour, scaled to 0..255 but not rounded. Blue at (0, 0)
        // is 0.005 * 96 = 0.48 from the foreground plus 180 * (1 - 96 / 255) = 112.24 from the
        // background, about 112.7.
        out[size_t(k)] = (v + b[k] / 255.0 * (1.0 - alpha)) * 255.0;
    }
    out[3] = (alpha + b[3] / 255.0 * (1.0 - alpha)) * 255.0;
    return out;
}

bool libraryPixelsMatch(const QImage& result, const QImage& foreground, const QImage& background)
{
    // A null image is how HandScene::readBack reports a failure, so it counts as a mismatch here.
    if (result.isNull())
        return false;
    // The conversion fixes the channel order and the premultiplication, whatever format the
    // caller's image came in.
    const QImage converted = result.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // The samples include the first and the last pixel. Row 1079 lies in the hand-written pass's
    // last row of workgroups, which is only half covered by the image, so a dispatch rounded down
    // would show here.
    for (const auto& [x, y] : {std::pair{0, 0}, {17, 911}, {1919, 1079}, {960, 540}, {1203, 64}}) {
        const std::array<double, 4> expected = libraryExpected(foreground, background, x, y);
        const uchar* stored = converted.constScanLine(y) + 4 * x;
        // Rounding to 8 bits alone accounts for a difference of up to 0.5; the limit of 1.5 leaves
        // one more level for the GPU's lower precision.
        for (int k = 0; k < 4; ++k)
            if (std::abs(stored[k] - expected[size_t(k)]) > 1.5)
                return false;
    }
    return true;
}

// The library's side: filters rendered by a context.
struct LibraryScene {
    // Members are destroyed in reverse order, so the context and the textures let go before the
    // queue and the device do.
    gpu::DevicePtr device;
    gpu::CommandQueuePtr queue;
    gpu::TexturePtr foreground, background, destination;
    std::shared_ptr<imf::Context> context;
    // Made on the CPU when the scene is constructed, and kept after the upload because the check
    // computes its expected values from them.
    QImage foregroundPixels = libraryInput(false), backgroundPixels = libraryInput(true);

    // Must return true before renderOnce is called: on any failure the textures and the context
    // are left unset.
    bool setUp()
    {
        device = gpu::Device::systemDefault();
        if (!device)
            return false;
        queue = device->newCommandQueue();
        gpu::TextureImageOptions options;
        // Unorm without an sRGB variant: a shader reads each byte as value / 255, the same scale
        // libraryExpected uses.
        options.pixelFormat = gpu::PixelFormat::RGBA8Unorm;
        auto f = device->newTexture(foregroundPixels, options);
        auto b = device->newTexture(backgroundPixels, options);
        auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, kLibraryWidth,
                                                                      kLibraryHeight, false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        auto d = device->newTexture(descriptor);
        // All three results are tested together before any value is taken out of them.
        if (!f || !b || !d)
            return false;
        foreground = f.value(), background = b.value(), destination = d.value();
        context = std::make_shared<imf::Context>(device);
        return true;
    }

    // One frame's filters, made anew as a patch would.
    bool renderOnce()
    {
        // Making the filters and setting their values is part of the measured time, since the
        // timed loop calls this whole method.
        auto controls = imf::Filter::make(QStringLiteral("CIColorControls"));
        auto over = imf::Filter::make(QStringLiteral("CISourceOverCompositing"));
        controls->setValue(QStringLiteral("inputImage"), imf::Image::fromTexture(foreground));
        controls->setValue(QStringLiteral("inputSaturation"), double(kSaturation));
        controls->setValue(QStringLiteral("inputBrightness"), double(kBrightness));
        controls->setValue(QStringLiteral("inputContrast"), double(kContrast));
        // The first filter's output image is handed on as an image, with no render between. Only
        // the last image of the chain is rendered, which is what lets both stages end up in a
        // single pass.
        over->setValue(QStringLiteral("inputImage"), *controls->outputImage());
        over->setValue(QStringLiteral("inputBackgroundImage"), imf::Image::fromTexture(background));
        const gpu::CommandBufferPtr commandBuffer = queue->commandBuffer();
        const bool rendered =
            context->render(*over->outputImage(), destination, commandBuffer,
                            imf::Rect::make(0, 0, kLibraryWidth, kLibraryHeight));
        // The buffer is committed and waited for even when the render returned false; that result
        // is combined with the buffer's final status afterwards.
        commandBuffer->commit();
        commandBuffer->waitUntilCompleted();
        return rendered && commandBuffer->status() == gpu::CommandBufferStatus::Completed;
    }
};

// The same two stages as one hand-written compute pass.
const char* const kHandPassSource = R"(
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 0) uniform sampler2D foreground;
layout(set = 0, binding = 1) uniform sampler2D background;
layout(set = 0, binding = 2, rgba8) writeonly uniform image2D destination;
layout(push_constant) uniform Controls { vec4 controls; } pc;
void main()
{
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(destination))))
        return;
    const vec4 f = texelFetch(foreground, p, 0);
    const vec4 b = texelFetch(background, p, 0);
    const float a = clamp(f.a, 0.0, 1.0);
    vec3 c = a > 0.0 ? f.rgb / a : vec3(0.0);
    const float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
    c = vec3(luma) + (c - vec3(luma)) * pc.controls.x + vec3(pc.controls.y);
    c = (c - vec3(0.5)) * pc.controls.z + vec3(0.5);
    const vec4 adjusted = vec4(clamp(c, 0.0, 1.0) * a, a);
    imageStore(destination, p, adjusted + b * (1.0 - adjusted.a));
}
)";

// The hand-written side. setUp makes everything that does not change between frames, so renderOnce
// only records, submits and waits. The calls go in the order setUp, renderOnce(true),
// renderOnce(false) as often as wanted, then readBack.
struct HandScene {
    tkbench::HandDevice hand;
    // Index 0 is the foreground, 1 the background and 2 the destination, in all three arrays; the
    // shader's binding numbers are the same.
    VkImage images[3] = {};
    VkDeviceMemory memories[3] = {};
    VkImageView views[3] = {};
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;

    bool setUp(const QImage& foreground, const QImage& background)
    {
        if (!hand.setUpDevice())
            return false;
        device = hand.device;
        // The inputs are filled by a copy and then sampled. The destination below is written as a
        // storage image and needs the transfer source bit for readBack.
        const VkImageUsageFlags sampled = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        if (!hand.image(VK_FORMAT_R8G8B8A8_UNORM, kLibraryWidth, kLibraryHeight, sampled, images[0], memories[0], views[0]) ||
            !hand.image(VK_FORMAT_R8G8B8A8_UNORM, kLibraryWidth, kLibraryHeight, sampled, images[1], memories[1], views[1]) ||
            !hand.image(VK_FORMAT_R8G8B8A8_UNORM, kLibraryWidth, kLibraryHeight,
                        VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, images[2], memories[2], views[2]))
            return false;
        if (!hand.upload(foreground, images[0]) || !hand.upload(background, images[1]))
            return false;
        // The shader reads with texelFetch, which ignores filtering and address modes, but a
        // combined image sampler descriptor still needs a sampler.
        VkSamplerCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        CHECK_VK(vkCreateSampler(device, &si, nullptr, &sampler));
        VkDescriptorSetLayoutBinding bindings[3] = {};
        for (uint32_t i = 0; i < 3; ++i) {
            bindings[i].binding = i;
            // Types and numbers have to agree with the shader's declarations: two sampler2D at 0
            // and 1, one image2D at 2.
            bindings[i].descriptorType = i < 2 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
            bindings[i].descriptorCount = 1;
            bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        }
        VkDescriptorSetLayoutCreateInfo li{};
        li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        li.bindingCount = 3;
        li.pBindings = bindings;
        CHECK_VK(vkCreateDescriptorSetLayout(device, &li, nullptr, &setLayout));
        // 16 bytes are the shader's one vec4 of controls, the size renderOnce pushes.
        VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 16};
        VkPipelineLayoutCreateInfo pl{};
        pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        pl.setLayoutCount = 1;
        pl.pSetLayouts = &setLayout;
        pl.pushConstantRangeCount = 1;
        pl.pPushConstantRanges = &range;
        CHECK_VK(vkCreatePipelineLayout(device, &pl, nullptr, &layout));
        auto spirv = gpu::ShaderCompiler::compile(gpu::FunctionType::Kernel, kHandPassSource);
        if (!spirv) {
            std::fprintf(stderr, "%s\n", spirv.error().c_str());
            return false;
        }
        VkShaderModuleCreateInfo mi{};
        mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // codeSize counts bytes while the compiled code is held in 32-bit words, so 300 words give
        // 1200.
        mi.codeSize = spirv.value().size() * 4;
        mi.pCode = spirv.value().data();
        VkShaderModule module = VK_NULL_HANDLE;
        CHECK_VK(vkCreateShaderModule(device, &mi, nullptr, &module));
        VkComputePipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        ci.stage = {};
        ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        ci.stage.module = module;
        ci.stage.pName = "main";
        ci.layout = layout;
        // The result is held back until the module is destroyed, so the module is released whether
        // or not the pipeline was made. A finished pipeline no longer needs it.
        const VkResult made = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline);
        vkDestroyShaderModule(device, module, nullptr);
        CHECK_VK(made);
        // Room for exactly one set with the three descriptors above; a further binding has to be
        // counted here too.
        VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2}, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
        VkDescriptorPoolCreateInfo dp{};
        dp.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        dp.maxSets = 1;
        dp.poolSizeCount = 2;
        dp.pPoolSizes = sizes;
        CHECK_VK(vkCreateDescriptorPool(device, &dp, nullptr, &pool));
        VkDescriptorSetAllocateInfo da{};
        da.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        da.descriptorPool = pool;
        da.descriptorSetCount = 1;
        da.pSetLayouts = &setLayout;
        CHECK_VK(vkAllocateDescriptorSets(device, &da, &set));
        // These are the layouts the images must be in when the dispatch runs. The destination
        // reaches GENERAL through the barrier in renderOnce.
        VkDescriptorImageInfo infos[3] = {{sampler, views[0], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                          {sampler, views[1], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                          {VK_NULL_HANDLE, views[2], VK_IMAGE_LAYOUT_GENERAL}};
        VkWriteDescriptorSet writes[3] = {};
        for (uint32_t i = 0; i < 3; ++i) {
            writes[i] = {};
            writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            writes[i].dstSet = set;
            writes[i].dstBinding = i;
            writes[i].descriptorCount = 1;
            // Taken from the layout's bindings so that the two cannot disagree.
            writes[i].descriptorType = bindings[i].descriptorType;
            writes[i].pImageInfo = &infos[i];
        }
        // The set is written once and points at the same views for the scene's life, so each frame
        // only binds it.
        vkUpdateDescriptorSets(device, 3, writes, 0, nullptr);
        return true;
    }

    // Pass true only for the first frame of a scene: it selects the layout the destination is said
    // to come from.
    bool renderOnce(bool first)
    {
        tkbench::HandDevice::Slot& slot = hand.slots[0];
        // A pool may be reset only when none of its command buffers is still pending, so this
        // relies on the wait that ends the previous frame.
        CHECK_VK(vkResetCommandPool(device, slot.commandPool, 0));
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        CHECK_VK(vkBeginCommandBuffer(slot.commandBuffer, &bi));
        // A new image is in no usable layout, so the first barrier starts from UNDEFINED, which
        // allows its contents to be dropped. Later frames find it in GENERAL, where the previous
        // one left it.
        hand.barrier(slot.commandBuffer, images[2], first ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_GENERAL,
                     VK_IMAGE_LAYOUT_GENERAL);
        vkCmdBindPipeline(slot.commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(slot.commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
        // The shader reads x, y and z as saturation, brightness and contrast; the fourth value
        // only fills the vec4.
        const float controls[4] = {kSaturation, kBrightness, kContrast, 0};
        vkCmdPushConstants(slot.commandBuffer, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof controls, controls);
        // Rounded up to whole groups of 16: (1920 + 15) / 16 = 120 and (1080 + 15) / 16 = 68. The
        // 68 rows cover 1088 lines, and the shader returns early for the 8 lines beyond the image.
        vkCmdDispatch(slot.commandBuffer, (kLibraryWidth + 15) / 16, (kLibraryHeight + 15) / 16, 1);
        CHECK_VK(vkEndCommandBuffer(slot.commandBuffer));
        return hand.submitAndWait(slot);
    }

    // The destination's pixels, copied out through a buffer.
    QImage readBack()
    {
        tkbench::HandDevice::Slot& slot = hand.slots[0];
        VkBuffer buffer;
        VkDeviceMemory memory;
        void* mapped = nullptr;
        // Widened before multiplying; tightly packed, the image takes 1920 * 1080 * 4 = 8,294,400
        // bytes.
        const VkDeviceSize size = VkDeviceSize(kLibraryWidth) * kLibraryHeight * 4;
        if (!hand.buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory, mapped))
            return {};
        vkResetCommandPool(device, slot.commandPool, 0);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        vkBeginCommandBuffer(slot.commandBuffer, &bi);
        // Starting from GENERAL assumes that at least one renderOnce has run.
        hand.barrier(slot.commandBuffer, images[2], VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        // Row length and image height stay zero, which means tightly packed rows of 7680 bytes.
        // The QImage made below without a stride expects just that.
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kLibraryWidth, kLibraryHeight, 1};
        vkCmdCopyImageToBuffer(slot.commandBuffer, images[2], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
        // Puts the destination back into the layout that renderOnce(false) names as its old one.
        hand.barrier(slot.commandBuffer, images[2], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
        vkEndCommandBuffer(slot.commandBuffer);
        QImage result;
        // The inner QImage only wraps the mapped memory, which is freed below, so copy() is needed
        // for the pixels to outlive it. If the submission fails, the result stays null and the
        // pixel check rejects it.
        if (hand.submitAndWait(slot))
            result = QImage(static_cast<const uchar*>(mapped), int(kLibraryWidth), int(kLibraryHeight),
                            QImage::Format_RGBA8888_Premultiplied)
                         .copy();
        vkDestroyBuffer(device, buffer, nullptr);
        vkFreeMemory(device, memory, nullptr);
        return result;
    }
};

// Times the library's side. Each failed step marks the run as an error and returns before any
// counter is set.
void LibraryControlsOver(benchmark::State& state)
{
    LibraryScene scene;
    if (!scene.setUp()) {
        state.SkipWithError("no device or textures");
        return;
    }
    for (auto _ : state) {
        if (!scene.renderOnce()) {
            state.SkipWithError("the render failed");
            return;
        }
    }
    // Read after the loop, so only the last frame is checked and the copy is not timed.
    auto read = scene.destination->toImage();
    if (!read || !libraryPixelsMatch(read.value(), scene.foregroundPixels, scene.backgroundPixels)) {
        state.SkipWithError("the library drew wrong pixels");
        return;
    }
    // The comparison with the hand-written pass is fair only if the library also used one pass, so
    // any other count is an error and not just a number in the report.
    if (scene.context->counters().lastRenderPasses != 1) {
        state.SkipWithError("the two stages were not fused into one pass");
        return;
    }
    state.counters["passes"] = double(scene.context->counters().lastRenderPasses);
    state.counters["programs"] = double(scene.context->counters().programsCompiled);
    // The benchmark library multiplies this by the iterations and divides by the elapsed time: 100
    // frames of 2,073,600 pixels in 0.2 s are reported as about 1.04 G pixels a second.
    state.counters["pixels"] = benchmark::Counter(double(kLibraryWidth) * kLibraryHeight,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// Times the hand-written side with the same inputs, check and pixel rate as LibraryControlsOver.
void HandControlsOver(benchmark::State& state)
{
    const QImage foreground = libraryInput(false), background = libraryInput(true);
    HandScene scene;
    if (!scene.setUp(foreground, background)) {
        state.SkipWithError("no hand-written pipeline");
        return;
    }
    // The benchmark library may call this function several times while it settles the iteration
    // count. Each call has a new scene with a new destination, so the flag starts as true each
    // time.
    bool first = true;
    for (auto _ : state) {
        if (!scene.renderOnce(first)) {
            state.SkipWithError("the pass failed");
            return;
        }
        first = false;
    }
    if (!libraryPixelsMatch(scene.readBack(), foreground, background)) {
        state.SkipWithError("the hand-written pass drew wrong pixels");
        return;
    }
    state.counters["passes"] = 1;
    state.counters["pixels"] = benchmark::Counter(double(kLibraryWidth) * kLibraryHeight,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// Times a refusal, so the sense is reversed: a render that returns true is the error.
void RefusedBlurRadius(benchmark::State& state)
{
    LibraryScene scene;
    if (!scene.setUp()) {
        state.SkipWithError("no device or textures");
        return;
    }
    const double radius = state.range(0) == 0 ? 1e7 : 1e9;
    // Declared outside the loop because the message of the last refusal is examined after it.
    std::string error;
    for (auto _ : state) {
        auto blur = imf::Filter::make(QStringLiteral("CIGaussianBlur"));
        blur->setValue(QStringLiteral("inputImage"), imf::Image::fromTexture(scene.foreground));
        blur->setValue(QStringLiteral("inputRadius"), radius);
        const gpu::CommandBufferPtr commandBuffer = scene.queue->commandBuffer();
        // The output is only 16 x 16, so its size cannot be the cause of the refusal. The command
        // buffer is dropped without a commit, as there is nothing to run.
        if (scene.context->render(*blur->outputImage(), scene.destination, commandBuffer,
                                  imf::Rect::make(0, 0, 16, 16), &error)) {
            state.SkipWithError("a blur beyond the device was rendered");
            return;
        }
    }
    // A render can fail for other reasons; only this text shows that it was the size check that
    // refused.
    if (error.find("exceeds the device's textures") == std::string::npos) {
        state.SkipWithError(("the refusal was not the library's: " + error).c_str());
        return;
    }
    if (scene.context->counters().intermediates != 0) {
        state.SkipWithError("the refused render made textures");
        return;
    }
    state.SetLabel(radius == 1e7 ? "radius 1e7" : "radius 1e9");
}

} // namespace

// Argument 0 stands for radius 1e7 and 1 for 1e9. This one keeps the default CPU clock, because
// its loop submits nothing and waits for no GPU.
BENCHMARK(RefusedBlurRadius)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// At least one second of wall time for each of the two sides, so that their averages rest on many
// frames.
BENCHMARK(LibraryControlsOver)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(HandControlsOver)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

BENCHMARK_MAIN();
