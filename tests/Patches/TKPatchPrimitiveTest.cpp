// The primitive shapes: their identities, ports and counts, the saved counts, when the mesh is
// made, and what they draw.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchCapsule.h"
#include "Patches/Geometry/TKPatchCone.h"
#include "Patches/Geometry/TKPatchCylinder.h"
#include "Patches/Geometry/TKPatchHemisphere.h"
#include "Patches/Geometry/TKPatchIcosahedron.h"
#include "Patches/Geometry/TKPatchSphere.h"
#include "Patches/Render/TKPatchLighting.h"
#include "TKNativeImporter.h"
#include "TKPatchManager.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"

#include "GPU/Function.h"
#include "GPU/RenderPipelineState.h"

#include <cmath>

using namespace tkpatchtest;

namespace {

using C = TKCompositionConstants;
using Primitive = TKPatchPrimitive;

// What is expected of one shape. The tests that loop over the table make each patch from its
// identifier and use the name to label failures, so a new shape needs just a row in the table.
struct ShapeClass {
    const char* identifier;
    const char* name;
    int64_t stacks;        // of a new patch
    int64_t minimumStacks;
    bool savesCounts;
};

// The Cone starts at its minimum of one stack. The Icosahedron has counts that can be set like the
// others, but its state dictionary is null.
const ShapeClass kShapes[] = {
    {"teskComposer.patch.sphere", "Sphere", 12, 2, true},
    {"teskComposer.patch.capsule", "Capsule", 12, 2, true},
    {"teskComposer.patch.hemisphere", "Hemisphere", 12, 2, true},
    {"teskComposer.patch.icosahedron", "Icosahedron", 12, 2, false},
    {"teskComposer.patch.cone", "Cone", 1, 1, true},
    {"teskComposer.patch.cylinder", "Cylinder", 12, 2, true},
};

// A shape made by type through the registry, its ports generated.
std::shared_ptr<TKPatchPrimitive> makeShape(const char* identifier)
{
    // The result is dropped: the call is made for what it sets up before the registry is asked for
    // a class.
    TKComposerCore::shared();
    const TKPatchClass* record = TKPatchManager::shared().nodeClass(identifier);
    if (!record)
        return nullptr;
    // The cast gives null when the class made is not a primitive. Ports are generated on success
    // only, and callers get null for an unknown identifier as well as for a wrong type.
    auto shape = std::dynamic_pointer_cast<TKPatchPrimitive>(record->create());
    if (shape)
        shape->generatePorts();
    return shape;
}

// Pixel column of x and row of y in the plane z = 0 of the 64 x 64 target.
int column(float x)
{
    // Maps -1...1 to 0...64, and the cast cuts the fraction off: 0.5 gives column 48, and -0.453
    // gives 17.504 and so column 17. An x of 1 gives 64, one past the last column.
    return int(32 + 32 * x);
}
int row(float y)
{
    // Rows count downwards while y points up, hence the minus: 0.2 gives 25.6 and so row 25, above
    // the middle row 32.
    return int(32 - 32 * y);
}

// Frame arguments whose context has the device and nothing to draw with: execute() makes meshes,
// the closures it queues are never run.
TKFrameArguments argumentsWithDevice(const gpu::DevicePtr& device)
{
    // The device may be null, which is how the lifecycle test gets a context without one.
    auto context = std::make_shared<TKRenderContext>();
    context->device = device;
    const TKFrameArguments arguments = TKDictionary::make();
    TKRenderContext::storeInArguments(arguments, context);
    return arguments;
}

} // namespace

TEST(TKPatchPrimitiveTest, IdentitiesPortsAndDefaults)
{
    // The order matters as well as the names: the list is compared whole with the sorted keys, and
    // it is the same for each shape, with Diameter last.
    const QStringList keys{"X Position", "Y Position", "Z Position", "X Rotation",    "Y Rotation",   "Z Rotation",
                           "Color",      "Image",      "Blending",   "Depth Testing", "Face Culling", "Diameter"};
    for (const ShapeClass& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        TKComposerCore::shared();
        const TKPatchClass* record = TKPatchManager::shared().nodeClass(shape.identifier);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->localizedName, shape.name);
        EXPECT_EQ(record->defaultExecutionMode, TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer);
        EXPECT_TRUE(record->localizedDescription.startsWith("This patch renders a "));

        auto patch = makeShape(shape.identifier);
        ASSERT_TRUE(patch);
        EXPECT_EQ(patch->numberOfSlices(), 24);
        EXPECT_EQ(patch->numberOfStacks(), shape.stacks);
        EXPECT_EQ(patch->minimumNumberOfStacks(), shape.minimumStacks);
        // Generating the ports makes no mesh; that waits for a frame.
        EXPECT_FALSE(patch->mesh());

        EXPECT_EQ(patch->sortedPropertyInputPortKeys(), keys);
        EXPECT_FALSE(patch->sortedPropertyOutputPortKeys());
        EXPECT_TRUE(patch->outputPorts().empty());
        // A key that is not among the property ports gets a null table, not an empty one.
        EXPECT_FALSE(patch->inputPortAttributes("Enable"));
        EXPECT_EQ(patch->inputPortAttributes("Diameter")->value(C::TKPortAttributeDefaultValueKey).toDouble(), 1.0);
        // The Image port has a name and a type and no default value.
        EXPECT_EQ(patch->inputPortAttributes("Image")->keys(), (QStringList{C::TKPortAttributeNameKey, C::TKPortAttributeTypeKey}));
        for (const char* menu : {"Blending", "Depth Testing", "Face Culling"}) {
            const TKDictionaryPtr attributes = patch->inputPortAttributes(menu);
            // A maximum of 2 goes with three menu items, 0 to 2, and the default is the middle
            // one.
            EXPECT_EQ(attributes->value(C::TKPortAttributeMaximumValueKey).toInt64(), 2) << menu;
            EXPECT_EQ(attributes->value(C::TKPortAttributeDefaultValueKey).toInt64(), 1) << menu;
            EXPECT_EQ(attributes->value(C::TKPortAttributeMenuItemsKey).array()->size(), 3u) << menu;
        }
        EXPECT_EQ(patch->getColorValueForInputKey("Color"), TKColor::white());

        // Each accessor must give the very port that the lookup by key finds; a mix-up between two
        // ports of the same type would show here.
        EXPECT_EQ(patch->xPositionInputPort(), patch->getPortForInputKey("X Position"));
        EXPECT_EQ(patch->zRotationInputPort(), patch->getPortForInputKey("Z Rotation"));
        EXPECT_EQ(patch->colorInputPort(), patch->getPortForInputKey("Color"));
        EXPECT_EQ(patch->imageInputPort(), patch->getPortForInputKey("Image"));
        EXPECT_EQ(patch->blendingInputPort(), patch->getPortForInputKey("Blending"));
        EXPECT_EQ(patch->depthTestingInputPort(), patch->getPortForInputKey("Depth Testing"));
        EXPECT_EQ(patch->faceCullingInputPort(), patch->getPortForInputKey("Face Culling"));
        EXPECT_EQ(patch->diameterInputPort(), patch->getPortForInputKey("Diameter"));

        const TKDictionaryPtr settings = patch->stateDictionary();
        // A shape that saves its counts does so even when they are still the defaults; the
        // Icosahedron gives no dictionary at all.
        if (shape.savesCounts) {
            ASSERT_TRUE(settings);
            EXPECT_EQ(settings->keys(), (QStringList{"numberOfSlices", "numberOfStacks"}));
            EXPECT_EQ(settings->value("numberOfSlices").toInt64(), 24);
            EXPECT_EQ(settings->value("numberOfStacks").toInt64(), shape.stacks);
        } else {
            EXPECT_FALSE(settings);
        }
    }
    // The text is compared word for word, so a change to the patch's description has to be made
    // here too.
    EXPECT_EQ(TKPatchSphere::localizedDescription(),
              "This patch renders a 3D sphere. The image on the sphere is multiplied by the color set on the \"Color\" "
              "input. Note that the number of vertical (slices) and horizontal subdivisions (stacks) can be specificied "
              "in the patch's settings.");
    EXPECT_EQ(TKPatchCylinder::localizedDescription(), "This patch renders a fully customizable cylinder.");
}

// Counts are clamped to 3...256 slices and 2...256 stacks (1...256 for the Cone); every
// assignment announces itself, also of the same count.
TEST(TKPatchPrimitiveTest, CountsAreClampedAndAnnounced)
{
    // The two extremes of int64_t check that the clamp works on the full width: INT64_MAX cut to
    // 32 bits first would be -1 and end at 3 instead of 256. The Cone and the Cylinder get the
    // same -5 to show their different minimums, 1 and 2.
    const struct {
        const char* identifier;
        bool slices; // else stacks
        int64_t assigned;
        int64_t stored;
    } cases[] = {
        {"teskComposer.patch.sphere", true, 1000, 256},
        {"teskComposer.patch.sphere", true, 0, 3},
        {"teskComposer.patch.sphere", true, -5, 3},
        {"teskComposer.patch.sphere", true, 24, 24},
        {"teskComposer.patch.sphere", true, INT64_MAX, 256},
        {"teskComposer.patch.sphere", false, -5, 2},
        {"teskComposer.patch.cylinder", false, -5, 2},
        {"teskComposer.patch.cone", false, -5, 1},
        {"teskComposer.patch.cone", false, 256, 256},
        {"teskComposer.patch.capsule", false, INT64_MIN, 2},
        {"teskComposer.patch.icosahedron", true, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + (c.slices ? " slices " : " stacks ") + std::to_string(c.assigned));
        auto patch = makeShape(c.identifier);
        int announced = 0;
        // Connected after makeShape(), so whatever is announced while the ports are generated is
        // not counted.
        const TKSignalConnection observation = patch->changed().connect([&](TKPatchProperty) { ++announced; });
        if (c.slices)
            patch->setNumberOfSlices(c.assigned);
        else
            patch->setNumberOfStacks(c.assigned);
        EXPECT_EQ(c.slices ? patch->numberOfSlices() : patch->numberOfStacks(), c.stored);
        // Exactly one announcement, also where the value was clamped and where 24 replaced 24.
        EXPECT_EQ(announced, 1);
    }
}

// Saved counts come back in set-up, clamped; absent or mistyped ones keep the defaults silently.
TEST(TKPatchPrimitiveTest, SavedCountsAreReadBack)
{
    // A nullopt leaves the key out of the saved state. A number without a fraction is accepted as
    // a count, so 7.0 reads as 7, while 2.5 and the string "40" are passed over and leave the
    // Sphere at 24 and 12.
    const struct {
        const char* identifier;
        std::optional<TKValue> slices;
        std::optional<TKValue> stacks;
        int64_t expectedSlices;
        int64_t expectedStacks;
    } cases[] = {
        {"teskComposer.patch.sphere", TKValue(int64_t(40)), TKValue(int64_t(20)), 40, 20},
        {"teskComposer.patch.cone", TKValue(int64_t(5)), TKValue(int64_t(1)), 5, 1},
        {"teskComposer.patch.cylinder", TKValue(int64_t(1000)), TKValue(int64_t(-5)), 256, 2},
        {"teskComposer.patch.capsule", TKValue(7.0), TKValue(int64_t(3)), 7, 3},
        {"teskComposer.patch.hemisphere", std::nullopt, TKValue(int64_t(4)), 24, 4},
        {"teskComposer.patch.sphere", TKValue(QStringLiteral("40")), TKValue(2.5), 24, 12},
        {"teskComposer.patch.cone", std::nullopt, std::nullopt, 24, 1},
        // The Icosahedron has no counts to read.
        {"teskComposer.patch.icosahedron", TKValue(int64_t(40)), TKValue(int64_t(20)), 24, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        auto patch = makeShape(c.identifier);
        auto state = TKDictionary::make();
        if (c.slices)
            state->insert(Primitive::NumberOfSlicesSettingsKey, *c.slices);
        if (c.stacks)
            state->insert(Primitive::NumberOfStacksSettingsKey, *c.stacks);
        TKNativeImporter importer;
        patch->setUp(state, importer);
        EXPECT_EQ(patch->numberOfSlices(), c.expectedSlices);
        EXPECT_EQ(patch->numberOfStacks(), c.expectedStacks);
        // Neither a clamped count nor a mistyped one is reported as an import error.
        EXPECT_TRUE(importer.errors().empty());
    }

    // What a patch saves, another reads back.
    auto saved = makeShape("teskComposer.patch.cone");
    // Both counts differ from the Cone's defaults of 24 and 1, so a count that was not saved or
    // not read would show.
    saved->setNumberOfSlices(9);
    saved->setNumberOfStacks(4);
    auto read = makeShape("teskComposer.patch.cone");
    TKNativeImporter importer;
    read->setUp(saved->stateDictionary(), importer);
    EXPECT_EQ(read->numberOfSlices(), 9);
    EXPECT_EQ(read->numberOfStacks(), 4);
}

// The mesh is made on the first frame with a device and again only when the Diameter, the counts or
// the device changed.
TEST_F(TKPatchRenderTest, PrimitiveMeshLifecycle)
{
    auto sphere = makePatch<TKPatchSphere>();
    // The same arguments serve the frames below, so the device stays the same and a rebuild must
    // come from the Diameter or the counts.
    const TKFrameArguments frame = argumentsWithDevice(device);

    // No context, or one without a device: no mesh.
    EXPECT_FALSE(sphere->execute(0, 0, TKDictionary::make()));
    // execute() answers whether the patch has a mesh after the call, so it is false here although
    // nothing else is wrong.
    EXPECT_FALSE(sphere->execute(0, 0, argumentsWithDevice(nullptr)));
    EXPECT_FALSE(sphere->mesh());
    EXPECT_EQ(sphere->meshBuildCount(), 0u);

    EXPECT_TRUE(sphere->execute(1, 0, frame));
    ASSERT_TRUE(sphere->mesh());
    EXPECT_EQ(sphere->meshBuildCount(), 1u);
    // A grid of 24 slices by 12 stacks has 25 x 13 = 325 vertices, as the seam column is there
    // twice. Two triangles per cell would make 576, but the cells at the two poles need one each:
    // 576 - 48 = 528 triangles.
    EXPECT_EQ(sphere->mesh()->vertexCount, 325u);
    EXPECT_EQ(sphere->mesh()->indexCount, 3u * 528u);
    EXPECT_FLOAT_EQ(sphere->mesh()->high.y - sphere->mesh()->low.y, 1.0f);
    EXPECT_EQ(sphere->mesh()->buffers->device, device);
    // Only the time differs from the frame before, and time alone makes no mesh.
    EXPECT_TRUE(sphere->execute(2, 0, frame));
    EXPECT_EQ(sphere->meshBuildCount(), 1u) << "an unchanged mesh is kept";
    // Once made, a frame without a context draws nothing but still has the mesh.
    EXPECT_TRUE(sphere->execute(3, 0, TKDictionary::make()));

    sphere->setValueForInputKey(2.0, Primitive::DiameterInputPortKey);
    EXPECT_TRUE(sphere->execute(4, 0, frame));
    EXPECT_EQ(sphere->meshBuildCount(), 2u);
    EXPECT_FLOAT_EQ(sphere->mesh()->high.x - sphere->mesh()->low.x, 2.0f);
    EXPECT_EQ(sphere->mesh()->diameter, 2.0f);
    // Writing the same Diameter again makes no new mesh, unlike assigning the same count below.
    sphere->setValueForInputKey(2.0, Primitive::DiameterInputPortKey);
    EXPECT_TRUE(sphere->execute(5, 0, frame));
    EXPECT_EQ(sphere->meshBuildCount(), 2u);

    // A count assigned, even the same one, makes the next frame's mesh.
    sphere->setNumberOfSlices(24);
    // The setter may run on another thread than the frame, so it leaves the making of the mesh to
    // execute().
    EXPECT_EQ(sphere->meshBuildCount(), 2u) << "made by the frame, not by the setter";
    EXPECT_TRUE(sphere->execute(6, 0, frame));
    EXPECT_EQ(sphere->meshBuildCount(), 3u);
    sphere->setNumberOfSlices(8);
    sphere->setNumberOfStacks(4);
    EXPECT_TRUE(sphere->execute(7, 0, frame));
    EXPECT_EQ(sphere->meshBuildCount(), 4u) << "one mesh for both counts";
    // 8 slices and 4 stacks give 9 columns of 5 vertices, 45 in all.
    EXPECT_EQ(sphere->mesh()->vertexCount, 9u * 5u);
    EXPECT_EQ(sphere->mesh()->slices, 8);
    EXPECT_EQ(sphere->mesh()->stacks, 4);

    // A Diameter that is not a number: no mesh, and no new attempt until it changes.
    sphere->setValueForInputKey(std::nan(""), Primitive::DiameterInputPortKey);
    // The mesh of the last good Diameter is dropped rather than kept at the old size. The build
    // count stays at 4 because it counts meshes made, not attempts that failed.
    EXPECT_FALSE(sphere->execute(8, 0, frame));
    EXPECT_FALSE(sphere->execute(9, 0, frame));
    EXPECT_FALSE(sphere->mesh());
    EXPECT_EQ(sphere->meshBuildCount(), 4u);
    // An infinite Diameter is turned down like one that is not a number.
    sphere->setValueForInputKey(HUGE_VAL, Primitive::DiameterInputPortKey);
    EXPECT_FALSE(sphere->execute(10, 0, frame));
    EXPECT_EQ(sphere->meshBuildCount(), 4u);

    // Zero and negative Diameters make meshes.
    for (const double diameter : {0.0, -1.5}) {
        // These also show that a patch recovers from a refused Diameter. The sign is kept: -1.5 is
        // stored as -1.5, not as its absolute value.
        sphere->setValueForInputKey(diameter, Primitive::DiameterInputPortKey);
        EXPECT_TRUE(sphere->execute(11, 0, frame)) << diameter;
        ASSERT_TRUE(sphere->mesh());
        EXPECT_EQ(sphere->mesh()->diameter, float(diameter));
    }
}

// A frame of another device gets a mesh of its own.
TEST_F(TKPatchRenderTest, PrimitiveMeshFollowsTheFramesDevice)
{
    // Ends up as the last listed device that is not the fixture's, or null when there is just one,
    // and then the test is skipped.
    gpu::DevicePtr other;
    for (const gpu::DevicePtr& candidate : gpu::Device::allDevices())
        if (candidate && candidate != device)
            other = candidate;
    if (!other)
        GTEST_SKIP() << "one device only";
    auto cone = makePatch<TKPatchCone>();
    EXPECT_TRUE(cone->execute(0, 0, argumentsWithDevice(device)));
    EXPECT_TRUE(cone->execute(1, 0, argumentsWithDevice(other)));
    // Nothing but the device changed between the two frames, so the second build is due to it
    // alone.
    EXPECT_EQ(cone->meshBuildCount(), 2u);
    EXPECT_EQ(cone->mesh()->buffers->device, other);
}

// Counts assigned before the ports exist do nothing; without a Diameter port there is no mesh.
TEST_F(TKPatchRenderTest, PrimitiveWithoutPorts)
{
    TKComposerCore::shared();
    // Constructed directly, without makePatch() or makeShape(), so that it has no ports yet.
    auto capsule = std::make_shared<TKPatchCapsule>();
    capsule->setNumberOfSlices(10);
    capsule->setNumberOfStacks(5);
    EXPECT_FALSE(capsule->mesh());
    // The device is there, so what stops the mesh is the absent Diameter port.
    EXPECT_FALSE(capsule->execute(0, 0, argumentsWithDevice(device)));
    EXPECT_EQ(capsule->meshBuildCount(), 0u);

    capsule->generatePorts();
    EXPECT_TRUE(capsule->execute(1, 0, argumentsWithDevice(device)));
    // The early counts were stored all the same and shape the first mesh: 10 slices give the 11
    // columns and the 5 stacks enter the other factor, for 858 vertices.
    EXPECT_EQ(capsule->mesh()->vertexCount, 11u * (5u + 73u));
}

// Every shape draws, white by default, over the middle of the target and nowhere near its corner.
TEST_F(TKPatchRenderTest, PrimitiveShapesDraw)
{
    for (const ShapeClass& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        auto patch = makeShape(shape.identifier);
        // The hemisphere lies above its origin.
        const int y = row(std::string(shape.name) == "Hemisphere" ? 0.2f : 0);
        // At z = 0 a Diameter of 1 reaches from column 16 to column 48, so the pixels at 3 and 60
        // are well clear of it even with some widening by perspective.
        const QImage frame = renderOnce(makeComposition({patch}));
        EXPECT_TRUE(near(pixelAt(frame, 32, y), kWhite));
        EXPECT_TRUE(near(pixelAt(frame, 3, 3), kBlack));
        EXPECT_TRUE(near(pixelAt(frame, 60, 60), kBlack));
        EXPECT_EQ(patch->meshBuildCount(), 1u);
    }
}

// A white sphere of diameter 1 is round: lit within its radius, dark outside it.
TEST_F(TKPatchRenderTest, SphereIsRound)
{
    auto sphere = makePatch<TKPatchSphere>();
    const QImage frame = renderOnce(makeComposition({sphere}));
    // Mismatches are summed over the 64 samples, so a bad outline gives one failure with its
    // extent instead of a long list.
    int wrong = 0;
    for (int step = 0; step < 32; ++step) {
        const double angle = 2 * M_PI * step / 32;
        // The two radii lie 0.08, about 2.5 pixels, to either side of the true radius 0.5. That
        // leaves room for the cut-off fractions, the perspective and the flat sides of a 24-sided
        // outline, which come as near as 0.496 to the centre.
        for (const auto& [radius, expected] : {std::pair{0.42, kWhite}, std::pair{0.58, kBlack}}) {
            const float x = float(radius * std::cos(angle)), y = float(radius * std::sin(angle));
            if (!near(pixelAt(frame, column(x), row(y)), expected))
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Position, rotation, colour and the next frame's counts.
TEST_F(TKPatchRenderTest, PrimitivePortsAndCountsReachTheFrame)
{
    auto cylinder = makePatch<TKPatchCylinder>();
    // Centred at 0.5 with a Diameter of 0.5, the cylinder covers x from 0.25 to 0.75. Column 48 is
    // therefore red and the middle of the target, column 32, stays black; a position that was
    // ignored would turn that round.
    cylinder->setValueForInputKey(0.5, Primitive::XPositionInputPortKey);
    cylinder->setValueForInputKey(0.5, Primitive::DiameterInputPortKey);
    cylinder->setValueForInputKey(TKColor(1, 0, 0, 1), Primitive::ColorInputPortKey);
    // The renderer is kept for the next frames, so port changes made between them must reach a
    // composition that is already running.
    auto renderer = TKRenderer::make(makeComposition({cylinder}));
    QImage frame = renderFrame(renderer, 0);
    EXPECT_TRUE(near(pixelAt(frame, column(0.5f), row(0)), Pixel{255, 0, 0, 255}));
    EXPECT_TRUE(near(pixelAt(frame, column(0), row(0)), kBlack));

    // Seen from +z a cylinder shows a square; turned by 90 degrees about x, its round top (a disc
    // whose near rim, at z = 0.25, the perspective widens to 0.29).
    cylinder->setValueForInputKey(0.0, Primitive::XPositionInputPortKey);
    frame = renderFrame(renderer, 1);
    // The point lies inside the square, whose half side is 0.25, but 0.31 from its centre along
    // the diagonal. That is beyond even the widened rim of 0.29, so the same pixel must go dark
    // after the turn.
    EXPECT_TRUE(near(pixelAt(frame, column(0.22f), row(0.22f)), Pixel{255, 0, 0, 255}));
    cylinder->setValueForInputKey(90.0, Primitive::XRotationInputPortKey);
    frame = renderFrame(renderer, 2);
    EXPECT_TRUE(near(pixelAt(frame, column(0), row(0)), Pixel{255, 0, 0, 255}));
    EXPECT_TRUE(near(pixelAt(frame, column(0.22f), row(0.22f)), kBlack)) << "a corner of the square, off the disc";
    // 0.26 is outside the plain radius of 0.25 and inside the widened 0.29, so it is lit only
    // because the near rim is drawn larger.
    EXPECT_TRUE(near(pixelAt(frame, column(0), row(0.26f)), Pixel{255, 0, 0, 255})) << "the rim of the disc";

    // Three slices: the outline of the round sphere's equator loses its sides.
    auto sphere = makePatch<TKPatchSphere>();
    renderer = TKRenderer::make(makeComposition({sphere}));
    frame = renderFrame(renderer, 0);
    // Column 17, just inside the left edge of the round sphere at column 16.
    const int x = column(-0.453f), y = row(0);
    EXPECT_TRUE(near(pixelAt(frame, x, y), kWhite));
    // Changed between two frames of the same renderer, so the second frame has to draw a new mesh.
    sphere->setNumberOfSlices(3);
    frame = renderFrame(renderer, 1);
    EXPECT_TRUE(near(pixelAt(frame, x, y), kBlack));
    // A triangle in a circle of radius 0.5 has its sides 0.25 from the centre, so 0.2 stays
    // covered however the triangle is turned. This tells a narrower sphere from one that vanished.
    EXPECT_TRUE(near(pixelAt(frame, column(0.2f), y), kWhite));
}

// Inside a Lighting with black ambient light and the light at +x, the sphere's +x side is bright
// and its -x side dark.
TEST_F(TKPatchRenderTest, SphereUnderALight)
{
    auto lighting = makePatch<TKPatchLighting>();
    // Without ambient light, the side turned away from the light has nothing to brighten it.
    lighting->setValueForInputKey(TKColor(0, 0, 0, 1), TKPatchLighting::AmbientLightColorInputPortKey);
    lighting->setValueForInputKey(TKColor(1, 1, 1, 1), TKPatchLighting::DiffuseLightColorInputPortKey);
    lighting->setValueForInputKey(5.0, TKPatchLighting::XPositionLight1InputPortKey);
    lighting->setValueForInputKey(0.0, TKPatchLighting::YPositionLight1InputPortKey);
    lighting->setValueForInputKey(0.0, TKPatchLighting::ZPositionLight1InputPortKey);
    // The sphere goes inside the Lighting, not beside it in the composition, so that the light
    // applies to it.
    addAll(lighting, {makePatch<TKPatchSphere>()});
    const QImage frame = renderOnce(makeComposition({lighting}));
    const Pixel bright = pixelAt(frame, column(0.4f), row(0));
    const Pixel dark = pixelAt(frame, column(-0.4f), row(0));
    // At x = 0.4 on a sphere of radius 0.5 the normal is about (0.8, 0, 0.6), and its cosine
    // towards the light is near 0.76. At -0.4 the cosine is negative and gives no diffuse light.
    // The limits of 100 and 20 leave a wide margin on both sides.
    EXPECT_GT(bright.r, 100) << bright;
    EXPECT_LT(dark.r, 20) << dark;
}

// The pipeline: the primitive's vertex function and label, made once per blending option; inside a
// shader patch the base's vertex function and label stay.
TEST_F(TKPatchRenderTest, PrimitivePipeline)
{
    // Taken as the reference for what the primitive replaces, the label and the vertex function,
    // and what it leaves alone, the fragment function.
    const TKPipelineDescriptorPtr base = frameBaseDescriptor();
    ASSERT_TRUE(base);

    auto sphere = makePatch<TKPatchSphere>();
    auto renderer = TKRenderer::make(makeComposition({sphere}));
    renderFrame(renderer, 0);
    ASSERT_TRUE(sphere->pipeline().pipelineState());
    // A reference into the descriptor of the current state, so it is read here, before a later
    // frame puts another state in its place.
    const gpu::RenderPipelineDescriptor& made = sphere->pipeline().pipelineState()->descriptor();
    EXPECT_EQ(made.label, "primitivePipelineStateDescriptor");
    ASSERT_TRUE(made.vertexFunction);
    EXPECT_EQ(made.vertexFunction->name(), "primitiveVertexShader");
    EXPECT_EQ(made.fragmentFunction, base->fragmentFunction);
    renderFrame(renderer, 1);
    // The second frame has the same blending and reuses the state of the first.
    EXPECT_EQ(sphere->pipeline().buildCount(), 1u);
    sphere->setValueForInputKey(int64_t(2), Primitive::BlendingInputPortKey);
    // Changed together with the blending, yet the count rises by one only.
    sphere->setValueForInputKey(int64_t(0), Primitive::FaceCullingInputPortKey);
    renderFrame(renderer, 2);
    EXPECT_EQ(sphere->pipeline().buildCount(), 2u);
    sphere->setValueForInputKey(int64_t(0), Primitive::DepthTestingInputPortKey);
    renderFrame(renderer, 3);
    EXPECT_EQ(sphere->pipeline().buildCount(), 2u) << "depth testing and culling need no pipeline";

    // A copy, so that base keeps its own label for the comparisons. Nothing but the label differs,
    // and the sphere below must keep the vertex function that the one above replaced.
    auto shaderBase = std::make_shared<gpu::RenderPipelineDescriptor>(*base);
    shaderBase->label = "metalShaderPatchPipelineStateDescriptor";
    auto inShader = makePatch<TKPatchSphere>();
    // The closure holds its own reference to the descriptor. The editor is listed before the
    // sphere in the composition, so the context is changed by the time the sphere draws.
    auto editor = TKPatchTestContextEditor::make([shaderBase](TKRenderContext& context) {
        context.pipelineStateDescriptor = shaderBase;
    });
    const QImage frame = renderOnce(makeComposition({editor, inShader}));
    ASSERT_TRUE(inShader->pipeline().pipelineState());
    const gpu::RenderPipelineDescriptor& kept = inShader->pipeline().pipelineState()->descriptor();
    EXPECT_EQ(kept.label, "metalShaderPatchPipelineStateDescriptor");
    EXPECT_EQ(kept.vertexFunction, base->vertexFunction);
    EXPECT_FALSE(frame.isNull());
}
