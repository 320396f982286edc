/*
 * Draws an image as a tinted quad in two stages. Executing the patch reads its ports into a Frame
 * and queues a closure on the render context; when the closure runs, it works from that copy,
 * sizes the quad against the real target and encodes four vertices. The size mode links the parts:
 * it decides which of Width and Height exist as ports, which are read, and how the missing side is
 * computed. Changing it therefore regenerates the ports under the graph lock, and set-up applies
 * the stored mode before the base class continues.
 */
#include "TKPatchBillboard.h"

#include "TKCompositionImporterProtocol.h"
#include "TKMatrix.h"
#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include "GPU/RenderCommandEncoder.h"

#include <cmath>
#include <numbers>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& billboardInputTables()
{
    // Built once, on the first call. The one static object matters because TKInputPorts::bind()
    // compares tables by address and would drop the held ports if it were given a new one.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchBillboard::WidthInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(TKPatchBillboard::HeightInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        TKPortAttributes(TKPatchBillboard::ImageInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(TKPatchBillboard::MaskInputPortKey, C::TKPortTypeImage),
        TKPortAttributes(TKPatchBillboard::XPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchBillboard::YPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchBillboard::RotationInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(TKPatchBillboard::ColorInputPortKey, C::TKPortTypeColor).defaultValue("r=1.0 g=1.0 b=1.0 a=1.0"),
        TKPortAttributes(TKPatchBillboard::BlendingInputPortKey, C::TKPortTypeIndex)
            .defaultValue(int64_t(TKPatchRendering::StandardBlendingOptions::over))
            .maximum(int64_t(2))
            .menuItems(TKPatchRendering::allBlendingOptions()),
        TKPortAttributes(TKPatchBillboard::PixelAlignedInputPortKey, C::TKPortTypeNumber)
            .defaultValue(0.0)
            .minimum(0.0)
            .maximum(1.0),
    };
    return tables;
}

struct SizeModeEntry {
    TKBillboardSizeMode mode;
    const char* text;
    const char* settingsValue;
};
constexpr SizeModeEntry kSizeModes[] = {
    {TKBillboardSizeMode::realSize, "Real Size", "real"},
    {TKBillboardSizeMode::customSize, "Custom", "custom"},
    {TKBillboardSizeMode::autoWidth, "Auto Width", "autoWidth"},
    {TKBillboardSizeMode::autoHeight, "Auto Height", "autoHeight"},
};

const SizeModeEntry& entryOf(TKBillboardSizeMode mode)
{
    for (const SizeModeEntry& entry : kSizeModes) {
        if (entry.mode == mode)
            return entry;
    }
    // Index 3 is the autoHeight row, the same mode the patch starts with. Reordering kSizeModes
    // would change this fallback.
    return kSizeModes[3];
}

} // namespace

std::optional<TKBillboardSizeMode> TKBillboardSizeModeFromRawValue(int64_t rawValue)
{
    // The bounds match the enumerators 0 to 3, so 4 or -1 gives none instead of a mode that no
    // switch handles.
    if (rawValue < 0 || rawValue > 3)
        return std::nullopt;
    return static_cast<TKBillboardSizeMode>(rawValue);
}

QString stringRepresentation(TKBillboardSizeMode mode)
{
    return QString::fromLatin1(entryOf(mode).text);
}

QString settingsValue(TKBillboardSizeMode mode)
{
    return QString::fromLatin1(entryOf(mode).settingsValue);
}

// What one execute hands to its render closure.
struct TKPatchBillboard::Frame {
    TKBillboardSizeMode sizeMode = TKBillboardSizeMode::autoHeight;
    TKMetalImagePtr image;
    int64_t blending = 0;
    TKColor color;
    double width = 0;
    double height = 0;
    double x = 0;
    double y = 0;
    TKFloat4x4 modelViewMatrix;
    TKFloat4x4 normalMatrix;
};

void TKPatchBillboard::setSizeMode(TKBillboardSizeMode mode)
{
    // The lock spans both steps, so other holders of the graph lock don't see the new mode
    // together with the old ports. The store is atomic because sizeMode() reads it without taking
    // the lock.
    GraphLock graph(*this);
    m_sizeMode.store(mode, std::memory_order_relaxed);
    generatePorts();
}

std::optional<QStringList> TKPatchBillboard::sortedPropertyInputPortKeys() const
{
    QStringList keys;
    // A side that the mode computes gets no port: autoWidth lists Height alone, and realSize lists
    // neither.
    switch (sizeMode()) {
    case TKBillboardSizeMode::realSize: break;
    case TKBillboardSizeMode::customSize: keys << WidthInputPortKey << HeightInputPortKey; break;
    case TKBillboardSizeMode::autoWidth: keys << HeightInputPortKey; break;
    case TKBillboardSizeMode::autoHeight: keys << WidthInputPortKey; break;
    }
    keys << ImageInputPortKey << MaskInputPortKey << XPositionInputPortKey << YPositionInputPortKey
         << RotationInputPortKey << ColorInputPortKey << BlendingInputPortKey << PixelAlignedInputPortKey;
    return keys;
}

TKDictionaryPtr TKPatchBillboard::inputPortAttributes(const QString& key) const
{
    return billboardInputTables().find(key);
}

void TKPatchBillboard::addInputPort(const TKPortPtr& port)
{
    TKPatchRendering::addInputPort(port);
    m_inputs.bind(billboardInputTables(), port);
}

void TKPatchBillboard::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const QString key = importer.translateIvarKey(SizeModeSettingsKey, this);
    const TKValue* stored = attributes ? attributes->find(key) : nullptr;
    if (stored && stored->isString()) {
        // A string that matches no entry ends up as autoHeight without an error. A missing or
        // non-string value is reported instead and leaves the current mode in place.
        TKBillboardSizeMode mode = TKBillboardSizeMode::autoHeight;
        for (const SizeModeEntry& entry : kSizeModes) {
            if (stored->string() == QLatin1String(entry.settingsValue))
                mode = entry.mode;
        }
        setSizeMode(mode);
    } else {
        importer.reportError(TKImportErrorType::missingIvar, QStringLiteral("Can't find Ivar 'sizeMode' for Billboard patch."));
    }
    // Runs after setSizeMode(), so the base set-up finds the ports of the stored mode already
    // generated.
    TKPatchRendering::setUp(attributes, importer);
}

bool TKPatchBillboard::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // A port that is not held reads 0 here, even Width and Height, whose table default is 1.
    const auto number = [this](const QString& key) { return m_inputs.doubleNumber(key, 0.0); };

    Frame frame;
    frame.sizeMode = sizeMode();
    // Only the sides the mode takes as input are read. The others stay 0 until quadSize() computes
    // them.
    switch (frame.sizeMode) {
    case TKBillboardSizeMode::realSize:
        break;
    case TKBillboardSizeMode::customSize:
        frame.width = number(WidthInputPortKey);
        frame.height = number(HeightInputPortKey);
        break;
    case TKBillboardSizeMode::autoWidth:
        frame.height = number(HeightInputPortKey);
        break;
    case TKBillboardSizeMode::autoHeight:
        frame.width = number(WidthInputPortKey);
        break;
    }
    frame.x = number(XPositionInputPortKey);
    frame.y = number(YPositionInputPortKey);
    const float rotation = static_cast<float>(number(RotationInputPortKey));
    // The frame's initial values serve as fallbacks here and for blending, so an absent port
    // leaves the field unchanged.
    frame.color = m_inputs.color(ColorInputPortKey, frame.color);
    frame.image = m_inputs.image(ImageInputPortKey);
    frame.blending = m_inputs.index(BlendingInputPortKey, frame.blending);
    // The mask and pixel alignment take no part in the drawing.

    const float degrees = std::numbers::pi_v<float> / 180.0f;
    // Degrees become radians with the sign reversed: a Rotation of 90 gives about -1.571 around z.
    frame.modelViewMatrix = matrix_identity() * matrix_rotation(TKFloat3(0, 0, 1), -rotation * degrees);
    frame.normalMatrix = transpose(matrix_inverse(frame.modelViewMatrix));

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    // Having nothing to draw is not a failure, so the result is still true.
    if (!context || !frame.image)
        return true;
    const TKArray dependencies{TKValue(frame.image)};
    // The frame is captured by value, so later port changes don't reach a drawing already queued.
    // The patch is held weakly: the queue doesn't keep it alive, and if it has gone by then
    // nothing is drawn. The inner arguments are those of the render call, not of this execute.
    context->addRendering(dependencies, [weakPatch = weakSelf<TKPatchBillboard>(), frame](const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(frame, arguments);
    });
    return true;
}

std::optional<TKFloat2> TKPatchBillboard::quadSize(TKBillboardSizeMode mode, double width, double height,
                                                   int64_t imageWidth, int64_t imageHeight, double targetWidth)
{
    // A target without width has nothing to draw into (and real size would divide by its width).
    if (!(targetWidth > 0.0))
        return std::nullopt;
    // An image of 400 by 200 has a ratio of 2, so autoWidth with height 0.5 gives width 1, and
    // autoHeight with width 1 gives height 0.5. An image without height counts as square, which
    // avoids dividing by zero.
    const double aspectRatio = imageHeight == 0 ? 1.0 : double(imageWidth) / double(imageHeight);
    switch (mode) {
    case TKBillboardSizeMode::realSize: {
        // One unit is half the target's width in pixels: the image shows at its pixel size.
        const double scale = 2.0 / targetWidth;
        // On a target 1000 pixels wide the scale is 0.002, so an image of 250 by 100 becomes 0.5
        // by 0.2. Both sides use the target's width, which keeps the image's proportions.
        width = double(imageWidth) * scale;
        height = double(imageHeight) * scale;
        break;
    }
    case TKBillboardSizeMode::customSize:
        break;
    case TKBillboardSizeMode::autoWidth:
        width = height * aspectRatio;
        break;
    case TKBillboardSizeMode::autoHeight:
        height = width / aspectRatio;
        break;
    }
    // Catches, for example, autoHeight with an image of width 0, where the ratio is 0 and the
    // division gives infinity or NaN. Zero and negative sizes are finite and pass.
    if (!std::isfinite(width) || !std::isfinite(height))
        return std::nullopt;
    return TKFloat2{static_cast<float>(width), static_cast<float>(height)};
}

void TKPatchBillboard::draw(const Frame& frame, const TKFrameArguments& arguments)
{
    const std::optional<DrawingTarget> target = drawingTarget(arguments);
    // The destination's dimensions are needed for quadSize(). This and the following early returns
    // come before the first encoder call below, so a skipped drawing sets no state there.
    if (!target || !target->context->renderDestinationDimensions)
        return;
    const gpu::TexturePtr texture = frame.image->metalTextureForDevice(target->device);
    if (!texture)
        return;
    const gpu::RenderPipelineStatePtr pipelineState =
        m_pipeline.stateFor(target->device, target->pipelineStateDescriptor, frame.blending);
    if (!pipelineState)
        return;

    const TKFloat4 tint = generateMetalColor(frame.color);
    const std::optional<TKFloat2> size =
        quadSize(frame.sizeMode, frame.width, frame.height, frame.image->width(), frame.image->height(),
                 target->context->renderDestinationDimensions->width());
    if (!size)
        return;

    const double halfWidth = double(size->x) / 2.0;
    const double halfHeight = double(size->y) / 2.0;
    const auto position = [&](double x, double y) { return TKFloat3(float(x), float(y), 0.0f); };
    // The strip order is top left, top right, bottom left, bottom right, giving two triangles that
    // share a diagonal. Texture v grows downwards while y grows upwards, so the top corners take v
    // 0. At position (0, 0) with size 1 by 0.5 the first corner is (-0.5, 0.25) and the last (0.5,
    // -0.25).
    const TKVertex vertices[4] = {
        TKVertex(position(frame.x - halfWidth, frame.y + halfHeight), tint, {0, 0}),
        TKVertex(position(frame.x + halfWidth, frame.y + halfHeight), tint, {1, 0}),
        TKVertex(position(frame.x - halfWidth, frame.y - halfHeight), tint, {0, 1}),
        TKVertex(position(frame.x + halfWidth, frame.y - halfHeight), tint, {1, 1}),
    };
    Uniforms uniforms;
    uniforms.modelViewMatrix = frame.modelViewMatrix;
    uniforms.normalMatrix = frame.normalMatrix;
    uniforms.color = tint;
    const TKFloat2 viewport = viewportSize();

    gpu::RenderCommandEncoder& encoder = *target->encoder;
    encoder.setRenderPipelineState(pipelineState);
    encoder.setVertexBytes(vertices, sizeof vertices, TKPatchGeneralShaderInputIndexVertices);
    encoder.setVertexBytes(&viewport, sizeof viewport, TKPatchGeneralShaderInputIndexViewportSize);
    encoder.setFragmentTexture(texture, 0);
    encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
    // Comparing with Always lets the quad pass whatever depth is already stored, so drawing order
    // decides what covers what.
    encoder.setDepthStencilState(buildDepthStencilState(target->device, gpu::CompareFunction::Always, false));
    encoder.setTriangleFillMode(target->fillMode);
    encoder.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    // This drawing set its own pipeline on an encoder it was handed, so the surrounding one is put
    // back for what follows.
    restoreCurrentRenderPipeline(arguments, encoder);
}

TKDictionaryPtr TKPatchBillboard::stateDictionary() const
{
    // Writes the same strings that setUp() compares with, so a saved mode reads back as itself.
    return TKDictionary::make({{SizeModeSettingsKey, settingsValue(sizeMode())}});
}
