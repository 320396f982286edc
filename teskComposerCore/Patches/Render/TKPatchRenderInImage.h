#pragma once

#include "TKMetalImage.h"
#include "TKPatch.h"
#include "TKRenderContext.h"
#include "TKRepeatedFailure.h"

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
// Targets: the depth texture and, with 4 samples, the multisample colour texture are needed only
// while a pass draws; passes run one after another on the GPU's queue, so one pair serves every
// pass of the patch. The single-sample output texture goes out with the image, so a pass draws
// into an output texture that nothing else holds any more (no image that someone keeps, no frame
// in flight that samples it): an image published in an earlier frame keeps its picture. Output
// textures that come free are kept for the passes to come, as many as frames in flight need, no
// more. The size follows Pixels Width and Pixels Height, or the frame's target when both are 0; a
// size the device's textures cannot have is refused (reported once).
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

    // Free output textures kept for the passes to come: what frames in flight need.
    static constexpr size_t kSpareOutputTextures = 3;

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
    // parts truncated) when both are 0. None when a side is below 1.
    static std::optional<QSize> imageSize(int64_t pixelsWidth, int64_t pixelsHeight,
                                          const std::optional<QSizeF>& destination);

    needsExecutionValuationPhases needsExecutionValuationPhase() const { return m_needsExecutionValuationPhase; }
    bool mipmappingActive() const;
    gpu::CommandQueuePtr commandQueue() const;
    gpu::RenderPipelineStatePtr renderPipelineState() const;
    TKMetalImagePtr resultImage() const;
    // Output textures held now, and those of them that images or frames in flight still hold.
    size_t outputTextureCount() const;
    size_t outputTexturesInUse() const;

    std::shared_ptr<TKPortBoolean> renderInputPort() const { return m_renderInputPort.lock(); }
    std::shared_ptr<TKPortBoolean> mipmappingInputPort() const { return m_mipmappingInputPort.lock(); }
    std::shared_ptr<TKPortIndex> pixelsWidthInputPort() const { return m_pixelsWidthInputPort.lock(); }
    std::shared_ptr<TKPortIndex> pixelsHeightInputPort() const { return m_pixelsHeightInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageOutputPort() const { return m_imageOutputPort.lock(); }

    // What one pass draws with, and how the patch's passes are made.
    struct Target {
        struct Config {
            QSize size;
            bool mipmapped = false;
            uint32_t sampleCount = 1;
            bool operator==(const Config&) const = default;
        };
        // BGRA8, single-sample, mipmapped when asked: the texture that goes out with the image.
        gpu::TexturePtr outputTexture;
        // Colour attachment 0 draws into the output texture, or into the 4-sample colour texture
        // and resolves into it; the depth attachment is the Depth32Float texture of the sample
        // count.
        gpu::RenderPassDescriptor renderPassDescriptor;
    };

    // The textures of the patch's passes: one depth (and multisample colour) texture for all of
    // them, and the output textures. Used on the Metal thread; the getters read it on any thread.
    struct Targets {
        mutable std::mutex mutex;
        gpu::DevicePtr device;
        Target::Config config;
        gpu::TexturePtr depthTexture;
        gpu::TexturePtr multisampleTexture;
        std::vector<gpu::TexturePtr> outputTextures;
        // Textures that cannot be made are reported once.
        TKRepeatedFailure failure;

        // The target of one more pass: an output texture that nothing but these targets holds (a
        // new one when there is none), with the attachments of the configuration. Another
        // device or configuration lets the textures held so far go; of the free output textures
        // at most kSpareOutputTextures stay. None when a texture cannot be made.
        std::optional<Target> acquire(const gpu::DevicePtr& device, const Target::Config& config);
    };

private:
    struct Pass;

    TKPortRef<TKPortBoolean> m_renderInputPort;
    TKPortRef<TKPortBoolean> m_mipmappingInputPort;
    TKPortRef<TKPortIndex> m_pixelsWidthInputPort;
    TKPortRef<TKPortIndex> m_pixelsHeightInputPort;
    TKPortRef<TKPortImage> m_imageOutputPort;

    // Evaluation state (composition thread).
    needsExecutionValuationPhases m_needsExecutionValuationPhase = needsExecutionValuationPhases::evaluateRender;
    std::vector<TKPortPtr> m_renderPortOnly;

    // Written while the graph is evaluated, read by the getters on any thread.
    mutable std::mutex m_stateMutex;
    gpu::CommandQueuePtr m_commandQueue;
    // The sub-patches' base descriptor, made from the parent's for the offscreen target, with what
    // it was made from; the pipeline state of it.
    TKPipelineDescriptorPtr m_childDescriptor;
    TKPipelineDescriptorPtr m_parentDescriptor;
    uint32_t m_childSampleCount = 0;
    gpu::RenderPipelineStatePtr m_renderPipelineState;
    TKMetalImagePtr m_resultImage;
    bool m_mipmappingActive = false;
    // Failures of execute reported once: the command queue, the size, the pipeline state.
    TKRepeatedFailure m_queueFailure;
    TKRepeatedFailure m_sizeFailure;
    TKRepeatedFailure m_pipelineFailure;

    // The textures, shared with the closures (own lock).
    const std::shared_ptr<Targets> m_targets;
};
