// The port groups drawing patches share: each class that has a group's ports binds them (its
// accessors find them under the group's keys) and declares them with the group's attributes;
// a placement gives the model-view matrix of its position and rotations.

#include "TKPatchRenderTestSupport.h"

#include "Patches/Geometry/TKPatchCapsule.h"
#include "Patches/Geometry/TKPatchCone.h"
#include "Patches/Geometry/TKPatchCube.h"
#include "Patches/Geometry/TKPatchCylinder.h"
#include "Patches/Geometry/TKPatchHemisphere.h"
#include "Patches/Geometry/TKPatchIcosahedron.h"
#include "Patches/Geometry/TKPatchSphere.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "Patches/Render/TKDrawingPorts.h"
#include "Patches/Render/TKPatchGrid.h"
#include "Patches/Render/TKPatchMeshLoader.h"
#include "TKMatrix.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"

using namespace tkpatchtest;

namespace {

// What one drawing class answers for the groups it has; absent groups are none.
struct DrawingPortsCase {
    const char* name;
    // Shares ownership of the patch. The group pointers below point into this same object, so they
    // stay valid only while a case holds it.
    TKPatchPtr patch;
    // Null unless the class derives from the group. A missing placement fails the test, while a
    // missing colour or mode group is skipped.
    const TKPlacementPorts* placement = nullptr;
    const TKColorImagePorts* colorImage = nullptr;
    const TKDrawingModePorts* modes = nullptr;
    TKValue colorDefault = TKColor::white();
};

// Finds the groups at compile time from the base classes, so a class that gains or loses a group
// base is picked up with no change here. The assignments stand under if constexpr because the
// pointer conversion would not compile for a class without that base.
template <typename PatchClass>
DrawingPortsCase drawingPortsCase(const char* name)
{
    // Kept under its concrete type, because the conversion to a group pointer needs the derived
    // class and the case itself stores only a TKPatchPtr.
    const std::shared_ptr<PatchClass> patch = makePatch<PatchClass>();
    DrawingPortsCase c{name, patch};
    if constexpr (std::is_base_of_v<TKPlacementPorts, PatchClass>)
        c.placement = patch.get();
    if constexpr (std::is_base_of_v<TKColorImagePorts, PatchClass>)
        c.colorImage = patch.get();
    if constexpr (std::is_base_of_v<TKDrawingModePorts, PatchClass>)
        c.modes = patch.get();
    return c;
}

std::vector<DrawingPortsCase> drawingPortsCases()
{
    // The Mesh Loader's colour defaults to the text form of white.
    DrawingPortsCase meshLoader = drawingPortsCase<TKPatchMeshLoader>("Mesh Loader");
    // Text is not interchangeable with a colour here: expectGroup compares whole attribute
    // dictionaries, default value included.
    meshLoader.colorDefault = TKValue("r=1.0 g=1.0 b=1.0 a=1.0");
    return {drawingPortsCase<TKPatchSprite>("Sprite"),       drawingPortsCase<TKPatchCube>("Cube"),
            drawingPortsCase<TKPatchSphere>("Sphere"),       drawingPortsCase<TKPatchCone>("Cone"),
            drawingPortsCase<TKPatchCapsule>("Capsule"),     drawingPortsCase<TKPatchCylinder>("Cylinder"),
            drawingPortsCase<TKPatchHemisphere>("Hemisphere"), drawingPortsCase<TKPatchIcosahedron>("Icosahedron"),
            drawingPortsCase<TKPatchGrid>("Grid"),           meshLoader};
}

// The group's ports stand in the class's keys one after the other, in the group's order, each
// with the group's attributes, and each accessor answers the port of its key.
void expectGroup(const DrawingPortsCase& c, const std::vector<TKDictionaryPtr>& group,
                 const std::vector<TKPortPtr>& accessed)
{
    // A missing key list becomes an empty one, so the search below gives -1 and the check on start
    // reports it.
    const QStringList keys = c.patch->sortedPropertyInputPortKeys().value_or(QStringList());
    // Both lists are read with the same index, so differing lengths have to stop here. A failed
    // ASSERT leaves only this function; the caller goes on to the next group.
    ASSERT_EQ(group.size(), accessed.size());
    const QString first = group.front()->value(TKCompositionConstants::TKPortAttributeNameKey).string();
    const qsizetype start = keys.indexOf(first);
    ASSERT_GE(start, 0) << c.name << ": " << first.toStdString();
    for (size_t k = 0; k < group.size(); ++k) {
        const QString key = group[k]->value(TKCompositionConstants::TKPortAttributeNameKey).string();
        // Guards the index into keys: a group of six that starts at position 2 needs positions 2
        // to 7, hence at least eight keys.
        ASSERT_LT(start + qsizetype(k), keys.size()) << c.name;
        EXPECT_EQ(keys[start + qsizetype(k)], key) << c.name;
        const TKDictionaryPtr attributes = c.patch->inputPortAttributes(key);
        ASSERT_TRUE(attributes) << c.name << ": " << key.toStdString();
        EXPECT_EQ(TKValue(attributes), TKValue(group[k])) << c.name << ": " << key.toStdString();
        // Tested before the comparison, because a null accessor and a null lookup would otherwise
        // count as equal.
        ASSERT_TRUE(accessed[k]) << c.name << ": " << key.toStdString();
        EXPECT_EQ(accessed[k], c.patch->getPortForInputKey(key)) << c.name << ": " << key.toStdString();
    }
}

TEST(TKDrawingPorts, EveryClassBindsAndDeclaresItsGroups)
{
    for (const DrawingPortsCase& c : drawingPortsCases()) {
        // An ASSERT rather than an EXPECT, since the next line dereferences the pointer.
        ASSERT_TRUE(c.placement) << c.name; // all of them are placed
        const TKPlacementPorts& p = *c.placement;
        // The accessors must be listed in the order of the attribute tables, because expectGroup
        // pairs the two by index.
        expectGroup(c, TKPlacementPorts::placementPortAttributes(),
                    {p.xPositionInputPort(), p.yPositionInputPort(), p.zPositionInputPort(), p.xRotationInputPort(),
                     p.yRotationInputPort(), p.zRotationInputPort()});
        if (c.colorImage)
            expectGroup(c, TKColorImagePorts::colorImagePortAttributes(c.colorDefault),
                        {c.colorImage->colorInputPort(), c.colorImage->imageInputPort()});
        if (c.modes)
            expectGroup(c, TKDrawingModePorts::drawingModePortAttributes(),
                        {c.modes->blendingInputPort(), c.modes->depthTestingInputPort(),
                         c.modes->faceCullingInputPort()});
    }
}

TEST(TKDrawingPorts, GroupDefaults)
{
    const auto defaultOf = [](const TKDictionaryPtr& table) {
        return table->value(TKCompositionConstants::TKPortAttributeDefaultValueKey);
    };
    for (const TKDictionaryPtr& table : TKPlacementPorts::placementPortAttributes())
        EXPECT_EQ(defaultOf(table), TKValue(0.0));
    // The expected default is the integer 1, whereas the placement ports default to the
    // floating-point 0.0.
    for (const TKDictionaryPtr& table : TKDrawingModePorts::drawingModePortAttributes())
        EXPECT_EQ(defaultOf(table), TKValue(int64_t(1)));
    const std::vector<TKDictionaryPtr> colorImage = TKColorImagePorts::colorImagePortAttributes();
    EXPECT_EQ(defaultOf(colorImage[0]), TKValue(TKColor::white()));
    // The image table has no default entry at all, which differs from having one that holds an
    // empty value.
    EXPECT_FALSE(colorImage[1]->find(TKCompositionConstants::TKPortAttributeDefaultValueKey));
    // A class may give its colour another default.
    EXPECT_EQ(defaultOf(TKColorImagePorts::colorImagePortAttributes(TKValue("r=1.0 g=1.0 b=1.0 a=1.0"))[0]),
              TKValue("r=1.0 g=1.0 b=1.0 a=1.0"));
}

TEST(TKDrawingPorts, PlacementMatrices)
{
    struct Case {
        const char* name;
        TKPlacement placement;
        // Without a value the placement is applied to the identity matrix, as the expected matrix
        // below spells out.
        std::optional<TKFloat4x4> modelView;
    };
    // The axes are scaled unequally so that the normal matrix differs from the model-view matrix:
    // factors 2, 3 and 4 become 1/2, 1/3 and 1/4 in the inverse transpose, while a pure rotation
    // would come out unchanged.
    const TKFloat4x4 scale = matrix_scale({2, 3, 4});
    const Case cases[] = {
        {"nowhere, no frame matrix", {}, std::nullopt},
        {"moved", {TKFloat3(1, -2, 3), TKFloat3()}, std::nullopt},
        {"turned under a frame matrix", {TKFloat3(), TKFloat3(30, -45, 90)}, scale},
        {"moved and turned", {TKFloat3(0.5f, 0, -1), TKFloat3(10, 20, 30)}, scale},
    };
    for (const Case& c : cases) {
        const TKFloat4x4 expected = TKPatchRendering::modelViewMatrix(c.modelView.value_or(matrix_identity()),
                                                                      c.placement.position, c.placement.rotation);
        EXPECT_EQ(c.placement.modelViewMatrix(c.modelView), expected) << c.name;
        const Uniforms uniforms = c.placement.uniforms(c.modelView);
        EXPECT_EQ(uniforms.modelViewMatrix, expected) << c.name;
        EXPECT_EQ(uniforms.normalMatrix, transpose(matrix_inverse(expected))) << c.name;
    }
}

} // namespace
