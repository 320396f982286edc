/*
 * Draws a run of colour bands across the render destination, with a variable number of colours.
 * The colour count determines the list of port keys and their defaults, so changing it regenerates
 * the ports. execute looks up the colour and position ports by key and copies their values into a
 * Bands, which a queued closure hands to draw. There bandVertices cuts the area into strips, each
 * drawn with its own pair of colours.
 */
#include "TKPatchGradient.h"

#include "TKCompositionImporterProtocol.h"
#include "TKMatrix.h"
#include "TKNumberText.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

#include "GPU/Device.h"
#include "GPU/RenderCommandEncoder.h"

#include <algorithm>

namespace {

using C = TKCompositionConstants;

// The order is the meaning: the chosen item's index is the direction that bandVertices switches
// on.
const QStringList& directionMenuItems()
{
    static const QStringList items{QStringLiteral("Top to Bottom"), QStringLiteral("Right to Left"),
                                   QStringLiteral("Bottom To Top"), QStringLiteral("Left To Right")};
    return items;
}

// Edges are worked out in double and narrowed to float only when a vertex is made.
struct Point {
    double x = 0, y = 0;
};

} // namespace

QString TKPatchGradient::localizedDescription()
{
    return QStringLiteral(
        "Renders an horizontal or vertical gradient shading that covers the entire rendering destination and varies "
        "between three colors (or more) - starting, middle, and ending. This patch also clears the depth buffer.\n\n"
        "Assuming the \"Blending\" input is set to \"None\", you can use Gradient instead of Clear to clear the "
        "rendering destination.");
}

// Indices start at 0 and names at 1, so index 0 gives "Color 1".
QString TKPatchGradient::portKeyForColor(int64_t index)
{
    return QStringLiteral("Color ") + QString::number(index + 1);
}

// The index is that of the colour being placed: index 1 gives "Position 2", the place of "Color
// 2".
QString TKPatchGradient::portKeyForPosition(int64_t index)
{
    return QStringLiteral("Position ") + QString::number(index + 1);
}

// Returns the number as written in the key, counted from 1, not an index for portKeyForColor:
// "Position 12" gives 12. Keys without a readable number after their last space give 0.
int64_t TKPatchGradient::getIndexOf(const QString& key)
{
    const qsizetype space = key.lastIndexOf(QLatin1Char(' '));
    // Covers a key with no space and one that ends in a space; neither has digits to read.
    if (space < 0 || space == key.size() - 1)
        return 0;
    bool ok = false;
    const qlonglong number = key.mid(space + 1).toLongLong(&ok, 10);
    return ok ? int64_t(number) : 0;
}

void TKPatchGradient::setColorCount(int64_t count)
{
    notifyChanged(TKPatchProperty::other);
    GraphLock graph(*this);
    // The key list and the port defaults are computed from the count, so it is stored before the
    // ports are generated, with both steps under the graph lock. The atomic is relaxed because it
    // orders no other data.
    m_colorCount.store(std::clamp(count, kMinimumColorCount, kMaximumColorCount), std::memory_order_relaxed);
    generatePorts();
}

// Only inner colours have a position; the first and last sit on the edges. Four colours give
// Direction, Blending, Color 1, Color 2, Position 2, Color 3, Position 3, Color 4.
std::optional<QStringList> TKPatchGradient::sortedPropertyInputPortKeys() const
{
    QStringList keys{DirectionInputPortKey, BlendingInputPortKey, portKeyForColor(0), portKeyForColor(1)};
    const int64_t count = colorCount();
    for (int64_t k = 2; k <= count - 1; ++k)
        keys << portKeyForPosition(k - 1) << portKeyForColor(k);
    return keys;
}

TKDictionaryPtr TKPatchGradient::inputPortAttributes(const QString& key) const
{
    if (key == DirectionInputPortKey) {
        return TKPortAttributes(key, C::TKPortTypeIndex)
            .maximum(int64_t(3))
            .menuItems(directionMenuItems())
            .defaultValue(int64_t(0));
    }
    if (key == BlendingInputPortKey) {
        return TKPortAttributes(key, C::TKPortTypeIndex)
            .maximum(int64_t(2))
            .menuItems(TKPatchRendering::allBlendingOptions())
            .defaultValue(int64_t(1));
    }
    // Defaults depend on the current count. With three colours, k / n is 1/3 for "Color 1", so its
    // grey is about 0.67, "Color 2" gets about 0.33 and "Color 3" gets 0; "Position 2" starts at
    // about 0.67.
    const float k = float(getIndexOf(key));
    const float n = float(colorCount());
    if (key.startsWith(QLatin1String("Color"))) {
        const QString v = TKFormatFixed(double(1.0f - k / n), 2);
        return TKPortAttributes(key, C::TKPortTypeColor)
            .defaultValue(QStringLiteral("r=") + v + QStringLiteral(" g=") + v + QStringLiteral(" b=") + v +
                          QStringLiteral(" a=1.0"));
    }
    if (key.startsWith(QLatin1String("Position"))) {
        return TKPortAttributes(key, C::TKPortTypeNumber).minimum(0.0).maximum(1.0).defaultValue(TKValue(k / n));
    }
    // Reached only by keys that belong to none of the gradient's own ports.
    return nullptr;
}

// Only the two fixed ports get a slot. Colour and position ports vary in number and are looked up
// by key in execute.
void TKPatchGradient::addInputPort(const TKPortPtr& port)
{
    TKPatchRendering::addInputPort(port);
    bindPort(port, DirectionInputPortKey, m_directionInputPort);
    bindPort(port, BlendingInputPortKey, m_blendingInputPort);
}

// A stored count is applied before the base class handles the same record, so the ports for that
// count have been generated by then. A missing or non-integer count is reported and leaves the
// current count in force.
void TKPatchGradient::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const TKValue* stored = attributes ? attributes->find(NumberOfPointsKey) : nullptr;
    if (stored && stored->isInteger()) {
        const int64_t count = stored->toInt64();
        if (count < kMinimumColorCount || count > kMaximumColorCount) {
            // A count outside the bands the patch can draw: the nearest count it can.
            const int64_t kept = std::clamp(count, kMinimumColorCount, kMaximumColorCount);
            importer.reportError(TKImportErrorType::otherError,
                                 QStringLiteral("Ivar 'numberOfPoints' of Gradient patch is %1, outside %2...%3; %4 is used.")
                                     .arg(count)
                                     .arg(kMinimumColorCount)
                                     .arg(kMaximumColorCount)
                                     .arg(kept));
        }
        // The raw count can be passed on because setColorCount clamps to the same limits, which
        // gives the value named in the report.
        setColorCount(count);
    } else {
        importer.reportError(TKImportErrorType::missingIvar,
                             QStringLiteral("Can't find Ivar 'numberOfPoints' for Gradient patch."));
    }
    TKPatchRendering::setUp(attributes, importer);
}

// Takes an index from 0. A port that is missing or of another type passes no colour on, leaving
// the choice to generateMetalColor.
TKFloat4 TKPatchGradient::getMetalColor(int64_t colorIndex)
{
    const TKPortPtr port = getPortForInputKey(portKeyForColor(colorIndex));
    const auto color = std::dynamic_pointer_cast<TKPortColor>(port);
    return generateMetalColor(color ? std::optional<TKColor>(color->getColorValue()) : std::nullopt);
}

bool TKPatchGradient::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // A missing port leaves the field at the value Bands starts with.
    Bands bands;
    if (const TKPortIndex* port = m_blendingInputPort.get())
        bands.blending = port->getIntValue();
    if (const TKPortIndex* port = m_directionInputPort.get())
        bands.direction = port->getIntValue();

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context)
        return true;

    // The colours and places are read here, with the graph, and travel with the closure.
    const int64_t n = colorCount();
    bands.colors.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i)
        bands.colors.push_back(getMetalColor(i));
    // There are two fewer places than colours, and places[i] belongs to colours[i + 1]. With four
    // colours, places[0] comes from "Position 2" and places[1] from "Position 3".
    for (int64_t i = 0; i + 2 < n; ++i) {
        const auto position = std::dynamic_pointer_cast<TKPortNumber>(getPortForInputKey(portKeyForPosition(i + 1)));
        // A missing position port puts the colour at the start edge.
        bands.places.push_back(position ? double(position->getFloatValue()) : 0.0);
    }

    // Only a weak reference to the patch travels with the copied bands, so a patch removed before
    // rendering is skipped.
    context->addRendering({}, [weakPatch = weakSelf<TKPatchGradient>(), bands = std::move(bands)](const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(bands, arguments);
    });
    return true;
}

// Works in a space where x runs from -1 to 1 and y from -r to r, r being height over width: 800 x
// 600 gives 0.75. N colours make N - 1 strips, and neighbours share an edge and its colour, so no
// gap or jump shows between them.
std::vector<std::array<TKVertex, 4>> TKPatchGradient::bandVertices(const Bands& bands, double r)
{
    std::vector<std::array<TKVertex, 4>> strips;
    // Also protects the code below, which reads colors[0] and subtracts 1 from an unsigned count.
    if (bands.colors.size() < 2)
        return strips;

    // The ends of the start edge (P1, P2) and of the end edge (P3, P4).
    Point p1, p2, p3, p4;
    // P1 is joined to P3 and P2 to P4. These pairs must lie opposite each other, since each band
    // edge is found by moving along both lines by the same fraction.
    switch (bands.direction) {
    case 0: // top to bottom
        p1 = {-1, r}, p2 = {1, r}, p3 = {-1, -r}, p4 = {1, -r};
        break;
    case 1: // right to left
        p1 = {1, r}, p2 = {1, -r}, p3 = {-1, r}, p4 = {-1, -r};
        break;
    case 2: // bottom to top
        p1 = {1, -r}, p2 = {-1, -r}, p3 = {1, r}, p4 = {-1, r};
        break;
    // Any value outside 0...2 lands here too, so the points are set for every direction.
    default: // left to right
        p1 = {-1, -r}, p2 = {-1, r}, p3 = {1, -r}, p4 = {1, r};
        break;
    }
    const Point d1{p3.x - p1.x, p3.y - p1.y};
    const Point d2{p4.x - p2.x, p4.y - p2.y};
    const auto vertexPosition = [](double x, double y) { return TKFloat3(float(x), float(y), 0.0f); };

    // a, b and c0 hold the edge and colour where the next band starts, at first the start edge
    // with the first colour.
    TKFloat3 a = vertexPosition(p1.x, p1.y);
    TKFloat3 b = vertexPosition(p2.x, p2.y);
    TKFloat4 c0 = bands.colors[0];
    const size_t count = bands.colors.size();
    strips.reserve(count - 1);
    for (size_t i = 0; i + 1 < count; ++i) {
        const TKFloat4 c1 = bands.colors[i + 1];
        // The last band ends at the end edge; the others at their end colour's place, as given.
        const double t = i + 2 == count ? 1.0 : (i < bands.places.size() ? bands.places[i] : 0.0);
        // Moves the fraction t from start to end edge. Top to bottom with r = 0.75 and t = 0.25
        // gives y = 0.75 + 0.25 * -1.5 = 0.375.
        const TKFloat3 a1 = vertexPosition(p1.x + t * d1.x, p1.y + t * d1.y);
        const TKFloat3 b1 = vertexPosition(p2.x + t * d2.x, p2.y + t * d2.y);
        // The colour travels in the vertex's normal field, where draw reads it back: corners 0 and
        // 1 carry the start colour, 2 and 3 the end colour. The second texture coordinate runs
        // from 0 to 1 across the band.
        strips.push_back({TKVertex(a, c0, {0, 0}), TKVertex(b, c0, {1, 0}), TKVertex(a1, c1, {0, 1}),
                          TKVertex(b1, c1, {1, 1})});
        c0 = c1;
        a = a1;
        b = b1;
    }
    return strips;
}

void TKPatchGradient::draw(const Bands& bands, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    // Each of these is used below, two of them by dereferencing an optional, so if one is absent
    // nothing is drawn.
    if (!context || !context->device || !context->renderDestinationDimensions || !context->renderCommandEncoder ||
        !context->pipelineStateDescriptor || !context->fillMode)
        return;
    const gpu::DevicePtr& device = context->device;
    const QSizeF size = *context->renderDestinationDimensions;
    // A destination without width has no drawing space.
    if (!(size.width() > 0))
        return;

    const gpu::RenderPipelineStatePtr pipelineState =
        m_pipeline.stateFor(device, context->pipelineStateDescriptor, bands.blending,
                            TKDrawingPipeline::fragmentFunction("gradientFragmentShader", "gradientPipelineStateDescriptor"));
    if (!pipelineState)
        return;

    // Identity matrices instead of the context's model-view matrix: the gradient covers the
    // destination wherever the scene's transform stands.
    Uniforms uniforms;
    uniforms.modelViewMatrix = matrix_identity();
    uniforms.normalMatrix = matrix_identity();
    uniforms.color = generateMetalColor(TKColor::white());
    const TKFloat2 viewport = viewportSize();
    // With Always, geometry drawn earlier can't hide the gradient, whatever its depth.
    const gpu::DepthStencilStatePtr depthStencilState = buildDepthStencilState(device, gpu::CompareFunction::Always, false);

    gpu::RenderCommandEncoder& encoder = *context->renderCommandEncoder;
    const auto strips = bandVertices(bands, size.height() / size.width());
    for (size_t i = 0; i < strips.size(); ++i) {
        GradientUniforms gradient;
        // Corner 0 lies on the band's start edge and corner 2 on its end edge, so their normal
        // fields hold the band's two colours.
        gradient.color1 = strips[i][0].normal;
        gradient.color2 = strips[i][2].normal;
        encoder.setRenderPipelineState(pipelineState);
        encoder.setVertexBytes(strips[i].data(), sizeof(TKVertex) * 4, TKPatchGeneralShaderInputIndexVertices);
        encoder.setVertexBytes(&viewport, sizeof viewport, TKPatchGeneralShaderInputIndexViewportSize);
        encoder.setVertexBytes(&uniforms, sizeof uniforms, TKPatchGeneralShaderInputIndexUniforms);
        encoder.setDepthStencilState(depthStencilState);
        // The bands wind clockwise: culling left on by a patch drawn before must not hide them.
        encoder.setCullMode(gpu::CullMode::None);
        encoder.setFragmentBytes(&gradient, sizeof gradient, 0);
        encoder.setTriangleFillMode(*context->fillMode);
        encoder.drawPrimitives(gpu::PrimitiveType::TriangleStrip, 0, 4);
    }
    // Runs once after all bands, so drawings that follow get back the pipeline replaced in the
    // loop.
    restoreCurrentRenderPipeline(arguments, encoder);
}

// Holds the count alone, under the key setUp reads; the colours and positions are port values and
// are not part of it.
TKDictionaryPtr TKPatchGradient::stateDictionary() const
{
    return TKDictionary::make({{NumberOfPointsKey, colorCount()}});
}
