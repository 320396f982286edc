#include "TKPatchCube.h"

#include "TKMatrix.h"
#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include "GPU/RenderCommandEncoder.h"

namespace {

using C = TKCompositionConstants;
using R = TKPatchRendering;
using Cube = TKPatchCube;

const TKPortAttributeTables& cubeInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(Cube::XPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(Cube::YPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(Cube::ZPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(Cube::XRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(Cube::YRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(Cube::ZRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(Cube::WidthInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(Cube::HeightInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(Cube::DepthInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(Cube::FrontColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(Cube::FrontImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(Cube::LeftColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(Cube::LeftImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(Cube::RightColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(Cube::RightImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(Cube::BackColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(Cube::BackImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(Cube::TopColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(Cube::TopImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(Cube::BottomColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(Cube::BottomImageInputPortKey, C::TKPortTypeImage),
        R::menuPortAttributes(Cube::BlendingInputPortKey, R::allBlendingOptions()),
        R::menuPortAttributes(Cube::DepthTestingInputPortKey, R::standardDepthTestingMenuOptions()),
        R::menuPortAttributes(Cube::FaceCullingInputPortKey, R::standardFaceCullingMenuOptions()),
    };
    return tables;
}

// Texture coordinates of the strip's bottom-left, bottom-right, top-left and top-right corners.
constexpr std::array<TKFloat2, 4> kFaceTextureCoordinates{TKFloat2{0, 1}, TKFloat2{1, 1}, TKFloat2{0, 0}, TKFloat2{1, 0}};

} // namespace

// What one execute hands to its render closure.
struct TKPatchCube::Frame {
    TKFloat3 position;
    TKFloat3 rotation; // degrees
    TKFloat3 size{1, 1, 1};
    int64_t blending = 1;
    int64_t depthTesting = 1;
    int64_t faceCulling = 1;
    std::array<TKColor, faceCount> colors;
    std::array<TKMetalImagePtr, faceCount> images;
};

QString TKPatchCube::localizedDescription()
{
    return QStringLiteral(
        "This patch renders a fully customizable cube. The 3 dimensions of the cube along with the image on each face "
        "can be specified separately. The images on the faces are multiplied by the color set on their related "
        "\"Color\" input.");
}

const std::array<QString, TKPatchCube::faceCount>& TKPatchCube::faceColorKeys()
{
    static const std::array<QString, faceCount> keys{FrontColorInputPortKey, TopColorInputPortKey,
                                                     BottomColorInputPortKey, LeftColorInputPortKey,
                                                     RightColorInputPortKey, BackColorInputPortKey};
    return keys;
}

const std::array<QString, TKPatchCube::faceCount>& TKPatchCube::faceImageKeys()
{
    static const std::array<QString, faceCount> keys{FrontImageInputPortKey, TopImageInputPortKey,
                                                     BottomImageInputPortKey, LeftImageInputPortKey,
                                                     RightImageInputPortKey, BackImageInputPortKey};
    return keys;
}

const std::array<TKFloat3, 8>& TKPatchCube::cubePoints()
{
    static const std::array<TKFloat3, 8> points{
        TKFloat3{-1, -1, 1},  TKFloat3{1, -1, 1},  TKFloat3{-1, 1, 1},  TKFloat3{1, 1, 1},
        TKFloat3{-1, -1, -1}, TKFloat3{1, -1, -1}, TKFloat3{-1, 1, -1}, TKFloat3{1, 1, -1},
    };
    return points;
}

const std::array<TKFloat4, TKPatchCube::faceCount>& TKPatchCube::normals()
{
    static const std::array<TKFloat4, faceCount> normals{
        TKFloat4{0, 0, 1, 0},  TKFloat4{0, 1, 0, 0}, TKFloat4{0, -1, 0, 0},
        TKFloat4{-1, 0, 0, 0}, TKFloat4{1, 0, 0, 0}, TKFloat4{0, 0, -1, 0},
    };
    return normals;
}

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
    const TKFloat3 half{size.x / 2.0f, size.y / 2.0f, size.z / 2.0f};
    // A negative extent mirrors the box along its axis: the normals turn with the faces.
    const TKFloat4 axisNormal = normals()[face];
    const TKFloat4 normal{size.x < 0 ? -axisNormal.x : axisNormal.x, size.y < 0 ? -axisNormal.y : axisNormal.y,
                          size.z < 0 ? -axisNormal.z : axisNormal.z, 0};
    std::array<TKVertex, 4> vertices;
    for (size_t k = 0; k < 4; ++k) {
        const TKFloat3 corner = cubePoints()[facePoints()[face][k]];
        vertices[k] = TKVertex({half.x * corner.x, half.y * corner.y, half.z * corner.z}, normal,
                               kFaceTextureCoordinates[k]);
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

void TKPatchCube::addInputPort(const TKPortPtr& port)
{
    TKPatchRendering::addInputPort(port);
    bindPort(port, XPositionInputPortKey, m_xPositionInputPort);
    bindPort(port, YPositionInputPortKey, m_yPositionInputPort);
    bindPort(port, ZPositionInputPortKey, m_zPositionInputPort);
    bindPort(port, XRotationInputPortKey, m_xRotationInputPort);
    bindPort(port, YRotationInputPortKey, m_yRotationInputPort);
    bindPort(port, ZRotationInputPortKey, m_zRotationInputPort);
    bindPort(port, WidthInputPortKey, m_widthInputPort);
    bindPort(port, HeightInputPortKey, m_heightInputPort);
    bindPort(port, DepthInputPortKey, m_depthInputPort);
    for (size_t face = 0; face < faceCount; ++face) {
        bindPort(port, faceColorKeys()[face], m_colorInputPorts[face]);
        bindPort(port, faceImageKeys()[face], m_imageInputPorts[face]);
    }
    bindPort(port, BlendingInputPortKey, m_blendingInputPort);
    bindPort(port, DepthTestingInputPortKey, m_depthTestingInputPort);
    bindPort(port, FaceCullingInputPortKey, m_faceCullingInputPort);
}

bool TKPatchCube::execute(double, int64_t, const TKFrameArguments& arguments)
{
    const auto number = [](const TKPortRef<TKPortNumber>& ref, float fallback) {
        const TKPortNumber* port = ref.get();
        return port ? port->getFloatValue() : fallback;
    };
    const auto index = [](const TKPortRef<TKPortIndex>& ref, int64_t fallback) {
        const TKPortIndex* port = ref.get();
        return port ? port->getIntValue() : fallback;
    };

    Frame frame;
    frame.position = TKFloat3(number(m_xPositionInputPort, 0), number(m_yPositionInputPort, 0), number(m_zPositionInputPort, 0));
    frame.rotation = TKFloat3(number(m_xRotationInputPort, 0), number(m_yRotationInputPort, 0), number(m_zRotationInputPort, 0));
    frame.size = TKFloat3(number(m_widthInputPort, 1), number(m_heightInputPort, 1), number(m_depthInputPort, 1));
    frame.blending = index(m_blendingInputPort, 1);
    for (size_t face = 0; face < faceCount; ++face) {
        const TKPortColor* color = m_colorInputPorts[face].get();
        frame.colors[face] = color ? color->getColorValue() : TKColor::white();
        if (const TKPortImage* image = m_imageInputPorts[face].get())
            frame.images[face] = image->getImageValue();
    }
    frame.depthTesting = index(m_depthTestingInputPort, 1);
    frame.faceCulling = index(m_faceCullingInputPort, 1);

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context)
        return true;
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

    Uniforms uniforms;
    uniforms.modelViewMatrix =
        modelViewMatrix(target->context->modelViewMatrix.value_or(matrix_identity()), frame.position, frame.rotation);
    uniforms.normalMatrix = transpose(matrix_inverse(uniforms.modelViewMatrix));

    const gpu::RenderPipelineStatePtr pipelineState =
        m_pipeline.stateFor(target->device, target->pipelineStateDescriptor, frame.blending);
    if (!pipelineState)
        return;

    gpu::RenderCommandEncoder& encoder = *target->encoder;
    encoder.setRenderPipelineState(pipelineState);
    // The encoder keeps depth, culling and fill state across draws: set once for the six faces.
    setDepthAndCulling(encoder, target->device, frame.depthTesting, frame.faceCulling, target->fillMode);
    for (size_t face = 0; face < faceCount; ++face) {
        const std::array<TKVertex, 4> vertices = faceVertices(Face(face), frame.size);
        const TKMetalImagePtr& image = frame.images[face];
        // No image, or one without a texture: the face is drawn untextured.
        const gpu::TexturePtr texture = image ? image->metalTextureForDevice(target->device) : nullptr;
        uniforms.color = generateMetalColor(frame.colors[face]);
        encoder.setVertexBytes(vertices.data(), sizeof vertices, TKPatchGeneralShaderInputIndexVertices);
        encoder.setFragmentTexture(texture, 0);
        encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
        encoder.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    }
    restoreCurrentRenderPipeline(arguments, encoder);
}
