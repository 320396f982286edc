/*
 * Turns menu values for blending, depth testing and face culling into GPU state, and gives patches
 * shared steps for drawing. A draw starts with drawingTarget, which takes the encoder, device and
 * base descriptor out of the frame arguments. setBlending edits a pipeline descriptor's
 * attachment, so it has to run before a pipeline state is made from that descriptor, while
 * setDepthAndCulling acts on the open encoder. restoreCurrentRenderPipeline puts the frame's
 * pipeline back after a patch has bound its own. The option tables are constant and indexed by
 * menu position, so their order must match the menus.
 */
#include "TKPatchRendering.h"

#include "TKLog.h"
#include "TKMatrix.h"
#include "TKPortAttributes.h"

#include "GPU/DepthStencilState.h"
#include "GPU/Device.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/RenderPipelineState.h"

#include <numbers>

std::optional<TKPatchRendering::StandardBlendingOptions> TKPatchRendering::standardBlendingOption(int64_t rawValue)
{
    // Unknown values give no option here, unlike menuIndex, which falls back to entry 0.
    switch (rawValue) {
    case 0: return StandardBlendingOptions::replace;
    case 1: return StandardBlendingOptions::over;
    case 2: return StandardBlendingOptions::add;
    default: return std::nullopt;
    }
}

QStringList TKPatchRendering::allBlendingOptions()
{
    // The case names with their first letter in capitals.
    QStringList options;
    // The order follows the raw values 0, 1 and 2 of standardBlendingOption, so a position in the
    // list is also the option's value.
    for (const char* name : {"replace", "over", "add"}) {
        QString text = QString::fromLatin1(name);
        text[0] = text[0].toUpper();
        options << text;
    }
    return options;
}

const QStringList& TKPatchRendering::standardDepthTestingMenuOptions()
{
    static const QStringList options{QStringLiteral("None"), QStringLiteral("Read / Write"), QStringLiteral("Read-Only")};
    return options;
}

const std::array<gpu::CompareFunction, 3>& TKPatchRendering::standardDepthTestingCompareFunction()
{
    // Read together with standardDepthTestingWrite at the same index. Entry 0 passes every
    // fragment; LessEqual also passes equal depths, so a later surface at the same depth draws
    // over the earlier one.
    static const std::array<gpu::CompareFunction, 3> functions{gpu::CompareFunction::Always, gpu::CompareFunction::LessEqual,
                                                               gpu::CompareFunction::LessEqual};
    return functions;
}

const std::array<bool, 3>& TKPatchRendering::standardDepthTestingWrite()
{
    // Read-Only (index 2) tests but does not write: such an object is hidden by nearer ones
    // already drawn, yet does not hide what is drawn after it.
    static const std::array<bool, 3> writes{false, true, false};
    return writes;
}

const QStringList& TKPatchRendering::standardFaceCullingMenuOptions()
{
    static const QStringList options{QStringLiteral("None"), QStringLiteral("Back Faces"), QStringLiteral("Front Faces")};
    return options;
}

const std::array<gpu::CullMode, 3>& TKPatchRendering::standardFaceCullingCullMode()
{
    static const std::array<gpu::CullMode, 3> modes{gpu::CullMode::None, gpu::CullMode::Back, gpu::CullMode::Front};
    return modes;
}

TKFloat4 TKPatchRendering::generateMetalColor(const std::optional<TKColor>& color)
{
    // Colours are held in sRGB already.
    const TKColor value = color.value_or(TKColor::clear());
    // A missing colour has become clear by now. The components are only narrowed to float; alpha
    // is not multiplied in here.
    return TKFloat4{static_cast<float>(value.red), static_cast<float>(value.green), static_cast<float>(value.blue),
                    static_cast<float>(value.alpha)};
}

gpu::DepthStencilStatePtr TKPatchRendering::buildDepthStencilState(const gpu::DevicePtr& device,
                                                                   gpu::CompareFunction compareFunction, bool write) const
{
    // Without a device the result is null, and the callers here hand it to the encoder as it is.
    if (!device)
        return nullptr;
    gpu::DepthStencilDescriptor descriptor;
    descriptor.depthCompareFunction = compareFunction;
    descriptor.depthWriteEnabled = write;
    return device->newDepthStencilState(descriptor);
}

TKDictionaryPtr TKPatchRendering::menuPortAttributes(const QString& key, const QStringList& items)
{
    // The maximum of 2 is the last index of a three-item menu, so items needs three entries. The
    // default of 1 selects the middle one, such as Read / Write or Back Faces.
    return TKPortAttributes(key, TKCompositionConstants::TKPortTypeIndex)
        .maximum(int64_t(2))
        .menuItems(items)
        .defaultValue(int64_t(1));
}

size_t TKPatchRendering::menuIndex(int64_t value)
{
    // Keeps the index inside the three-entry tables: -1 and 3 both give 0. The sign is tested
    // before the cast, which would turn -1 into a huge index.
    return value >= 0 && value <= 2 ? size_t(value) : 0;
}

TKFloat4x4 TKPatchRendering::modelViewMatrix(const TKFloat4x4& modelView, TKFloat3 position, TKFloat3 rotationDegrees)
{
    // Degrees become radians, and each angle is negated below: 90 degrees turns by about -1.571.
    const float k = std::numbers::pi_v<float> / 180.0f;
    TKFloat4x4 matrix = modelView * matrix_translation(position);
    // A rotation by zero degrees is the identity: skipped (most objects are not turned).
    if (rotationDegrees.x != 0)
        matrix = matrix * matrix_rotation(TKFloat3(1, 0, 0), -(rotationDegrees.x * k));
    // The order matters because rotations do not commute. With column vectors, a vertex is turned
    // about z first, then y, then x, then moved by position, and last taken through modelView.
    if (rotationDegrees.y != 0)
        matrix = matrix * matrix_rotation(TKFloat3(0, 1, 0), -(rotationDegrees.y * k));
    if (rotationDegrees.z != 0)
        matrix = matrix * matrix_rotation(TKFloat3(0, 0, 1), -(rotationDegrees.z * k));
    return matrix;
}

void TKPatchRendering::setDepthAndCulling(gpu::RenderCommandEncoder& encoder, const gpu::DevicePtr& device,
                                          int64_t depthTesting, int64_t faceCulling, gpu::TriangleFillMode fillMode) const
{
    // One index serves both depth tables, so the comparison and the write flag come from the same
    // menu entry.
    const size_t depth = menuIndex(depthTesting);
    encoder.setDepthStencilState(
        buildDepthStencilState(device, standardDepthTestingCompareFunction()[depth], standardDepthTestingWrite()[depth]));
    // Culling depends on this winding: it decides which triangles count as back faces. Metal's
    // default is clockwise, so it is set explicitly.
    encoder.setFrontFacingWinding(gpu::Winding::CounterClockwise);
    encoder.setCullMode(standardFaceCullingCullMode()[menuIndex(faceCulling)]);
    encoder.setTriangleFillMode(fillMode);
}

void TKPatchRendering::setBlending(int64_t option, gpu::RenderPipelineColorAttachmentDescriptor& attachment)
{
    switch (option) {
    case int64_t(StandardBlendingOptions::replace):
        // The operations and factors keep their values, which have no effect while blending is
        // off.
        attachment.blendingEnabled = false;
        break;
    case int64_t(StandardBlendingOptions::over):
        // The source is premultiplied: its colour is not weighted by its alpha again.
        attachment.blendingEnabled = true;
        attachment.rgbBlendOperation = gpu::BlendOperation::Add;
        attachment.alphaBlendOperation = gpu::BlendOperation::Add;
        attachment.sourceRGBBlendFactor = gpu::BlendFactor::One;
        // Red at half alpha, premultiplied to (0.5, 0, 0, 0.5), over opaque blue (0, 0, 1, 1)
        // gives (0.5, 0, 0.5, 1).
        attachment.destinationRGBBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha;
        attachment.sourceAlphaBlendFactor = gpu::BlendFactor::One;
        attachment.destinationAlphaBlendFactor = gpu::BlendFactor::OneMinusSourceAlpha;
        break;
    case int64_t(StandardBlendingOptions::add):
        attachment.blendingEnabled = true;
        attachment.rgbBlendOperation = gpu::BlendOperation::Add;
        attachment.alphaBlendOperation = gpu::BlendOperation::Add;
        attachment.sourceRGBBlendFactor = gpu::BlendFactor::One;
        // Both sides count in full, so 0.25 over 0.5 gives 0.75; a normalised target clamps sums
        // above 1.
        attachment.destinationRGBBlendFactor = gpu::BlendFactor::One;
        attachment.sourceAlphaBlendFactor = gpu::BlendFactor::One;
        attachment.destinationAlphaBlendFactor = gpu::BlendFactor::One;
        break;
    default:
        // An unknown option leaves the attachment as it was.
        break;
    }
}

std::optional<TKPatchRendering::DrawingTarget> TKPatchRendering::drawingTarget(const TKFrameArguments& arguments)
{
    // All four parts must be present or there is no target, so a caller holding one need not check
    // them again.
    TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->renderCommandEncoder || !context->pipelineStateDescriptor ||
        !context->fillMode)
        return std::nullopt;
    DrawingTarget target;
    target.device = context->device;
    target.encoder = context->renderCommandEncoder;
    target.pipelineStateDescriptor = context->pipelineStateDescriptor;
    target.fillMode = *context->fillMode;
    // Moved last, because the lines above still read through context.
    target.context = std::move(context);
    return target;
}

void TKPatchRendering::restoreCurrentRenderPipeline(const TKFrameArguments& arguments, gpu::RenderCommandEncoder& encoder)
{
    const TKValue* entry = arguments ? arguments->find(MTLCurrentRenderPipelineKey) : nullptr;
    if (!entry)
        return;
    // When the entry yields no pipeline state, the encoder keeps the one it has.
    if (const auto state = entry->object<gpu::RenderPipelineState>())
        encoder.setRenderPipelineState(state);
}

void TKPatchRendering::drawWithBoundPipeline(const TKRenderContext& context, const TKVertex* vertices, size_t count,
                                             int64_t depthTesting, gpu::PrimitiveType type) const
{
    // The pipeline is not set here: the caller must have bound one that reads the vertex and
    // uniform slots used below.
    if (!context.renderCommandEncoder || !context.fillMode || count == 0)
        return;
    Uniforms uniforms;
    uniforms.modelViewMatrix = matrix_identity();
    // Normals take the inverse transpose of the model-view matrix, which for the identity is again
    // the identity.
    uniforms.normalMatrix = transpose(matrix_inverse(uniforms.modelViewMatrix));
    uniforms.color = generateMetalColor(TKColor::white());
    const size_t depth = depthTesting >= 0 && depthTesting <= 2 ? size_t(depthTesting) : 0;

    gpu::RenderCommandEncoder& encoder = *context.renderCommandEncoder;
    // Encoder bindings last from draw to draw, so this clears slot 0 of any texture an earlier
    // draw left there.
    encoder.setFragmentTexture(nullptr, 0);
    encoder.setVertexBytes(vertices, sizeof(TKVertex) * count, TKPatchGeneralShaderInputIndexVertices);
    encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
    encoder.setDepthStencilState(buildDepthStencilState(context.device, standardDepthTestingCompareFunction()[depth],
                                                        standardDepthTestingWrite()[depth]));
    encoder.setFrontFacingWinding(gpu::Winding::CounterClockwise);
    // Both sides are drawn, so the order of the vertices cannot make a triangle vanish.
    encoder.setCullMode(gpu::CullMode::None);
    encoder.setTriangleFillMode(*context.fillMode);
    encoder.drawPrimitives(type, 0, uint32_t(count));
}
