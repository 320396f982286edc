// Patches, frames and completion recording for the renderer tests.
#pragma once

#include "TKEventually.h"
#include "TKThreadCount.h"
#include "TKRenderingGPUTest.h"

#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKPatch.h"
#include "Patches/Render/TKPatchClear.h"
#include "TKPatchRoot.h"
#include "TKPortColor.h"
#include "TKRenderContext.h"
#include "TKRenderer.h"

#include "GPU/Drawable.h"
#include "GPU/OffscreenLayer.h"
#include "GPU/TextureDescriptor.h"

#include <QImage>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tkrender {

using namespace std::chrono_literals;

// A root that remembers every render call it gets.
class TKPatchTestRoot : public TKPatchRoot {
public:
    struct Call {
        double time;
        int64_t iteration;
    };
    // A call is recorded before the base class decides on it, so a render that the base refuses
    // still appears in takeCalls().
    bool render(double time, int64_t iteration, const TKFrameArguments& arguments) override
    {
        {
            // The lock covers only the append. It is released before the base render, so the
            // evaluation of the graph never runs with this mutex held.
            std::lock_guard lock(mutex);
            calls.push_back({time, iteration});
        }
        return TKPatchRoot::render(time, iteration, arguments);
    }
    std::vector<Call> takeCalls()
    {
        std::lock_guard lock(mutex);
        // Taking also empties the list, so a second call returns only what was recorded since the
        // first.
        return std::exchange(calls, {});
    }

private:
    std::mutex mutex;
    std::vector<Call> calls;
};

// A consumer that records what each frame hands it and queues the closures the test gives it.
class TKPatchTestRecorder : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestRecorder)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testrecorder"); }
    static QString localizedName() { return QStringLiteral("Recorder"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    // Ignores the request, so the patch stays a consumer whatever mode is set.
    void setExecutionMode(TKPlugInExecutionMode) override {}

    // What one execute saw. The event stays null and the mouse location empty when the frame's
    // arguments lack those keys.
    struct Frame {
        double time = 0;
        QString compositionType;
        std::shared_ptr<TKEvent> event;
        std::optional<QPointF> mouseLocation;
    };

    // Queued into the frame's context at every execute.
    TKRenderContext::Closure renderClosure;
    // An empty closure queues nothing, so a test switches this work off between frames by
    // assigning nullptr.
    TKRenderContext::Closure computeClosure;
    // Called at every execute.
    std::function<void()> onExecute;

    // Records the frame first, then calls onExecute, then queues the closures. The closures are
    // only handed to the context here; the renderer runs them later, on its Metal thread once that
    // runs.
    bool execute(double time, int64_t, const TKFrameArguments& arguments) override
    {
        Frame frame;
        frame.time = time;
        frame.compositionType = arguments->value(TKCompositionTypeArgumentKey).string();
        if (const TKValue* event = arguments->find(TKRendererEventKey))
            frame.event = event->object<TKEvent>();
        if (const TKValue* location = arguments->find(TKRendererMouseLocationKey))
            frame.mouseLocation = location->point();
        {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
        }
        // Runs after the lock is released, so the callback may call takeFrames(); the mutex is not
        // recursive.
        if (onExecute)
            onExecute();
        // Without a context in the arguments the frame is still recorded, but no closure is
        // queued.
        if (auto context = TKRenderContext::fromArguments(arguments)) {
            if (renderClosure)
                context->addRendering(renderClosure);
            if (computeClosure)
                context->addComputing(computeClosure);
        }
        return true;
    }

    // Drains the list, which lets a test discard earlier frames: after a take, one skipped and one
    // evaluated frame leave exactly one entry.
    std::vector<Frame> takeFrames()
    {
        std::lock_guard lock(mutex);
        return std::exchange(frames, {});
    }

    static std::shared_ptr<TKPatchTestRecorder> make()
    {
        TKComposerCore::shared();
        auto patch = std::make_shared<TKPatchTestRecorder>();
        patch->generatePorts();
        return patch;
    }

private:
    std::mutex mutex;
    std::vector<Frame> frames;
};

// Components run from 0 to 1, so 0.2, 0.4, 0.6 reads back from the 8-bit target as 51, 102, 153.
inline std::shared_ptr<TKPatchClear> makeClear(TKColor color)
{
    TKComposerCore::shared();
    auto clear = std::make_shared<TKPatchClear>();
    clear->generatePorts();
    // The colour port is reached only after generatePorts() has run.
    clear->colorInputPort()->setColorValue(color);
    return clear;
}

// A composition whose root (a recording root) holds the given patches in order.
inline std::shared_ptr<TKComposition> makeComposition(const std::vector<TKPatchPtr>& patches)
{
    TKComposerCore::shared();
    auto composition = TKComposition::make();
    // The recording root must be in place before the loop, which adds the patches to whatever
    // rootPatch() returns.
    composition->setRootPatch(std::make_shared<TKPatchTestRoot>());
    for (const TKPatchPtr& patch : patches)
        EXPECT_TRUE(composition->rootPatch()->addSubnode(patch));
    return composition;
}

inline std::shared_ptr<TKPatchTestRoot> testRoot(const std::shared_ptr<TKComposition>& composition)
{
    // Gives null when the root is of another type, so callers that use the result directly need a
    // composition from makeComposition().
    return std::dynamic_pointer_cast<TKPatchTestRoot>(composition->rootPatch());
}

// Records the completions of frames, in the order they arrive.
class Completions {
public:
    // The handler holds a plain pointer to this object, so the object must outlive every frame
    // that can still report. Tests therefore declare it before the renderer. One handler may serve
    // many frames.
    TKRenderer::CompletionHandler handler()
    {
        return [this](bool successful) {
            std::lock_guard lock(m_mutex);
            m_statuses.push_back(successful);
            // Notifying under the lock keeps a waiter from leaving waitFor(), and perhaps
            // destroying this object, before the notification is made.
            m_condition.notify_all();
        };
    }
    // Waits until at least count completions arrived; false after the timeout.
    bool waitFor(size_t count, std::chrono::seconds timeout = 60s)
    {
        std::unique_lock lock(m_mutex);
        // The count is cumulative and checked before sleeping: waitFor(2) returns at once if two
        // completions have already arrived, and earlier ones are never cleared.
        return m_condition.wait_for(lock, timeout, [&] { return m_statuses.size() >= count; });
    }
    // Returns a copy in order of arrival. An index matches a frame's number only if completions
    // arrive in the order of the frames.
    std::vector<bool> statuses()
    {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }
    size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_statuses.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<bool> m_statuses;
};

// A gate that closures on the Metal thread wait at until the test opens it.
class Latch {
public:
    // Opening is permanent: it releases all current waiters, and later waits pass straight
    // through.
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_condition.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        // The flag covers an open() that came before the wait, as well as spurious wakeups. There
        // is no timeout, so a closure stays here until the test opens the latch.
        m_condition.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_open = false;
};

using tktest::threadCount;
using tktest::eventually;

// Rendering fixture: an offscreen layer and frames built as the view builds them.
class TKRendererGPUTest : public TKRenderingGPUTest {
public:
    // Keeps the context beside the arguments so that a test can read what render() wrote into it.
    // While it lives it also holds the drawable.
    struct Frame {
        TKFrameArguments arguments = TKDictionary::make();
        TKRenderContextPtr context = std::make_shared<TKRenderContext>();
    };

protected:
    void SetUp() override
    {
        TKRenderingGPUTest::SetUp();
        TKComposerCore::shared();
        if (device)
            layer = makeOffscreenLayer(kSize, kSize);
    }

    // A frame drawing into the layer's next drawable, cleared to black unless a Clear patch asks
    // for another colour, with a depth texture; 4 samples resolved into the drawable when
    // antialiased.
    Frame makeFrame(bool antialiased = false)
    {
        Frame frame;
        gpu::DrawablePtr drawable = layer->nextDrawable();
        EXPECT_TRUE(drawable);
        // EXPECT does not end the function, so it returns here by hand. The arguments then carry
        // no context, and the renderer refuses such a frame.
        if (!drawable)
            return frame;
        const gpu::TexturePtr& target = drawable->texture();
        const uint32_t samples = antialiased ? 4 : 1;

        gpu::RenderPassDescriptor pass;
        pass.colorAttachments[0].loadAction = gpu::LoadAction::Clear;
        pass.colorAttachments[0].clearColor = gpu::ClearColorMake(0, 0, 0, 1);
        if (antialiased) {
            // The size comes from the drawable, not from kSize, because a test changes the layer's
            // drawable size. A resolve needs source and target of equal size and format.
            pass.colorAttachments[0].texture = makeTexture(target->pixelFormat(), target->width(), target->height(), 4);
            pass.colorAttachments[0].resolveTexture = target;
            pass.colorAttachments[0].storeAction = gpu::StoreAction::MultisampleResolve;
        } else {
            pass.colorAttachments[0].texture = target;
            pass.colorAttachments[0].storeAction = gpu::StoreAction::Store;
        }
        // Colour and depth attachments of one pass must have the same sample count, hence the
        // shared value.
        pass.depthAttachment.texture = makeTexture(gpu::PixelFormat::Depth32Float, target->width(), target->height(), samples);
        pass.depthAttachment.clearDepth = 1.0;

        frame.context->device = device;
        frame.context->renderPassDescriptor = pass;
        frame.context->fillMode = gpu::TriangleFillMode::Fill;
        frame.context->antiAliasedMode = antialiased;
        frame.context->drawable = drawable;
        frame.context->texture = target;
        frame.context->label = QStringLiteral("Standard Context");
        TKRenderContext::storeInArguments(frame.arguments, frame.context);
        return frame;
    }

    // A frame with a device only: no target, no render pass.
    Frame makeBareFrame()
    {
        Frame frame;
        // The device is the least a frame needs: a context without one is refused.
        frame.context->device = device;
        TKRenderContext::storeInArguments(frame.arguments, frame.context);
        return frame;
    }

    gpu::TexturePtr makeTexture(gpu::PixelFormat format, uint32_t width, uint32_t height, uint32_t samples)
    {
        gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2DDescriptor(format, width, height, false);
        descriptor.usage = gpu::TextureUsageShaderRead | gpu::TextureUsageRenderTarget;
        descriptor.storageMode = gpu::StorageMode::Private;
        // Sample count and texture type change together, since a plain 2D texture cannot hold
        // several samples.
        if (samples > 1) {
            descriptor.sampleCount = samples;
            descriptor.textureType = gpu::TextureType::Type2DMultisample;
        }
        auto texture = device->newTexture(descriptor);
        EXPECT_TRUE(texture) << texture.error();
        // A failed creation marks the test as failed and yields null, leaving that attachment
        // without a texture.
        return texture ? texture.value() : nullptr;
    }

    // The last presented image.
    QImage presented() { return readBack(layer->lastPresentedTexture()); }

    // The square target gives an aspect ratio of 1. With a 60 degree field of view and the camera
    // at distance tan 60, the plane z = 0 shows tan 60 times tan 30 = 1 unit each way, so x from
    // -1 to 0 covers pixels 0 to 31.
    static constexpr uint32_t kSize = 64;
    std::shared_ptr<gpu::OffscreenLayer> layer;
};

} // namespace tkrender
