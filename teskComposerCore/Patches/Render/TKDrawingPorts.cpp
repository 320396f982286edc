/*
 * Supplies ports that several drawing patches share, in three groups: placement, color with image,
 * and drawing modes. A group first describes its ports as attribute dictionaries, then offers an
 * added port to its members for binding, and on reading turns those members into plain values,
 * with a substitute where a port is absent. A placement read this way can then be turned into the
 * matrices the shaders take.
 */
#include "TKDrawingPorts.h"

#include "TKMatrix.h"
#include "TKPatch.h"
#include "TKPatchRendering.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

TKFloat4x4 TKPlacement::modelViewMatrix(const std::optional<TKFloat4x4>& modelView) const
{
    return TKPatchRendering::modelViewMatrix(modelView.value_or(matrix_identity()), position, rotation);
}

Uniforms TKPlacement::uniforms(const std::optional<TKFloat4x4>& modelView) const
{
    Uniforms uniforms;
    uniforms.modelViewMatrix = modelViewMatrix(modelView);
    // The inverse transpose keeps normals perpendicular to their surface even when the incoming
    // model-view scales unevenly. It is taken from the matrix stored just above, so that
    // assignment has to come first.
    uniforms.normalMatrix = transpose(matrix_inverse(uniforms.modelViewMatrix));
    return uniforms;
}

std::vector<TKDictionaryPtr> TKPlacementPorts::placementPortAttributes()
{
    const auto number = [](const QString& key) {
        return TKPortAttributes(key, TKCompositionConstants::TKPortTypeNumber).defaultValue(0.0).table();
    };
    // The list order is the port order within the class's table.
    return {number(XPositionInputPortKey), number(YPositionInputPortKey), number(ZPositionInputPortKey),
            number(XRotationInputPortKey), number(YRotationInputPortKey), number(ZRotationInputPortKey)};
}

void TKPlacementPorts::bindPlacementPort(const std::shared_ptr<TKPort>& port)
{
    // The port is offered under all six keys in turn, with no early exit.
    TKPatch::bindPort(port, XPositionInputPortKey, m_xPositionInputPort);
    TKPatch::bindPort(port, YPositionInputPortKey, m_yPositionInputPort);
    TKPatch::bindPort(port, ZPositionInputPortKey, m_zPositionInputPort);
    TKPatch::bindPort(port, XRotationInputPortKey, m_xRotationInputPort);
    TKPatch::bindPort(port, YRotationInputPortKey, m_yRotationInputPort);
    TKPatch::bindPort(port, ZRotationInputPortKey, m_zRotationInputPort);
}

TKPlacement TKPlacementPorts::readPlacement() const
{
    const auto number = [](const TKPortRef<TKPortNumber>& ref) {
        const TKPortNumber* port = ref.get();
        // The 0 for an absent port equals the default in placementPortAttributes(), so a patch
        // without the port is placed like one whose port was left untouched.
        return port ? port->getFloatValue() : 0.0f;
    };
    // Position comes first and rotation second, as in TKPlacement. Both are TKFloat3, so swapping
    // them would still compile.
    return {TKFloat3(number(m_xPositionInputPort), number(m_yPositionInputPort), number(m_zPositionInputPort)),
            TKFloat3(number(m_xRotationInputPort), number(m_yRotationInputPort), number(m_zRotationInputPort))};
}

std::vector<TKDictionaryPtr> TKColorImagePorts::colorImagePortAttributes(const TKValue& colorDefault)
{
    using C = TKCompositionConstants;
    return {TKPortAttributes(ColorInputPortKey, C::TKPortTypeColor).defaultValue(colorDefault),
            TKPortAttributes(ImageInputPortKey, C::TKPortTypeImage)};
}

void TKColorImagePorts::bindColorImagePort(const std::shared_ptr<TKPort>& port)
{
    TKPatch::bindPort(port, ColorInputPortKey, m_colorInputPort);
    TKPatch::bindPort(port, ImageInputPortKey, m_imageInputPort);
}

std::optional<TKColor> TKColorImagePorts::readColor() const
{
    const TKPortColor* port = m_colorInputPort.get();
    // The empty optional lets the caller tell a missing port from a port that holds a color, and
    // choose its own substitute.
    return port ? std::optional<TKColor>(port->getColorValue()) : std::nullopt;
}

TKMetalImagePtr TKColorImagePorts::readImage() const
{
    const TKPortImage* port = m_imageInputPort.get();
    return port ? port->getImageValue() : nullptr;
}

std::vector<TKDictionaryPtr> TKDrawingModePorts::drawingModePortAttributes()
{
    using R = TKPatchRendering;
    return {R::menuPortAttributes(BlendingInputPortKey, R::allBlendingOptions()),
            R::menuPortAttributes(DepthTestingInputPortKey, R::standardDepthTestingMenuOptions()),
            R::menuPortAttributes(FaceCullingInputPortKey, R::standardFaceCullingMenuOptions())};
}

void TKDrawingModePorts::bindDrawingModePort(const std::shared_ptr<TKPort>& port)
{
    TKPatch::bindPort(port, BlendingInputPortKey, m_blendingInputPort);
    TKPatch::bindPort(port, DepthTestingInputPortKey, m_depthTestingInputPort);
    TKPatch::bindPort(port, FaceCullingInputPortKey, m_faceCullingInputPort);
}

TKDrawingModes TKDrawingModePorts::readDrawingModes() const
{
    const auto index = [](const TKPortRef<TKPortIndex>& ref) {
        const TKPortIndex* port = ref.get();
        return port ? port->getIntValue() : int64_t(1);
    };
    // Filled in the field order of TKDrawingModes. All three are int64_t, so the compiler would
    // not notice a changed order.
    return {index(m_blendingInputPort), index(m_depthTestingInputPort), index(m_faceCullingInputPort)};
}
