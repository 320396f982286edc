// The Image Filter panel: its menu over the catalogue, the selection it shows, and what a pick
// writes and describes.
#include "TKDocumentRoundTrip.h"
#include "TKInspectorTestSupport.h"

#include "Inspectors/TKPatchCoreImageFilterInspectorView.h"

#include "ImageFilters/FilterRegistry.h"

#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Entry = TKPatchCoreImageFilter::CatalogueEntry;
using Kind = ZRMenuItemSpec::Kind;

// Flattens a menu into one string per item, so a single comparison covers kind, order, name and
// number: "--" for a separator, "# Blur" for a heading, and "f1=0" for a filter with its
// represented name and its tag.
QStringList coreFilterMenuText(const std::vector<ZRMenuItemSpec>& items)
{
    QStringList text;
    for (const ZRMenuItemSpec& item : items) {
        switch (item.kind) {
        case Kind::separator:
            text << QStringLiteral("--");
            break;
        case Kind::sectionTitle:
            text << QStringLiteral("# ") + item.title;
            break;
        case Kind::regular:
            text << item.representedObject.toString() + QLatin1Char('=') + QString::number(item.tag);
            break;
        }
    }
    return text;
}

} // namespace

// Uses made-up filter names, so the numbering can be checked without the real catalogue.
TEST(TKPatchCoreImageFilterInspectorTest, MenuOfTwoCategories)
{
    const auto menu = TKPatchCoreImageFilterInspectorView::menuFor(
        {Entry{"CICategoryBlur", {"f1", "f2"}}, Entry{"CICategoryColorEffect", {"f3", "f1"}}, Entry{"CICategoryStylize", {}}});
    // The numbers run on through all categories, and headings and separators take none: f1 and f2
    // get 0 and 1, then f3 and the second f1 get 2 and 3. A separator stands between categories
    // but not after the last, and a category without filters keeps its heading.
    EXPECT_EQ(coreFilterMenuText(menu.items),
              (QStringList{"# Blur", "f1=0", "f2=1", "--", "# Color Effect", "f3=2", "f1=3", "--", "# Stylize"}));
    EXPECT_EQ(menu.indexOfName.value("f1"), 3) << "a filter in two categories maps to its later place";
    // The two maps aren't inverse for a filter listed twice: both 0 and 3 lead to f1, while f1
    // leads back to 3 alone.
    EXPECT_EQ(menu.nameOfIndex.value(0), QStringLiteral("f1"));
}

TEST(TKPatchCoreImageFilterInspectorTest, PickingWritesTheFilterAndFillsTheDescription)
{
    tkinspectortest::ensureApplication();
    const auto patch = tkinspectortest::makePatch<TKPatchCoreImageFilter>();
    TKPatchCoreImageFilterInspectorView view(patch);
    // "No selection" has to be an empty optional, because 0 is the number of a real entry.
    EXPECT_EQ(view.filterPicker()->value(), std::nullopt) << "no filter shows no entry";
    EXPECT_EQ(view.filterPicker()->currentIndex(), -1);
    EXPECT_TRUE(view.patchDescription().isEmpty());
    EXPECT_EQ(view.descriptionLabel()->size(), QSize(400, 200));
    EXPECT_FALSE(view.patchReferenceDocumentationURL());
    EXPECT_TRUE(patch->stateDictionary()->keys().isEmpty());

    const auto menu = TKPatchCoreImageFilterInspectorView::menuFor(TKPatchCoreImageFilter::coreImageFilterList());
    // The number of a filter depends on the catalogue, so it is looked up by name. The default of
    // -1 marks a missing name; 0 couldn't, being a valid number.
    const int64_t invert = menu.indexOfName.value("CIColorInvert", -1);
    ASSERT_GE(invert, 0);
    // Emits the picker's signal directly, which tests what the panel does with a pick and leaves
    // out the picker's own handling of the mouse and keys.
    Q_EMIT view.filterPicker()->valuePicked(invert);
    EXPECT_EQ(patch->coreImageFilterIdentifier(), QStringLiteral("CIColorInvert"));
    EXPECT_EQ(patch->stateDictionary()->keys(), QStringList{"CoreImageFilterIdentifier"});
    EXPECT_EQ(view.patchDescription(), imf::FilterRegistry::shared()->descriptor("CIColorInvert")->description);
    // The panel is never shown, so isVisible would be false in any case. isVisibleTo asks whether
    // the link would show if the panel did.
    EXPECT_FALSE(view.linkLabel()->isVisibleTo(&view));

    // Re-picking the current filter keeps its ports and refreshes the description only.
    const TKPortPtr port = patch->inputPorts().front();
    Q_EMIT view.filterPicker()->valuePicked(invert);
    // Compares the port objects, not their keys: ports built anew under the same keys would fail
    // here.
    EXPECT_EQ(patch->inputPorts().front(), port);
}

// The first entry of the menu can be the first pick, and a filter the library lacks shows no entry.
TEST(TKPatchCoreImageFilterInspectorTest, TheFirstEntryCanBePickedFirst)
{
    tkinspectortest::ensureApplication();
    const auto patch = tkinspectortest::makePatch<TKPatchCoreImageFilter>();
    TKPatchCoreImageFilterInspectorView view(patch);
    const auto menu = TKPatchCoreImageFilterInspectorView::menuFor(TKPatchCoreImageFilter::coreImageFilterList());
    const QString first = menu.nameOfIndex.value(0);
    ASSERT_FALSE(first.isEmpty());
    // Row 0 is the first category's heading, row 1 its first filter.
    ASSERT_EQ(view.filterPicker()->representedObject(0).toString(), first);
    ASSERT_NO_FATAL_FAILURE(tkinspectortest::pick(*view.filterPicker(), view.filterPicker()->itemText(1)));
    EXPECT_EQ(patch->coreImageFilterIdentifier(), first);
    // A pick of number 0 must count as a selection and not be mistaken for "none".
    EXPECT_EQ(view.filterPicker()->value(), 0);

    // The identifier is changed on the patch and not through the panel, so the picker has to
    // follow the patch. Events are processed first to let the change arrive.
    patch->setCoreImageFilterIdentifier(QStringLiteral("TestNoSuchFilter"));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.filterPicker()->value(), std::nullopt);
}

// Picks by the title shown in the menu, then checks that filter, inputs and values come back from
// a saved document.
TEST(TKPatchCoreImageFilterInspectorTest, PickedFilterKeepsItsValuesThroughASave)
{
    tkinspectortest::ensureApplication();
    const auto patch = tkinspectortest::makePatch<TKPatchCoreImageFilter>();
    TKPatchCoreImageFilterInspectorView view(patch);
    ASSERT_NO_FATAL_FAILURE(tkinspectortest::pick(*view.filterPicker(), QStringLiteral("Color Controls")));
    ASSERT_EQ(patch->coreImageFilterIdentifier(), QStringLiteral("CIColorControls"));
    // Two inputs are given values of their own, while the saturation is left alone, so the reread
    // covers both set and untouched inputs.
    patch->setValueForInputKey(TKValue(0.25), "inputBrightness");
    patch->setValueForInputKey(TKValue(1.5), "inputContrast");

    QTemporaryDir dir;
    Document reread;
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(tkinspectortest::compositionOf({patch}), dir.filePath(QStringLiteral("Picked.") + Document::nativeFileExtension), reread));
    const auto again = tkinspectortest::subnodeOf<TKPatchCoreImageFilter>(*reread.composition()->rootPatch());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->coreImageFilterIdentifier(), QStringLiteral("CIColorControls"));
    EXPECT_EQ(tkinspectortest::inputKeys(*again), tkinspectortest::inputKeys(*patch));
    EXPECT_NEAR(again->getValueForInputKey("inputBrightness").toDouble(), 0.25, 1e-6);
    EXPECT_NEAR(again->getValueForInputKey("inputContrast").toDouble(), 1.5, 1e-6);
    // Never set in this test: 1.0 is the filter's default, which must still hold after the save.
    EXPECT_NEAR(again->getValueForInputKey("inputSaturation").toDouble(), 1.0, 1e-6);
}
