// A producer of images whose GPU step is slow, as on a busy machine: the frames after it are
// evaluated before its texture exists. With TKPatchTestImageRecorder the tests check that a patch
// fed by it draws, in every frame, from that frame's own image and values.
#pragma once

#include "TKMetalImage.h"
#include "TKPatch.h"

#include <QColor>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class TKRenderer;

namespace tkpatchtest {

// A provider with one image output "Image" that publishes, in the frame numbered round(time * 60),
// a new image of colour(frame) filling width x height pixels, without texture. Its compute closure
// makes the texture; in the frames firstSlow to lastSlow it does so only once a later frame has
// been evaluated (it waits for that, at most 10 s, unless it runs on the thread that evaluates):
// so the patches after it see the next frame's image on their ports while this frame's work still
// waits.
class TKPatchTestSlowImage : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestSlowImage)
public:
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testslowimage"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    static std::shared_ptr<TKPatchTestSlowImage> make(std::function<QColor(int64_t frame)> colour, int64_t firstSlow,
                                                      int64_t lastSlow, int width = 8, int height = 8);

    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ImageOutputPortKey}; }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The closures that found a later frame evaluated before they made their texture.
    int overtaken() const;

private:
    std::function<QColor(int64_t)> m_colour;
    int64_t m_firstSlow = 0;
    int64_t m_lastSlow = -1;
    int m_width = 8;
    int m_height = 8;
    mutable std::mutex m_mutex;
    std::condition_variable m_evaluated;
    int64_t m_latestFrame = -1;
    std::thread::id m_evaluatingThread;
    int m_overtaken = 0;
};

// Whether the renderer's Metal thread runs (until it does, a frame's GPU work runs on the thread
// that renders the frame); waits for it at most 10 s.
bool metalThreadRuns(const TKRenderer& renderer);

// A consumer with one image input "Image" that keeps the image it holds in each frame, by frame
// number (round(time * 60)).
class TKPatchTestImageRecorder : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestImageRecorder)
public:
    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testimagerecorder"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    static std::shared_ptr<TKPatchTestImageRecorder> make();

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{ImageInputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::map<int64_t, TKMetalImagePtr> images() const;

private:
    mutable std::mutex m_mutex;
    std::map<int64_t, TKMetalImagePtr> m_images;
};

} // namespace tkpatchtest
