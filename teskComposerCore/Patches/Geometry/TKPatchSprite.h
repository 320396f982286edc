#pragma once

#include "Patches/Render/TKDrawingPorts.h"
#include "Patches/Render/TKPatchRendering.h"

#include <array>
#include <memory>

class TKPortColor;
class TKPortImage;
class TKPortIndex;
class TKPortNumber;

// Draws one textured, tinted rectangle in the 3D scene: Width by Height, centred on its own
// origin in its z = 0 plane, turned by three rotations in degrees (z first, then y, then x), moved
// to its position and placed under the frame's model-view matrix. Its front face looks toward +z.
// It draws with a pipeline of its own for its blending, and with its depth-testing and
// face-culling modes.
class TKPatchSprite : public TKPatchRendering,
    public TKPlacementPorts,
    public TKColorImagePorts,
    public TKDrawingModePorts {
    TK_PATCH_CLASS(TKPatchSprite)
public:
    static inline const QString WidthInputPortKey = QStringLiteral("Width");
    static inline const QString HeightInputPortKey = QStringLiteral("Height");
    static inline const QString MaskImageInputPortKey = QStringLiteral("Mask Image");
    // Settings key of antialiasedEdges.
    static inline const QString AntialiasedEdgesKey = QStringLiteral("antialiasing");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.sprite"); }
    static QString localizedName() { return QStringLiteral("Sprite"); }
    static QString localizedDescription();

    // The setting shown as "Antialiased Edges"; stored, not used by the drawing.
    bool antialiasedEdges() const { return m_antialiasedEdges; }
    void setAntialiasedEdges(bool on);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Reads "antialiasing" (reporting a missing or non-Boolean one), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    // The settings written to composition files.
    TKDictionaryPtr stateDictionary() const override;
    // Reads the ports and queues the drawing when there is a context; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::shared_ptr<TKPortNumber> widthInputPort() const { return m_widthInputPort.lock(); }
    std::shared_ptr<TKPortNumber> heightInputPort() const { return m_heightInputPort.lock(); }
    std::shared_ptr<TKPortImage> maskImageInputPort() const { return m_maskImageInputPort.lock(); }
    std::shared_ptr<TKPortIndex> depthTestingInputPortKey() const { return depthTestingInputPort(); }
    std::shared_ptr<TKPortIndex> faceCullingInputPortKey() const { return faceCullingInputPort(); }

    // The cached pipeline (read only while no frame of this patch is being drawn).
    const TKDrawingPipeline& pipeline() const { return m_pipeline; }

    // The four vertices of the strip for a width and height: lower left, lower right, upper left,
    // upper right, with white vertex colours and the normal (0, 0, 1, 1).
    static std::array<TKVertex, 4> quadVertices(float width, float height);

private:
    struct Frame;
    void draw(const Frame& frame, const TKFrameArguments& arguments);

    bool m_antialiasedEdges = false;
    TKPortRef<TKPortNumber> m_widthInputPort;
    TKPortRef<TKPortNumber> m_heightInputPort;
    TKPortRef<TKPortImage> m_maskImageInputPort;
    // Made and used by the render closures only.
    TKDrawingPipeline m_pipeline;
};
