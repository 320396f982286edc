#pragma once

#include "TKClosureQueue.h"
#include "TKSimd.h"
#include "TKValue.h"

#include "GPU/RenderPassDescriptor.h"
#include "GPU/RenderPipelineDescriptor.h"
#include "GPU/Types.h"

#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The mutable dictionary handed down every evaluation call of one frame (same alias as the model's).
using TKFrameArguments = TKDictionaryPtr;

// A base pipeline descriptor as frames hand it to their patches: immutable, and kept as the same
// object for as long as it does not change, so that a patch knows it again by its address.
using TKPipelineDescriptorPtr = std::shared_ptr<const gpu::RenderPipelineDescriptor>;

// Keys of the frame arguments. "TKCompositionType" is TKCompositionTypeArgumentKey (TKPatchRoot.h).
// The frame's TKRenderContext (or the child context while Render In Image performs it).
inline const QString TKRenderContextKey = QStringLiteral("TKRenderContext");
// The input event the renderer took for this frame.
inline const QString TKRendererEventKey = QStringLiteral("QCRuntimeEventKey");
// That event's location as a point.
inline const QString TKRendererMouseLocationKey = QStringLiteral("QCRuntimeMouseLocationKey");
// The render pipeline state last set on the encoder by its owner (gpu::RenderPipelineState).
inline const QString MTLCurrentRenderPipelineKey = QStringLiteral("MTLCurrentRenderPipeline");
// The renderer's image-filter context of the Metal thread (an imf::Context object value).
inline const QString TKRenderCIContextKey = QStringLiteral("TKRenderCIContext");
// An array of TKMetalImage values that must stay referenced by the frame.
inline const QString TKMetalImagesCaptureArrayKey = QStringLiteral("TKTKMetalImagesCaptureArray");
// The completion handler the renderer's caller passed for the frame.
inline const QString MTLMetalCompletionKey_private = QStringLiteral("MTLMetalCompletionKey_private");

// The render state of one frame and the queue of the GPU work its patches ask for.
//
// While the graph is evaluated (composition thread) patches only append closures: compute
// closures for GPU work outside the frame's render pass, render closures that draw with the
// frame's encoder. The Metal thread then calls performRendering(), which runs every compute
// closure, then every render closure, each in the order queued.
//
// The properties are plain fields without synchronisation: they are written while the frame is
// built and evaluated, the hand-over to the Metal thread orders those writes before its reads, and
// afterwards only closures on the Metal thread write them. Each queue has its own lock, held only
// to append or to take the whole queue, never while a closure runs.
class TKRenderContext {
public:
    using Closure = std::function<void(const TKFrameArguments&)>;

    TKRenderContext() = default;
    TKRenderContext(const TKRenderContext&) = delete;
    TKRenderContext& operator=(const TKRenderContext&) = delete;

    // The context stored under TKRenderContextKey, or null (no arguments, no entry, another type).
    static std::shared_ptr<TKRenderContext> fromArguments(const TKFrameArguments& arguments);
    // Stores the context under TKRenderContextKey.
    static void storeInArguments(const TKFrameArguments& arguments, const std::shared_ptr<TKRenderContext>& context);

    gpu::DevicePtr device;
    // The frame's render pass; without one, render closures are dropped by performRendering().
    std::optional<gpu::RenderPassDescriptor> renderPassDescriptor;
    std::optional<gpu::TriangleFillMode> fillMode;
    // The target is 4x multisampled; patches building pipelines use a sample count of 4, else 1.
    bool antiAliasedMode = false;
    gpu::DrawablePtr drawable;
    gpu::TexturePtr texture;
    std::optional<gpu::PixelFormat> pixelFormat;
    std::optional<gpu::PixelFormat> depthStencilPixelFormat;
    gpu::RenderCommandEncoderPtr renderCommandEncoder;
    gpu::CommandBufferPtr commandBuffer;
    gpu::CommandQueuePtr commandQueue;
    // Base pipeline that patches copy when they build their own (see TKDrawingPipeline); null: none.
    TKPipelineDescriptorPtr pipelineStateDescriptor;
    // Pixel size of the render target.
    std::optional<QSizeF> renderDestinationDimensions;
    std::optional<TKFloat4x4> projectionMatrix;
    std::optional<TKFloat4x4> modelViewMatrix;
    std::optional<TKFloat4> lightPostion;
    std::optional<TKFloat4> diffuseLightColor;
    std::optional<TKFloat4> ambientLightColor;
    // Absent: no clear colour was asked for.
    std::optional<gpu::ClearColor> clearColor;
    // "Standard Context" or "Render In Image Context"; descriptive only.
    std::optional<QString> label;

    // Queue work; dependencies are accepted and ignored. Always true. Any callable taking the
    // frame arguments is queued as it is (an empty Closure is dropped).
    template <typename F>
    bool addRendering(F&& renderClosure)
    {
        return queue(m_renderClosuresLock, m_renderClosures, std::forward<F>(renderClosure));
    }
    template <typename F>
    bool addRendering(const TKArray&, F&& renderClosure)
    {
        return addRendering(std::forward<F>(renderClosure));
    }
    template <typename F>
    bool addComputing(F&& computeClosure)
    {
        return queue(m_computeClosuresLock, m_computeClosures, std::forward<F>(computeClosure));
    }
    template <typename F>
    bool addComputing(const TKArray&, F&& computeClosure)
    {
        return addComputing(std::forward<F>(computeClosure));
    }

    // Queue work for after the frame's drawing: run by runPostFrame() once every render closure
    // has run and the render pass has ended, on the same command buffer, before it is committed
    // (for copies of what the frame drew). Always true.
    template <typename F>
    bool addPostFrame(F&& postFrameClosure)
    {
        return queue(m_postFrameClosuresLock, m_postFrameClosures, std::forward<F>(postFrameClosure));
    }

    // The compute closures waiting for performRendering().
    size_t pendingComputeClosureCount()
    {
        std::lock_guard guard(m_computeClosuresLock);
        return m_computeClosures.size();
    }

    // Takes both queues, runs every compute closure, then, when the context stored in the
    // arguments under TKRenderContextKey has a render pass, every render closure. Work queued while
    // this runs waits for the next call.
    void performRendering(const TKFrameArguments& arguments);
    // Takes and runs the post-frame closures (the owner of the command buffer calls it after
    // performRendering(), before committing). Work queued while this runs waits for the next call.
    void runPostFrame(const TKFrameArguments& arguments);

    // Setters with plain values: 0 fill, 1 lines (any other raw value is stored as it is).
    void objc_setFillMode(uint32_t fillModeRaw) { fillMode = static_cast<gpu::TriangleFillMode>(fillModeRaw); }
    void objc_setRenderDestinationDimensions(QSizeF size) { renderDestinationDimensions = size; }

private:
    template <typename F>
    static bool queue(std::recursive_mutex& lock, TKClosureQueue& closures, F&& closure)
    {
        std::lock_guard guard(lock);
        closures.push(std::forward<F>(closure));
        return true;
    }

    TKClosureQueue m_renderClosures;
    std::recursive_mutex m_renderClosuresLock;
    TKClosureQueue m_computeClosures;
    std::recursive_mutex m_computeClosuresLock;
    TKClosureQueue m_postFrameClosures;
    std::recursive_mutex m_postFrameClosuresLock;
};

using TKRenderContextPtr = std::shared_ptr<TKRenderContext>;
