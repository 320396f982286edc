#pragma once

#include "Patches/Render/TKInputPorts.h"
#include "Patches/Render/TKPatchRendering.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>

// How a line's Thickness is measured: in scene units, or in pixels of the render destination.
enum class PixelRenderMode : int64_t {
    dynamic = 0,
    fixed = 1,
};
// The mode of a raw value; none outside 0...1.
std::optional<PixelRenderMode> PixelRenderModeFromRawValue(int64_t rawValue);
// The inspector's text: "Dynamic", "Fixed".
QString stringRepresentation(PixelRenderMode mode);
// The value stored under "pixelRenderMode": "dynamic", "fixed".
QString settingsValue(PixelRenderMode mode);

// Draws one straight segment from a start point to an end point as a flat band of Thickness,
// offset to both sides along the segment's perpendicular in the XY plane, its colour running from
// Start Color to End Color. It draws with the pipeline bound on the encoder (no blending of its own)
// and identity matrices, and leaves its depth, winding, cull and fill state for what follows.
class TKPatchLine : public TKPatchRendering {
    TK_PATCH_CLASS(TKPatchLine)
public:
    static inline const QString XStartPositionInputPortKey = QStringLiteral("Start Position X");
    static inline const QString YStartPositionInputPortKey = QStringLiteral("Start Position Y");
    static inline const QString ZStartPositionInputPortKey = QStringLiteral("Start Position Z");
    static inline const QString StartColorInputPortKey = QStringLiteral("Start Color");
    static inline const QString XEndPositionInputPortKey = QStringLiteral("End Position X");
    static inline const QString YEndPositionInputPortKey = QStringLiteral("End Position Y");
    static inline const QString ZEndPositionInputPortKey = QStringLiteral("End Position Z");
    static inline const QString EndColorInputPortKey = QStringLiteral("End Color");
    static inline const QString ThicknessInputPortKey = QStringLiteral("Thickness");
    static inline const QString DepthTestingInputPortKey = QStringLiteral("Depth Testing");
    // Settings key of pixelRenderMode.
    static inline const QString PixelRenderModeKey = QStringLiteral("pixelRenderMode");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.line"); }
    static QString localizedName() { return QStringLiteral("Line"); }
    static QString localizedDescription() { return QStringLiteral("This patch renders a Line."); }

    // Read by the render closures on the Metal thread; set on any thread.
    PixelRenderMode pixelRenderMode() const { return m_pixelRenderMode.load(std::memory_order_relaxed); }
    void setPixelRenderMode(PixelRenderMode mode);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Reads "pixelRenderMode" (reporting a missing or non-string one), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // {"pixelRenderMode": "dynamic" | "fixed"}.
    TKDictionaryPtr stateDictionary() const override;
    // Reads the ports and queues the drawing when there is a context; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::shared_ptr<TKPortNumber> xStartPositionInputPort() const { return m_inputs.port<TKPortNumber>(XStartPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> yStartPositionInputPort() const { return m_inputs.port<TKPortNumber>(YStartPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> zStartPositionInputPort() const { return m_inputs.port<TKPortNumber>(ZStartPositionInputPortKey); }
    std::shared_ptr<TKPortColor> startColorInputPort() const { return m_inputs.port<TKPortColor>(StartColorInputPortKey); }
    std::shared_ptr<TKPortNumber> xEndPositionInputPort() const { return m_inputs.port<TKPortNumber>(XEndPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> yEndPositionInputPort() const { return m_inputs.port<TKPortNumber>(YEndPositionInputPortKey); }
    std::shared_ptr<TKPortNumber> zEndPositionInputPort() const { return m_inputs.port<TKPortNumber>(ZEndPositionInputPortKey); }
    std::shared_ptr<TKPortColor> endColorInputPort() const { return m_inputs.port<TKPortColor>(EndColorInputPortKey); }
    std::shared_ptr<TKPortNumber> thicknessInputPort() const { return m_inputs.port<TKPortNumber>(ThicknessInputPortKey); }
    std::shared_ptr<TKPortIndex> depthTestingInputPort() const { return m_inputs.port<TKPortIndex>(DepthTestingInputPortKey); }

    // The band's width in scene units: the thickness itself when dynamic, thickness x 2 / width
    // when fixed. The frame's camera maps x -1...1 onto the destination's width and keeps pixels
    // square, so one pixel spans 2 / width units on both axes, whatever the aspect.
    static float bandWidth(float thickness, PixelRenderMode mode, double destinationWidth);
    // The four vertices of the strip from start to end with that band width: start and end on the
    // (-dy, dx) side, then start and end on the other; the start colour on 0 and 2, the end colour
    // on 1 and 3.
    static std::array<TKVertex, 4> bandVertices(TKFloat3 start, TKFloat3 end, float width, TKFloat4 startColor,
                                                TKFloat4 endColor);

private:
    struct Frame;
    void draw(const Frame& frame, const TKFrameArguments& arguments) const;

    std::atomic<PixelRenderMode> m_pixelRenderMode{PixelRenderMode::dynamic};
    TKInputPorts m_inputs;
};
