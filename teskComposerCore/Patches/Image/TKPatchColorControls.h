#pragma once

#include "TKPatchFiltering.h"

class TKPortImage;
class TKPortNumber;

// Color Controls: the image on Image adjusted in saturation, brightness and contrast by the
// kernel "TKPatchColorControlsShader" into a new RGBA8 image of its size, on the Image output.
// The three numbers travel to the kernel as a TKPatchColorControlsUniforms record (floats,
// inline at buffer 0). Executes as Color Invert does.
class TKPatchColorControls : public TKPatchFiltering {
    TK_PATCH_CLASS(TKPatchColorControls)
public:
    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    static inline const QString SaturationInputPortKey = QStringLiteral("Saturation");
    static inline const QString BrightnessInputPortKey = QStringLiteral("Brightness");
    static inline const QString ContrastInputPortKey = QStringLiteral("Contrast");
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");
    static inline const QString KernelName = QStringLiteral("TKPatchColorControlsShader");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.colorcontrols"); }
    static QString localizedName() { return QStringLiteral("Color Controls"); }
    static QString localizedDescription() { return QString(); }

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ImageOutputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;
    QString kernelName() const override { return KernelName; }

    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }
    std::shared_ptr<TKPortNumber> saturationInputPort() const { return m_saturationInputPort.lock(); }
    std::shared_ptr<TKPortNumber> brightnessInputPort() const { return m_brightnessInputPort.lock(); }
    std::shared_ptr<TKPortNumber> contrastInputPort() const { return m_contrastInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageOutputPortKey() const { return m_imageOutputPort.lock(); }

private:
    TKPortRef<TKPortImage> m_imageInputPort;
    TKPortRef<TKPortNumber> m_saturationInputPort;
    TKPortRef<TKPortNumber> m_brightnessInputPort;
    TKPortRef<TKPortNumber> m_contrastInputPort;
    TKPortRef<TKPortImage> m_imageOutputPort;
};
