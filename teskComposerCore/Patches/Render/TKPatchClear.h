#pragma once

#include "TKPatchRendering.h"

#include <atomic>
#include <memory>

class TKPortColor;

// Sets the colour the frame's render target is cleared to (premultiplied), and marks where drawing starts in its
// container: consumers placed before the last Clear that ran are not rendered.
//
// The two buffer settings are read from and written to compositions and shown in the inspector;
// the frame's clearing does not depend on them (the renderer always clears colour and depth).
class TKPatchClear : public TKPatchRendering {
    TK_PATCH_CLASS(TKPatchClear)
public:
    static inline const QString ColorInputPortKey = QStringLiteral("Color");
    // Settings keys.
    static inline const QString ClearDepthBufferSettingsKey = QStringLiteral("clearDepthBuffer");
    static inline const QString ClearColorBufferSettingsKey = QStringLiteral("clearColorBuffer");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.clear"); }
    static QString localizedName() { return QStringLiteral("Clear"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Paints the entire rendering destination with a constant color and/or clears the depth "
                              "buffer. For performance optimisation all render patches before this one won't be executed.");
    }

    // Every assignment sends the patch's change notification.
    bool clearColorBuffer() const { return m_clearColorBuffer; }
    void setClearColorBuffer(bool on);
    bool clearDepthBuffer() const { return m_clearDepthBuffer; }
    void setClearDepthBuffer(bool on);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{ColorInputPortKey}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Reads both settings (a missing or non-boolean one is reported and keeps its value), then the
    // base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // The settings written to composition files.
    TKDictionaryPtr stateDictionary() const override;
    // Sets the frame's clear colour when the arguments hold a render context; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::shared_ptr<TKPortColor> colorInputPort() const { return m_colorInputPort.lock(); }

private:
    std::atomic<bool> m_clearColorBuffer{true};
    std::atomic<bool> m_clearDepthBuffer{true};
    TKPortRef<TKPortColor> m_colorInputPort;
};
