#pragma once

#include "TKColor.h"
#include "TKPortRef.h"
#include "TKShaderTypes.h"
#include "TKSimd.h"
#include "TKValue.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TKPort;
class TKPortColor;
class TKPortImage;
class TKPortIndex;
class TKPortNumber;

// The port groups that drawing patches share. Each group gives its keys, its fragment of the
// class's attribute table (in port order), the accessors of its ports, the binding of its ports
// in addInputPort() and the reading of their values in execute(). A drawing patch inherits the
// groups its ports include, next to TKPatchRendering:
//
//   class TKPatchFoo : public TKPatchRendering, public TKPlacementPorts, public TKDrawingModePorts {
//       ...
//   static const TKPortAttributeTables tables{{TKPlacementPorts::placementPortAttributes(),
//                                              {TKPortAttributes(WidthInputPortKey, ...)},
//                                              TKDrawingModePorts::drawingModePortAttributes()}};

// Where an object stands and how it is turned.
struct TKPlacement {
    TKFloat3 position;
    TKFloat3 rotation; // degrees

    // modelView x T(position) x Rx x Ry x Rz (z acts first); the identity stands for none.
    TKFloat4x4 modelViewMatrix(const std::optional<TKFloat4x4>& modelView) const;
    // Uniforms with that model-view matrix and its normal matrix (the colour is the caller's).
    Uniforms uniforms(const std::optional<TKFloat4x4>& modelView) const;
};

// "X Position", "Y Position", "Z Position", "X Rotation", "Y Rotation", "Z Rotation": numbers,
// default 0.
class TKPlacementPorts {
public:
    static inline const QString XPositionInputPortKey = QStringLiteral("X Position");
    static inline const QString YPositionInputPortKey = QStringLiteral("Y Position");
    static inline const QString ZPositionInputPortKey = QStringLiteral("Z Position");
    static inline const QString XRotationInputPortKey = QStringLiteral("X Rotation");
    static inline const QString YRotationInputPortKey = QStringLiteral("Y Rotation");
    static inline const QString ZRotationInputPortKey = QStringLiteral("Z Rotation");

    static std::vector<TKDictionaryPtr> placementPortAttributes();

    std::shared_ptr<TKPortNumber> xPositionInputPort() const { return m_xPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> yPositionInputPort() const { return m_yPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> zPositionInputPort() const { return m_zPositionInputPort.lock(); }
    std::shared_ptr<TKPortNumber> xRotationInputPort() const { return m_xRotationInputPort.lock(); }
    std::shared_ptr<TKPortNumber> yRotationInputPort() const { return m_yRotationInputPort.lock(); }
    std::shared_ptr<TKPortNumber> zRotationInputPort() const { return m_zRotationInputPort.lock(); }

protected:
    void bindPlacementPort(const std::shared_ptr<TKPort>& port);
    // An absent port reads 0.
    TKPlacement readPlacement() const;

private:
    TKPortRef<TKPortNumber> m_xPositionInputPort;
    TKPortRef<TKPortNumber> m_yPositionInputPort;
    TKPortRef<TKPortNumber> m_zPositionInputPort;
    TKPortRef<TKPortNumber> m_xRotationInputPort;
    TKPortRef<TKPortNumber> m_yRotationInputPort;
    TKPortRef<TKPortNumber> m_zRotationInputPort;
};

// "Color" (default white unless the class gives another) and "Image".
class TKColorImagePorts {
public:
    static inline const QString ColorInputPortKey = QStringLiteral("Color");
    static inline const QString ImageInputPortKey = QStringLiteral("Image");

    static std::vector<TKDictionaryPtr> colorImagePortAttributes(const TKValue& colorDefault = TKValue(TKColor::white()));

    std::shared_ptr<TKPortColor> colorInputPort() const { return m_colorInputPort.lock(); }
    std::shared_ptr<TKPortImage> imageInputPort() const { return m_imageInputPort.lock(); }

protected:
    void bindColorImagePort(const std::shared_ptr<TKPort>& port);
    // None without the port.
    std::optional<TKColor> readColor() const;
    // None without the port or an image on it.
    TKMetalImagePtr readImage() const;

private:
    TKPortRef<TKPortColor> m_colorInputPort;
    TKPortRef<TKPortImage> m_imageInputPort;
};

// The menu values of a drawing's pipeline and depth-stencil choices.
struct TKDrawingModes {
    int64_t blending = 1;
    int64_t depthTesting = 1;
    int64_t faceCulling = 1;
};

// "Blending", "Depth Testing", "Face Culling": menus of three items (see TKPatchRendering),
// default 1.
class TKDrawingModePorts {
public:
    static inline const QString BlendingInputPortKey = QStringLiteral("Blending");
    static inline const QString DepthTestingInputPortKey = QStringLiteral("Depth Testing");
    static inline const QString FaceCullingInputPortKey = QStringLiteral("Face Culling");

    static std::vector<TKDictionaryPtr> drawingModePortAttributes();

    std::shared_ptr<TKPortIndex> blendingInputPort() const { return m_blendingInputPort.lock(); }
    std::shared_ptr<TKPortIndex> depthTestingInputPort() const { return m_depthTestingInputPort.lock(); }
    std::shared_ptr<TKPortIndex> faceCullingInputPort() const { return m_faceCullingInputPort.lock(); }

protected:
    void bindDrawingModePort(const std::shared_ptr<TKPort>& port);
    // An absent port reads 1.
    TKDrawingModes readDrawingModes() const;

private:
    TKPortRef<TKPortIndex> m_blendingInputPort;
    TKPortRef<TKPortIndex> m_depthTestingInputPort;
    TKPortRef<TKPortIndex> m_faceCullingInputPort;
};
