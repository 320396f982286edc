// The Image With String panel: the size units picker, the font menu and what they write; the
// settings writer and a fixed-mode patch saved and read back.

#include "TKInspectorTestSupport.h"

#include "Inspectors/TKImageWithStringInspectorView.h"
#include "Patches/Image/TKPatchImageWithString.h"
#include "TKDocumentRoundTrip.h"
#include "TKPortString.h"

#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>

using namespace tkinspectortest;

namespace {

using TextImageMode = TKImageWithStringFontSizeMode;

class TKImageWithStringInspectorTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

// Looks only at the actions given, not into their submenus, and takes the first whose text matches
// exactly. The result is null when none does, so callers assert it before use.
QAction* actionTitled(const QList<QAction*>& actions, const QString& text)
{
    for (QAction* action : actions)
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

TEST_F(TKImageWithStringInspectorTest, PickerTextsAndWrites)
{
    const auto patch = makePatch<TKPatchImageWithString>();
    const auto view = inspectorFor<TKImageWithStringInspectorView>(patch);
    ASSERT_TRUE(view);
    // The window has to be active before pick opens the popup and sends it the Return key.
    ASSERT_TRUE(showActive(*view));
    EXPECT_EQ(itemTexts(*view->fontDimensionsPicker()), (QStringList{"Dynamic", "Fixed"}));
    EXPECT_EQ(view->fontDimensionsPicker()->currentText(), QStringLiteral("Dynamic"));

    // The fatal assertions inside pick leave only pick itself, so after a failed pick this test
    // goes on and the expectations below fail as well.
    pick(*view->fontDimensionsPicker(), QStringLiteral("Fixed"));
    // One choice is checked in three places: the patch's mode, the number the panel binds to and
    // the text in the settings dictionary.
    EXPECT_EQ(patch->fontDimenionsMode(), TextImageMode::fixed);
    EXPECT_EQ(view->fontDimenionsModeBinding(), 1);
    EXPECT_EQ(patch->stateDictionary()->value(QStringLiteral("fontDimenionsMode")).toString(), "fixed");
    pick(*view->fontDimensionsPicker(), QStringLiteral("Dynamic"));
    EXPECT_EQ(patch->fontDimenionsMode(), TextImageMode::dynamic);
    // Going back to the first mode has to leave the word "dynamic" in the dictionary; a missing
    // key would fail here.
    EXPECT_EQ(patch->stateDictionary()->value(QStringLiteral("fontDimenionsMode")).toString(), "dynamic");

    // Writing 1 sets fixed; any other value dynamic.
    const std::pair<int64_t, TextImageMode> writes[] = {{1, TextImageMode::fixed}, {2, TextImageMode::dynamic}, {1, TextImageMode::fixed},
                                               {-1, TextImageMode::dynamic}, {1, TextImageMode::fixed}, {0, TextImageMode::dynamic}};
    // Each value meant to give dynamic follows a 1, so the mode is fixed just before it. Without
    // that, a write of 2, -1 or 0 that did nothing would pass unnoticed.
    for (const auto& [value, mode] : writes) {
        view->setFontDimenionsModeBinding(value);
        EXPECT_EQ(patch->fontDimenionsMode(), mode) << value;
    }
    // A change made elsewhere shows in the picker.
    patch->setFontDimenionsMode(TextImageMode::fixed);
    // The panel may refresh only once events are processed, so the text is waited for instead of
    // being read at once.
    ASSERT_TRUE(processUntil([&] { return view->fontDimensionsPicker()->currentText() == QStringLiteral("Fixed"); }));
}

// The menu lists the families that have members, each face by PostScript name in its own font,
// and choosing one sets the Font Name input.
TEST_F(TKImageWithStringInspectorTest, FontMenu)
{
    // Three kinds of family: one with two members, one with no member list at all and one whose
    // list is there but empty.
    const std::vector<TKFontCatalog::Family> catalog = {
        {QStringLiteral("Nimbus Sans"), QStringList{QStringLiteral("NimbusSans-Regular"), QStringLiteral("NimbusSans-Bold")}},
        {QStringLiteral("Memberless"), std::nullopt},
        {QStringLiteral("Empty"), QStringList{}},
    };
    const auto families = TKImageWithStringInspectorView::fontFamiliesAndStyles(catalog);
    // Only the family without a list is dropped. An empty list still counts, so "Empty" stays with
    // no styles. The size is asserted because the next lines index both entries.
    ASSERT_EQ(families.size(), 2u);
    EXPECT_EQ(families[0].family, "Nimbus Sans");
    EXPECT_EQ(families[1].family, "Empty");
    EXPECT_TRUE(families[1].styles.isEmpty());

    const auto patch = makePatch<TKPatchImageWithString>();
    // The panel is built directly and not through inspectorFor, whose factory takes no catalog;
    // this way the titles depend on the three families above and not on the installed fonts.
    TKImageWithStringInspectorView view(patch, catalog);
    QStringList titles;
    for (QAction* action : view.fontMenu()->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Nimbus Sans", "Empty"}));
    QAction* family = actionTitled(view.fontMenu()->actions(), QStringLiteral("Nimbus Sans"));
    // Each family with faces needs a submenu, which the next lookup searches.
    ASSERT_TRUE(family && family->menu());
    QAction* bold = actionTitled(family->menu()->actions(), QStringLiteral("NimbusSans-Bold"));
    ASSERT_TRUE(bold);
    // QFontInfo reports the font the system really matched, not the one asked for, so this check
    // needs Nimbus Sans installed.
    EXPECT_TRUE(QFontInfo(bold->font()).family().startsWith(QStringLiteral("Nimbus Sans")));
    EXPECT_TRUE(QFontInfo(bold->font()).bold());
    EXPECT_DOUBLE_EQ(bold->font().pointSizeF(), 12);
    EXPECT_EQ(view.selectFontButton()->text(), "Select Font");

    // Triggering the action runs what choosing it would, without opening the menu. The name then
    // has to be found both in the patch and at its input port.
    bold->trigger();
    EXPECT_EQ(patch->fontName(), "NimbusSans-Bold");
    EXPECT_EQ(patch->fontNameInputPort()->getStringValue(), "NimbusSans-Bold");

    // The installed fonts: families sorted, every listed style a PostScript name of the family.
    const std::vector<TKFontCatalog::Family> installed = TKFontCatalog::families();
    ASSERT_FALSE(installed.empty());
    // Compares each family with the one before it, ignoring case; a result of 0 is allowed, so
    // names differing only in case may stand in either order.
    for (size_t i = 1; i < installed.size(); ++i)
        EXPECT_LE(installed[i - 1].family.compare(installed[i].family, Qt::CaseInsensitive), 0);
    bool foundNimbus = false;
    for (const TKFontCatalog::Family& f : installed)
        if (f.family == QStringLiteral("Nimbus Sans") && f.styles) {
            foundNimbus = true;
            EXPECT_TRUE(f.styles->contains(QStringLiteral("NimbusSans-Regular")));
            EXPECT_EQ(f.styles->first(), QStringLiteral("NimbusSans-Regular")) << "lightest upright face first";
        }
    // Without this flag the checks on the faces would be skipped silently if the family were not
    // listed.
    EXPECT_TRUE(foundNimbus);
}

TEST_F(TKImageWithStringInspectorTest, FixedModeSurvivesSavingAndReading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto patch = makePatch<TKPatchImageWithString>();
    const auto composition = TKComposition::make();
    ASSERT_TRUE(composition->rootPatch()->addSubnode(patch));
    {
        // The panel lives only in this block, so it is gone before the save and the mode has to be
        // held by the patch.
        const auto view = inspectorFor<TKImageWithStringInspectorView>(patch);
        ASSERT_TRUE(view);
        ASSERT_TRUE(showActive(*view));
        pick(*view->fontDimensionsPicker(), QStringLiteral("Fixed"));
    }
    const QString path = dir.filePath(QStringLiteral("text.tkcomposition"));
    Document reread;
    // A fatal failure inside the helper would end only the helper; the macro makes it end this
    // test too, before the reread document is used.
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, path, reread));
    const auto read = subnodeOf<TKPatchImageWithString>(*reread.composition()->rootPatch());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fontDimenionsMode(), TextImageMode::fixed);
}
