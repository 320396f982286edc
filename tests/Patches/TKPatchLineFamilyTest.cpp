// The Line Family: ports, the segments it lays along its curve (centres, phase, turns, colours,
// counts) and the rows its segments light.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchLineFamily.h"
#include "TKPatchManager.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;
using F = TKPatchLineFamily;

// Segments from x = -1 to x = 1 with no attraction, lengths 1, no turns, white.
F::Family straightFamily(int64_t lineCount)
{
    F::Family family;
    family.startPosition = {-1, 0, 0};
    family.endPosition = {1, 0, 0};
    family.startLength = 1;
    family.endLength = 1;
    family.lineCount = lineCount;
    return family;
}

std::vector<TKVertex> verticesOf(const F::Family& family)
{
    std::vector<TKVertex> vertices;
    F::appendVertices(family, vertices);
    return vertices;
}

TKFloat3 centreOf(const TKVertex& first, const TKVertex& second)
{
    return {(first.position.x + second.position.x) / 2, (first.position.y + second.position.y) / 2,
            (first.position.z + second.position.z) / 2};
}

void expectNearWithin(TKFloat3 actual, TKFloat3 expected, const std::string& what, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

} // namespace

TEST(TKPatchLineFamilyTest, IdentityAndPorts)
{
    EXPECT_EQ(F::patchTypeIdentifier(), "teskComposer.patch.lineFamily");
    EXPECT_EQ(F::localizedName(), "Line Family");
    EXPECT_EQ(F::localizedDescription(), "This patch renders a family of lines.");

    TKComposerCore::shared();
    const TKPatchClass* record = TKPatchManager::shared().nodeClass("teskComposer.patch.lineFamily");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->defaultExecutionMode, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    ASSERT_TRUE(std::dynamic_pointer_cast<TKPatchLineFamily>(record->create()));

    auto family = makePatch<TKPatchLineFamily>();
    const QStringList keys{
        "Start Position X",    "Start Position Y",    "Start Position Z",    "Start Orientation X", "Start Orientation Y",
        "Start Orientation Z", "Start Length",        "Start Color",         "Attraction Force",    "Attraction Point X",
        "Attraction Point Y",  "Attraction Point Z",  "End Position X",      "End Position Y",      "End Position Z",
        "End Orientation X",   "End Orientation Y",   "End Orientation Z",   "End Length",          "End Color",
        "Line Phase",          "Line Count",          "Depth Testing"};
    EXPECT_EQ(family->sortedPropertyInputPortKeys(), keys);
    QStringList generated;
    for (const TKPortPtr& port : family->inputPorts())
        generated << port->key();
    EXPECT_EQ(generated, QStringList{"Enable"} + keys);
    EXPECT_FALSE(family->sortedPropertyOutputPortKeys());
    EXPECT_TRUE(family->outputPorts().empty());
    // No settings of its own.
    EXPECT_FALSE(family->stateDictionary());

    for (const QString& key : keys) {
        const TKDictionaryPtr table = family->inputPortAttributes(key);
        ASSERT_TRUE(table) << key.toStdString();
        EXPECT_FALSE(table->contains(C::TKPortAttributeMinimumValueKey)) << key.toStdString();
        const QString type = table->value(C::TKPortAttributeTypeKey).string();
        if (type == C::TKPortTypeNumber) {
            EXPECT_EQ(table->count(), 3) << key.toStdString();
            EXPECT_EQ(family->getDoubleValueForInputKey(key), 0.0) << key.toStdString();
        } else if (type == C::TKPortTypeColor) {
            EXPECT_EQ(std::dynamic_pointer_cast<TKPortColor>(family->getPortForInputKey(key))->getColorValue(),
                      TKColor::white());
        } else {
            EXPECT_EQ(key, "Depth Testing");
            EXPECT_EQ(table->keys(), (QStringList{C::TKPortAttributeNameKey, C::TKPortAttributeTypeKey,
                                                 C::TKPortAttributeMaximumValueKey, C::TKPortAttributeMenuItemsKey,
                                                 C::TKPortAttributeDefaultValueKey}));
        }
    }
    EXPECT_TRUE(family->startColorInputPort() && family->endColorInputPort() && family->lineCountInputPort() &&
                family->linePhaseInputPort() && family->zEndOrientationInputPort() && family->depthTestingInputPort());
    EXPECT_EQ(family->depthTestingInputPort()->getIntValue(), 1);

    // A new family draws nothing: Line Count is 0.
    EXPECT_TRUE(verticesOf(family->family()).empty());
}

// Line Count is read as an integer: truncated, NaN as 0, an infinite count as the largest integer,
// of which at most the maximum is drawn.
TEST(TKPatchLineFamilyTest, LineCountFromItsPort)
{
    const struct {
        double value;
        int64_t lineCount;
        size_t vertices;
    } cases[] = {
        {2.9, 2, 4},
        {-1, -1, 0},
        {0, 0, 0},
        {std::nan(""), 0, 0},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max(), 2 * F::kMaximumLineCount},
        {250000, 250000, 2 * F::kMaximumLineCount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto patch = makePatch<TKPatchLineFamily>();
        patch->setValueForInputKey(c.value, F::LineCountInputPortKey);
        patch->setValueForInputKey(1.0, F::EndLengthInputPortKey);
        const F::Family family = patch->family();
        EXPECT_EQ(family.lineCount, c.lineCount);
        EXPECT_EQ(verticesOf(family).size(), c.vertices);
    }
}

TEST(TKPatchLineFamilyTest, SegmentsAlongAStraightCurve)
{
    // Line Count 3: the start line, the middle one and the end line.
    const std::vector<TKVertex> three = verticesOf(straightFamily(3));
    ASSERT_EQ(three.size(), 6u);
    const TKFloat3 expected[6] = {{-1.5f, 0, 0}, {-0.5f, 0, 0}, {-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}, {1.5f, 0, 0}};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        expectNearWithin(three[i].position, expected[i], "position");
        EXPECT_EQ(three[i].textureCoordinate, (i % 2 == 0 ? TKFloat2{0, 1} : TKFloat2{1, 1}));
        EXPECT_EQ(three[i].normal, (TKFloat4{0, 0, 1, 0}));
        EXPECT_EQ(three[i].color, (TKFloat4{1, 1, 1, 1}));
    }

    // Without attraction the centres lie on the segment, closer together near its middle.
    const std::vector<TKVertex> five = verticesOf(straightFamily(5));
    ASSERT_EQ(five.size(), 10u);
    const float xs[5] = {-1, -0.6875f, 0, 0.6875f, 1};
    for (int i = 0; i < 5; ++i)
        expectNearWithin(centreOf(five[2 * i], five[2 * i + 1]), {xs[i], 0, 0}, "centre " + std::to_string(i));
}

// The middle line (t = 0.5) of a curve pulled toward (0, 3, 0).
TEST(TKPatchLineFamilyTest, AttractionPullsTheCurve)
{
    const struct {
        float force;
        TKFloat3 middle;
    } cases[] = {
        {0, {0, 0, 0}},
        {1.5f, {0, 1.125f, 0}},
        {3, {0, 2.25f, 0}},
        // Beyond 3 the control points pass the attraction point.
        {6, {0, 4.5f, 0}},
        {-3, {0, -2.25f, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.force);
        F::Family family = straightFamily(3);
        family.attractionPoint = {0, 3, 0};
        family.attractionForce = c.force;
        const std::vector<TKVertex> vertices = verticesOf(family);
        ASSERT_EQ(vertices.size(), 6u);
        expectNearWithin(centreOf(vertices[2], vertices[3]), c.middle, "middle");
        // The start and end lines stay where they are.
        expectNearWithin(centreOf(vertices[0], vertices[1]), {-1, 0, 0}, "start");
        expectNearWithin(centreOf(vertices[4], vertices[5]), {1, 0, 0}, "end");
    }
}

// The phase slides the family; each line's length is its t (start length 0, end length 1).
TEST(TKPatchLineFamilyTest, PhaseSlidesTheFamily)
{
    const struct {
        float phase;
        int64_t lineCount;
        std::vector<float> ts;
    } cases[] = {
        {0, 3, {0, 0.5f, 1}},
        {180, 3, {0.25f, 0.75f}},
        {360, 3, {0, 0.5f, 1}},
        {720, 3, {0, 0.5f, 1}},
        {-90, 3, {0.375f, 0.875f}},
        {90, 2, {0.25f}},
        {0, 2, {0, 1}},
        // One line: at the start line on a whole turn, none otherwise.
        {0, 1, {0}},
        {-360, 1, {0}},
        {90, 1, {}},
        {0, 0, {}},
        {0, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.phase << " " << c.lineCount);
        F::Family family;
        family.endLength = 1;
        family.linePhase = c.phase;
        family.lineCount = c.lineCount;
        const std::vector<TKVertex> vertices = verticesOf(family);
        ASSERT_EQ(vertices.size(), 2 * c.ts.size());
        for (size_t i = 0; i < c.ts.size(); ++i) {
            EXPECT_FLOAT_EQ(vertices[2 * i + 1].position.x - vertices[2 * i].position.x, c.ts[i]) << i;
            EXPECT_TRUE(std::isfinite(vertices[2 * i].position.x)) << i;
        }
    }

    const struct {
        float phase;
        float fraction;
    } fractions[] = {
        {0, 0}, {90, 0.25f}, {180, 0.5f}, {360, 0}, {-90, 0.75f}, {-450, 0.75f}, {1e-9f, 1e-9f / 360},
        // A negative remainder next to 0 rounds up to a whole turn.
        {-1e-9f, 1},
    };
    for (const auto& c : fractions)
        EXPECT_FLOAT_EQ(F::phaseFraction(c.phase), c.fraction) << c.phase;
}

TEST(TKPatchLineFamilyTest, OrientationsTurnTheSegments)
{
    // Turning (1, 0, 0) about z by a quarter turn gives (0, -1, 0); the axis is not normalised.
    const float quarter = std::numbers::pi_v<float> / 2;
    expectNearWithin(F::rotatePointAroundAxis({1, 0, 0}, {0, 0, 1}, quarter), {0, -1, 0}, "x about z");
    expectNearWithin(F::rotatePointAroundAxis({-1, 0, 0}, {0, 0, 1}, quarter), {0, 1, 0}, "-x about z");
    expectNearWithin(F::rotatePointAroundAxis({0, 1, 0}, {1, 0, 0}, quarter), {0, 0, -1}, "y about x");
    expectNearWithin(F::rotatePointAroundAxis({0, 0, 1}, {0, 1, 0}, quarter), {-1, 0, 0}, "z about y");
    expectNearWithin(F::rotatePointAroundAxis({1, 0, 0}, {0, 0, 2}, 0), {1, 0, 0}, "long axis, no angle");
    EXPECT_FLOAT_EQ(F::degreesToRadians(180), std::numbers::pi_v<float>);
    EXPECT_FLOAT_EQ(F::mix(2, 4, 1.5f), 5);

    const float h = std::sqrt(0.5f);
    const struct {
        const char* name;
        TKFloat3 startOrientation, endOrientation;
        // Offsets of the middle line's two ends from its centre.
        TKFloat3 first, second;
    } cases[] = {
        {"vertical", {0, 0, 90}, {0, 0, 90}, {0, 1, 0}, {0, -1, 0}},
        {"half way from 0 to 90", {0, 0, 0}, {0, 0, 90}, {-h, h, 0}, {h, -h, 0}},
        // z first, then y: the vertical segment stays vertical; then x lays it into depth.
        {"z then y", {0, 90, 90}, {0, 90, 90}, {0, 1, 0}, {0, -1, 0}},
        {"z then x", {90, 0, 90}, {90, 0, 90}, {0, 0, -1}, {0, 0, 1}},
        {"y only", {0, 90, 0}, {0, 90, 0}, {0, 0, -1}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        F::Family family = straightFamily(3);
        family.startLength = 2;
        family.endLength = 2;
        family.startOrientation = c.startOrientation;
        family.endOrientation = c.endOrientation;
        const std::vector<TKVertex> vertices = verticesOf(family);
        ASSERT_EQ(vertices.size(), 6u);
        const TKFloat3 centre = centreOf(vertices[2], vertices[3]);
        expectNearWithin(centre, {0, 0, 0}, "centre");
        expectNearWithin(vertices[2].position, c.first, "first end");
        expectNearWithin(vertices[3].position, c.second, "second end");
    }
}

TEST(TKPatchLineFamilyTest, ColorsAndDegenerateInput)
{
    // Red to blue: the middle line is purple at both ends; colours change from line to line.
    F::Family family = straightFamily(3);
    family.startColor = TKColor(1, 0, 0, 1);
    family.endColor = TKColor(0, 0, 1, 1);
    const std::vector<TKVertex> vertices = verticesOf(family);
    ASSERT_EQ(vertices.size(), 6u);
    const TKFloat4 colors[3] = {{1, 0, 0, 1}, {0.5f, 0, 0.5f, 1}, {0, 0, 1, 1}};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(vertices[i].color, colors[i / 2]) << i;
    EXPECT_EQ(F::mix(TKColor(1, 0, 0, 1), TKColor(0, 0, 1, 0), 0.25), TKColor(0.75, 0, 0.25, 0.75));

    // Lengths 0: both ends of every line on its centre.
    F::Family collapsed = straightFamily(3);
    collapsed.startLength = 0;
    collapsed.endLength = 0;
    const std::vector<TKVertex> points = verticesOf(collapsed);
    for (size_t i = 0; i < points.size(); i += 2)
        EXPECT_EQ(points[i].position, points[i + 1].position) << i;

    // Non-finite input passes into the vertices; nothing else happens.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::function<void(F::Family&)> edit;
        size_t vertices;
    } cases[] = {
        {"infinite end", [&](F::Family& f) { f.endPosition.x = inf; }, 6},
        {"NaN length", [&](F::Family& f) { f.startLength = nan; }, 6},
        {"infinite angle", [&](F::Family& f) { f.endOrientation.z = inf; }, 6},
        {"NaN force", [&](F::Family& f) { f.attractionForce = nan; }, 6},
        // The phase fraction is not a number: not a whole turn, one line fewer.
        {"NaN phase", [&](F::Family& f) { f.linePhase = nan; }, 4},
        {"infinite phase", [&](F::Family& f) { f.linePhase = inf; }, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        F::Family edited = straightFamily(3);
        c.edit(edited);
        const std::vector<TKVertex> result = verticesOf(edited);
        EXPECT_EQ(result.size(), c.vertices);
        bool anyNonFinite = false;
        for (const TKVertex& vertex : result)
            anyNonFinite |= !std::isfinite(vertex.position.x) || !std::isfinite(vertex.position.y);
        EXPECT_TRUE(anyNonFinite);
    }
}

// Three horizontal segments across the middle of the 64 x 64 target at y = 0.5, 0 and -0.5
// (rows 16, 32 and 48, where a row's edge lies): those rows are lit, and nothing between them.
TEST_F(TKPatchRenderTest, LineFamilyLightsItsRows)
{
    auto family = makePatch<TKPatchLineFamily>();
    const std::pair<QString, double> values[] = {
        {F::YStartPositionInputPortKey, -0.5}, {F::YEndPositionInputPortKey, 0.5}, {F::StartLengthInputPortKey, 1.5},
        {F::EndLengthInputPortKey, 1.5},       {F::LineCountInputPortKey, 3},
    };
    for (const auto& [key, value] : values)
        family->setValueForInputKey(value, key);
    const QImage frame = renderOnce(makeComposition({family}));

    const auto lit = [&](int x, int y) { return pixelAt(frame, x, y).r > 128; };
    for (const int row : {16, 32, 48}) {
        SCOPED_TRACE(row);
        // One of the two rows at the edge, along the segment's length, and not beyond its ends.
        const int litRow = lit(32, row - 1) ? row - 1 : row;
        for (const int x : {12, 20, 32, 44, 51})
            EXPECT_TRUE(lit(x, litRow)) << x;
        EXPECT_TRUE(near(pixelAt(frame, 4, litRow), kBlack));
        EXPECT_TRUE(near(pixelAt(frame, 60, litRow), kBlack));
    }
    int litRows = 0;
    for (int y = 0; y < 64; ++y)
        litRows += lit(32, y) ? 1 : 0;
    EXPECT_EQ(litRows, 3);
}
