/*
 * Draws a family of separate straight segments that change step by step from a start line to an
 * end line. execute packs the port values into a Frame and queues a closure; draw then refills the
 * vertex buffer through appendVertices and submits it as separate lines. In appendVertices one
 * parameter t per line drives the result: length, colour and the three rotation angles blend
 * linearly, while the line's centre follows a cubic Bézier curve pulled towards the attraction
 * point. The phase shifts t by a fraction of one line spacing.
 */
#include "TKPatchLineFamily.h"

#include "TKPortAttributes.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKVectorMath.h"

#include <algorithm>
#include <cmath>

namespace {

using C = TKCompositionConstants;
using F = TKPatchLineFamily;

const TKPortAttributeTables& lineFamilyInputTables()
{
    // Numbers default to 0, Line Count included, so a family with untouched ports draws nothing.
    // The fallbacks in family repeat these defaults; keep both in step.
    const auto number = [](const QString& key) {
        return TKPortAttributes(key, C::TKPortTypeNumber).defaultValue(0.0);
    };
    const auto color = [](const QString& key) {
        return TKPortAttributes(key, C::TKPortTypeColor).defaultValue(TKColor::white());
    };
    static const TKPortAttributeTables tables{
        number(F::XStartPositionInputPortKey),
        number(F::YStartPositionInputPortKey),
        number(F::ZStartPositionInputPortKey),
        number(F::XStartOrientationInputPortKey),
        number(F::YStartOrientationInputPortKey),
        number(F::ZStartOrientationInputPortKey),
        number(F::StartLengthInputPortKey),
        color(F::StartColorInputPortKey),
        number(F::AttractionForceInputPortKey),
        number(F::XPointAttractionInputPortKey),
        number(F::YPointAttractionInputPortKey),
        number(F::ZPointAttractionInputPortKey),
        number(F::XEndPositionInputPortKey),
        number(F::YEndPositionInputPortKey),
        number(F::ZEndPositionInputPortKey),
        number(F::XEndOrientationInputPortKey),
        number(F::YEndOrientationInputPortKey),
        number(F::ZEndOrientationInputPortKey),
        number(F::EndLengthInputPortKey),
        color(F::EndColorInputPortKey),
        number(F::LinePhaseInputPortKey),
        number(F::LineCountInputPortKey),
        // Name, type, maximum, menu items, default.
        TKPortAttributes(F::DepthTestingInputPortKey, C::TKPortTypeIndex)
            .maximum(int64_t(2))
            .menuItems(TKPatchRendering::standardDepthTestingMenuOptions())
            .defaultValue(int64_t(1)),
    };
    return tables;
}

// The rows of the rotation matrix of an axis and an angle, applied to points as row vectors.
struct Rotation {
    TKFloat3 r0, r1, r2;

    // The axis must have unit length, as it is not normalised here, and the angle is in radians.
    // With row vectors a positive angle about z turns +x towards -y: a quarter turn takes (1, 0,
    // 0) to (0, -1, 0).
    Rotation(TKFloat3 axis, float angle)
    {
        const float s = std::sin(angle);
        const float c = std::cos(angle);
        const float k = 1 - c;
        const float x = axis.x, y = axis.y, z = axis.z;
        r0 = {k * x * x + c, k * x * y - z * s, k * x * z + y * s};
        r1 = {k * x * y + z * s, k * y * y + c, k * y * z - x * s};
        r2 = {k * x * z - y * s, k * y * z + x * s, k * z * z + c};
    }
    TKFloat3 operator()(TKFloat3 p) const { return p.x * r0 + p.y * r1 + p.z * r2; }
};

} // namespace

// What one execute hands to its render closure.
struct TKPatchLineFamily::Frame {
    Family family;
    int64_t depthTesting = 1;
};

std::optional<QStringList> TKPatchLineFamily::sortedPropertyInputPortKeys() const
{
    return lineFamilyInputTables().keys();
}

TKDictionaryPtr TKPatchLineFamily::inputPortAttributes(const QString& key) const
{
    return lineFamilyInputTables().find(key);
}

void TKPatchLineFamily::addInputPort(const TKPortPtr& port)
{
    TKPatchRendering::addInputPort(port);
    m_inputs.bind(lineFamilyInputTables(), port);
}

TKPatchLineFamily::Family TKPatchLineFamily::family() const
{
    const TKFloat3 origin(0, 0, 0);
    Family family;
    family.startPosition = m_inputs.point(XStartPositionInputPortKey, YStartPositionInputPortKey, ZStartPositionInputPortKey, origin);
    family.startOrientation =
        m_inputs.point(XStartOrientationInputPortKey, YStartOrientationInputPortKey, ZStartOrientationInputPortKey, origin);
    family.startLength = m_inputs.number(StartLengthInputPortKey, 0);
    family.startColor = m_inputs.color(StartColorInputPortKey, TKColor::white());
    family.attractionForce = m_inputs.number(AttractionForceInputPortKey, 0);
    family.attractionPoint =
        m_inputs.point(XPointAttractionInputPortKey, YPointAttractionInputPortKey, ZPointAttractionInputPortKey, origin);
    family.endPosition = m_inputs.point(XEndPositionInputPortKey, YEndPositionInputPortKey, ZEndPositionInputPortKey, origin);
    family.endOrientation =
        m_inputs.point(XEndOrientationInputPortKey, YEndOrientationInputPortKey, ZEndOrientationInputPortKey, origin);
    family.endLength = m_inputs.number(EndLengthInputPortKey, 0);
    family.endColor = m_inputs.color(EndColorInputPortKey, TKColor::white());
    family.linePhase = m_inputs.number(LinePhaseInputPortKey, 0);
    family.lineCount = m_inputs.integer(LineCountInputPortKey, 0);
    return family;
}

bool TKPatchLineFamily::execute(double, int64_t, const TKFrameArguments& arguments)
{
    Frame frame;
    frame.family = family();
    frame.depthTesting = m_inputs.index(DepthTestingInputPortKey, 1);

    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context)
        return true;
    // The patch is held weakly, so if it is gone when the closure runs, nothing is drawn.
    context->addRendering({}, [weakPatch = weakSelf<TKPatchLineFamily>(), frame](const TKFrameArguments& arguments) {
        if (const auto patch = weakPatch.lock())
            patch->draw(frame, arguments);
    });
    return true;
}

float TKPatchLineFamily::degreesToRadians(float degrees)
{
    return TKVectorMath::radians(degrees);
}

float TKPatchLineFamily::mix(float a, float b, float t)
{
    return TKVectorMath::mix(a, b, t);
}

TKFloat3 TKPatchLineFamily::mix(TKFloat3 a, TKFloat3 b, float t)
{
    return TKVectorMath::mix(a, b, t);
}

TKColor TKPatchLineFamily::mix(const TKColor& a, const TKColor& b, double t)
{
    // t is not clamped; 0 gives a and 1 gives b, and values outside that range extrapolate.
    const auto blend = [t](double x, double y) { return x * (1 - t) + y * t; };
    return {blend(a.red, b.red), blend(a.green, b.green), blend(a.blue, b.blue), blend(a.alpha, b.alpha)};
}

TKFloat3 TKPatchLineFamily::rotatePointAroundAxis(TKFloat3 point, TKFloat3 axis, float angle)
{
    return Rotation(axis, angle)(point);
}

float TKPatchLineFamily::phaseFraction(float phaseDegrees)
{
    // fmod keeps the sign of its input, so a negative phase needs the shift below: 450 gives 0.25,
    // while -90 gives -0.25 and then 0.75.
    float fraction = std::fmod(phaseDegrees / 360.0f, 1.0f);
    if (fraction < 0)
        fraction += 1;
    return fraction;
}

void TKPatchLineFamily::appendVertices(const Family& family, std::vector<TKVertex>& vertices)
{
    // Capped before the spacing is worked out, so a larger count still spreads its lines from
    // start to end and is not cut off partway.
    const int64_t lineCount = std::min(family.lineCount, kMaximumLineCount);
    if (lineCount < 1)
        return;
    const float fraction = phaseFraction(family.linePhase);
    // At a whole turn the family runs from the start line to the end line; otherwise the line that
    // would have reached the end line is not drawn.
    const int64_t lines = fraction == 0 ? lineCount : lineCount - 1;
    if (lines < 1)
        return;
    // A single line sits on the start line.
    const float spacing = lineCount > 1 ? float(lineCount - 1) : 1.0f;

    // Force 0 leaves the control points on the two end positions, 1 moves them a third of the way
    // to the attraction point, and 3 puts both on it.
    const float third = family.attractionForce / 3;
    const TKFloat3 s = family.startPosition;
    const TKFloat3 e = family.endPosition;
    const TKFloat3 c1 = mix(s, family.attractionPoint, third);
    const TKFloat3 c2 = mix(e, family.attractionPoint, third);
    // Angles are blended, not directions, so going from 0 to 720 degrees makes two full turns
    // across the family.
    const TKFloat3 startAngles = TKVectorMath::radians(family.startOrientation);
    const TKFloat3 endAngles = TKVectorMath::radians(family.endOrientation);
    const TKFloat4 normal{0, 0, 1, 0};

    vertices.reserve(vertices.size() + size_t(lines) * 2);
    for (int64_t i = 0; i < lines; ++i) {
        // Count 5 at phase 90 gives t = 0.0625, 0.3125, 0.5625 and 0.8125; at phase 0 it gives 0,
        // 0.25, 0.5, 0.75 and 1.
        const float t = (float(i) + fraction) / spacing;
        const float length = mix(family.startLength, family.endLength, t);
        const TKFloat4 color = generateMetalColor(mix(family.startColor, family.endColor, double(t)));

        // Both ends turn by the same three rotations: z, then y, then x.
        const Rotation aboutZ({0, 0, 1}, mix(startAngles.z, endAngles.z, t));
        const Rotation aboutY({0, 1, 0}, mix(startAngles.y, endAngles.y, t));
        const Rotation aboutX({1, 0, 0}, mix(startAngles.x, endAngles.x, t));
        // The segment is turned while centred on the origin and moved afterwards, so it rotates
        // about its own middle.
        const TKFloat3 p1 = aboutX(aboutY(aboutZ(TKFloat3(-length / 2, 0, 0))));
        const TKFloat3 p2 = aboutX(aboutY(aboutZ(TKFloat3(length / 2, 0, 0))));

        const float u = 1 - t;
        // Even with force 0 the centres are not evenly spaced: at t = 0.25 the centre is only
        // 0.15625 of the way from start to end, so lines crowd towards both ends.
        const TKFloat3 centre = (u * u * u) * s + (u * u * 3 * t) * c1 + (u * 3 * (t * t)) * c2 + (t * t * t) * e;
        // The Line primitive takes vertices in pairs, so the two ends of a segment must stay next
        // to each other.
        vertices.emplace_back(centre + p1, normal, TKFloat2{0, 1}, color);
        vertices.emplace_back(centre + p2, normal, TKFloat2{1, 1}, color);
    }
}

void TKPatchLineFamily::draw(const Frame& frame, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device || !context->renderCommandEncoder || !context->fillMode)
        return;
    // The vector is a member so that its capacity is reused. appendVertices adds to what is there,
    // so without the clear the previous frame's lines would be drawn again.
    m_vertices.clear();
    appendVertices(frame.family, m_vertices);
    // No line (a count below 1, or one line off its whole turn): nothing is drawn or uploaded.
    drawWithBoundPipeline(*context, m_vertices.data(), m_vertices.size(), frame.depthTesting, gpu::PrimitiveType::Line);
}
