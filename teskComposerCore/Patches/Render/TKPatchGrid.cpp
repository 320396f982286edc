/*
 * Draws one four-vertex quad from its port values. execute copies placement, size, modes and
 * colour into a Frame and queues a closure that holds the copy; draw later combines it with the
 * context's model-view matrix and encodes the quad. vertices scales the corners of gridPoints in
 * the order facePoints gives, and one port table supplies both the key list and the attributes. No
 * projection is bound here, so the quad relies on the one already set on the encoder.
 */
#include "TKPatchGrid.h"

#include "TKMatrix.h"
#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKVectorMath.h"

#include "GPU/RenderCommandEncoder.h"

#include <algorithm>
#include <numbers>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& gridInputTables()
{
    using G = TKPatchGrid;
    static const TKPortAttributeTables tables{
        TKPlacementPorts::placementPortAttributes(),
        {TKPortAttributes(G::WidthInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
         TKPortAttributes(G::HeightInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
         TKPortAttributes(G::HorizontalResolutionInputPortKey, C::TKPortTypeIndex).defaultValue(1.0),
         TKPortAttributes(G::VerticalResolutionInputPortKey, C::TKPortTypeIndex).defaultValue(1.0)},
        TKDrawingModePorts::drawingModePortAttributes(),
    };
    return tables;
}

// Texture coordinates of the corners in strip order.
constexpr TKFloat2 kTextureCoordinates[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};

} // namespace

// What one execute hands to its render closure.
struct TKPatchGrid::Frame {
    TKPlacement placement;
    float width = 1;
    float height = 1;
    TKDrawingModes modes;
    TKColor color = TKColor::white();
};

const std::array<TKFloat3, 4>& TKPatchGrid::gridPoints()
{
    static const std::array<TKFloat3, 4> points{TKFloat3(-1, -1, 1), TKFloat3(1, -1, 1), TKFloat3(-1, 1, 1),
                                                TKFloat3(1, 1, 1)};
    return points;
}

const std::vector<std::vector<int>>& TKPatchGrid::facePoints()
{
    static const std::vector<std::vector<int>> faces{{0, 1, 2, 3}};
    return faces;
}

std::optional<QStringList> TKPatchGrid::sortedPropertyInputPortKeys() const
{
    return gridInputTables().keys();
}

TKDictionaryPtr TKPatchGrid::inputPortAttributes(const QString& key) const
{
    return gridInputTables().find(key);
}

void TKPatchGrid::addInputPort(const TKPortPtr& port)
{
    TKPatchRendering::addInputPort(port);
    bindPlacementPort(port);
    bindPort(port, WidthInputPortKey, m_widthInputPort);
    bindPort(port, HeightInputPortKey, m_heightInputPort);
    bindDrawingModePort(port);
}

TKColor TKPatchGrid::drawColor() const
{
    // A colour has several components, so the lock keeps a reader from seeing half of an
    // assignment made on another thread.
    std::lock_guard lock(m_drawColorMutex);
    return m_drawColor;
}

void TKPatchGrid::setDrawColor(const TKColor& color)
{
    std::lock_guard lock(m_drawColorMutex);
    m_drawColor = color;
}

TKFloat4x4 TKPatchGrid::modelViewMatrix(const TKFloat4x4& base, TKFloat3 position, TKFloat3 rotationDegrees)
{
    const float degrees = std::numbers::pi_v<float> / 180.0f;
    // The rightmost factor reaches the vertices first, so the quad turns around its own centre and
    // is moved afterwards. With the translation last in the product, a quad at x = 1 would swing
    // around the origin instead of turning in place.
    return base * matrix_translation(position) * matrix_rotation(TKFloat3(1, 0, 0), -rotationDegrees.x * degrees) *
           matrix_rotation(TKFloat3(0, 1, 0), -rotationDegrees.y * degrees) *
           matrix_rotation(TKFloat3(0, 0, 1), -rotationDegrees.z * degrees);
}

std::array<TKVertex, 4> TKPatchGrid::vertices(float width, float height, TKFloat4 color)
{
    const TKFloat3 half(width / 2.0f, height / 2.0f, 0.0f / 2.0f);
    const std::vector<int>& face = facePoints()[0];
    std::array<TKVertex, 4> result;
    for (size_t k = 0; k < 4; ++k) {
        // The zero z of half flattens the unit face, whose corners have z = 1. For width 2 and
        // height 1, half is (1, 0.5, 0), so the corner (-1, -1, 1) becomes (-1, -0.5, 0).
        const TKFloat3& corner = gridPoints()[static_cast<size_t>(face[k])];
        result[k] = TKVertex(corner * half, color, kTextureCoordinates[k]);
    }
    return result;
}

bool TKPatchGrid::execute(double, int64_t, const TKFrameArguments& arguments)
{
    const auto number = [](const TKPortRef<TKPortNumber>& ref) {
        // An unbound port gives 1, the same as the default in the port table.
        const TKPortNumber* port = ref.get();
        return port ? port->getFloatValue() : 1.0f;
    };

    Frame frame;
    frame.placement = readPlacement();
    frame.width = number(m_widthInputPort);
    frame.height = number(m_heightInputPort);
    // The tables have three rows; the index ports keep their values within 0...2.
    frame.modes = readDrawingModes();
    // draw casts both values to size_t and indexes tables with them, where a negative value would
    // become a huge index. Here -1 becomes 0 and 5 becomes 2. The blending value is not an index
    // in draw and passes to the pipeline unchanged.
    frame.modes.depthTesting = std::clamp<int64_t>(frame.modes.depthTesting, 0, 2);
    frame.modes.faceCulling = std::clamp<int64_t>(frame.modes.faceCulling, 0, 2);
    frame.color = drawColor();

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context)
        return true;
    // The closure owns its copy of the frame, so port or colour changes made after execute do not
    // alter what it draws.
    context->addRendering([weakPatch = weakSelf<TKPatchGrid>(), frame](const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(frame, arguments);
    });
    return true;
}

void TKPatchGrid::draw(const Frame& frame, const TKFrameArguments& arguments)
{
    const std::optional<DrawingTarget> target = drawingTarget(arguments);
    if (!target)
        return;
    const gpu::RenderPipelineStatePtr pipelineState =
        m_pipeline.stateFor(target->device, target->pipelineStateDescriptor, frame.modes.blending);
    if (!pipelineState)
        return;

    // Read when the closure runs, not in execute, so this is the matrix the context holds at this
    // point of the drawing. None set means identity.
    const TKFloat4x4 base = target->context->modelViewMatrix.value_or(matrix_identity());
    Uniforms uniforms;
    uniforms.modelViewMatrix = modelViewMatrix(base, frame.placement.position, frame.placement.rotation);
    uniforms.normalMatrix = transpose(matrix_inverse(uniforms.modelViewMatrix));
    uniforms.color = generateMetalColor(frame.color);
    const std::array<TKVertex, 4> quad = vertices(frame.width, frame.height, uniforms.color);
    const auto depthTesting = static_cast<size_t>(frame.modes.depthTesting);
    const auto faceCulling = static_cast<size_t>(frame.modes.faceCulling);

    gpu::RenderCommandEncoder& encoder = *target->encoder;
    encoder.setRenderPipelineState(pipelineState);
    encoder.setVertexBytes(quad.data(), sizeof(TKVertex) * quad.size(), TKPatchGeneralShaderInputIndexVertices);
    // Slot 0 may still hold a texture from earlier drawing, so it is emptied for this surface.
    encoder.setFragmentTexture(nullptr, 0);
    encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
    encoder.setDepthStencilState(buildDepthStencilState(target->device,
                                                        standardDepthTestingCompareFunction()[depthTesting],
                                                        standardDepthTestingWrite()[depthTesting]));
    // The strip's first triangle goes lower left, lower right, upper left, which is
    // counter-clockwise seen from positive z, so that side is the front. Making just one of width
    // and height negative mirrors the quad and swaps front and back, which changes what culling
    // removes.
    encoder.setFrontFacingWinding(gpu::Winding::CounterClockwise);
    encoder.setCullMode(standardFaceCullingCullMode()[faceCulling]);
    encoder.setTriangleFillMode(target->fillMode);
    encoder.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    // Culling is sticky: patches drawn later that set none (2D quads wound either way) must not
    // lose their faces to it.
    encoder.setCullMode(gpu::CullMode::None);
    restoreCurrentRenderPipeline(arguments, encoder);
}
