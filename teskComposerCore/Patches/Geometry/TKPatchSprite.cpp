#include "TKPatchSprite.h"

#include "TKCompositionImporterProtocol.h"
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

const TKPortAttributeTables& spriteInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchSprite::XPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchSprite::YPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchSprite::ZPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchSprite::XRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchSprite::YRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchSprite::ZRotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchSprite::WidthInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(TKPatchSprite::HeightInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(TKPatchSprite::ColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(TKPatchSprite::ImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(TKPatchSprite::MaskImageInputPortKey, C::TKPortTypeImage),
        R::menuPortAttributes(TKPatchSprite::BlendingInputPortKey, R::allBlendingOptions()),
        R::menuPortAttributes(TKPatchSprite::DepthTestingInputPortKey, R::standardDepthTestingMenuOptions()),
        R::menuPortAttributes(TKPatchSprite::FaceCullingInputPortKey, R::standardFaceCullingMenuOptions()),
    };
    return tables;
}

} // namespace

// What one execute hands to its render closure.
struct TKPatchSprite::Frame {
    TKFloat3 position;
    TKFloat3 rotation; // degrees
    float width = 1;
    float height = 1;
    int64_t blending = 1;
    int64_t depthTesting = 1;
    int64_t faceCulling = 1;
    TKMetalImagePtr image;
    TKColor color;
};

QString TKPatchSprite::localizedDescription()
{
    return QStringLiteral(
        "This patch renders a single quad with optionaly antialiased borders. The image on the quad is multiplied by "
        "the color set on the \"Color\" input and can be combined with a mask using the optional \"Mask Image\" input "
        "(the mask will be resized to match the image's size).");
}

void TKPatchSprite::setAntialiasedEdges(bool on)
{
    m_antialiasedEdges = on;
    notifyChanged(TKPatchProperty::other);
}

std::optional<QStringList> TKPatchSprite::sortedPropertyInputPortKeys() const
{
    return spriteInputTables().keys();
}

TKDictionaryPtr TKPatchSprite::inputPortAttributes(const QString& key) const
{
    return spriteInputTables().find(key);
}

void TKPatchSprite::addInputPort(const TKPortPtr& port)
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
    bindPort(port, ColorInputPortKey, m_colorInputPort);
    bindPort(port, MaskImageInputPortKey, m_maskImageInputPort);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
    bindPort(port, BlendingInputPortKey, m_blendingInputPort);
    bindPort(port, DepthTestingInputPortKey, m_depthTestingInputPortKey);
    bindPort(port, FaceCullingInputPortKey, m_faceCullingInputPortKey);
}

void TKPatchSprite::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const TKValue* stored = attributes ? attributes->find(AntialiasedEdgesKey) : nullptr;
    if (stored && stored->isBoolean())
        setAntialiasedEdges(stored->toBool());
    else
        importer.reportError(TKImportErrorType::missingIvar, QStringLiteral("Can't find Ivar 'antialiasing' for Sprite patch."));
    TKPatchRendering::setUp(attributes, importer);
}

bool TKPatchSprite::execute(double, int64_t, const TKFrameArguments& arguments)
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
    frame.width = number(m_widthInputPort, 1);
    frame.height = number(m_heightInputPort, 1);
    if (const TKPortColor* port = m_colorInputPort.get())
        frame.color = port->getColorValue();
    else
        frame.color = TKColor::white();
    if (const TKPortImage* port = m_imageInputPort.get())
        frame.image = port->getImageValue();
    // The mask is read as the other inputs are; the drawing takes nothing from it.
    if (const TKPortImage* port = m_maskImageInputPort.get())
        (void)port->getImageValue();
    frame.blending = index(m_blendingInputPort, 1);
    frame.depthTesting = index(m_depthTestingInputPortKey, 1);
    frame.faceCulling = index(m_faceCullingInputPortKey, 1);

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context)
        return true;
    context->addRendering({}, [weakPatch = weakSelf<TKPatchSprite>(), frame = std::move(frame)](
                                            const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(frame, arguments);
    });
    return true;
}

std::array<TKVertex, 4> TKPatchSprite::quadVertices(float width, float height)
{
    const float hw = width / 2.0f;
    const float hh = height / 2.0f;
    const TKFloat4 normal{0, 0, 1, 1};
    return {
        TKVertex({-hw, -hh, 0}, normal, {0, 1}),
        TKVertex({hw, -hh, 0}, normal, {1, 1}),
        TKVertex({-hw, hh, 0}, normal, {0, 0}),
        TKVertex({hw, hh, 0}, normal, {1, 0}),
    };
}

void TKPatchSprite::draw(const Frame& frame, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->renderCommandEncoder || !context->pipelineStateDescriptor ||
        !context->fillMode)
        return;
    const gpu::DevicePtr& device = context->device;

    Uniforms uniforms;
    uniforms.modelViewMatrix =
        modelViewMatrix(context->modelViewMatrix.value_or(matrix_identity()), frame.position, frame.rotation);
    uniforms.normalMatrix = transpose(matrix_inverse(uniforms.modelViewMatrix));

    const gpu::RenderPipelineStatePtr pipelineState =
        m_pipeline.stateFor(device, context->pipelineStateDescriptor, frame.blending);
    if (!pipelineState)
        return;

    // No image, or one without a texture: the quad is drawn untextured.
    const gpu::TexturePtr texture = frame.image ? frame.image->metalTextureForDevice(device) : nullptr;
    uniforms.color = generateMetalColor(frame.color);
    const std::array<TKVertex, 4> vertices = quadVertices(frame.width, frame.height);

    gpu::RenderCommandEncoder& encoder = *context->renderCommandEncoder;
    encoder.setRenderPipelineState(pipelineState);
    encoder.setFragmentTexture(texture, 0);
    encoder.setVertexBytes(vertices.data(), sizeof(TKVertex) * vertices.size(), TKPatchGeneralShaderInputIndexVertices);
    encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
    setDepthAndCulling(encoder, device, frame.depthTesting, frame.faceCulling, *context->fillMode);
    encoder.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    restoreCurrentRenderPipeline(arguments, encoder);
}

TKDictionaryPtr TKPatchSprite::stateDictionary() const
{
    return TKDictionary::make({{AntialiasedEdgesKey, antialiasedEdges()}});
}
