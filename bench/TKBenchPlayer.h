// Plays a composition offscreen (1280 x 720 unless given) as a view plays it, for the benchmarks
// that measure whole frames: a TKRenderer evaluates each frame and performs it on its Metal thread.
#pragma once

#include "TKBenchHandVulkan.h"

#include "TKComposition.h"
#include "TKRenderContext.h"
#include "TKRenderer.h"

#include "GPU/Drawable.h"
#include "GPU/OffscreenLayer.h"
#include "GPU/Texture.h"
#include "GPU/TextureDescriptor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tkbench {

// Plays a composition into an offscreen layer the size of the hand-written program's target.
class Player {
public:
    Player() = default;
    Player(uint32_t width, uint32_t height) : m_width(width), m_height(height) {}

    bool setUp(std::shared_ptr<TKComposition> composition)
    {
        m_device = gpu::Device::systemDefault();
        if (!m_device)
            return false;
        m_layer = gpu::OffscreenLayer::make(m_device, {m_width, m_height, 1}, gpu::PixelFormat::BGRA8Unorm, 3);
        auto depth = gpu::TextureDescriptor::texture2DDescriptor(gpu::PixelFormat::Depth32Float, m_width, m_height, false);
        depth.usage = gpu::TextureUsageRenderTarget;
        depth.storageMode = gpu::StorageMode::Private;
        auto made = m_device->newTexture(depth);
        if (!made)
            return false;
        m_depth = made.value();
        m_renderer = TKRenderer::make(std::move(composition));
        return true;
    }

    // One frame; false when it failed. Waited for, or else handed over once fewer than
    // kFramesInFlight frames are in flight, as a view plays (drain() ends a run).
    bool frame(double time, bool waited = true)
    {
        if (!waitUntilInFlightBelow(waited ? 1 : kFramesInFlight))
            return false;
        TKFrameArguments arguments = TKDictionary::make();
        auto context = std::make_shared<TKRenderContext>();
        gpu::DrawablePtr drawable = m_layer->nextDrawable();
        if (!drawable)
            return false;
        m_lastTexture = drawable->texture();
        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].texture = drawable->texture();
        pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
        pass.colorAttachments[0].clearColor = gpu::ClearColorMake(0, 0, 0, 1);
        pass.colorAttachments[0].storeAction = gpu::StoreAction::Store;
        pass.depthAttachment.texture = m_depth;
        pass.depthAttachment.clearDepth = 1.0;
        context->device = m_device;
        context->renderPassDescriptor = pass;
        context->fillMode = gpu::TriangleFillMode::Fill;
        context->drawable = drawable;
        context->texture = drawable->texture();
        TKRenderContext::storeInArguments(arguments, context);

        {
            std::lock_guard lock(m_mutex);
            ++m_inFlight;
        }
        const auto start = std::chrono::steady_clock::now();
        // The completion comes for every frame here (a frame that fails reports false at once).
        m_renderer->render(time, arguments, [this](bool successful) {
            std::lock_guard lock(m_mutex);
            --m_inFlight;
            m_failed |= !successful;
            m_condition.notify_all();
        });
        evaluationSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return !waited || waitUntilInFlightBelow(1);
    }

    bool drain() { return waitUntilInFlightBelow(1); }

    // The target of the last frame (its pixels are there once the frame was waited for).
    const gpu::TexturePtr& lastTexture() const { return m_lastTexture; }

    // Microseconds the renderer's Metal thread spent on the frames so far.
    uint64_t metalRenderingMicroseconds() const { return m_renderer ? m_renderer->metalRenderingMicroseconds() : 0; }

    // Time spent in render(): the graph's evaluation and the hand-over to the Metal thread.
    double evaluationSeconds = 0;

private:
    static constexpr int kFramesInFlight = 3; // the offscreen layer's drawables

    bool waitUntilInFlightBelow(int limit)
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_inFlight < limit; });
        return !m_failed;
    }

    uint32_t m_width = kWidth, m_height = kHeight;
    gpu::DevicePtr m_device;
    std::shared_ptr<gpu::OffscreenLayer> m_layer;
    gpu::TexturePtr m_depth;
    gpu::TexturePtr m_lastTexture;
    std::shared_ptr<TKRenderer> m_renderer;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_inFlight = 0;
    bool m_failed = false;
};

// How playFrames plays: the target's size, frames waited for or up to three in flight, and what
// looks at the first frame's target before the timed ones (false ends the benchmark).
struct PlayOptions {
    uint32_t width = kWidth, height = kHeight;
    bool waited = true;
    std::function<bool(benchmark::State&, const gpu::TexturePtr&)> checkFirstFrame;
};

inline void playFrames(benchmark::State& state, const std::shared_ptr<TKComposition>& composition,
                       const PlayOptions& options)
{
    Player player(options.width, options.height);
    if (!player.setUp(composition)) {
        state.SkipWithError("no GPU");
        return;
    }
    // The first frame makes the pipelines and uploads the image.
    if (!player.frame(0)) {
        state.SkipWithError("frame failed");
        return;
    }
    if (options.checkFirstFrame && !options.checkFirstFrame(state, player.lastTexture()))
        return;
    const double first = player.evaluationSeconds;
    const uint64_t renderThreadFirst = player.metalRenderingMicroseconds();
    const bool waited = options.waited;
    double time = 0;
    for (auto _ : state) {
        time += 1.0 / 60.0;
        if (!player.frame(time, waited)) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    if (!player.drain()) {
        state.SkipWithError("frame failed");
        return;
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["evaluation_ms"] = 1000.0 * (player.evaluationSeconds - first) / double(state.iterations());
    // Steady-clock time of the renderer's Metal thread per frame: the render closures, the
    // encoding and the commit.
    state.counters["render_thread_ms"] =
        double(player.metalRenderingMicroseconds() - renderThreadFirst) / 1000.0 / double(state.iterations());
}

// Second argument 0: frames waited for one by one, 1: up to three in flight.
inline void playFrames(benchmark::State& state, const std::shared_ptr<TKComposition>& composition)
{
    PlayOptions options;
    options.waited = state.range(1) == 0;
    playFrames(state, composition, options);
}

} // namespace tkbench
