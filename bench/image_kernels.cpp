// The layer's image kernels on a 1920 x 1080 RGBA8 texture: Gaussian blurs of sigma 2, 8, 16 and
// 64, Lanczos scales of 0.5 and 2 and the histogram, against a plain copy kernel written by hand on
// Vulkan over the same picture in the same run (and the same copy program run on the layer, which
// shows that the hand-written side adds nothing of its own). Each iteration encodes one filter into its own
// command buffer, commits it and waits. After the timed loop the destination is read back and
// checked: the source is one colour, which every filter here must keep (clamped edges), so a filter
// that did not run fails the benchmark; the histogram must hold every pixel in the bins of that colour.
// Timed by the wall clock: each iteration waits on the GPU, so CPU time would size runs far too long.
#include "TKBenchHandVulkan.h"

#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/Function.h"
#include "GPU/Library.h"
#include "GPU/Buffer.h"
#include "GPU/ImageHistogram.h"
#include "GPU/ImageGaussianBlur.h"
#include "GPU/ImageLanczosScale.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

constexpr uint32_t kSourceWidth = 1920, kSourceHeight = 1080;
const QColor kColour(60, 120, 180);

QImage sourcePicture()
{
    QImage picture(int(kSourceWidth), int(kSourceHeight), QImage::Format_RGBA8888);
    picture.fill(kColour);
    return picture;
}

// Whether the picture holds the source's colour at its corners and middle.
bool keepsTheColour(const QImage& picture)
{
    const int w = picture.width(), h = picture.height();
    for (const QPoint p : {QPoint(0, 0), QPoint(w / 2, h / 2), QPoint(w - 1, h - 1)}) {
        const QColor c = picture.pixelColor(p);
        if (std::abs(c.red() - kColour.red()) > 1 || std::abs(c.green() - kColour.green()) > 1 ||
            std::abs(c.blue() - kColour.blue()) > 1 || c.alpha() != 255)
            return false;
    }
    return true;
}

// The reference: a plain copy kernel written by hand on Vulkan (benchHand's handCopyKernel), the
// source sampled with texelFetch, the destination a storage image, each copy recorded, submitted
// and waited for like the filters.
struct HandCopy : tkbench::HandDevice {
    VkImage source = VK_NULL_HANDLE, target = VK_NULL_HANDLE;
    VkDeviceMemory sourceMemory = VK_NULL_HANDLE, targetMemory = VK_NULL_HANDLE;
    VkImageView sourceView = VK_NULL_HANDLE, targetView = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    bool ready = false;

    static HandCopy& shared()
    {
        static HandCopy* copy = [] {
            auto* made = new HandCopy; // lives for the process, like the device
            made->ready = made->setUp();
            return made;
        }();
        return *copy;
    }

    bool setUp()
    {
        if (!setUpDevice())
            return false;
        if (!image(VK_FORMAT_R8G8B8A8_UNORM, kSourceWidth, kSourceHeight,
                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, source, sourceMemory, sourceView) ||
            !image(VK_FORMAT_R8G8B8A8_UNORM, kSourceWidth, kSourceHeight,
                   VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, target, targetMemory, targetView))
            return false;
        if (!upload(sourcePicture(), source))
            return false;

        VkSamplerCreateInfo s{};
        s.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        s.magFilter = s.minFilter = VK_FILTER_NEAREST;
        s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        CHECK_VK(vkCreateSampler(device, &s, nullptr, &sampler));
        VkDescriptorSetLayoutBinding bindings[2]{};
        bindings[0].binding = 0;
        bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        bindings[0].descriptorCount = 1;
        bindings[0].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        bindings[1].binding = 1;
        bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        bindings[1].descriptorCount = 1;
        bindings[1].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        VkDescriptorSetLayoutCreateInfo sl{};
        sl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        sl.bindingCount = 2;
        sl.pBindings = bindings;
        CHECK_VK(vkCreateDescriptorSetLayout(device, &sl, nullptr, &setLayout));
        VkDescriptorPoolSize sizes[2]{};
        sizes[0].type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        sizes[0].descriptorCount = 1;
        sizes[1].type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        sizes[1].descriptorCount = 1;
        VkDescriptorPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        pi.maxSets = 1;
        pi.poolSizeCount = 2;
        pi.pPoolSizes = sizes;
        CHECK_VK(vkCreateDescriptorPool(device, &pi, nullptr, &pool));
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &setLayout;
        CHECK_VK(vkAllocateDescriptorSets(device, &ai, &set));
        VkDescriptorImageInfo images[2]{};
        images[0].sampler = sampler;
        images[0].imageView = sourceView;
        images[0].imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        images[1].imageView = targetView;
        images[1].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        VkWriteDescriptorSet writes[2]{};
        for (uint32_t i = 0; i < 2; ++i) {
            writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            writes[i].dstSet = set;
            writes[i].dstBinding = i;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = bindings[i].descriptorType;
            writes[i].pImageInfo = &images[i];
        }
        vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);

        VkPipelineLayoutCreateInfo pl{};
        pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        pl.setLayoutCount = 1;
        pl.pSetLayouts = &setLayout;
        CHECK_VK(vkCreatePipelineLayout(device, &pl, nullptr, &layout));
        const VkShaderModule kernel = module("benchHand", "handCopyKernel", gpu::FunctionType::Kernel);
        if (kernel == VK_NULL_HANDLE)
            return false;
        VkComputePipelineCreateInfo cp{};
        cp.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        cp.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        cp.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        cp.stage.module = kernel;
        cp.stage.pName = "main";
        cp.layout = layout;
        const VkResult made = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &cp, nullptr, &pipeline);
        vkDestroyShaderModule(device, kernel, nullptr);
        CHECK_VK(made);

        // The destination stays in the general layout from here on.
        Slot& slot = slots[0];
        CHECK_VK(vkResetCommandPool(device, slot.commandPool, 0));
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        CHECK_VK(vkBeginCommandBuffer(slot.commandBuffer, &bi));
        barrier(slot.commandBuffer, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        CHECK_VK(vkEndCommandBuffer(slot.commandBuffer));
        return submitAndWait(slot);
    }

    // One copy of the whole texture, waited for.
    bool copyOnce()
    {
        Slot& slot = slots[0];
        CHECK_VK(vkResetCommandPool(device, slot.commandPool, 0));
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        CHECK_VK(vkBeginCommandBuffer(slot.commandBuffer, &bi));
        vkCmdBindPipeline(slot.commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(slot.commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
        vkCmdDispatch(slot.commandBuffer, (kSourceWidth + 15) / 16, (kSourceHeight + 15) / 16, 1);
        // The next copy writes what this one wrote.
        barrier(slot.commandBuffer, target, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL);
        CHECK_VK(vkEndCommandBuffer(slot.commandBuffer));
        return submitAndWait(slot);
    }

    // The destination read back through a host-visible buffer.
    QImage readBack()
    {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void* mapped = nullptr;
        QImage picture;
        const VkDeviceSize bytes = VkDeviceSize(kSourceWidth) * kSourceHeight * 4;
        if (this->buffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory, mapped) && recordReadBack(buffer)) {
            picture = QImage(int(kSourceWidth), int(kSourceHeight), QImage::Format_RGBA8888);
            std::memcpy(picture.bits(), mapped, size_t(bytes));
        }
        if (buffer != VK_NULL_HANDLE)
            vkDestroyBuffer(device, buffer, nullptr);
        if (memory != VK_NULL_HANDLE)
            vkFreeMemory(device, memory, nullptr);
        return picture;
    }

private:
    bool recordReadBack(VkBuffer buffer)
    {
        Slot& slot = slots[0];
        CHECK_VK(vkResetCommandPool(device, slot.commandPool, 0));
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        CHECK_VK(vkBeginCommandBuffer(slot.commandBuffer, &bi));
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kSourceWidth, kSourceHeight, 1};
        vkCmdCopyImageToBuffer(slot.commandBuffer, target, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
        CHECK_VK(vkEndCommandBuffer(slot.commandBuffer));
        return submitAndWait(slot);
    }
};

struct Scene {
    gpu::DevicePtr device;
    gpu::CommandQueuePtr queue;
    gpu::TexturePtr source;

    static Scene& shared()
    {
        static Scene scene = [] {
            Scene s;
            s.device = gpu::Device::systemDefault();
            if (!s.device)
                return s;
            s.queue = s.device->newCommandQueue();
            gpu::TextureImageOptions options;
            options.pixelFormat = gpu::PixelFormat::RGBA8Unorm;
            auto source = s.device->newTexture(sourcePicture(), options);
            if (source)
                s.source = source.value();
            return s;
        }();
        return scene;
    }

    gpu::TexturePtr destination(uint32_t width, uint32_t height) const
    {
        auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::RGBA8Unorm, width, height, false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageShaderWrite;
        auto made = device->newTexture(descriptor);
        return made ? made.value() : nullptr;
    }
};

using Encode = std::function<bool(const gpu::CommandBufferPtr&, const gpu::TexturePtr& destination)>;

// The timed loop: each iteration encodes into a command buffer of its own, commits it and waits.
// False, the benchmark skipped, when an encoding or the GPU work failed.
bool encodeAndWait(benchmark::State& state, const std::function<bool(const gpu::CommandBufferPtr&)>& encode)
{
    const gpu::CommandBufferPtr commandBuffer = Scene::shared().queue->commandBuffer();
    if (!encode(commandBuffer)) {
        state.SkipWithError("the work could not be encoded");
        return false;
    }
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    if (commandBuffer->status() != gpu::CommandBufferStatus::Completed) {
        state.SkipWithError("the GPU work failed");
        return false;
    }
    return true;
}

bool timeEncodings(benchmark::State& state, const std::function<bool(const gpu::CommandBufferPtr&)>& encode)
{
    // One untimed round first: pipelines compile on first use, which would otherwise be most of a
    // short run.
    if (!encodeAndWait(state, encode))
        return false;
    for (auto _ : state) {
        if (!encodeAndWait(state, encode))
            return false;
    }
    return true;
}

void run(benchmark::State& state, uint32_t width, uint32_t height, const Encode& encode)
{
    Scene& scene = Scene::shared();
    if (!scene.source) {
        state.SkipWithError("no GPU or no source");
        return;
    }
    const gpu::TexturePtr destination = scene.destination(width, height);
    if (!destination) {
        state.SkipWithError("no destination");
        return;
    }
    if (!timeEncodings(state, [&](const gpu::CommandBufferPtr& commandBuffer) { return encode(commandBuffer, destination); }))
        return;
    // Did it draw the pixels it was timed for? Every one of them keeps the colour.
    auto picture = destination->toImage();
    if (!picture || !keepsTheColour(*picture)) {
        state.SkipWithError("the filter did not draw its pixels");
        return;
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter(double(width) * height * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void PlainCopy(benchmark::State& state)
{
    HandCopy& copy = HandCopy::shared();
    if (!copy.ready) {
        state.SkipWithError("no GPU or the hand-written copy could not be set up");
        return;
    }
    for (auto _ : state) {
        if (!copy.copyOnce()) {
            state.SkipWithError("the copy failed");
            return;
        }
    }
    if (!keepsTheColour(copy.readBack())) {
        state.SkipWithError("the copy did not draw its pixels");
        return;
    }
    state.counters["Mpixels/s"] = benchmark::Counter(double(kSourceWidth) * kSourceHeight * double(state.iterations()) / 1e6,
                                                     benchmark::Counter::kIsRate);
}

// The hand-written copy's program run on the layer (texture 0 read, texture 1 written, the same
// 16 x 16 groups): shows whether the hand-written side's set-up costs time of its own.
void LayerCopy(benchmark::State& state)
{
    Scene& scene = Scene::shared();
    static const gpu::ComputePipelineStatePtr copy = [] {
        auto library = Scene::shared().device->newLibraryWithSource(
            "#include \"TKPatchGeneralShaderTypes.glsl\"\n"
            "#pragma function kernel layerCopy\n"
            "TK_KERNEL_LAYOUT;\n"
            "TK_TEXTURE(0) uniform texture2D source;\n"
            "TK_IMAGE(1, rgba8) writeonly uniform image2D destination;\n"
            "void main()\n{\n"
            "    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
            "    if (any(greaterThanEqual(p, imageSize(destination))))\n        return;\n"
            "    imageStore(destination, p, texelFetch(sampler2D(source, tkNearestClampSampler), p, 0));\n}\n",
            "layerCopy");
        auto function = library ? library.value()->newFunction("layerCopy") : nullptr;
        auto made = function ? Scene::shared().device->newComputePipelineState(function)
                             : gpu::Result<gpu::ComputePipelineStatePtr>::failure("no copy function");
        return made ? made.value() : nullptr;
    }();
    if (!copy) {
        state.SkipWithError("the copy kernel could not be made");
        return;
    }
    run(state, kSourceWidth, kSourceHeight, [&](const gpu::CommandBufferPtr& commandBuffer, const gpu::TexturePtr& destination) {
        const gpu::ComputeCommandEncoderPtr encoder = commandBuffer->computeCommandEncoder();
        if (!encoder)
            return false;
        encoder->setComputePipelineState(copy);
        encoder->setTexture(scene.source, 0);
        encoder->setTexture(destination, 1);
        encoder->dispatchThreads({kSourceWidth, kSourceHeight, 1}, {16, 16, 1});
        encoder->endEncoding();
        return encoder->skippedDispatches() == 0;
    });
}

void GaussianBlur(benchmark::State& state)
{
    Scene& scene = Scene::shared();
    const auto sigma = float(state.range(0));
    run(state, kSourceWidth, kSourceHeight, [&](const gpu::CommandBufferPtr& commandBuffer, const gpu::TexturePtr& destination) {
        gpu::ImageGaussianBlur blur(scene.device, sigma);
        blur.setEdgeMode(gpu::ImageEdgeMode::Clamp);
        return blur.encode(commandBuffer, scene.source, destination);
    });
}

void LanczosScale(benchmark::State& state)
{
    Scene& scene = Scene::shared();
    const double scale = double(state.range(0)) / 100.0;
    const auto width = uint32_t(std::lround(kSourceWidth * scale)), height = uint32_t(std::lround(kSourceHeight * scale));
    run(state, width, height, [&](const gpu::CommandBufferPtr& commandBuffer, const gpu::TexturePtr& destination) {
        gpu::ImageLanczosScale lanczos(scene.device);
        lanczos.setScaleTransform({scale, scale, 0, 0});
        return lanczos.encode(commandBuffer, scene.source, destination);
    });
}

void ImageHistogram(benchmark::State& state)
{
    Scene& scene = Scene::shared();
    if (!scene.source) {
        state.SkipWithError("no GPU or no source");
        return;
    }
    auto counts = scene.device->newBuffer(gpu::ImageHistogram::kHistogramLength);
    if (!counts) {
        state.SkipWithError("no histogram buffer");
        return;
    }
    const gpu::ImageHistogram histogram(scene.device);
    if (!timeEncodings(state, [&](const gpu::CommandBufferPtr& commandBuffer) {
            return histogram.encode(commandBuffer, scene.source, counts.value(), 0);
        }))
        return;
    // Every pixel counted once per channel, in the bins of the source's colour.
    const auto* bins = static_cast<const uint32_t*>(counts.value()->contents());
    const uint32_t pixels = kSourceWidth * kSourceHeight;
    const int channelValues[] = {kColour.red(), kColour.green(), kColour.blue(), 255};
    for (int channel = 0; channel < 4; ++channel) {
        if (bins[channel * 256 + channelValues[channel]] != pixels) {
            state.SkipWithError("the histogram did not count every pixel");
            return;
        }
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(LayerCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(GaussianBlur)->Arg(2)->Arg(8)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
// Scale in hundredths.
BENCHMARK(LanczosScale)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Goal: at most 3 times PlainCopy.
BENCHMARK(ImageHistogram)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
