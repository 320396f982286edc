#pragma once

#include "TKImageFilterSupport.h"
#include "TKPatch.h"
#include "TKRepeatedFailure.h"

#include "GPU/ImageKernel.h"

class TKPortImage;
class TKPortNumber;

// Lanczos Scale: resamples the image on Image (gpu::ImageLanczosScale) to a height of
// round(height x Scale) and a width that follows that height, times Aspect Ratio, rounded up; the
// whole input is mapped onto the whole output. Executes as the other filter patches do.
class TKPatchLanczosScale : public TKPatch {
    TK_PATCH_CLASS(TKPatchLanczosScale)
public:
    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    static inline const QString ScaleInputPortKey = QStringLiteral("Scale");
    static inline const QString AspectRatioInputPortKey = QStringLiteral("Aspect Ratio");
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.lanczosscale"); }
    static QString localizedName() { return QStringLiteral("Lanczos Scale"); }
    static QString localizedDescription() { return QString(); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ImageOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The output size of a w x h input: H = round(h x scale), W = ceil(w x (H / h) x aspectRatio).
    // None when it does not qualify (a side below 1 or above the limit, a height of 0, values that
    // are not finite).
    static std::optional<TKImageFilterSize> outputSize(int64_t width, int64_t height, double scale, double aspectRatio,
                                                       int64_t limit);
    // The transform that maps the whole input onto the whole output.
    static gpu::ScaleTransform scaleTransform(TKImageFilterSize output, int64_t width, int64_t height);

    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }
    std::shared_ptr<TKPortNumber> scaleInputPort() const { return m_scaleInputPort.lock(); }
    std::shared_ptr<TKPortNumber> aspectRatioInputPortKey() const { return m_aspectRatioInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageOutputPortKey() const { return m_imageOutputPort.lock(); }

private:
    TKPortRef<TKPortImage> m_imageInputPort;
    TKPortRef<TKPortNumber> m_scaleInputPort;
    TKPortRef<TKPortNumber> m_aspectRatioInputPort;
    TKPortRef<TKPortImage> m_imageOutputPort;
    TKRepeatedFailure m_failure;
};
