#pragma once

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
class TKPatchSprite : public TKPatchRendering {
    TK_PATCH_CLASS(TKPatchSprite)
public:
    static inline const QString XPositionInputPortKey = QStringLiteral("X Position");
    static inline const QString YPositionInputPortKey = QStringLiteral("Y Position");
    static inline const QString ZPositionInputPortKey = QStringLiteral("Z Position");
    static inline const QString XRotationInputPortKey = QStringLiteral("X Rotation");
    static inline const QString YRotationInputPortKey = QStringLiteral("Y Rotation");
    static inline const QString ZRotationInputPortKey = QStringLiteral("Z Rotation");
    static inline const QString WidthInputPortKey = QStringLiteral("Width");
    static inline const QString HeightInputPortKey = QStringLiteral("Height");
    static inline const QString ColorInputPortKey = QStringLiteral("Color");
    static inline const QString ImageInputPortKey = QStringLiteral("Image");
    static inline const QString MaskImageInputPortKey = QStringLiteral("Mask Image");
    static inline const QString BlendingInputPortKey = QStringLiteral("Blending");
    static inline const QString DepthTestingInputPortKey = QStringLiteral("Depth Testing");
    static inline const QString FaceCullingInputPortKey = QStringLiteral("Face Culling");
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

    std::shared_ptr<TKPortNumber> xPositionInputPort() const { return m_xPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> yPositionInputPort() const { return m_yPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> zPositionInputPort() const { return m_zPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> xRotationInputPort() const { return m_xRotationInputPort.lock(); }
    std::shared_ptr<TKPortNumber> yRotationInputPort() const { return m_yRotationInputPort.lock(); }
    std::shared_ptr<TKPortNumber> zRotationInputPort() const { return m_zRotationInputPort.lock(); }
    std::shared_ptr<TKPortNumber> widthInputPort() const { return m_widthInputPort.lock(); }
    std::shared_ptr<TKPortNumber> heightInputPort() const { return m_heightInputPort.lock(); }
    std::shared_ptr<TKPortColor> colorInputPort() const { return m_colorInputPort.lock(); }
    std::shared_ptr<TKPortImage> maskImageInputPort() const { return m_maskImageInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }
    std::shared_ptr<TKPortIndex> blendingInputPort() const { return m_blendingInputPort.lock(); }
    std::shared_ptr<TKPortIndex> depthTestingInputPortKey() const { return m_depthTestingInputPortKey.lock(); }
    std::shared_ptr<TKPortIndex> faceCullingInputPortKey() const { return m_faceCullingInputPortKey.lock(); }

    // The cached pipeline (read only while no frame of this patch is being drawn).
    const TKDrawingPipeline& pipeline() const { return m_pipeline; }

    // The four vertices of the strip for a width and height: lower left, lower right, upper left,
    // upper right, with white vertex colours and the normal (0, 0, 1, 1).
    static std::array<TKVertex, 4> quadVertices(float width, float height);

private:
    struct Frame;
    void draw(const Frame& frame, const TKFrameArguments& arguments);

    bool m_antialiasedEdges = false;
    TKPortRef<TKPortNumber> m_xPositionInputPort;
    TKPortRef<TKPortNumber> m_yPositionInputPort;
    TKPortRef<TKPortNumber> m_zPositionInputPort;
    TKPortRef<TKPortNumber> m_xRotationInputPort;
    TKPortRef<TKPortNumber> m_yRotationInputPort;
    TKPortRef<TKPortNumber> m_zRotationInputPort;
    TKPortRef<TKPortNumber> m_widthInputPort;
    TKPortRef<TKPortNumber> m_heightInputPort;
    TKPortRef<TKPortColor> m_colorInputPort;
    TKPortRef<TKPortImage> m_maskImageInputPort;
    TKPortRef<TKPortImage> m_imageInputPort;
    TKPortRef<TKPortIndex> m_blendingInputPort;
    TKPortRef<TKPortIndex> m_depthTestingInputPortKey;
    TKPortRef<TKPortIndex> m_faceCullingInputPortKey;
    // Made and used by the render closures only.
    TKDrawingPipeline m_pipeline;
};
