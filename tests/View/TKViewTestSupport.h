// Application, compositions, delegates and waiting helpers for the view tests.
#pragma once

#include "TKComposerCore.h"
#include "TKComposition.h"
#include "TKPatch.h"
#include "TKPatchRoot.h"
#include "TKPortColor.h"
#include "TKRenderContext.h"
#include "TKRenderer.h"
#include "TKView.h"
#include "TKViewDelegateProtocol.h"
#include "Patches/Render/TKPatchClear.h"

#include "GPU/Device.h"

#include "Support/TKGPUTestFixture.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tkview {

using namespace std::chrono_literals;

// The process's Qt application (made on first use, on the test's main thread).
void ensureApplication();

// Threads of this process.
int threadCount();

// Runs the main thread's event loop until the condition holds; false after the timeout.
bool processUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20000ms);
// Runs the main thread's event loop for a while.
void processFor(std::chrono::milliseconds duration);

// Shows the view and waits until it is exposed and has its drawables.
bool showAndExpose(TKView& view, int width = 64, int height = 48);

// Records what the view tells its delegate and answers the modes the test sets. Thread-safe.
class RecordingDelegate : public TKViewDelegateProtocol {
public:
    struct Completion {
        double time;
        bool successful;
    };

    void willRenderComposition(double time) override;
    void didRenderComposition(double time, bool successful) override;
    bool meshRenderMode() const override { return mesh.load(); }
    bool antiAliasedRenderMode() const override { return antialiased.load(); }
    bool fpsDisplayMode() const override { return fps.load(); }
    void didLoseDevice(const QString&) override { ++lostDevices; }

    std::vector<double> willTimes() const;
    std::vector<Completion> completions() const;
    size_t willCount() const;
    size_t didCount() const;
    size_t successCount() const;

    std::atomic<bool> mesh{false};
    std::atomic<bool> antialiased{false};
    std::atomic<bool> fps{false};
    std::atomic<int> lostDevices{0};

private:
    mutable std::mutex m_mutex;
    std::vector<double> m_willTimes;
    std::vector<Completion> m_completions;
};

// A consumer that records the render context of every frame it executes in.
class TKPatchViewRecorder : public TKPatch {
    TK_PATCH_CLASS(TKPatchViewRecorder)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testviewrecorder"); }
    static QString localizedName() { return QStringLiteral("View Recorder"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    struct Frame {
        double time = 0;
        bool hasContext = false;
        std::optional<QString> label;
        bool antiAliasedMode = false;
        std::optional<gpu::TriangleFillMode> fillMode;
        uint32_t colorSampleCount = 0;
        bool resolvesIntoTarget = false;
        bool drawsIntoTarget = false;
        uint32_t depthSampleCount = 0;
        std::optional<gpu::PixelFormat> depthFormat;
        std::optional<TKEvent> event;
    };

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    std::vector<Frame> frames() const;

    static std::shared_ptr<TKPatchViewRecorder> make();

private:
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
};

std::shared_ptr<TKPatchClear> makeClear(TKColor color);
// A composition whose root holds the given patches in order.
std::shared_ptr<TKComposition> makeComposition(const std::vector<TKPatchPtr>& patches);

// Waits until the view's renderer has no frame in flight and every frame the recorder saw has
// completed. Steps the view skipped (no free slot, no drawable) tell the delegate but never complete.
bool waitForRenderedFrames(TKView& view, const RecordingDelegate& delegate, const TKPatchViewRecorder& recorder);

// Colour of a pixel as 0...255 components.
std::array<int, 4> rgba(const QImage& image, int x, int y);
bool near(const std::array<int, 4>& actual, const std::array<int, 4>& expected, int tolerance = 2);

// Fixture: the application, the registry and the shared GPU test set-up (device, validation).
class TKViewTest : public tkgputest::TKGPUTest {
protected:
    void SetUp() override;
};

} // namespace tkview
