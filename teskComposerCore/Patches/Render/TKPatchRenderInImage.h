#pragma once

#include "TKMetalImage.h"
#include "TKPatch.h"

#include "GPU/RenderPassDescriptor.h"
#include "GPU/Types.h"

#include <QSize>
#include <QSizeF>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TKPortBoolean;
class TKPortImage;
class TKPortIndex;

// A container that draws its sub-patches into an offscreen texture and publishes it as the image
// on its Image output.
//
// While it executes, a child render context stands in the frame arguments in place of the frame's
// context, so every closure its sub-patches queue lands in the child. Around them it queues its
// own: a target set-up (compute) closure that makes the child's command buffer and picks the
// textures and render pass; encoder and pipeline closures that open the pass and set the base
// pipeline and projection; an end closure. A closure queued in the frame's compute phase performs
// the child's work and commits its command buffer before any render closure of the frame runs;
// a buffer committed there executes before the frame's own, so the frame samples the picture it
// has just drawn. Then the image gets its texture.
//
// Targets: a small ring of texture sets of the same size. A set drawn in a frame is not drawn into
// again until the command buffer that samples its image has completed, so an image published in
// an earlier frame keeps its picture while it may still be read. The size follows Pixels Width
// and Pixels Height, or the frame's target when both are 0, clamped to what the device allows.
//
// A processor: it runs when an input of a patch being evaluated pulls its Image output, and only
// when Render is on and an input changed (or it was marked to run). Render off publishes no image.
class TKPatchRenderInImage : public TKPatch {
    TK_PATCH_CLASS(TKPatchRenderInImage)
public:
    static inline const QString RenderInputPortKey = QStringLiteral("Render");
    static inline const QString MipmappingInputPortKey = QStringLiteral("Mipmapping");
    static inline const QString PixelsWidthInputPortKey = QStringLiteral("Pixels Width");
    static inline const QString PixelsHeightInputPortKey = QStringLiteral("Pixels Height");
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");

    // Which inputs the next needs-execution check pulls: only Render, or all of them.
    enum class needsExecutionValuationPhases { evaluateRender, evaluateInputPorts };

    // Texture sets of one size kept at most (more are made only when all are in use).
    static constexpr size_t kMaximumTargets = 6;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.renderinimage"); }
    static QString localizedName() { return QStringLiteral("Render in Image"); }
    static QString localizedDescription() { return QString(); }

    TKPatchRenderInImage();

    bool canHaveSubpatches() const override { return true; }
    // Always a processor, whatever is assigned (its sub-patches do not raise it).
    TKPlugInExecutionMode executionMode() const override { return TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor; }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ImageOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Pulls Render; when it is on, pulls every input and answers whether one changed (or the
    // patch is marked to run). False at once when Render is off.
    bool needsExecution(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    // Render alone while Render is being checked; every input afterwards.
    const std::vector<TKPortPtr>& inputPortsToCheckForEvaluation() const override;
    // The base render; afterwards the Image output is emptied when Render is off.
    bool render(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    // Renders the sub-patches into a child context and publishes the new image (its texture is
    // attached when the frame's GPU work is performed). False without a render context, without
    // a size of at least 1 x 1, or when no command queue can be made (the image is then kept);
    // false also when there is no device (a new image without texture is published).
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The image size of these inputs: Pixels Width x Pixels Height, or the target's size (its
    // parts truncated) when both are 0; each side at most maxDimension (none for 0). None when
    // a side is below 1.
    static std::optional<QSize> imageSize(int64_t pixelsWidth, int64_t pixelsHeight,
                                          const std::optional<QSizeF>& destination, uint32_t maxDimension);

    needsExecutionValuationPhases needsExecutionValuationPhase() const { return m_needsExecutionValuationPhase; }
    bool mipmappingActive() const;
    gpu::CommandQueuePtr commandQueue() const;
    gpu::RenderPipelineStatePtr renderPipelineState() const;
    TKMetalImagePtr resultImage() const;
    // Texture sets held now, and those of them in use by frames not completed yet.
    size_t targetCount() const;
    size_t targetsInUse() const;

    std::shared_ptr<TKPortBoolean> renderInputPort() const { return m_renderInputPort.lock(); }
    std::shared_ptr<TKPortBoolean> mipmappingInputPort() const { return m_mipmappingInputPort.lock(); }
    std::shared_ptr<TKPortIndex> pixelsWidthInputPort() const { return m_pixelsWidthInputPort.lock(); }
    std::shared_ptr<TKPortIndex> pixelsHeightInputPort() const { return m_pixelsHeightInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageOutputPort() const { return m_imageOutputPort.lock(); }

    // One set of textures with its render pass.
    struct Target {
        struct Config {
            QSize size;
            bool mipmapped = false;
            uint32_t sampleCount = 1;
            bool operator==(const Config&) const = default;
        };
        Config config;
        // BGRA8, single-sample, mipmapped when asked: the texture that is published.
        gpu::TexturePtr outputTexture;
        // Depth32Float, with the pass's sample count.
        gpu::TexturePtr depthTexture;
        // Colour attachment 0 draws into the output texture, or into a 4-sample texture held only
        // by the pass and resolved into it; the depth attachment is the depth texture.
        gpu::RenderPassDescriptor renderPassDescriptor;
        // Frames drawing into it or sampling it that have not completed (under the ring's lock).
        int pendingFrames = 0;
        uint64_t lastUse = 0;

        // The textures and the pass of the configuration; none when a texture cannot be made.
        static std::shared_ptr<Target> make(const gpu::DevicePtr& device, const Config& config);
    };

    // The ring of texture sets. The Metal thread acquires sets; command-buffer completions give
    // them back.
    struct Targets {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<Target>> targets;
        uint64_t uses = 0;

        // A set of the configuration for one more frame: a free one (the least recently used),
        // else a new one while fewer than kMaximumTargets exist, else the least recently used of
        // them. Free sets of other configurations are dropped. None when textures cannot be made.
        std::shared_ptr<Target> acquire(const gpu::DevicePtr& device, const Target::Config& config);
        // One frame of the set has completed.
        void release(const std::shared_ptr<Target>& target);
    };

private:
    struct Pass;

    std::weak_ptr<TKPortBoolean> m_renderInputPort;
    std::weak_ptr<TKPortBoolean> m_mipmappingInputPort;
    std::weak_ptr<TKPortIndex> m_pixelsWidthInputPort;
    std::weak_ptr<TKPortIndex> m_pixelsHeightInputPort;
    std::weak_ptr<TKPortImage> m_imageOutputPort;

    // Evaluation state (composition thread).
    needsExecutionValuationPhases m_needsExecutionValuationPhase = needsExecutionValuationPhases::evaluateRender;
    std::vector<TKPortPtr> m_renderPortOnly;

    // Written while the graph is evaluated, read by the getters on any thread.
    mutable std::mutex m_stateMutex;
    gpu::CommandQueuePtr m_commandQueue;
    gpu::RenderPipelineStatePtr m_renderPipelineState;
    uint32_t m_pipelineSampleCount = 0;
    TKMetalImagePtr m_resultImage;
    bool m_mipmappingActive = false;

    // The texture sets, shared with the closures and the completion handlers (own lock).
    const std::shared_ptr<Targets> m_targets;
};
