// A copy of a composition holds what a file of it would hold, class settings included, and
// shares nothing with the original.

#include "TKFormatTestPatches.h"

#include "Patches/Geometry/TKPatchGradient.h"
#include "Patches/Render/TKPatchBillboard.h"
#include "Patches/Render/TKPatchMeshLoader.h"
#include "TKColor.h"
#include "TKComposition.h"
#include "TKPortData.h"
#include "TKPortStructure.h"
#include "TKRecordWriter.h"
#include "TKStructure.h"

#include <gtest/gtest.h>

using namespace tkformattest;

namespace {

using C = TKCompositionConstants;

// Puts a ready patch under the root. The ports are generated before the caller gets the patch, so
// values can be set by port key at once, and the id is what the test later uses to find the
// patch's counterpart in the copy.
template <typename PatchClass>
std::shared_ptr<PatchClass> make(const TKCompositionPtr& composition, const QString& id)
{
    auto patch = std::make_shared<PatchClass>();
    patch->setId(id);
    patch->generatePorts();
    composition->rootPatch()->addSubnode(patch);
    return patch;
}

// The state of the root's record: everything of the tree but the root's own identifier.
TKDictionaryPtr treeRecord(const TKCompositionPtr& composition)
{
    return TKRecordWriter().dictionaryRepresentation(*composition->rootPatch())->value(C::TKCompositionPatchStateKey).dictionary();
}

} // namespace

TEST(TKCompositionCopy, CarriesClassSettingsAndSharesNoStructure)
{
    registerTestPatches();
    const TKCompositionPtr original = TKComposition::make();
    auto gradient = make<TKPatchGradient>(original, "gradient");
    // The count is set before the colour, and the copy has to show both: a count of 5, as many
    // input ports as this patch has, and this colour under the key for 4.
    gradient->setColorCount(5);
    gradient->setValueForInputKey(TKValue(TKColor(0.25, 0.5, 0.75, 1.0)), TKPatchGradient::portKeyForColor(4));
    auto billboard = make<TKPatchBillboard>(original, "billboard");
    billboard->setSizeMode(TKBillboardSizeMode::realSize);
    auto loader = make<TKPatchMeshLoader>(original, "loader");
    loader->setMeshPath(QStringLiteral("/models/teapot.obj"));
    auto holder = make<TKPatchTestAllPorts>(original, "holder");
    // A dictionary inside an array, so that the test can tell a copy of the outer container alone
    // from a copy of both levels.
    auto list = std::make_shared<TKArray>(TKArray{TKValue(1), TKValue(TKDictionary::make({{"a", 1}}))});
    holder->setValueForInputKey(TKValue(list), "Structure");
    holder->setValueForInputKey(QByteArray("no file form"), "Data");

    const TKCompositionPtr copy = original->copy();
    ASSERT_TRUE(copy);
    // The copy writes the same records as the original: settings, ports, identifiers, values.
    EXPECT_TRUE(treeRecord(copy)->isEqual(*treeRecord(original)));

    const auto copiedGradient = std::dynamic_pointer_cast<TKPatchGradient>(copy->rootPatch()->subnodeForId("gradient"));
    const auto copiedBillboard = std::dynamic_pointer_cast<TKPatchBillboard>(copy->rootPatch()->subnodeForId("billboard"));
    const auto copiedLoader = std::dynamic_pointer_cast<TKPatchMeshLoader>(copy->rootPatch()->subnodeForId("loader"));
    const TKPatchPtr copiedHolder = copy->rootPatch()->subnodeForId("holder");
    // The casts give null if a patch is missing or came back as another class, so this has to stop
    // the test before the pointers are used.
    ASSERT_TRUE(copiedGradient && copiedBillboard && copiedLoader && copiedHolder);
    EXPECT_EQ(copiedGradient->colorCount(), 5);
    EXPECT_EQ(copiedGradient->inputPorts().size(), gradient->inputPorts().size());
    EXPECT_EQ(copiedGradient->getColorValueForInputKey(TKPatchGradient::portKeyForColor(4)), TKColor(0.25, 0.5, 0.75, 1.0));
    EXPECT_EQ(copiedBillboard->sizeMode(), TKBillboardSizeMode::realSize);
    EXPECT_EQ(copiedLoader->meshPath(), "/models/teapot.obj");
    // A value without a file form is copied as held.
    EXPECT_EQ(copiedHolder->getValueForInputKey("Data").bytes(), QByteArray("no file form"));

    // The copy's structure is its own: changing it leaves the original's.
    const auto structureOf = [](const TKPatchPtr& patch) {
        // Reads the structure object held by the port, so that the checks below can compare
        // identity as well as content.
        return std::dynamic_pointer_cast<TKPortStructure>(patch->inputPortsByKey().at("Structure"))->getStructureValue();
    };
    const TKStructurePtr copied = structureOf(copiedHolder);
    ASSERT_TRUE(copied);
    // The first check compares pointers and the second contents: a separate object that is equal.
    EXPECT_NE(copied, structureOf(holder));
    EXPECT_TRUE(*copied == *structureOf(holder));
    // Changes the copy on both levels, with a third array element and "a" set to 2. The original
    // must still count 2 elements and hold 1 for "a"; a shared inner dictionary would show 2.
    copied->structureArray()->push_back(TKValue(3));
    copied->memberByIndex(1).dictionary()->insert("a", 2);
    EXPECT_EQ(structureOf(holder)->count(), 2);
    EXPECT_EQ(structureOf(holder)->memberByIndex(1).dictionary()->value("a").toInt64(), 1);
}

// deepCopy() gives a structure new containers all the way down.
TEST(TKCompositionCopy, DeepCopyCopiesStructures)
{
    // Nests a structure with a dictionary inside the array of another structure, so the copy has
    // to pass through a structure to reach the inner one.
    auto inner = std::make_shared<TKStructure>();
    inner->setStructure(TKValue(TKDictionary::make({{"x", 1}})));
    auto outer = std::make_shared<TKStructure>();
    outer->setStructure(TKValue(std::make_shared<TKArray>(TKArray{TKValue(inner)})));

    const TKValue copy = TKValue(outer).deepCopy();
    ASSERT_TRUE(copy.structure());
    EXPECT_NE(copy.structure(), outer);
    // The copy must also stay an array, or the access by index below would not reach the inner
    // structure.
    EXPECT_TRUE(copy.structure()->isArray());
    const TKStructurePtr copiedInner = copy.structure()->memberByIndex(0).structure();
    ASSERT_TRUE(copiedInner);
    EXPECT_NE(copiedInner, inner);
    // Writes through the copied inner structure. If its dictionary were still shared, the original
    // would read 2 here and not 1, even though the structure objects differ.
    copiedInner->structureDictionary()->insert("x", 2);
    EXPECT_EQ(inner->memberByKey(QStringLiteral("x")).toInt64(), 1);
}
