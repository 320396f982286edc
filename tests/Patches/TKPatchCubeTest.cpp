// The Cube: ports, face tables and vertices, and which face shows with each rotation, culling
// mode and extent.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchCube.h"
#include "TKPatchManager.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"

#include <cmath>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;
using Cube = TKPatchCube;

using Values = std::vector<std::pair<QString, TKValue>>;

// A cube with one colour per face and its inputs set.
std::shared_ptr<TKPatchCube> makeCube(const Values& values = {})
{
    auto cube = makePatch<TKPatchCube>();
    const TKColor colors[Cube::faceCount] = {
        TKColor(1, 0, 0, 1), // Front: red
        TKColor(0, 1, 0, 1), // Top: green
        TKColor(0, 0, 1, 1), // Bottom: blue
        TKColor(1, 1, 0, 1), // Left: yellow
        TKColor(0, 1, 1, 1), // Right: cyan
        TKColor(1, 0, 1, 1), // Back: magenta
    };
    for (size_t face = 0; face < Cube::faceCount; ++face)
        cube->setValueForInputKey(colors[face], Cube::faceColorKeys()[face]);
    for (const auto& [key, value] : values) {
        EXPECT_TRUE(cube->getPortForInputKey(key)) << key.toStdString();
        cube->setValueForInputKey(value, key);
    }
    return cube;
}

const Pixel kYellow{255, 255, 0, 255};
const Pixel kMagenta{255, 0, 255, 255};

TKFloat3 minus(TKFloat3 a, TKFloat3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

TKFloat3 cross(TKFloat3 a, TKFloat3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(TKFloat3 a, TKFloat4 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

} // namespace

TEST(TKPatchCubeTest, IdentityAndPorts)
{
    EXPECT_EQ(Cube::patchTypeIdentifier(), "teskComposer.patch.cube");
    EXPECT_EQ(Cube::localizedName(), "Cube");
    EXPECT_TRUE(Cube::localizedDescription().endsWith("multiplied by the color set on their related \"Color\" input."));

    TKComposerCore::shared();
    const TKPatchClass* record = TKPatchManager::shared().nodeClass("teskComposer.patch.cube");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->defaultExecutionMode, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);

    auto cube = makePatch<TKPatchCube>();
    const QStringList keys{"X Position",  "Y Position",  "Z Position",  "X Rotation",   "Y Rotation",    "Z Rotation",
                           "Width",       "Height",      "Depth",       "Front Color",  "Front Image",   "Left Color",
                           "Left Image",  "Right Color", "Right Image", "Back Color",   "Back Image",    "Top Color",
                           "Top Image",   "Bottom Color", "Bottom Image", "Blending",   "Depth Testing", "Face Culling"};
    EXPECT_EQ(cube->sortedPropertyInputPortKeys(), keys);
    EXPECT_FALSE(cube->sortedPropertyOutputPortKeys());
    EXPECT_TRUE(cube->outputPorts().empty());
    EXPECT_FALSE(cube->inputPortAttributes("Enable"));

    EXPECT_EQ(cube->inputPortAttributes("Width")->value(C::TKPortAttributeDefaultValueKey).toDouble(), 1.0);
    EXPECT_EQ(cube->inputPortAttributes("Top Color")->value(C::TKPortAttributeDefaultValueKey).string(),
              cube->inputPortAttributes("Front Color")->value(C::TKPortAttributeDefaultValueKey).string());
    EXPECT_EQ(cube->getColorValueForInputKey("Back Color"), TKColor::white());
    EXPECT_EQ(cube->inputPortAttributes("Back Image")->keys(),
              (QStringList{C::TKPortAttributeNameKey, C::TKPortAttributeTypeKey}));
    const TKDictionaryPtr culling = cube->inputPortAttributes("Face Culling");
    EXPECT_EQ(culling->keys(), (QStringList{C::TKPortAttributeNameKey, C::TKPortAttributeTypeKey, C::TKPortAttributeMaximumValueKey,
                                            C::TKPortAttributeMenuItemsKey, C::TKPortAttributeDefaultValueKey}));
    EXPECT_EQ(culling->value(C::TKPortAttributeMaximumValueKey).toInt64(), 2);
    EXPECT_EQ(culling->value(C::TKPortAttributeDefaultValueKey).toInt64(), 1);
    EXPECT_EQ(culling->value(C::TKPortAttributeMenuItemsKey).array()->size(), 3u);

    // Every port is bound, each face to the ports of its own keys.
    EXPECT_TRUE(cube->xPositionInputPort() && cube->zRotationInputPort() && cube->depthInputPort());
    EXPECT_TRUE(cube->blendingInputPort() && cube->depthTestingInputPort() && cube->faceCullingInputPort());
    for (size_t face = 0; face < Cube::faceCount; ++face) {
        EXPECT_EQ(cube->colorInputPort(Cube::Face(face)), cube->getPortForInputKey(Cube::faceColorKeys()[face]));
        EXPECT_EQ(cube->imageInputPort(Cube::Face(face)), cube->getPortForInputKey(Cube::faceImageKeys()[face]));
    }
    EXPECT_EQ(Cube::faceColorKeys()[Cube::Top], "Top Color");
    EXPECT_EQ(Cube::faceImageKeys()[Cube::Back], "Back Image");
}

TEST(TKPatchCubeTest, DefaultFrontFace)
{
    const auto front = Cube::faceVertices(Cube::Front, {1, 1, 1});
    const TKFloat3 positions[4] = {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
    const TKFloat2 coordinates[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(front[k].position, positions[k]) << k;
        EXPECT_EQ(front[k].textureCoordinate, coordinates[k]) << k;
        EXPECT_EQ(front[k].normal, (TKFloat4{0, 0, 1, 0}));
        EXPECT_EQ(front[k].color, (TKFloat4{1, 1, 1, 1}));
    }
}

// Every face of a 2 x 1 x 0.5 box lies in its plane, has its corners on the box, its normal
// pointing out of the box, and winds counter-clockwise seen from outside. Mirrored along one or
// three axes, the normals still point out and the winding turns round.
TEST(TKPatchCubeTest, FacesOfABox)
{
    const struct {
        TKFloat3 size;
        bool mirrored;
    } cases[] = {
        {{2, 1, 0.5f}, false},
        {{-2, 1, 0.5f}, true},
        {{2, -1, -0.5f}, false},
        {{-2, -1, -0.5f}, true},
    };
    const TKFloat3 half{1, 0.5f, 0.25f};
    for (const auto& c : cases) {
        for (size_t face = 0; face < Cube::faceCount; ++face) {
            SCOPED_TRACE(::testing::Message() << c.size.x << " " << c.size.y << " " << c.size.z << " face " << face);
            const auto vertices = Cube::faceVertices(Cube::Face(face), c.size);
            const TKFloat4 axisNormal = Cube::normals()[face];
            const float planeDistance =
                std::abs(axisNormal.x) * half.x + std::abs(axisNormal.y) * half.y + std::abs(axisNormal.z) * half.z;
            const TKFloat4 normal = vertices[0].normal;
            for (const TKVertex& vertex : vertices) {
                EXPECT_EQ(std::abs(vertex.position.x), half.x);
                EXPECT_EQ(std::abs(vertex.position.y), half.y);
                EXPECT_EQ(std::abs(vertex.position.z), half.z);
                EXPECT_FLOAT_EQ(dot(vertex.position, normal), planeDistance) << "the normal points out of the box";
                EXPECT_EQ(vertex.normal, normal);
            }
            const TKFloat3 turn = cross(minus(vertices[1].position, vertices[0].position),
                                        minus(vertices[2].position, vertices[0].position));
            if (c.mirrored)
                EXPECT_LT(dot(turn, normal), 0) << "clockwise from outside";
            else
                EXPECT_GT(dot(turn, normal), 0) << "counter-clockwise from outside";
        }
    }
    EXPECT_EQ(Cube::faceVertices(Cube::Front, {2, 1, 0.5f})[0].position.z, 0.25f);
    EXPECT_EQ(Cube::faceVertices(Cube::Back, {2, 1, 0.5f})[0].position.z, -0.25f);
}

// The image's top row (texture v = 0) runs along the back edge of the Top face and along the
// front edge of the Bottom face; on the side faces it is at the top.
TEST(TKPatchCubeTest, ImageOrientation)
{
    const struct {
        Cube::Face face;
        TKFloat3 up; // the direction of the image's top on that face
    } cases[] = {
        {Cube::Top, {0, 0, -1}},  {Cube::Bottom, {0, 0, 1}}, {Cube::Front, {0, 1, 0}},
        {Cube::Left, {0, 1, 0}},  {Cube::Right, {0, 1, 0}},  {Cube::Back, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        const auto vertices = Cube::faceVertices(c.face, {1, 1, 1});
        for (const TKVertex& vertex : vertices) {
            const float along = dot(vertex.position, TKFloat4{c.up.x, c.up.y, c.up.z, 0});
            EXPECT_EQ(along, vertex.textureCoordinate.y == 0 ? 0.5f : -0.5f);
        }
    }
}

TEST(TKPatchCubeTest, Rotations)
{
    const struct {
        TKFloat3 rotation;
        TKFloat3 point;
        TKFloat3 expected;
    } cases[] = {
        {{90, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 90, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
        // z acts before y.
        {{0, 90, 90}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        const TKFloat4x4 m = Cube::modelViewMatrix(matrix_identity(), {0, 0, 0}, c.rotation);
        const TKFloat4 p = m * TKFloat4{c.point.x, c.point.y, c.point.z, 1};
        EXPECT_NEAR(p.x, c.expected.x, 1e-6);
        EXPECT_NEAR(p.y, c.expected.y, 1e-6);
        EXPECT_NEAR(p.z, c.expected.z, 1e-6);
    }
}

TEST(TKPatchCubeTest, ExecuteWithoutContextQueuesNothing)
{
    auto cube = makePatch<TKPatchCube>();
    EXPECT_TRUE(cube->execute(0, 0, TKDictionary::make()));
    EXPECT_EQ(cube->pipeline().buildCount(), 0u);
}

// Seen from +z, the centre of the target shows one face of the cube.
TEST_F(TKPatchRenderTest, CubeFaceSeenFromTheFront)
{
    const struct {
        const char* name;
        Values values;
        Pixel expected;
    } cases[] = {
        {"default", {}, kRed},
        {"x rotation 90 shows the top", {{Cube::XRotationInputPortKey, 90.0}}, kGreen},
        {"y rotation 90 shows the left", {{Cube::YRotationInputPortKey, 90.0}}, kYellow},
        {"y rotation -90 shows the right", {{Cube::YRotationInputPortKey, -90.0}}, kCyan},
        {"front faces culled show the back", {{Cube::FaceCullingInputPortKey, int64_t(2)}}, kMagenta},
        // Mirrored, the winding turns round: culling keeps the inner sides of the far faces.
        {"negative width, back faces culled", {{Cube::WidthInputPortKey, -1.0}}, kMagenta},
        {"negative width, front faces culled",
         {{Cube::WidthInputPortKey, -1.0}, {Cube::FaceCullingInputPortKey, int64_t(2)}},
         kRed},
        // Without depth testing or culling the face drawn last covers the others: the Back.
        {"no depth testing, no culling",
         {{Cube::DepthTestingInputPortKey, int64_t(0)}, {Cube::FaceCullingInputPortKey, int64_t(0)}},
         kMagenta},
        {"depth testing without culling", {{Cube::FaceCullingInputPortKey, int64_t(0)}}, kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage frame = renderOnce(makeComposition({makeCube(c.values)}));
        EXPECT_TRUE(near(pixelAt(frame, 32, 32), c.expected));
        EXPECT_TRUE(near(pixelAt(frame, 2, 2), kBlack));
    }

    // Width 0: only the Left and Right faces remain, edge-on: nothing shows.
    const QImage flat = renderOnce(makeComposition({makeCube({{Cube::WidthInputPortKey, 0.0}})}));
    EXPECT_TRUE(near(pixelAt(flat, 20, 32), kBlack));
}

// The face's image times its colour, its top row at the top of the face.
TEST_F(TKPatchRenderTest, CubeFaceImageTimesColor)
{
    auto cube = makeCube();
    cube->setValueForInputKey(TKColor(1, 1, 0, 1), Cube::FrontColorInputPortKey);
    cube->imageInputPort(Cube::Front)->setValue(TKValue(TKMetalImage::fromImage(splitImage(8, 8, Qt::red, Qt::white))));
    const QImage frame = renderOnce(makeComposition({cube}));
    EXPECT_TRUE(near(pixelAt(frame, 32, 22), kRed));
    EXPECT_TRUE(near(pixelAt(frame, 32, 42), kYellow));
}

// The pipeline is made once per blending option; after the cube the frame's pipeline is bound
// again for what follows.
TEST_F(TKPatchRenderTest, CubePipelineRebuiltOncePerBlendingChange)
{
    auto cube = makeCube({{Cube::XPositionInputPortKey, -0.5}, {Cube::WidthInputPortKey, 0.5}, {Cube::HeightInputPortKey, 0.5},
                          {Cube::DepthInputPortKey, 0.5}});
    auto quad = TKPatchTestQuad::make(TKColor(0, 1, 0, 1), 0.2f, 0.5f, 0);
    auto renderer = TKRenderer::make(makeComposition({cube, quad}));

    QImage frame = renderFrame(renderer, 0.0);
    EXPECT_EQ(cube->pipeline().buildCount(), 1u);
    EXPECT_EQ(cube->pipeline().blendingState(), 1);
    renderFrame(renderer, 1.0);
    EXPECT_EQ(cube->pipeline().buildCount(), 1u);

    cube->setValueForInputKey(int64_t(2), Cube::BlendingInputPortKey);
    frame = renderFrame(renderer, 2.0);
    EXPECT_EQ(cube->pipeline().buildCount(), 2u);
    EXPECT_EQ(cube->pipeline().blendingState(), 2);
    frame = renderFrame(renderer, 3.0);
    EXPECT_EQ(cube->pipeline().buildCount(), 2u);
    EXPECT_TRUE(near(pixelAt(frame, 16, 32), kRed));
    // The test quad winds clockwise: culled by the cube's back-face culling, which stays.
    EXPECT_TRUE(near(pixelAt(frame, 48, 32), kBlack));
}

// Values that are not numbers draw nothing sensible but do not fail.
TEST_F(TKPatchRenderTest, CubeWithNonFiniteValues)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    auto cube = makeCube({{Cube::WidthInputPortKey, nan}, {Cube::XPositionInputPortKey, inf}, {Cube::ZRotationInputPortKey, nan}});
    cube->setValueForInputKey(TKColor(nan, inf, -inf, nan), Cube::FrontColorInputPortKey);
    const QImage frame = renderOnce(makeComposition({cube, TKPatchTestQuad::make(TKColor(0, 1, 0, 1), 0.2f, 0.5f)}));
    EXPECT_FALSE(frame.isNull());
}
