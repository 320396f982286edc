#pragma once

#include "TKImageFilterSupport.h"
#include "TKPatch.h"
#include "TKRepeatedFailure.h"

#include "GPU/ImageKernel.h"

class TKPortImage;
class TKPortNumber;

// Crop: cuts the rectangle (Crop X, Crop Y, Crop Width, Crop Height), in pixels from the image's
// bottom-left corner with y upward, out of the image on Image into a new image of the rounded
// width and height (gpu::ImageBilinearScale with a unit scale and a translation; a fractional
// position is interpolated, what lies beyond the input is transparent). Executes as the other
// filter patches do.
class TKPatchCrop : public TKPatch {
    TK_PATCH_CLASS(TKPatchCrop)
public:
    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    static inline const QString CropXInputPortKey = QStringLiteral("Crop X");
    static inline const QString CropYInputPortKey = QStringLiteral("Crop Y");
    static inline const QString CropWidthInputPortKey = QStringLiteral("Crop Width");
    static inline const QString CropHeightInputPortKey = QStringLiteral("Crop Height");
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.crop"); }
    static QString localizedName() { return QStringLiteral("Crop"); }
    static QString localizedDescription() { return QStringLiteral("Crops an image to a given rectangle expressed in pixels."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ImageOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The output size: the rounded width and height (halves away from zero). None when it does not
    // qualify (a side below 1 or above the limit, or a position or size that is not finite).
    static std::optional<TKImageFilterSize> outputSize(double cropX, double cropY, double cropWidth, double cropHeight,
                                                       int64_t limit);
    // The unit-scale transform that brings the rectangle to the output's origin, rows counted from
    // the top: (-Crop X, Crop Y - (input height - output height)).
    static gpu::ScaleTransform scaleTransform(double cropX, double cropY, TKImageFilterSize output, int64_t inputHeight);

    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }
    std::shared_ptr<TKPortNumber> cropXInputPort() const { return m_cropXInputPort.lock(); }
    std::shared_ptr<TKPortNumber> cropYInputPort() const { return m_cropYInputPort.lock(); }
    std::shared_ptr<TKPortNumber> cropWidthInputPort() const { return m_cropWidthInputPort.lock(); }
    std::shared_ptr<TKPortNumber> cropHeightInputPort() const { return m_cropHeightInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageOutputPortKey() const { return m_imageOutputPort.lock(); }

private:
    TKPortRef<TKPortImage> m_imageInputPort;
    TKPortRef<TKPortNumber> m_cropXInputPort;
    TKPortRef<TKPortNumber> m_cropYInputPort;
    TKPortRef<TKPortNumber> m_cropWidthInputPort;
    TKPortRef<TKPortNumber> m_cropHeightInputPort;
    TKPortRef<TKPortImage> m_imageOutputPort;
    TKRepeatedFailure m_failure;
};
