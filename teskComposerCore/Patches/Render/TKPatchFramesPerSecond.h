#pragma once

#include "TKDrawingPipeline.h"
#include "TKPatch.h"
#include "TKRenderContext.h"
#include "TKShaderTypes.h"
#include "TKSimd.h"

#include "GPU/Types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// Shows its own estimate of the frame rate as white text with one decimal on a small quad near
// the lower left corner of the render target. Each run of its drawing records the time since the
// previous run in a ring of 60 intervals; every 15th run turns the ring into the rate of its
// mode. Its only port is "Enable"; its mode is the setting "fpsMode".
//
// Threads: execute only queues the drawing; measuring, the text and the pipeline belong to
// the render closure on the Metal thread. fpsMode may be set on any thread.
class TKPatchFramesPerSecond : public TKPatch {
    TK_PATCH_CLASS(TKPatchFramesPerSecond)
public:
    enum class TKFPSMode {
        weightedAverage,
        lastSecondAverage,
        lastSecondMinimum,
    };
    // The modes in case order.
    static const std::vector<TKFPSMode>& allCases();
    // "Weighted Average", "Last Second Average", "Last Second Minimum": the file value and menu text.
    static QString rawValue(TKFPSMode mode);
    // The mode of exactly one of the raw values; none for any other text.
    static std::optional<TKFPSMode> fpsModeFromRawValue(const QString& raw);

    // Settings key of the mode.
    static inline const QString FPSModeSettingsKey = QStringLiteral("fpsMode");
    static constexpr int ringLength = 60;
    static constexpr int recomputeInterval = 15;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.framespersecond"); }
    static QString localizedName() { return QStringLiteral("FPS Display"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Displays the estimated rendering fram rate in frames per second.");
    }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    // Always a consumer, whatever is assigned.
    TKPlugInExecutionMode executionMode() const final { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) final {}

    TKFPSMode fpsMode() const { return m_fpsMode.load(std::memory_order_relaxed); }
    void setFpsMode(TKFPSMode mode) { m_fpsMode.store(mode, std::memory_order_relaxed); }

    // Reads "fpsMode" (reporting a missing or unknown one), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // {"fpsMode": the mode's raw value}.
    TKDictionaryPtr stateDictionary() const override;
    // Queues the drawing of this frame's time; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // ---- Measuring (the render closure's; read by others only while no frame is drawn)
    // Records the interval since the previous time in the ring and recomputes fps on every 15th
    // slot.
    void calculateFPS(double time);
    float fps() const { return m_fps; }
    // 60 / the sum of the ring; weightedValue is the same rate.
    float lastSecondAverageValue() const;
    float weightedValue() const { return lastSecondAverageValue(); }
    // 1 / the longest interval of the ring.
    float lastSecondMinValue() const;
    const std::array<float, ringLength>& ringBuffer() const { return m_ringBuffer; }
    int64_t index() const { return m_index; }
    double previousTime() const { return m_previousTime; }

    // The text shown for a rate: "%.1f" ("inf" for an infinite rate).
    static QString text(float fps);

    // Where the quad goes in a target of that pixel size, in the frame's coordinates (x from -1
    // to 1 across the width, y from -height/width to height/width): near the lower left corner,
    // as far from the bottom edge as in a square target, where it is centred on (-0.9, -0.85);
    // never outside the visible range, scaled down in targets too flat for its height.
    struct Placement {
        TKFloat3 centre;
        float scale = 1.0f;
    };
    static Placement quadPlacement(double targetWidth, double targetHeight);

    // The quad's corners: 0.1 wide and 0.05 high around its origin.
    static const std::array<TKVertex, 4>& quadVertices();

private:
    void draw(double time, const TKFrameArguments& arguments);

    std::atomic<TKFPSMode> m_fpsMode{TKFPSMode::weightedAverage};
    // The render closure's state.
    TKDrawingPipeline m_pipeline;
    std::array<float, ringLength> m_ringBuffer{};
    int64_t m_index = 0;
    double m_previousTime = 0;
    float m_fps = 0;
};
