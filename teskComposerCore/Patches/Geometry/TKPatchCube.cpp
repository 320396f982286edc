/*
 * Describes the cube's ports and draws its six faces. Work is split in two: execute copies the
 * port values into a Frame and queues a closure on the render context, and draw later turns that
 * copy into vertices, uniforms and draw calls without reading the ports again. Colours, images,
 * keys, normals and corner lists are all indexed by Face, so their orders must stay in step.
 */
#include "TKPatchCube.h"

#include "TKMatrix.h"
#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKVectorMath.h"

#include "GPU/RenderCommandEncoder.h"

namespace {

using C = TKCompositionConstants;
using Cube = TKPatchCube;

// Built once, on the first call, and shared by all cubes. The groups run placement, the cube's own
// ports, then drawing modes. Colours default to white, which leaves an image unchanged when
// multiplied; images get no default.
const TKPortAttributeTables& cubeInputTables()
{
    const auto color = [](const QString& key) {
        return TKPortAttributes(key, C::TKPortTypeColor).defaultValue(TKColor::white());
    };
    const auto image = [](const QString& key) { return TKPortAttributes(key, C::TKPortTypeImage); };
    static const TKPortAttributeTables tables{
        TKPlacementPorts::placementPortAttributes(),
        {TKPortAttributes(Cube::WidthInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
         TKPortAttributes(Cube::HeightInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
         TKPortAttributes(Cube::DepthInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
         color(Cube::FrontColorInputPortKey), image(Cube::FrontImageInputPortKey),
         color(Cube::LeftColorInputPortKey), image(Cube::LeftImageInputPortKey),
         color(Cube::RightColorInputPortKey), image(Cube::RightImageInputPortKey),
         color(Cube::BackColorInputPortKey), image(Cube::BackImageInputPortKey),
         color(Cube::TopColorInputPortKey), image(Cube::TopImageInputPortKey),
         color(Cube::BottomColorInputPortKey), image(Cube::BottomImageInputPortKey)},
        TKDrawingModePorts::drawingModePortAttributes(),
    };
    return tables;
}

// Texture coordinates of the strip's bottom-left, bottom-right, top-left and top-right corners.
constexpr std::array<TKFloat2, 4> kFaceTextureCoordinates{TKFloat2{0, 1}, TKFloat2{1, 1}, TKFloat2{0, 0}, TKFloat2{1, 0}};

} // namespace

// What one execute hands to its render closure.
struct TKPatchCube::Frame {
    // These are values read from the ports at execute time, so a port changed before the closure
    // runs does not alter the queued drawing.
    TKPlacement placement;
    TKFloat3 size{1, 1, 1};
    TKDrawingModes modes;
    std::array<TKColor, faceCount> colors;
    // An entry stays null when the face has no image port or the port holds no image; draw accepts
    // both.
    std::array<TKMetalImagePtr, faceCount> images;
};

QString TKPatchCube::localizedDescription()
{
    return QStringLiteral(
        "This patch renders a fully customizable cube. The 3 dimensions of the cube along with the image on each face "
        "can be specified separately. The images on the faces are multiplied by the color set on their related "
        "\"Color\" input.");
}

// The order must match the Face enum, not the port list: addInputPort uses the position here as
// the index of the port slot.
const std::array<QString, TKPatchCube::faceCount>& TKPatchCube::faceColorKeys()
{
    static const std::array<QString, faceCount> keys{FrontColorInputPortKey, TopColorInputPortKey,
                                                     BottomColorInputPortKey, LeftColorInputPortKey,
                                                     RightColorInputPortKey, BackColorInputPortKey};
    return keys;
}

// Same order as faceColorKeys, so one index selects a face's colour and its image.
const std::array<QString, TKPatchCube::faceCount>& TKPatchCube::faceImageKeys()
{
    static const std::array<QString, faceCount> keys{FrontImageInputPortKey, TopImageInputPortKey,
                                                     BottomImageInputPortKey, LeftImageInputPortKey,
                                                     RightImageInputPortKey, BackImageInputPortKey};
    return keys;
}

// The index encodes the corner: bit 0 set means x = 1, bit 1 set means y = 1, and bit 2 set means
// z = -1. Corner 6 (binary 110) is therefore (-1, 1, -1). facePoints relies on this order.
const std::array<TKFloat3, 8>& TKPatchCube::cubePoints()
{
    static const std::array<TKFloat3, 8> points{
        TKFloat3{-1, -1, 1},  TKFloat3{1, -1, 1},  TKFloat3{-1, 1, 1},  TKFloat3{1, 1, 1},
        TKFloat3{-1, -1, -1}, TKFloat3{1, -1, -1}, TKFloat3{-1, 1, -1}, TKFloat3{1, 1, -1},
    };
    return points;
}

// In Face order, for a box with positive extents; faceVertices turns them for negative ones.
const std::array<TKFloat4, TKPatchCube::faceCount>& TKPatchCube::normals()
{
    static const std::array<TKFloat4, faceCount> normals{
        TKFloat4{0, 0, 1, 0},  TKFloat4{0, 1, 0, 0}, TKFloat4{0, -1, 0, 0},
        TKFloat4{-1, 0, 0, 0}, TKFloat4{1, 0, 0, 0}, TKFloat4{0, 0, -1, 0},
    };
    return normals;
}

// The entries index cubePoints, and their order must match kFaceTextureCoordinates, which is read
// with the same k. Changing the order within a face would turn or mirror its image, or break the
// strip's two triangles.
const std::array<std::array<uint8_t, 4>, TKPatchCube::faceCount>& TKPatchCube::facePoints()
{
    // Top: its image's top edge along the back; Bottom: along the front.
    static const std::array<std::array<uint8_t, 4>, faceCount> points{{
        {0, 1, 2, 3}, // Front
        {2, 3, 6, 7}, // Top
        {4, 5, 0, 1}, // Bottom
        {4, 0, 6, 2}, // Left
        {1, 5, 3, 7}, // Right
        {5, 4, 7, 6}, // Back
    }};
    return points;
}

std::array<TKVertex, 4> TKPatchCube::faceVertices(Face face, TKFloat3 size)
{
    // The corners are at -1 and 1, so half the extent scales them to the full size: width 3 gives
    // x from -1.5 to 1.5. With width -3, half.x is -1.5 and the Right face lands at x = -1.5,
    // where its normal must be (-1, 0, 0).
    const TKFloat3 half = size / 2.0f;
    // A negative extent mirrors the box along its axis: the normals turn with the faces.
    const TKFloat4 axisNormal = normals()[face];
    // Only a negative extent flips a component; zero leaves the normal as listed, so a flattened
    // box still has unit normals.
    const TKFloat4 normal{size.x < 0 ? -axisNormal.x : axisNormal.x, size.y < 0 ? -axisNormal.y : axisNormal.y,
                          size.z < 0 ? -axisNormal.z : axisNormal.z, 0};
    std::array<TKVertex, 4> vertices;
    for (size_t k = 0; k < 4; ++k) {
        const TKFloat3 corner = cubePoints()[facePoints()[face][k]];
        vertices[k] = TKVertex(half * corner, normal, kFaceTextureCoordinates[k]);
    }
    return vertices;
}

std::optional<QStringList> TKPatchCube::sortedPropertyInputPortKeys() const
{
    return cubeInputTables().keys();
}

TKDictionaryPtr TKPatchCube::inputPortAttributes(const QString& key) const
{
    return cubeInputTables().find(key);
}

// The port is passed to each binder with the key of one slot. The face loop takes its keys from
// the two face-ordered lists, so slot number and Face value agree.
void TKPatchCube::addInputPort(const TKPortPtr& port)
{
    TKPatchRendering::addInputPort(port);
    bindPlacementPort(port);
    bindPort(port, WidthInputPortKey, m_widthInputPort);
    bindPort(port, HeightInputPortKey, m_heightInputPort);
    bindPort(port, DepthInputPortKey, m_depthInputPort);
    for (size_t face = 0; face < faceCount; ++face) {
        bindPort(port, faceColorKeys()[face], m_colorInputPorts[face]);
        bindPort(port, faceImageKeys()[face], m_imageInputPorts[face]);
    }
    bindDrawingModePort(port);
}

// The ports are read before the context is checked. Without a context nothing is queued, and the
// result is still true.
bool TKPatchCube::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // An extent whose port is missing counts as 1, the same value as the port's default.
    const auto number = [](const TKPortRef<TKPortNumber>& ref) {
        const TKPortNumber* port = ref.get();
        return port ? port->getFloatValue() : 1.0f;
    };

    Frame frame;
    frame.placement = readPlacement();
    frame.size = TKFloat3(number(m_widthInputPort), number(m_heightInputPort), number(m_depthInputPort));
    for (size_t face = 0; face < faceCount; ++face) {
        const TKPortColor* color = m_colorInputPorts[face].get();
        frame.colors[face] = color ? color->getColorValue() : TKColor::white();
        if (const TKPortImage* image = m_imageInputPorts[face].get())
            frame.images[face] = image->getImageValue();
    }
    frame.modes = readDrawingModes();

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context)
        return true;
    // The closure holds the patch weakly, so a queued drawing does not keep a removed cube alive;
    // if it is gone when the closure runs, nothing is drawn. The locked pointer keeps it alive
    // during draw.
    context->addRendering({}, [weakPatch = weakSelf<TKPatchCube>(), frame = std::move(frame)](
                                  const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(frame, arguments);
    });
    return true;
}

void TKPatchCube::draw(const Frame& frame, const TKFrameArguments& arguments)
{
    const std::optional<DrawingTarget> target = drawingTarget(arguments);
    if (!target)
        return;

    // Placement is combined with the model-view matrix once; inside the loop only the colour
    // changes.
    Uniforms uniforms = frame.placement.uniforms(target->context->modelViewMatrix);

    // Fetched before the encoder is touched, so a failure returns with the encoder's state as it
    // was.
    const gpu::RenderPipelineStatePtr pipelineState =
        m_pipeline.stateFor(target->device, target->pipelineStateDescriptor, frame.modes.blending);
    if (!pipelineState)
        return;

    gpu::RenderCommandEncoder& encoder = *target->encoder;
    encoder.setRenderPipelineState(pipelineState);
    // The encoder keeps depth, culling and fill state across draws: set once for the six faces.
    setDepthAndCulling(encoder, target->device, frame.modes, target->fillMode);
    for (size_t face = 0; face < faceCount; ++face) {
        const std::array<TKVertex, 4> vertices = faceVertices(Face(face), frame.size);
        const TKMetalImagePtr& image = frame.images[face];
        // No image, or one without a texture: the face is drawn untextured.
        const gpu::TexturePtr texture = image ? image->metalTextureForDevice(target->device) : nullptr;
        // The colour must be in place before the uniforms are sent below, or the face would be
        // drawn with the colour of the one before it.
        uniforms.color = generateMetalColor(frame.colors[face]);
        encoder.setVertexBytes(vertices.data(), sizeof vertices, TKPatchGeneralShaderInputIndexVertices);
        // Set for each face, also when null, so that a face without an image does not show the
        // previous face's texture.
        encoder.setFragmentTexture(texture, 0);
        encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
        // Four strip vertices make two triangles, so the whole cube takes six calls and twelve
        // triangles.
        encoder.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    }
    // The encoder is shared with other drawings, so the pipeline replaced above is put back once
    // the last face is drawn.
    restoreCurrentRenderPipeline(arguments, encoder);
}
