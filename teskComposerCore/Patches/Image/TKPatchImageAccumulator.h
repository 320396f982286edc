#pragma once

#include "Patches/Render/TKDrawingPipeline.h"
#include "TKMetalImage.h"
#include "TKPatch.h"

#include "GPU/Types.h"

#include <memory>
#include <mutex>

class TKPortBoolean;
class TKPortImage;
class TKPortIndex;
class TKPortNumber;

// Accumulator: a BGRA8 texture that outlives frames, into a rectangle of which the Replacing
// Image is drawn when Replace Content is on. Every execution publishes a new image of the
// accumulator size (Pixels Width x Pixels Height, or the render destination's size when both are
// 0) on Image; the frame's compute closure attaches the texture to it, making it anew when it is
// missing, of another size or Reset is on, and encodes the drawing pass into the frame's command
// buffer before the frame's own pass. A new texture is cleared to opaque black in the frame that
// made it, whether that frame draws into it or not. Without a Replacing Image or a render context nothing is queued and the
// image has no texture.
//
// The area is in accumulator pixels from the bottom-left corner; all four Area values 0 mean the
// whole accumulator. Inside it the replacing image's pixels replace the accumulator's as they are
// (premultiplied, as every image's).
//
// Threads: execute on the composition thread, the closure on the Metal thread; the texture and
// the pipeline sit under one lock.
class TKPatchImageAccumulator : public TKPatch {
    TK_PATCH_CLASS(TKPatchImageAccumulator)
public:
    static inline const QString PixelsWidthInputPortKey = QStringLiteral("Pixels Width");
    static inline const QString PixelsHeightInputPortKey = QStringLiteral("Pixels Height");
    static inline const QString ReplaceContentInputPortKey = QStringLiteral("Replace Content");
    static inline const QString ImageInputPortKey = QStringLiteral("Replacing Image");
    static inline const QString AreaOriginXInputPortKey = QStringLiteral("Area Origin X");
    static inline const QString AreaOriginYInputPortKey = QStringLiteral("Area Origin Y");
    static inline const QString AreaSizeXInputPortKey = QStringLiteral("Area Size X");
    static inline const QString AreaSizeYInputPortKey = QStringLiteral("Area Size Y");
    static inline const QString ResetInputPortKey = QStringLiteral("Reset");
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.imageaccumulator"); }
    static QString localizedName() { return QStringLiteral("Accumulator"); }
    static QString localizedDescription();

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ImageOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Publishes the frame's image and queues its closure; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The accumulator texture as it stands (null before the first closure or when none could be
    // made).
    gpu::TexturePtr accumulatorTexture() const;
    // The pipelines built so far (one per base descriptor met).
    uint64_t pipelineBuildCount() const;

    std::shared_ptr<TKPortIndex> pixelsWidthInputPort() const { return m_pixelsWidthInputPort.lock(); }
    std::shared_ptr<TKPortIndex> pixelsHeightInputPort() const { return m_pixelsHeightInputPort.lock(); }
    std::shared_ptr<TKPortBoolean> replaceContentInputPort() const { return m_replaceContentInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }
    std::shared_ptr<TKPortNumber> areaOriginXInputPort() const { return m_areaOriginXInputPort.lock(); }
    std::shared_ptr<TKPortNumber> areaOriginYInputPort() const { return m_areaOriginYInputPort.lock(); }
    std::shared_ptr<TKPortNumber> areaSizeXInputPort() const { return m_areaSizeXInputPort.lock(); }
    std::shared_ptr<TKPortNumber> areaSizeYInputPort() const { return m_areaSizeYInputPort.lock(); }
    std::shared_ptr<TKPortBoolean> resetInputPort() const { return m_resetInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageOutputPort() const { return m_imageOutputPort.lock(); }

    // What an execution hands its closure.
    struct Frame {
        int64_t width = 0;
        int64_t height = 0;
        bool replaceContent = false;
        TKMetalImagePtr replacingImage;
        float originX = 0, originY = 0, sizeX = 0, sizeY = 0;
        TKMetalImagePtr image; // the frame's output
        bool reset = false;
    };

private:
    // Metal thread.
    void accumulate(const TKFrameArguments& arguments, const Frame& frame);

    TKPortRef<TKPortIndex> m_pixelsWidthInputPort;
    TKPortRef<TKPortIndex> m_pixelsHeightInputPort;
    TKPortRef<TKPortBoolean> m_replaceContentInputPort;
    TKPortRef<TKPortImage> m_imageInputPort;
    TKPortRef<TKPortNumber> m_areaOriginXInputPort;
    TKPortRef<TKPortNumber> m_areaOriginYInputPort;
    TKPortRef<TKPortNumber> m_areaSizeXInputPort;
    TKPortRef<TKPortNumber> m_areaSizeYInputPort;
    TKPortRef<TKPortBoolean> m_resetInputPort;
    TKPortRef<TKPortImage> m_imageOutputPort;

    // Guards what follows. Each frame's closure attaches the texture to that frame's image only,
    // so the images themselves are not kept here.
    mutable std::mutex m_lock;
    gpu::TexturePtr m_accumulatorTexture;
    TKDrawingPipeline m_renderPipelineState;
    TKRepeatedFailure m_failure;
};
