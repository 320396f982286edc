/*
 * Draws one coloured segment as a flat four-vertex strip, in two stages. execute reads the ports
 * into a Frame and queues a closure; when that closure runs, draw works out the band width, builds
 * the vertices and submits them with the bound pipeline. One port table feeds the key list, the
 * attributes and the binding of ports. The thickness mode is not part of the Frame: draw loads it
 * from an atomic member, so a change made after execute still affects a queued drawing.
 */
#include "TKPatchLine.h"

#include "TKCompositionImporterProtocol.h"
#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKVectorMath.h"


namespace {

using C = TKCompositionConstants;

// The defaults here and the fallbacks in execute are the same values kept in two places, so change
// them together.
const TKPortAttributeTables& lineInputTables()
{
    using L = TKPatchLine;
    static const TKPortAttributeTables tables{
        TKPortAttributes(L::XStartPositionInputPortKey, C::TKPortTypeNumber).defaultValue(-0.5),
        TKPortAttributes(L::YStartPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(L::ZStartPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(L::StartColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(L::XEndPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.5),
        TKPortAttributes(L::YEndPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(L::ZEndPositionInputPortKey, C::TKPortTypeNumber).defaultValue(0.0),
        TKPortAttributes(L::EndColorInputPortKey, C::TKPortTypeColor).defaultValue(TKColor::white()),
        TKPortAttributes(L::ThicknessInputPortKey, C::TKPortTypeNumber).defaultValue(1.0),
        // Name, type, maximum, menu items, default.
        TKPortAttributes(L::DepthTestingInputPortKey, C::TKPortTypeIndex)
            .maximum(int64_t(2))
            .menuItems(TKPatchRendering::standardDepthTestingMenuOptions())
            .defaultValue(int64_t(1)),
    };
    return tables;
}

struct ModeEntry {
    PixelRenderMode mode;
    const char* text;
    const char* settingsValue;
};
// Used by position: entryOf and setUp take index 1 as the fixed entry, so the order matters.
constexpr ModeEntry kModes[] = {
    {PixelRenderMode::dynamic, "Dynamic", "dynamic"},
    {PixelRenderMode::fixed, "Fixed", "fixed"},
};

const ModeEntry& entryOf(PixelRenderMode mode)
{
    return mode == PixelRenderMode::fixed ? kModes[1] : kModes[0];
}

} // namespace

std::optional<PixelRenderMode> PixelRenderModeFromRawValue(int64_t rawValue)
{
    // Checked before the cast because static_cast takes any integer: 2 gives nullopt here instead
    // of a mode without a name.
    if (rawValue < 0 || rawValue > 1)
        return std::nullopt;
    return static_cast<PixelRenderMode>(rawValue);
}

QString stringRepresentation(PixelRenderMode mode)
{
    return QString::fromLatin1(entryOf(mode).text);
}

QString settingsValue(PixelRenderMode mode)
{
    return QString::fromLatin1(entryOf(mode).settingsValue);
}

// What one execute hands to its render closure.
struct TKPatchLine::Frame {
    TKFloat3 start;
    TKFloat3 end;
    TKColor startColor;
    TKColor endColor;
    float thickness = 1;
    int64_t depthTesting = 1;
};

void TKPatchLine::setPixelRenderMode(PixelRenderMode mode)
{
    GraphLock graph(*this);
    // draw loads the mode without taking the graph lock, so it relies on the atomic. Relaxed order
    // is enough because no other data is published along with the mode.
    m_pixelRenderMode.store(mode, std::memory_order_relaxed);
}

std::optional<QStringList> TKPatchLine::sortedPropertyInputPortKeys() const
{
    return lineInputTables().keys();
}

TKDictionaryPtr TKPatchLine::inputPortAttributes(const QString& key) const
{
    return lineInputTables().find(key);
}

void TKPatchLine::addInputPort(const TKPortPtr& port)
{
    TKPatchRendering::addInputPort(port);
    // execute reads its values through m_inputs, so a port has to be bound here as well as added
    // to the base.
    m_inputs.bind(lineInputTables(), port);
}

void TKPatchLine::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const QString key = importer.translateIvarKey(PixelRenderModeKey, this);
    // Null attributes count as a missing key: the error is reported, the mode keeps its current
    // value and the base set-up still runs.
    const TKValue* stored = attributes ? attributes->find(key) : nullptr;
    if (stored && stored->isString()) {
        // Only the exact file words; anything else (the display texts included) is dynamic.
        setPixelRenderMode(stored->string() == QLatin1String(kModes[1].settingsValue) ? PixelRenderMode::fixed
                                                                                       : PixelRenderMode::dynamic);
    } else {
        importer.reportError(TKImportErrorType::missingIvar,
                             QStringLiteral("Can't find Ivar 'pixelRenderMode' for Patch Line."));
    }
    TKPatchRendering::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchLine::stateDictionary() const
{
    // Stores the settings word and not the display text, because setUp compares it exactly:
    // "Fixed" would load as dynamic.
    return TKDictionary::make({{PixelRenderModeKey, settingsValue(pixelRenderMode())}});
}

bool TKPatchLine::execute(double, int64_t, const TKFrameArguments& arguments)
{
    Frame frame;
    frame.start = m_inputs.point(XStartPositionInputPortKey, YStartPositionInputPortKey, ZStartPositionInputPortKey,
                                 TKFloat3(-0.5f, 0, 0));
    frame.startColor = m_inputs.color(StartColorInputPortKey, TKColor::white());
    frame.end = m_inputs.point(XEndPositionInputPortKey, YEndPositionInputPortKey, ZEndPositionInputPortKey,
                               TKFloat3(0.5f, 0, 0));
    frame.endColor = m_inputs.color(EndColorInputPortKey, TKColor::white());
    frame.thickness = m_inputs.number(ThicknessInputPortKey, 1);
    frame.depthTesting = m_inputs.index(DepthTestingInputPortKey, 1);

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context)
        return true;
    // The closure owns a copy of the frame but holds the patch weakly, so a patch destroyed before
    // the closure runs is skipped and not kept alive.
    context->addRendering({}, [weakPatch = weakSelf<TKPatchLine>(), frame](const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(frame, arguments);
    });
    return true;
}

float TKPatchLine::bandWidth(float thickness, PixelRenderMode mode, double destinationWidth)
{
    if (mode != PixelRenderMode::fixed)
        return thickness;
    // Thickness 4 on a destination 800 wide gives 4 x 2 / 800 = 0.01 units.
    return thickness * static_cast<float>(2.0 / destinationWidth);
}

std::array<TKVertex, 4> TKPatchLine::bandVertices(TKFloat3 start, TKFloat3 end, float width, TKFloat4 startColor,
                                                  TKFloat4 endColor)
{
    // The direction in the XY plane; a segment along z alone has none (the band has no area).
    const TKFloat2 direction{end.x - start.x, end.y - start.y};
    float length = TKVectorMath::length(direction);
    // Avoids a division by zero: nx and ny then both become 0, and the two long sides of the band
    // coincide.
    if (length == 0)
        length = 1;
    const float nx = direction.x / length;
    const float ny = direction.y / length;
    const float h = width / 2;
    const TKFloat4 normal{0, 0, 1, 0};
    // From (0, 0) to (3, 4) with width 2, the direction is (0.6, 0.8) and h is 1, which gives
    // (-0.8, 0.6), (2.2, 4.6), (0.8, -0.6) and (3.8, 3.4). The order matters: the strip's two
    // triangles share the edge between the second and third vertices.
    return {
        TKVertex({start.x - ny * h, start.y + nx * h, start.z}, normal, {0, 1}, startColor),
        TKVertex({end.x - ny * h, end.y + nx * h, end.z}, normal, {1, 1}, endColor),
        TKVertex({start.x + ny * h, start.y - nx * h, start.z}, normal, {0, 0}, startColor),
        TKVertex({end.x + ny * h, end.y - nx * h, end.z}, normal, {1, 0}, endColor),
    };
}

void TKPatchLine::draw(const Frame& frame, const TKFrameArguments& arguments) const
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    // The dimensions are required in dynamic mode too, since they are dereferenced below before
    // bandWidth looks at the mode.
    if (!context || !context->device || !context->renderCommandEncoder || !context->fillMode ||
        !context->renderDestinationDimensions)
        return;
    const float width = bandWidth(frame.thickness, pixelRenderMode(), context->renderDestinationDimensions->width());
    const std::array<TKVertex, 4> vertices = bandVertices(frame.start, frame.end, width, generateMetalColor(frame.startColor),
                                                          generateMetalColor(frame.endColor));
    drawWithBoundPipeline(*context, vertices.data(), vertices.size(), frame.depthTesting, gpu::PrimitiveType::TriangleStrip);
}
