/*
 * Draws a single quad in two stages. An execute reads the input ports into a Frame and queues a
 * closure on the render context; when the closure runs, draw turns that Frame into uniforms, a
 * pipeline state and four vertices and encodes them. The closure reads no ports, so input changes
 * made after execute do not reach a drawing already queued. Ports have to be bound through
 * addInputPort before execute can see their values.
 */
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

const TKPortAttributeTables& spriteInputTables()
{
    // Built once on first use and shared by the sprite patches. The key list and the per-key
    // lookup both read it, so an entry added here shows up in both.
    static const TKPortAttributeTables tables{
        TKPlacementPorts::placementPortAttributes(),
        {TKPortAttributes(TKPatchSprite::WidthInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
         TKPortAttributes(TKPatchSprite::HeightInputPortKey, C::TKPortTypeNumber).defaultValue(1.0)},
        TKColorImagePorts::colorImagePortAttributes(),
        {TKPortAttributes(TKPatchSprite::MaskImageInputPortKey, C::TKPortTypeImage)},
        TKDrawingModePorts::drawingModePortAttributes(),
    };
    return tables;
}

} // namespace

// What one execute hands to its render closure.
struct TKPatchSprite::Frame {
    TKPlacement placement;
    float width = 1;
    float height = 1;
    TKDrawingModes modes;
    // May be null, in which case draw binds a null texture.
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
    // Sent even when the value is the same as before.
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
    // The port goes to the base class and then to each binder in turn, with no early exit. A new
    // input needs a bind call here as well as its entry in the table.
    TKPatchRendering::addInputPort(port);
    bindPlacementPort(port);
    bindPort(port, WidthInputPortKey, m_widthInputPort);
    bindPort(port, HeightInputPortKey, m_heightInputPort);
    bindColorImagePort(port);
    bindPort(port, MaskImageInputPortKey, m_maskImageInputPort);
    bindDrawingModePort(port);
}

void TKPatchSprite::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const TKValue* stored = attributes ? attributes->find(AntialiasedEdgesKey) : nullptr;
    // A null dictionary, a missing key and a value of another type all end in the same error. The
    // flag then keeps its current value and the base set-up still runs.
    if (stored && stored->isBoolean())
        setAntialiasedEdges(stored->toBool());
    else
        importer.reportError(TKImportErrorType::missingIvar, QStringLiteral("Can't find Ivar 'antialiasing' for Sprite patch."));
    TKPatchRendering::setUp(attributes, importer);
}

bool TKPatchSprite::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // A port that is unbound or already gone counts as 1, the same as the default in the table, so
    // the quad keeps a usable size.
    const auto number = [](const TKPortRef<TKPortNumber>& ref) {
        const TKPortNumber* port = ref.get();
        return port ? port->getFloatValue() : 1.0f;
    };

    Frame frame;
    frame.placement = readPlacement();
    frame.width = number(m_widthInputPort);
    frame.height = number(m_heightInputPort);
    frame.color = readColor().value_or(TKColor::white());
    frame.image = readImage();
    // The mask is read as the other inputs are; the drawing takes nothing from it.
    if (const TKPortImage* port = m_maskImageInputPort.get())
        (void)port->getImageValue();
    frame.modes = readDrawingModes();

    // Looked up only after the ports are read, so they are read even when there is nothing to draw
    // into.
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context)
        return true;
    // The weak capture lets the patch be destroyed while its drawing is still queued; the drawing
    // is then skipped. The lock keeps the patch, and so its cached pipeline, alive for the length
    // of the call.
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
    // For width 2 and height 1 the corners lie at x = -1 and 1, y = -0.5 and 0.5. Texture v runs
    // downward, so the lower edge has v = 1 and the upper edge v = 0. The order matters to the
    // strip: its triangles 0, 1, 2 and 2, 1, 3 both wind counter-clockwise seen from +z.
    return {
        TKVertex({-hw, -hh, 0}, normal, {0, 1}),
        TKVertex({hw, -hh, 0}, normal, {1, 1}),
        TKVertex({-hw, hh, 0}, normal, {0, 0}),
        TKVertex({hw, hh, 0}, normal, {1, 0}),
    };
}

void TKPatchSprite::draw(const Frame& frame, const TKFrameArguments& arguments)
{
    // Taken from the arguments of the render call, not from those execute was given.
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->renderCommandEncoder || !context->pipelineStateDescriptor ||
        !context->fillMode)
        return;
    const gpu::DevicePtr& device = context->device;

    Uniforms uniforms = frame.placement.uniforms(context->modelViewMatrix);

    const gpu::RenderPipelineStatePtr pipelineState =
        m_pipeline.stateFor(device, context->pipelineStateDescriptor, frame.modes.blending);
    // Like the check above, this leaves before the encoder is touched, so an early return has no
    // state to restore.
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
    setDepthAndCulling(encoder, device, frame.modes, *context->fillMode);
    encoder.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    // Has to follow the draw call: the encoder belongs to the context, and the pipeline set above
    // is this patch's own.
    restoreCurrentRenderPipeline(arguments, encoder);
}

TKDictionaryPtr TKPatchSprite::stateDictionary() const
{
    // Writes the Boolean under the key that setUp reads, so a saved setting loads back.
    return TKDictionary::make({{AntialiasedEdgesKey, antialiasedEdges()}});
}
