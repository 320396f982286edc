#pragma once

#include "Patches/Render/TKDrawingPorts.h"
#include "Patches/Render/TKPatchRendering.h"

#include <array>
#include <memory>

class TKPortColor;
class TKPortImage;
class TKPortIndex;
class TKPortNumber;

// Draws an axis-aligned box of Width x Height x Depth centred on its own origin, turned by three
// rotations in degrees (z first, then y, then x), moved to its position and placed under the
// frame's model-view matrix. Each face has its own colour and image (the image times the colour);
// the faces are drawn as six strips of four vertices in face order, with a pipeline of the cube's
// own for its blending and with its depth-testing and face-culling modes.
class TKPatchCube : public TKPatchRendering, public TKPlacementPorts, public TKDrawingModePorts {
    TK_PATCH_CLASS(TKPatchCube)
public:
    static inline const QString WidthInputPortKey = QStringLiteral("Width");
    static inline const QString HeightInputPortKey = QStringLiteral("Height");
    static inline const QString DepthInputPortKey = QStringLiteral("Depth");
    static inline const QString FrontColorInputPortKey = QStringLiteral("Front Color");
    static inline const QString FrontImageInputPortKey = QStringLiteral("Front Image");
    static inline const QString LeftColorInputPortKey = QStringLiteral("Left Color");
    static inline const QString LeftImageInputPortKey = QStringLiteral("Left Image");
    static inline const QString RightColorInputPortKey = QStringLiteral("Right Color");
    static inline const QString RightImageInputPortKey = QStringLiteral("Right Image");
    static inline const QString BackColorInputPortKey = QStringLiteral("Back Color");
    static inline const QString BackImageInputPortKey = QStringLiteral("Back Image");
    static inline const QString TopColorInputPortKey = QStringLiteral("Top Color");
    static inline const QString TopImageInputPortKey = QStringLiteral("Top Image");
    static inline const QString BottomColorInputPortKey = QStringLiteral("Bottom Color");
    static inline const QString BottomImageInputPortKey = QStringLiteral("Bottom Image");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.cube"); }
    static QString localizedName() { return QStringLiteral("Cube"); }
    static QString localizedDescription();

    // The faces in drawing order (not the order of their ports).
    enum Face : size_t { Front, Top, Bottom, Left, Right, Back };
    static constexpr size_t faceCount = 6;

    // Colour and image keys in face order.
    static const std::array<QString, faceCount>& faceColorKeys();
    static const std::array<QString, faceCount>& faceImageKeys();
    // The corners of the box of half extent 1.
    static const std::array<TKFloat3, 8>& cubePoints();
    // The outward normal of each face (w = 0).
    static const std::array<TKFloat4, faceCount>& normals();
    // For each face, the corners that become vertices 0...3 of its strip: bottom-left,
    // bottom-right, top-left, top-right seen from outside.
    static const std::array<std::array<uint8_t, 4>, faceCount>& facePoints();

    // The four vertices of a face of a box of these full extents: white, with the face's normal
    // (turned along each axis whose extent is negative, so it points out of the mirrored box) and
    // texture coordinates that put the image's top row along the face's top edge.
    static std::array<TKVertex, 4> faceVertices(Face face, TKFloat3 size);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return std::nullopt; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // Reads the ports and queues the drawing when there is a context; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    std::shared_ptr<TKPortNumber> widthInputPort() const { return m_widthInputPort.lock(); }
    std::shared_ptr<TKPortNumber> heightInputPort() const { return m_heightInputPort.lock(); }
    std::shared_ptr<TKPortNumber> depthInputPort() const { return m_depthInputPort.lock(); }
    std::shared_ptr<TKPortColor> colorInputPort(Face face) const { return m_colorInputPorts[face].lock(); }
    std::shared_ptr<TKPortImage> imageInputPort(Face face) const { return m_imageInputPorts[face].lock(); }

    // The cached pipeline (read only while no frame of this patch is being drawn).
    const TKDrawingPipeline& pipeline() const { return m_pipeline; }

private:
    struct Frame;
    void draw(const Frame& frame, const TKFrameArguments& arguments);

    TKPortRef<TKPortNumber> m_widthInputPort;
    TKPortRef<TKPortNumber> m_heightInputPort;
    TKPortRef<TKPortNumber> m_depthInputPort;
    // In face order.
    std::array<TKPortRef<TKPortColor>, faceCount> m_colorInputPorts;
    std::array<TKPortRef<TKPortImage>, faceCount> m_imageInputPorts;
    // Made and used by the render closures only.
    TKDrawingPipeline m_pipeline;
};
