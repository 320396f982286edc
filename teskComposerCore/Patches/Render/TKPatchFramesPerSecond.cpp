/*
 * Measures how often its drawing runs and paints the rate as text on a quad. execute only queues a
 * closure; when that runs, draw passes the frame's time to calculateFPS, formats the stored rate,
 * renders the text into a texture and stretches it over the quad that quadPlacement positions. The
 * mode is consulted only when the rate is recomputed, so a new mode can take up to 15 runs to
 * show.
 */
#include "TKPatchFramesPerSecond.h"

#include "TKCompositionImporterProtocol.h"
#include "TKMatrix.h"
#include "TKPatchRendering.h"
#include "TKTextureDrawing.h"

#include "GPU/Device.h"
#include "GPU/RenderCommandEncoder.h"
#include "GPU/Texture.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

struct ModeEntry {
    TKPatchFramesPerSecond::TKFPSMode mode;
    const char* rawValue;
};
// Both conversion functions search this table, so a saved mode reads back as itself. Changing a
// string would make compositions saved with the old one report a missing mode.
constexpr ModeEntry kModes[] = {
    {TKPatchFramesPerSecond::TKFPSMode::weightedAverage, "Weighted Average"},
    {TKPatchFramesPerSecond::TKFPSMode::lastSecondAverage, "Last Second Average"},
    {TKPatchFramesPerSecond::TKFPSMode::lastSecondMinimum, "Last Second Minimum"},
};

// The quad's centre in a square target and its half height.
constexpr float kSquareCentreX = -0.9f;
constexpr float kSquareCentreY = -0.85f;
constexpr float kQuadHalfHeight = 0.025f;
// Distance of the centre from the bottom of the visible range in a square target (y = -1).
constexpr float kCentreAboveBottom = kSquareCentreY + 1.0f;

constexpr float kFontSize = 25.0f;
constexpr qreal kTextMargin = 10.0;

// The text as white glyphs 10 pixels inside a transparent texture; none without a font system
// (no GUI application) or when the drawing cannot be made.
std::optional<TKCachedTexture> textTexture(const gpu::DevicePtr& device, const QString& text)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    QFont font;
    font.setPixelSize(int(kFontSize));
    const QRectF bounds = QFontMetricsF(font).tightBoundingRect(text);
    // The bounds are relative to the baseline origin, so their top is normally negative. Bounds
    // starting at (2, -18) give a canvas starting at (-8, -28); the text is then drawn at (8, 28)
    // and its ink begins at (10, 10), one margin inside.
    const QRectF canvas = bounds.adjusted(-kTextMargin, -kTextMargin, kTextMargin, kTextMargin);
    const QSizeF size(std::ceil(canvas.width()), std::ceil(canvas.height()));
    return TKDrawIntoCachedTexture(device, gpu::PixelFormat::RGBA8Unorm, gpu::TextureUsageShaderRead, size,
                                   [&](QPainter& painter) {
                                       painter.setFont(font);
                                       painter.setPen(Qt::white);
                                       painter.drawText(QPointF(-canvas.left(), -canvas.top()), text);
                                   });
}

} // namespace

const std::vector<TKPatchFramesPerSecond::TKFPSMode>& TKPatchFramesPerSecond::allCases()
{
    static const std::vector<TKFPSMode> cases{TKFPSMode::weightedAverage, TKFPSMode::lastSecondAverage,
                                              TKFPSMode::lastSecondMinimum};
    return cases;
}

QString TKPatchFramesPerSecond::rawValue(TKFPSMode mode)
{
    for (const ModeEntry& entry : kModes) {
        if (entry.mode == mode)
            return QString::fromLatin1(entry.rawValue);
    }
    return QString::fromLatin1(kModes[0].rawValue);
}

std::optional<TKPatchFramesPerSecond::TKFPSMode> TKPatchFramesPerSecond::fpsModeFromRawValue(const QString& raw)
{
    for (const ModeEntry& entry : kModes) {
        if (raw == QLatin1String(entry.rawValue))
            return entry.mode;
    }
    return std::nullopt;
}

void TKPatchFramesPerSecond::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const QString key = importer.translateIvarKey(FPSModeSettingsKey, this);
    const TKValue* stored = attributes ? attributes->find(key) : nullptr;
    const std::optional<TKFPSMode> mode =
        stored && stored->isString() ? fpsModeFromRawValue(stored->string()) : std::nullopt;
    if (mode)
        setFpsMode(*mode);
    else
        importer.reportError(TKImportErrorType::missingIvar, QStringLiteral("Can't find ivar 'fpsMode' for FPS patch."));
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchFramesPerSecond::stateDictionary() const
{
    return TKDictionary::make({{FPSModeSettingsKey, rawValue(fpsMode())}});
}

bool TKPatchFramesPerSecond::execute(double time, int64_t, const TKFrameArguments& arguments)
{
    if (const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments)) {
        // The weak pointer keeps a queued closure from prolonging the patch's life.
        // shared_from_this requires the patch to be owned by a shared_ptr.
        std::weak_ptr<TKPatchFramesPerSecond> weakPatch = std::static_pointer_cast<TKPatchFramesPerSecond>(shared_from_this());
        context->addRendering([weakPatch, time](const TKFrameArguments& arguments) {
            if (const auto patch = weakPatch.lock())
                patch->draw(time, arguments);
        });
    }
    return true;
}

void TKPatchFramesPerSecond::calculateFPS(double time)
{
    // Subtracting in double and narrowing only the difference keeps short intervals exact enough:
    // near 100000 s a float resolves only about 0.008 s. The previous time starts at 0, so the
    // first interval is the first time itself.
    m_ringBuffer[size_t(m_index)] = static_cast<float>(time - m_previousTime);
    m_previousTime = time;
    // Slots 0, 15, 30 and 45 recompute, after the new interval is stored, so the rate includes it.
    if (m_index % recomputeInterval == 0) {
        switch (fpsMode()) {
        case TKFPSMode::weightedAverage: m_fps = weightedValue(); break;
        case TKFPSMode::lastSecondAverage: m_fps = lastSecondAverageValue(); break;
        case TKFPSMode::lastSecondMinimum: m_fps = lastSecondMinValue(); break;
        }
    }
    ++m_index;
    if (m_index >= ringLength)
        m_index = 0;
}

float TKPatchFramesPerSecond::lastSecondAverageValue() const
{
    float sum = 0.0f;
    for (const float interval : m_ringBuffer)
        sum += interval;
    // Sixty intervals of 1/60 s sum to 1 and give 60. A single 2 s pause among them raises the sum
    // to about 2.98 and lowers the rate to about 20.1 until its slot is overwritten.
    return float(ringLength) / sum;
}

float TKPatchFramesPerSecond::lastSecondMinValue() const
{
    const float longest = *std::max_element(m_ringBuffer.begin(), m_ringBuffer.end());
    return 1.0f / longest;
}

QString TKPatchFramesPerSecond::text(float fps)
{
    // Locale-free, as printf in the C locale writes it.
    return QString::asprintf("%.1f", double(fps));
}

TKPatchFramesPerSecond::Placement TKPatchFramesPerSecond::quadPlacement(double targetWidth, double targetHeight)
{
    Placement placement;
    placement.centre = TKFloat3(kSquareCentreX, kSquareCentreY, 0.0f);
    // The negated comparisons also catch NaN. Such a target gets the square centre at scale 1, and
    // the division below never sees a zero width.
    if (!(targetWidth > 0.0) || !(targetHeight > 0.0))
        return placement;
    // Half the visible height: y runs from -top to top.
    const float top = float(targetHeight / targetWidth);
    // Here the quad is taller than the target, so it is shrunk to fill the height exactly. At 1000
    // x 10, top is 0.01 and the scale 0.4, which makes the half height 0.025 x 0.4 = 0.01.
    if (top < kQuadHalfHeight) {
        placement.scale = top / kQuadHalfHeight;
        placement.centre.y = 0.0f;
        return placement;
    }
    // The first term puts the centre 0.15 above the bottom edge, the second keeps the quad's upper
    // edge at or below top. At 1920 x 1080, top is 0.5625 and y is -0.4125; with top 0.05 the
    // first term would give 0.1, so the second wins with 0.025.
    placement.centre.y = std::min(-top + kCentreAboveBottom, top - kQuadHalfHeight);
    return placement;
}

const std::array<TKVertex, 4>& TKPatchFramesPerSecond::quadVertices()
{
    static const std::array<TKVertex, 4> vertices{
        TKVertex({-0.05f, -0.025f, 0.0f}, {0, 0, 1, 1}, {0, 1}),
        TKVertex({0.05f, -0.025f, 0.0f}, {0, 0, 1, 1}, {1, 1}),
        TKVertex({-0.05f, 0.025f, 0.0f}, {0, 0, 1, 1}, {0, 0}),
        TKVertex({0.05f, 0.025f, 0.0f}, {0, 0, 1, 1}, {1, 0}),
    };
    return vertices;
}

void TKPatchFramesPerSecond::draw(double time, const TKFrameArguments& arguments)
{
    // Measuring comes before the early returns, so intervals are recorded even while nothing can
    // be drawn. Otherwise the next drawn frame would record the whole gap as one interval.
    calculateFPS(time);
    const QString shown = text(m_fps);

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->renderCommandEncoder || !context->pipelineStateDescriptor ||
        !context->texture)
        return;
    const gpu::RenderPipelineStatePtr pipelineState =
        m_pipeline.stateFor(context->device, context->pipelineStateDescriptor, std::nullopt);
    if (!pipelineState)
        return;

    const std::optional<TKCachedTexture> texture = textTexture(context->device, shown);

    const float width = float(context->texture->width());
    const float height = float(context->texture->height());
    ProjectionUniforms projection;
    // The quad is placed in the frame's coordinates, so it uses a projection made from the
    // target's size and ignores the context's projection and model-view matrices.
    projection.projectionMatrix = matrix_frame_projection(width, height);
    const Placement placement = quadPlacement(width, height);
    Uniforms uniforms;
    uniforms.modelViewMatrix = matrix_identity() * matrix_translation(placement.centre) *
                               matrix_scale({placement.scale, placement.scale, 1.0f});
    uniforms.normalMatrix = transpose(matrix_inverse(uniforms.modelViewMatrix));
    uniforms.color = TKPatchRendering::generateMetalColor(TKColor::white());

    gpu::RenderCommandEncoder& encoder = *context->renderCommandEncoder;
    // A missing texture does not stop the drawing; null replaces whatever an earlier patch left in
    // slot 0.
    encoder.setFragmentTexture(texture ? texture->metalTexture : nullptr, 0);
    encoder.setRenderPipelineState(pipelineState);
    encoder.setVertexBytes(quadVertices().data(), sizeof(TKVertex) * quadVertices().size(),
                           TKPatchGeneralShaderInputIndexVertices);
    encoder.setVertexBytes(&projection, sizeof projection, TKPatchGeneralShaderInputIndexProjectionUniforms);
    encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
    encoder.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    // The projection bound above would otherwise stay in force for later drawing on this encoder.
    if (context->projectionMatrix) {
        ProjectionUniforms current;
        current.projectionMatrix = *context->projectionMatrix;
        encoder.setVertexBytes(&current, sizeof current, TKPatchGeneralShaderInputIndexProjectionUniforms);
    }
    TKPatchRendering::restoreCurrentRenderPipeline(arguments, encoder);
}
