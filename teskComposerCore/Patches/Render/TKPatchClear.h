#pragma once

#include "TKPatch.h"

#include <memory>

class TKPortColor;

// Sets the colour the frame's render target is cleared to, and marks where drawing starts in its
// container: consumers placed before the last Clear that ran are not rendered.
// Always a consumer.
class TKPatchClear : public TKPatch {
    TK_PATCH_CLASS(TKPatchClear)
public:
    static inline const QString ColorInputPortKey = QStringLiteral("Color");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.clear"); }
    static QString localizedName() { return QStringLiteral("Clear"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Paints the entire rendering destination with a constant color and/or clears the depth "
                              "buffer. For performance optimisation all render patches before this one won't be executed.");
    }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{ColorInputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Sets the frame's clear colour when the arguments hold a render context; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::shared_ptr<TKPortColor> colorInputPort() const { return m_colorInputPort.lock(); }

private:
    std::weak_ptr<TKPortColor> m_colorInputPort;
};
