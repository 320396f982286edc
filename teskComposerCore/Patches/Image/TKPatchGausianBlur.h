#pragma once

#include "TKImageFilterSupport.h"
#include "TKPatch.h"
#include "TKRepeatedFailure.h"

class TKPortBoolean;
class TKPortImage;
class TKPortNumber;

// Gausian Blur: blurs the image on Image with a Gaussian whose sigma is Radius pixels
// (gpu::ImageGaussianBlur). Unless Keep Image Size is on, the image grows by a margin of
// k = ceil(2 Radius) pixels on every side into which the blur spreads, the area beyond the input
// counting as transparent; with it on, the output covers exactly the input and the edges are
// clamped. Executes as the other filter patches do: a new RGBA8 image of the output size at once,
// its texture from a compute closure.
class TKPatchGausianBlur : public TKPatch {
    TK_PATCH_CLASS(TKPatchGausianBlur)
public:
    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    static inline const QString RadiusInputPortKey = QStringLiteral("Radius");
    static inline const QString KeepImageSizeInputPortKey = QStringLiteral("Keep Image Size");
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.gausianblur"); }
    static QString localizedName() { return QStringLiteral("Gausian Blur"); }
    static QString localizedDescription() { return QString(); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ImageOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The output of a w x h input: its size and the margin k. None when the radius is not finite
    // or a side would exceed the limit.
    struct Geometry {
        TKImageFilterSize size;
        int64_t margin = 0;
        bool operator==(const Geometry&) const = default;
    };
    static std::optional<Geometry> geometry(int64_t width, int64_t height, double radius, bool keepImageSize,
                                            int64_t limit);

    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }
    std::shared_ptr<TKPortNumber> radiusInputPort() const { return m_radiusInputPort.lock(); }
    std::shared_ptr<TKPortBoolean> keepImageSizeInputPort() const { return m_keepImageSizeInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageOutputPort() const { return m_imageOutputPort.lock(); }

private:
    TKPortRef<TKPortImage> m_imageInputPort;
    TKPortRef<TKPortNumber> m_radiusInputPort;
    TKPortRef<TKPortBoolean> m_keepImageSizeInputPort;
    TKPortRef<TKPortImage> m_imageOutputPort;
    TKRepeatedFailure m_failure;
};
