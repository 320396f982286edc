#pragma once

#include "TKPatch.h"

#include "GPU/Types.h"

#include <QSizeF>

#include <memory>

class TKPortImage;
class TKPortNumber;

// A texture's pixel width and height.
QSizeF TKTextureSize(const gpu::Texture& texture);

// Image Dimensions: the size of the image on Image in pixels and in units of the render
// destination (the destination's width spans 2 units, units are square), and its aspect ratio.
// No GPU work. Without an image, a render context or a destination size every output is 0; a
// zero destination width or image height gives infinite or undefined values, published as such.
class TKPatchImageDimensions : public TKPatch {
    TK_PATCH_CLASS(TKPatchImageDimensions)
public:
    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    static inline const QString WidthOutputPortKey = QStringLiteral("Width");
    static inline const QString HeightOutputPortKey = QStringLiteral("Height");
    static inline const QString PixelsWidthOutputPortKey = QStringLiteral("Pixels Width");
    static inline const QString PixelsHeightOutputPortKey = QStringLiteral("Pixels Height");
    static inline const QString AspectRatioOutputPortKey = QStringLiteral("Aspect Ratio");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.imagedimensions"); }
    static QString localizedName() { return QStringLiteral("Image Dimensions"); }
    static QString localizedDescription()
    {
        return QStringLiteral(
            "Reports the dimensions of an image in image pixels or in teskComposer coordinates system units.\n\t\t\n"
            "Note that the dimensions of the image expressed in units will change depending on the rendering "
            "destination's size. They are computed so that if the image were to be rendered at those dimensions, 1 "
            "pixel of the image would equal 1 pixel in the rendering destination.");
    }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{ImageInputPortKey}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Writes all five outputs; true when one of them changed.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }
    std::shared_ptr<TKPortNumber> widthOutputPort() const { return m_widthOutputPort.lock(); }
    std::shared_ptr<TKPortNumber> heightOutputPort() const { return m_heightOutputPort.lock(); }
    std::shared_ptr<TKPortNumber> pixelsWidthOutputPort() const { return m_pixelsWidthOutputPort.lock(); }
    std::shared_ptr<TKPortNumber> pixelsHeightOutputPort() const { return m_pixelsHeightOutputPort.lock(); }
    std::shared_ptr<TKPortNumber> aspectRatioOutputPort() const { return m_aspectRatioOutputPort.lock(); }

private:
    TKPortRef<TKPortImage> m_imageInputPort;
    TKPortRef<TKPortNumber> m_widthOutputPort;
    TKPortRef<TKPortNumber> m_heightOutputPort;
    TKPortRef<TKPortNumber> m_pixelsWidthOutputPort;
    TKPortRef<TKPortNumber> m_pixelsHeightOutputPort;
    TKPortRef<TKPortNumber> m_aspectRatioOutputPort;
};
