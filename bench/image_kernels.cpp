// The layer's image kernels on a 1920 x 1080 RGBA8 texture: Gaussian blurs of sigma 2, 8, 16 and
// 64, Lanczos scales of 0.5 and 2 and the histogram, against a plain copy kernel over the same
// texture in the same run. Each iteration encodes one filter into its own command buffer, commits it and waits.
// After the timed loop the destination is read back and checked: the source is one colour, which
// every filter here must keep (clamped edges), so a filter that did not run fails the benchmark;
// the histogram must hold every pixel in the bins of that colour.
#include "GPU/CommandBuffer.h"
#include "GPU/CommandQueue.h"
#include "GPU/ComputeCommandEncoder.h"
#include "GPU/ComputePipelineState.h"
#include "GPU/Device.h"
#include "GPU/Buffer.h"
#include "GPU/Function.h"
#include "GPU/ImageHistogram.h"
#include "GPU/ImageGaussianBlur.h"
#include "GPU/ImageLanczosScale.h"
#include "GPU/Library.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cmath>
#include <functional>

namespace {

constexpr uint32_t kSourceWidth = 1920, kSourceHeight = 1080;
const QColor kColour(60, 120, 180);

// One texel read, one written: the least a kernel over the texture can do.
const char* const kCopySource = R"(#version 450
#extension GL_GOOGLE_include_directive : require
#include "TKPatchGeneralShaderTypes.glsl"
#pragma function kernel plainCopy
TK_KERNEL_LAYOUT;
TK_TEXTURE(0) uniform texture2D source;
TK_IMAGE(1, rgba8) writeonly uniform image2D destination;
void main()
{
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(uvec2(p), tkGridSize().xy)))
        return;
    imageStore(destination, p, texelFetch(sampler2D(source, tkNearestClampSampler), p, 0));
}
)";

struct Scene {
    gpu::DevicePtr device;
    gpu::CommandQueuePtr queue;
    gpu::TexturePtr source;
    gpu::ComputePipelineStatePtr copy;

    static Scene& shared()
    {
        static Scene scene = [] {
            Scene s;
            s.device = gpu::Device::systemDefault();
            if (!s.device)
                return s;
            s.queue = s.device->newCommandQueue();
            QImage picture(int(kSourceWidth), int(kSourceHeight), QImage::Format_RGBA8888);
            picture.fill(kColour);
            gpu::TextureImageOptions options;
            options.pixelFormat = gpu::PixelFormat::RGBA8Unorm;
            auto source = s.device->newTexture(picture, options);
            auto library = s.device->newLibraryWithSource(kCopySource, "bench");
            if (!source || !library)
                return s;
            s.source = source.value();
            auto copy = s.device->newComputePipelineState(library.value()->newFunction("plainCopy"));
            if (copy)
                s.copy = copy.value();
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
bool timeEncodings(benchmark::State& state, const std::function<bool(const gpu::CommandBufferPtr&)>& encode)
{
    Scene& scene = Scene::shared();
    for (auto _ : state) {
        const gpu::CommandBufferPtr commandBuffer = scene.queue->commandBuffer();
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
    }
    return true;
}

void run(benchmark::State& state, uint32_t width, uint32_t height, const Encode& encode)
{
    Scene& scene = Scene::shared();
    if (!scene.copy) {
        state.SkipWithError("no GPU, source or copy kernel");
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
    if (!picture) {
        state.SkipWithError("no read-back");
        return;
    }
    for (const QPoint p : {QPoint(0, 0), QPoint(int(width) / 2, int(height) / 2), QPoint(int(width) - 1, int(height) - 1)}) {
        const QColor c = picture->pixelColor(p);
        if (std::abs(c.red() - kColour.red()) > 1 || std::abs(c.green() - kColour.green()) > 1 ||
            std::abs(c.blue() - kColour.blue()) > 1 || c.alpha() != 255) {
            state.SkipWithError("the filter did not draw its pixels");
            return;
        }
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter(double(width) * height * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void PlainCopy(benchmark::State& state)
{
    Scene& scene = Scene::shared();
    run(state, kSourceWidth, kSourceHeight, [&](const gpu::CommandBufferPtr& commandBuffer, const gpu::TexturePtr& destination) {
        const gpu::ComputeCommandEncoderPtr encoder = commandBuffer->computeCommandEncoder();
        encoder->setComputePipelineState(scene.copy);
        encoder->setTexture(scene.source, 0);
        encoder->setTexture(destination, 1);
        encoder->dispatchThreads({kSourceWidth, kSourceHeight, 1}, {16, 16, 1});
        const bool dispatched = encoder->skippedDispatches() == 0;
        encoder->endEncoding();
        return dispatched;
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
    if (!scene.copy) {
        state.SkipWithError("no GPU, source or copy kernel");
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

BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(GaussianBlur)->Arg(2)->Arg(8)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Scale in hundredths.
BENCHMARK(LanczosScale)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Goal: at most 3 times PlainCopy.
BENCHMARK(ImageHistogram)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
