#pragma once

#include "Patches/Render/TKPatchRendering.h"

#include <atomic>
#include <memory>
#include <vector>

class TKPortIndex;

// Fills the whole render destination with a gradient through two or more colours: one band per
// pair of neighbouring colours, from the start edge of its direction to the opposite edge, each
// inner colour at the fraction its Position input gives. It neither tests nor writes depth.
class TKPatchGradient : public TKPatchRendering {
    TK_PATCH_CLASS(TKPatchGradient)
public:
    static inline const QString DirectionInputPortKey = QStringLiteral("Direction");
    static inline const QString BlendingInputPortKey = QStringLiteral("Blending");
    // Settings key of colorCount.
    static inline const QString NumberOfPointsKey = QStringLiteral("numberOfPoints");
    // The colour counts the patch takes; a stored count outside them is reported and brought
    // within them.
    static constexpr int64_t kMinimumColorCount = 2;
    static constexpr int64_t kMaximumColorCount = 128;

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.gradient"); }
    static QString localizedName() { return QStringLiteral("Gradient"); }
    static QString localizedDescription();

    // "Color " / "Position " followed by index + 1.
    static QString portKeyForColor(int64_t index);
    static QString portKeyForPosition(int64_t index);
    // The number after the key's last space; 0 when there is none or it is not a number.
    static int64_t getIndexOf(const QString& key);

    // The number of colours, kept within kMinimumColorCount...kMaximumColorCount. Every
    // assignment generates the ports again, under the graph lock.
    int64_t colorCount() const { return m_colorCount.load(std::memory_order_relaxed); }
    void setColorCount(int64_t count);

    // "Direction", "Blending", Color 1, Color 2, then Position k and Color k+1 for k = 2...n-1.
    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Reads "numberOfPoints" (reporting a missing, non-integer or out-of-range one), then the base
    // set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // The settings written to composition files.
    TKDictionaryPtr stateDictionary() const override;
    // Reads the inputs and queues the drawing when there is a context; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The colour of Color index+1 for the shaders; clear when there is no such colour port.
    TKFloat4 getMetalColor(int64_t colorIndex);

    std::shared_ptr<TKPortIndex> directionInputPort() const { return m_directionInputPort.lock(); }
    std::shared_ptr<TKPortIndex> blendingInputPort() const { return m_blendingInputPort.lock(); }

    // The cached pipeline (read only while no frame of this patch is being drawn).
    const TKDrawingPipeline& pipeline() const { return m_pipeline; }

    // What one frame draws: per colour its shader colour, per inner colour its place.
    struct Bands {
        int64_t direction = 0;
        int64_t blending = 1;
        std::vector<TKFloat4> colors;
        std::vector<double> places; // colors.size() - 2 entries
    };
    // The strip of each band, in drawing order, for a destination of aspect height / width.
    static std::vector<std::array<TKVertex, 4>> bandVertices(const Bands& bands, double aspect);

private:
    void draw(const Bands& bands, const TKFrameArguments& arguments);

    std::atomic<int64_t> m_colorCount{3};
    TKPortRef<TKPortIndex> m_directionInputPort;
    TKPortRef<TKPortIndex> m_blendingInputPort;
    // Made and used by the render closures only.
    TKDrawingPipeline m_pipeline;
};
