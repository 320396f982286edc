#pragma once

#include "TKPatch.h"
#include "TKRenderContext.h"
#include "TKRepeatedFailure.h"
#include "TKSimd.h"

#include "GPU/RenderPipelineDescriptor.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class TKPortNumber;

// A container that draws its sub-patches for one eye per drawing pass, the left eye first, then
// alternating. Around the drawing of its sub-patches it queues an eye closure, which shifts and
// turns the context's projection for the eye, gives the context a pipeline descriptor with the
// "stereoscopeFragmentShader" fragment function (told the eye at fragment buffer 0), and saves
// what it replaced in the frame arguments; and a restore closure, which puts both back. Patches
// that build their pipelines from the context's descriptor draw through the stereo fragment
// function. Always a consumer.
class TKPatchStereoscope : public TKPatch {
    TK_PATCH_CLASS(TKPatchStereoscope)
public:
    static inline const QString EyeDistanceInputPortKey = QStringLiteral("Eye Distance");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.stereoscope"); }
    static QString localizedName() { return QStringLiteral("Stereoscope"); }
    static QString localizedDescription() { return QString(); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }

    bool canHaveSubpatches() const override { return true; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{EyeDistanceInputPortKey}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Queues the eye closure, renders as a container, queues the restore closure. False, with
    // nothing queued or rendered, when the arguments hold no render context, when the core's
    // shader library cannot be made (the reason is printed) or lacks the stereo fragment function.
    bool render(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The projection of one eye: projection x translation (0, 0, -3) x rotation about y by
    // +eyeDistance / 2 (left) or -eyeDistance / 2 (right) x translation (-eyeDistance, 0, 0) (left)
    // or (+eyeDistance, 0, 0) (right).
    static TKFloat4x4 eyeProjection(const TKFloat4x4& projection, float eyeDistance, bool leftEye);

    // The eye of the next drawing pass.
    bool leftEye() const { return m_leftEye.load(); }
    // The stereo descriptor built from the context's base descriptor (null before the first build).
    TKPipelineDescriptorPtr pipelineStateDescriptor() const;
    std::shared_ptr<TKPortNumber> eyeDistanceInputPort() const { return m_eyeDistanceInputPort.lock(); }

private:
    TKPortRef<TKPortNumber> m_eyeDistanceInputPort;
    // Written while the graph is evaluated, with the base it was built from; each frame's closures
    // take it.
    mutable std::mutex m_descriptorMutex;
    TKPipelineDescriptorPtr m_pipelineStateDescriptor;
    TKPipelineDescriptorPtr m_baseDescriptor;
    TKRepeatedFailure m_failure;
    // Read and toggled by the eye closures on the Metal thread.
    std::atomic<bool> m_leftEye{true};
};
