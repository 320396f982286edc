#pragma once

#include "TKDrawingPorts.h"
#include "TKPatchRendering.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

class TKPortIndex;
class TKPortNumber;

// Draws a flat rectangle in 3D: a Width x Height quad in the z = 0 plane of its own frame, turned
// by three angles in degrees (about z first, then y, then x) and moved to its position, within
// the model-view space that the transformation containers around it set. It draws with a pipeline
// of its own for its blending, with the depth testing and face culling of its menus.
class TKPatchGrid : public TKPatchRendering, public TKPlacementPorts, public TKDrawingModePorts {
    TK_PATCH_CLASS(TKPatchGrid)
public:
    static inline const QString WidthInputPortKey = QStringLiteral("Width");
    static inline const QString HeightInputPortKey = QStringLiteral("Height");
    static inline const QString HorizontalResolutionInputPortKey = QStringLiteral("Horizontal Resolution");
    static inline const QString VerticalResolutionInputPortKey = QStringLiteral("Vertical Resolution");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.grid"); }
    static QString localizedName() { return QStringLiteral("Grid"); }
    static QString localizedDescription() { return QStringLiteral("This patch renders a flat surface."); }

    // The corners of the unit face, (-1, -1, 1), (1, -1, 1), (-1, 1, 1), (1, 1, 1), and the one
    // face over them.
    static const std::array<TKFloat3, 4>& gridPoints();
    static const std::vector<std::vector<int>>& facePoints();

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Reads the ports and queues the drawing when there is a render context; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The surface's colour: white unless set.
    TKColor drawColor() const;
    void setDrawColor(const TKColor& color);

    // The quad's model-view matrix: base x translation x rotations about x, y and z by the
    // negated angles in degrees (so a positive angle turns counter-clockwise seen from the
    // positive end of its axis).
    static TKFloat4x4 modelViewMatrix(const TKFloat4x4& base, TKFloat3 position, TKFloat3 rotationDegrees);
    // The four vertices of a quad of that size in strip order, carrying the colour in their normal.
    static std::array<TKVertex, 4> vertices(float width, float height, TKFloat4 color);

    std::shared_ptr<TKPortNumber> widthInputPort() const { return m_widthInputPort.lock(); }
    std::shared_ptr<TKPortNumber> heightInputPort() const { return m_heightInputPort.lock(); }

    // The cached pipeline (read only while no frame of this patch is being drawn).
    const TKDrawingPipeline& pipeline() const { return m_pipeline; }

private:
    struct Frame;
    void draw(const Frame& frame, const TKFrameArguments& arguments);

    TKPortRef<TKPortNumber> m_widthInputPort;
    TKPortRef<TKPortNumber> m_heightInputPort;

    mutable std::mutex m_drawColorMutex;
    TKColor m_drawColor = TKColor::white();
    // Made and used by the render closures only.
    TKDrawingPipeline m_pipeline;
};
