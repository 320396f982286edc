#pragma once

#include "TKPatchFiltering.h"

class TKPortImage;

// Color Invert: the image on Image through the kernel "TKPatchColorInvertShader" into a new RGBA8
// image of its size, on the Image output. The execution publishes the image at once (an image of
// at least 1 x 1 pixels, sides within the device's textures) and queues a compute closure that
// gives it its texture; no image clears the output.
class TKPatchColorInvert : public TKPatchFiltering {
    TK_PATCH_CLASS(TKPatchColorInvert)
public:
    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");
    static inline const QString KernelName = QStringLiteral("TKPatchColorInvertShader");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.colorinvert"); }
    static QString localizedName() { return QStringLiteral("Color Invert"); }
    static QString localizedDescription() { return QStringLiteral("Inverts the color of an image."); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{ImageInputPortKey}; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ImageOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    QString kernelName() const override { return KernelName; }

    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageOutputPort() const { return m_imageOutputPort.lock(); }

private:
    TKPortRef<TKPortImage> m_imageInputPort;
    TKPortRef<TKPortImage> m_imageOutputPort;
};
