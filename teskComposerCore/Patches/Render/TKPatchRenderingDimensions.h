#pragma once

#include "TKPatch.h"

#include <memory>

class TKPortNumber;

// Rendering Dimensions: the size of the current render destination in pixels and in units (a
// destination is 2 units wide), its aspect ratio and its pixels per unit. A provider; it queues
// no GPU work.
class TKPatchRenderingDimensions : public TKPatch {
    TK_PATCH_CLASS(TKPatchRenderingDimensions)
public:
    static inline const QString WidthOutputPortKey = QStringLiteral("Width");
    static inline const QString HeightOutputPortKey = QStringLiteral("Height");
    static inline const QString PixelsWidthOutputPortKey = QStringLiteral("Pixels Width");
    static inline const QString PixelsHeightOutputPortKey = QStringLiteral("Pixels Height");
    static inline const QString AspectRatioOutputPortKey = QStringLiteral("Aspect Ratio");
    static inline const QString ResolutionOutputPortKey = QStringLiteral("Resolution");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.renderingdimensions"); }
    static QString localizedName() { return QStringLiteral("Rendering Dimensions"); }
    static QString localizedDescription() { return QString(); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList(); }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addOutputPort(const TKPortPtr& port) override;

    // Sets the six outputs from the frame's destination size (zeros without a context or without
    // a size); true when one of them changed.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::shared_ptr<TKPortNumber> widthOutputPort() const { return m_widthOutputPort.lock(); }
    std::shared_ptr<TKPortNumber> heightOutputPort() const { return m_heightOutputPort.lock(); }
    std::shared_ptr<TKPortNumber> pixelsWidthOutputPort() const { return m_pixelsWidthOutputPort.lock(); }
    std::shared_ptr<TKPortNumber> pixelsHeightOutputPort() const { return m_pixelsHeightOutputPort.lock(); }
    std::shared_ptr<TKPortNumber> aspectRatioOutputPort() const { return m_aspectRatioOutputPort.lock(); }
    std::shared_ptr<TKPortNumber> resolutionOutputPort() const { return m_resolutionOutputPort.lock(); }

private:
    TKPortRef<TKPortNumber> m_widthOutputPort;
    TKPortRef<TKPortNumber> m_heightOutputPort;
    TKPortRef<TKPortNumber> m_pixelsWidthOutputPort;
    TKPortRef<TKPortNumber> m_pixelsHeightOutputPort;
    TKPortRef<TKPortNumber> m_aspectRatioOutputPort;
    TKPortRef<TKPortNumber> m_resolutionOutputPort;
};
