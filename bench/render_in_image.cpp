// Device memory of Render in Image at 1920 x 1080 with 4 samples, frames played as a view plays
// them (up to three in flight): the peak of the device's allocated bytes while playing, for a
// composition whose billboard shows the picture of a Render in Image, and for the same billboard
// showing a plain image (what the frame itself takes).
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Render/TKPatchRenderInImage.h"
#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKMetalImage.h"
#include "TKPatchRoot.h"
#include "TKRenderContext.h"
#include "TKRenderer.h"

#include "GPU/Device.h"
#include "GPU/Drawable.h"
#include "GPU/OffscreenLayer.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// Plays one of two compositions through a renderer into an offscreen layer and keeps the highest
// device-wide allocation seen along the way. The benchmark thread starts frames and blocks when
// too many are unfinished; the completion callback of each frame lowers the count, records failure
// and wakes it. Both sides share the counter and failure flag under one mutex, while the peak is
// atomic. Since the callback refers to locals of the measuring function, that function has to wait
// for the last frame before it returns.
constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kFramesInFlight = 3;

// Both variants put a red picture on the same billboard, so the difference between them comes from
// how the picture is made: a finished image here, a clear inside a nested patch there.
std::shared_ptr<TKComposition> billboardComposition(bool renderInImage)
{
    TKComposerCore::shared();
    auto composition = TKComposition::make();
    auto billboard = std::make_shared<TKPatchBillboard>();
    billboard->generatePorts();
    billboard->setValueForInputKey(2.0, TKPatchBillboard::WidthInputPortKey);
    composition->rootPatch()->addSubnode(billboard);
    if (!renderInImage) {
        QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        billboard->setValueForInputKey(TKValue(TKMetalImage::fromImage(image)), TKPatchBillboard::ImageInputPortKey);
        return composition;
    }
    auto rii = std::make_shared<TKPatchRenderInImage>();
    rii->generatePorts();
    auto clear = std::make_shared<TKPatchClear>();
    clear->generatePorts();
    clear->setValueForInputKey(TKColor(1, 0, 0, 1), TKPatchClear::ColorInputPortKey);
    rii->addSubnode(clear);
    composition->rootPatch()->addSubnode(rii);
    composition->rootPatch()->connect(rii->outputPortsByKey().at(TKPatchRenderInImage::ImageOutputPortKey),
                                      billboard->inputPortsByKey().at(TKPatchBillboard::ImageInputPortKey));
    return composition;
}

// Both formats used here take 4 bytes a sample, so a target needs 1920 x 1080 x 4 x 4 = 33,177,600
// bytes, about 31.6 MiB before any padding by the driver. Gives null when the device refuses the
// texture, which the caller checks.
gpu::TexturePtr multisampled(const gpu::DevicePtr& device, gpu::PixelFormat format)
{
    auto descriptor = gpu::TextureDescriptor::texture2DDescriptor(format, kWidth, kHeight, false);
    descriptor.usage = gpu::TextureUsageRenderTarget;
    descriptor.storageMode = gpu::StorageMode::Private;
    descriptor.sampleCount = 4;
    descriptor.textureType = gpu::TextureType::Type2DMultisample;
    auto made = device->newTexture(descriptor);
    return made ? made.value() : nullptr;
}

void peakMemory(benchmark::State& state, bool renderInImage)
{
    const gpu::DevicePtr device = gpu::Device::systemDefault();
    if (!device) {
        state.SkipWithError("no GPU");
        return;
    }
    auto layer = gpu::OffscreenLayer::make(device, {kWidth, kHeight, 1}, gpu::PixelFormat::BGRA8Unorm, kFramesInFlight);
    // Made once and reused by all frames, so the two targets add the same amount to both
    // benchmarks however many frames are in flight.
    const gpu::TexturePtr color = multisampled(device, gpu::PixelFormat::BGRA8Unorm);
    const gpu::TexturePtr depth = multisampled(device, gpu::PixelFormat::Depth32Float);
    if (!layer || !color || !depth) {
        state.SkipWithError("no targets");
        return;
    }
    auto renderer = TKRenderer::make(billboardComposition(renderInImage));

    std::mutex mutex;
    std::condition_variable condition;
    int inFlight = 0;
    bool failed = false;
    // Starts from what is already allocated, targets included: the result is an absolute size, and
    // the cost of the nested render is the difference between the two benchmarks.
    std::atomic<uint64_t> peak{device->currentAllocatedSize()};
    const auto sample = [&] {
        const uint64_t now = device->currentAllocatedSize();
        uint64_t seen = peak.load();
        // A failed exchange reloads seen. With now 300 and seen 250, if the other thread stores
        // 320 first, seen becomes 320 and the loop ends without lowering the peak.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    };
    const auto waitBelow = [&](int limit) {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return inFlight < limit; });
        return !failed;
    };

    double time = 0;
    for (auto _ : state) {
        if (!waitBelow(kFramesInFlight))
            break;
        const gpu::DrawablePtr drawable = layer->nextDrawable();
        if (!drawable)
            break;
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = color;
        pass.colorAttachments[0].resolveTexture = drawable->texture();
        pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
        pass.colorAttachments[0].clearColor = gpu::ClearColorMake(0, 0, 0, 1);
        pass.colorAttachments[0].storeAction = gpu::StoreAction::MultisampleResolve;
        pass.depthAttachment.texture = depth;
        pass.depthAttachment.clearDepth = 1.0;
        auto context = std::make_shared<TKRenderContext>();
        context->device = device;
        context->renderPassDescriptor = pass;
        context->fillMode = gpu::TriangleFillMode::Fill;
        context->antiAliasedMode = true;
        context->drawable = drawable;
        context->texture = drawable->texture();
        const TKFrameArguments arguments = TKDictionary::make();
        TKRenderContext::storeInArguments(arguments, context);
        {
            // Counted before render is called, because the callback may run before render returns
            // and would otherwise lower a count not yet raised.
            std::lock_guard lock(mutex);
            ++inFlight;
        }
        // The count relies on one call per frame, failed frames included. Sampling comes before
        // the decrement: once the count reaches zero the benchmark thread may leave and take these
        // locals with it. Notifying under the lock keeps the condition alive for the same reason.
        renderer->render(time, arguments, [&](bool successful) {
            sample();
            std::lock_guard lock(mutex);
            --inFlight;
            failed |= !successful;
            condition.notify_all();
        });
        sample();
        time += 1.0 / 60.0;
    }
    // A limit of 1 means no frame is left in flight.
    if (!waitBelow(1))
        state.SkipWithError("a frame failed");
    state.counters["peak_MB"] = double(peak.load()) / double(1 << 20);
}

void RenderInImage(benchmark::State& state)
{
    peakMemory(state, true);
}
void PlainImage(benchmark::State& state)
{
    peakMemory(state, false);
}

} // namespace

// A fixed count makes both benchmarks play the same 120 frames, 2 seconds of composition time at
// 1/60 a step.
BENCHMARK(RenderInImage)->Iterations(120)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainImage)->Iterations(120)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
