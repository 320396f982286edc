// The Grid: its ports, its matrix and vertices, and how it lands in 3D with depth testing, face
// culling, blending, fill mode and the transformation around it.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchClear.h"
#include "Patches/Render/TKPatchGrid.h"
#include "Patches/Render/TKPatchTransformation.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;

QStringList menu(const TKDictionaryPtr& table)
{
    QStringList items;
    for (const TKValue& item : *table->value(C::TKPortAttributeMenuItemsKey).array())
        items << item.string();
    return items;
}

std::shared_ptr<TKPatchGrid> makeGrid(TKColor color, double width = 1.0, double height = 1.0)
{
    auto grid = makePatch<TKPatchGrid>();
    grid->setDrawColor(color);
    grid->setValueForInputKey(width, TKPatchGrid::WidthInputPortKey);
    grid->setValueForInputKey(height, TKPatchGrid::HeightInputPortKey);
    return grid;
}

} // namespace

TEST(TKPatchGridTest, IdentityPortsAndDefaults)
{
    EXPECT_EQ(TKPatchGrid::patchTypeIdentifier(), "teskComposer.patch.grid");
    EXPECT_EQ(TKPatchGrid::localizedName(), "Grid");
    EXPECT_EQ(TKPatchGrid::localizedDescription(), "This patch renders a flat surface.");

    auto grid = makePatch<TKPatchGrid>();
    EXPECT_EQ(grid->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
    EXPECT_FALSE(grid->canHaveSubpatches());
    EXPECT_FALSE(grid->sortedPropertyOutputPortKeys());
    EXPECT_EQ(grid->drawColor(), TKColor::white());
    const QStringList keys{"X Position", "Y Position", "Z Position", "X Rotation", "Y Rotation", "Z Rotation", "Width",
                           "Height", "Horizontal Resolution", "Vertical Resolution", "Blending", "Depth Testing",
                           "Face Culling"};
    EXPECT_EQ(grid->sortedPropertyInputPortKeys(), keys);
    EXPECT_EQ(inputKeys(*grid), QStringList{"Enable"} + keys);
    EXPECT_FALSE(grid->inputPortAttributes("Enable"));
    EXPECT_FALSE(grid->inputPortAttributes("Color"));

    // Numbers: default, no limits.
    const struct {
        QString key;
        double value;
    } numbers[] = {{"X Position", 0}, {"Y Position", 0}, {"Z Position", 0}, {"X Rotation", 0},
                   {"Y Rotation", 0}, {"Z Rotation", 0}, {"Width", 1},      {"Height", 1}};
    for (const auto& n : numbers) {
        const TKDictionaryPtr table = grid->inputPortAttributes(n.key);
        ASSERT_TRUE(table) << n.key.toStdString();
        EXPECT_EQ(table->count(), 3) << n.key.toStdString();
        EXPECT_EQ(table->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeNumber);
        EXPECT_EQ(table->value(C::TKPortAttributeDefaultValueKey).toDouble(), n.value);
        EXPECT_EQ(grid->getDoubleValueForInputKey(n.key), n.value);
    }
    EXPECT_TRUE(grid->xPositionInputPort() && grid->yPositionInputPort() && grid->zPositionInputPort() &&
                grid->xRotationInputPort() && grid->yRotationInputPort() && grid->zRotationInputPort() &&
                grid->widthInputPort() && grid->heightInputPort());

    // The resolution ports: index ports holding 1, which nothing reads.
    for (const QString key : {"Horizontal Resolution", "Vertical Resolution"}) {
        const TKDictionaryPtr table = grid->inputPortAttributes(key);
        EXPECT_EQ(table->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeIndex);
        EXPECT_EQ(table->value(C::TKPortAttributeDefaultValueKey).kind(), TKValue::Kind::Double);
        EXPECT_EQ(grid->getIntValueForInputKey(key), 1);
    }

    // Menus: index ports, default 1, maximum 2.
    const struct {
        QString key;
        QStringList items;
        std::shared_ptr<TKPortIndex> port;
    } menus[] = {
        {"Blending", {"Replace", "Over", "Add"}, grid->blendingInputPort()},
        {"Depth Testing", {"None", "Read / Write", "Read-Only"}, grid->depthTestingInputPort()},
        {"Face Culling", {"None", "Back Faces", "Front Faces"}, grid->faceCullingInputPort()},
    };
    for (const auto& m : menus) {
        const TKDictionaryPtr table = grid->inputPortAttributes(m.key);
        EXPECT_EQ(table->count(), 5) << m.key.toStdString();
        EXPECT_EQ(table->value(C::TKPortAttributeTypeKey).string(), C::TKPortTypeIndex);
        EXPECT_EQ(table->value(C::TKPortAttributeDefaultValueKey).kind(), TKValue::Kind::Integer);
        EXPECT_EQ(table->value(C::TKPortAttributeDefaultValueKey).toInt64(), 1);
        EXPECT_EQ(table->value(C::TKPortAttributeMaximumValueKey).toInt64(), 2);
        EXPECT_EQ(menu(table), m.items);
        ASSERT_TRUE(m.port) << m.key.toStdString();
        EXPECT_EQ(m.port->getIntValue(), 1);
        // The port keeps the value within the tables.
        m.port->setValue(TKValue(int64_t(5)));
        EXPECT_EQ(m.port->getIntValue(), 2);
        m.port->setValue(TKValue(int64_t(-1)));
        EXPECT_EQ(m.port->getIntValue(), 0);
    }

    EXPECT_EQ(TKPatchGrid::facePoints(), (std::vector<std::vector<int>>{{0, 1, 2, 3}}));
}

TEST(TKPatchGridTest, RotationsTurnCounterClockwiseAndCombineZFirst)
{
    const TKFloat4x4 identity = matrix_identity();
    const auto at = [&](TKFloat3 rotation, float x, float y, float z) {
        return TKPatchGrid::modelViewMatrix(identity, TKFloat3(0, 0, 0), rotation) * TKFloat4{x, y, z, 1};
    };
    // Z 90: the right edge goes to the top; X 90: the top towards +z; Y 90: the right towards -z.
    EXPECT_TRUE(nearPoint(at({0, 0, 90}, 1, 0, 0), 0, 1, 0));
    EXPECT_TRUE(nearPoint(at({90, 0, 0}, 0, 1, 0), 0, 0, 1));
    EXPECT_TRUE(nearPoint(at({0, 90, 0}, 1, 0, 0), 0, 0, -1));
    // About z first, then y, then x: +x -> +y (z) -> +y (y) -> +z (x).
    EXPECT_TRUE(nearPoint(at({90, 90, 90}, 1, 0, 0), 0, 0, 1));
    // Then moved to the position, inside the base.
    const TKFloat4x4 base = matrix_translation(TKFloat3(0, 0, -2));
    EXPECT_TRUE(nearPoint(TKPatchGrid::modelViewMatrix(base, TKFloat3(1, 2, 3), TKFloat3(0, 0, 90)) * TKFloat4{1, 0, 0, 1}, 1, 3, 1));
}

TEST(TKPatchGridTest, VerticesOfTheQuad)
{
    const TKFloat4 color{0.25f, 0.5f, 0.75f, 1};
    const std::array<TKVertex, 4> v = TKPatchGrid::vertices(2.0f, 1.0f, color);
    const TKFloat3 positions[4] = {{-1, -0.5f, 0}, {1, -0.5f, 0}, {-1, 0.5f, 0}, {1, 0.5f, 0}};
    const TKFloat2 coordinates[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(v[k].position.x, positions[k].x);
        EXPECT_EQ(v[k].position.y, positions[k].y);
        EXPECT_EQ(v[k].position.z, 0.0f);
        EXPECT_EQ(v[k].textureCoordinate.x, coordinates[k].x);
        EXPECT_EQ(v[k].textureCoordinate.y, coordinates[k].y);
        // The colour rides in the normal; the vertex colour stays white.
        EXPECT_EQ(v[k].normal.x, color.x);
        EXPECT_EQ(v[k].normal.w, color.w);
        EXPECT_EQ(v[k].color.x, 1.0f);
        EXPECT_EQ(v[k].color.w, 1.0f);
    }
}

TEST(TKPatchGridTest, ExecuteWithoutContextQueuesNothing)
{
    auto grid = makePatch<TKPatchGrid>();
    EXPECT_TRUE(grid->execute(0, 0, TKDictionary::make()));
    EXPECT_TRUE(grid->execute(0, 0, nullptr));
}

// The renderer's projection shows the z = 0 plane from -1 to 1 across the 64 x 64 target.
TEST_F(TKPatchRenderTest, GridDefaultIsAUnitSquareInTheMiddle)
{
    const QImage frame = renderOnce(makeComposition({makePatch<TKPatchGrid>()}));
    EXPECT_TRUE(near(pixelAt(frame, 17, 17), kWhite));
    EXPECT_TRUE(near(pixelAt(frame, 46, 46), kWhite));
    EXPECT_TRUE(near(pixelAt(frame, 14, 32), kBlack));
    EXPECT_TRUE(near(pixelAt(frame, 50, 32), kBlack));
    EXPECT_TRUE(near(pixelAt(frame, 32, 14), kBlack));
    EXPECT_TRUE(near(pixelAt(frame, 32, 50), kBlack));
}

TEST_F(TKPatchRenderTest, GridPositionAndTransformationAround)
{
    // Half a unit right and up: 16 pixels; a quarter-size square.
    auto moved = makeGrid(kRedColor, 0.5, 0.5);
    moved->setValueForInputKey(0.5, TKPatchGrid::XPositionInputPortKey);
    moved->setValueForInputKey(0.5, TKPatchGrid::YPositionInputPortKey);
    QImage frame = renderOnce(makeComposition({moved}));
    EXPECT_TRUE(near(pixelAt(frame, 48, 16), kRed));
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kBlack));

    // Inside a 3D Transformation moved left by half a unit and turned by 90 degrees about z: a
    // wide strip stands upright.
    auto strip = makeGrid(kGreenColor, 1.0, 0.25);
    auto transformation = makePatch<TKPatchTransformation>();
    transformation->setValueForInputKey(-0.5, TKPatchTransformation::XTranslationInputPortKey);
    transformation->setValueForInputKey(90.0, TKPatchTransformation::ZRotationInputPortKey);
    addAll(transformation, {strip});
    frame = renderOnce(makeComposition({transformation}));
    EXPECT_TRUE(near(pixelAt(frame, 16, 20), kGreen));
    EXPECT_TRUE(near(pixelAt(frame, 16, 44), kGreen));
    EXPECT_TRUE(near(pixelAt(frame, 26, 32), kBlack));
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kBlack));
}

TEST_F(TKPatchRenderTest, GridDepthTesting)
{
    // A small green grid at z = 0, then a large red one behind it at z = -0.5.
    const struct {
        int64_t nearDepth, farDepth;
        Pixel middle;
    } cases[] = {
        {1, 1, kGreen}, // read / write: the far grid fails where the near one is
        {1, 2, kGreen}, // read-only still tests
        {1, 0, kRed},   // none: drawn over
        {2, 1, kRed},   // the near grid wrote no depth
        {0, 1, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "near " << c.nearDepth << ", far " << c.farDepth);
        auto nearGrid = makeGrid(kGreenColor, 0.5, 0.5);
        nearGrid->setValueForInputKey(c.nearDepth, TKPatchGrid::DepthTestingInputPortKey);
        auto farGrid = makeGrid(kRedColor, 3.0, 3.0);
        farGrid->setValueForInputKey(-0.5, TKPatchGrid::ZPositionInputPortKey);
        farGrid->setValueForInputKey(c.farDepth, TKPatchGrid::DepthTestingInputPortKey);
        const QImage frame = renderOnce(makeComposition({nearGrid, farGrid}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.middle));
        EXPECT_TRUE(near(pixelAt(frame, 4, 4), kRed));
    }
}

TEST_F(TKPatchRenderTest, GridFaceCulling)
{
    const struct {
        double yRotation;
        double width;
        int64_t culling;
        bool visible;
    } cases[] = {
        {0, 1, 1, true},     // back faces culled, front shown
        {180, 1, 1, false},  // turned round: its back faces the viewer
        {180, 1, 0, true},   // no culling
        {0, 1, 2, false},    // front faces culled
        {180, 1, 2, true},
        {0, -1, 1, false},   // a negative width mirrors the quad and its winding
        {0, -1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "y " << c.yRotation << ", width " << c.width << ", culling " << c.culling);
        auto grid = makeGrid(kRedColor, c.width, 1.0);
        grid->setValueForInputKey(c.yRotation, TKPatchGrid::YRotationInputPortKey);
        grid->setValueForInputKey(c.culling, TKPatchGrid::FaceCullingInputPortKey);
        const QImage frame = renderOnce(makeComposition({grid}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.visible ? kRed : kBlack));
    }
}

TEST_F(TKPatchRenderTest, GridBlendingAndFillMode)
{
    // Over a blue clear: replace and over give the grid's red, add gives magenta.
    const struct {
        int64_t blending;
        Pixel middle;
    } cases[] = {{0, kRed}, {1, kRed}, {2, {255, 0, 255, 255}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blending);
        auto grid = makeGrid(kRedColor);
        grid->setValueForInputKey(c.blending, TKPatchGrid::BlendingInputPortKey);
        const QImage frame = renderOnce(makeComposition({makeClear(TKColor{0, 0, 1, 1}), grid}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.middle));
        EXPECT_TRUE(near(pixelAt(frame, 4, 4), {0, 0, 255, 255}));
        EXPECT_EQ(grid->pipeline().blendingState(), c.blending);
    }

    // In line mode only the triangles' edges are drawn: inside a triangle stays black.
    auto lines = TKPatchTestContextEditor::make([](TKRenderContext& context) { context.fillMode = gpu::TriangleFillMode::Lines; });
    auto grid = makeGrid(TKColor::white());
    const QImage frame = renderOnce(makeComposition({lines, grid}));
    EXPECT_TRUE(near(pixelAt(frame, 40, 24), kBlack));
    int lit = 0;
    for (int y = 14; y < 50; ++y)
        lit += near(pixelAt(frame, 16, y), kWhite) || near(pixelAt(frame, 15, y), kWhite) ? 1 : 0;
    EXPECT_GT(lit, 20) << "the left edge is drawn";
}

TEST_F(TKPatchRenderTest, GridLeavesNoCullingToThePatchesAfterIt)
{
    // A billboard's quad is wound clockwise: after a grid that culls back faces it still shows.
    auto grid = makeGrid(kGreenColor, 0.25, 0.25);
    auto billboard = makePatch<TKPatchBillboard>();
    billboard->setValueForInputKey(0.5, TKPatchBillboard::WidthInputPortKey);
    billboard->setValueForInputKey(0.5, TKPatchBillboard::XPositionInputPortKey);
    billboard->imageInputPort()->setValue(TKValue(TKMetalImage::fromImage(solidImage(4, 4, Qt::red))));
    const QImage frame = renderOnce(makeComposition({grid, billboard}));
    EXPECT_TRUE(near(pixelAt(frame, 32, 32), kGreen));
    EXPECT_TRUE(near(pixelAt(frame, 48, 32), kRed));
}
