// The panels of the FPS Display, Clear, Billboard, Sprite and Gradient patches, made by their
// records' factories and driven through QTest as a user would; and a composition edited through
// them, saved and read back.

#include "TKInspectorTestSupport.h"
#include "TKDocumentRoundTrip.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Document/Document.h"
#include "Inspectors/TKBillboardInspectorView.h"
#include "Inspectors/TKClearInspectorView.h"
#include "Inspectors/TKGradientInspectorView.h"
#include "Inspectors/TKPatchFramesPerSecondInspectorView.h"
#include "Inspectors/TKPatchSpriteInspectorView.h"
#include "Maker/ZRPicker.h"
#include "TKComposition.h"
#include "TKPatchRoot.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QTemporaryDir>

using namespace tkinspectortest;

namespace {

using TKFPSMode = TKPatchFramesPerSecond::TKFPSMode;

// Makes a patch, obtains its inspector view, works the view's widgets and then reads the result
// from the patch's properties, its state dictionary and its input ports. Some tests also go the
// other way, changing the patch and waiting for the widget to follow. The last two cross the five
// factories with the five patches and send edited settings through a saved file. The fixture holds
// no patch or view; it just makes sure before each test that an application object exists, since
// widgets cannot be built without one.
class DrawingPanelsTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

TEST_F(DrawingPanelsTest, FramesPerSecondPickerListsTheModesAndSetsTheMode)
{
    const auto fps = makePatch<TKPatchFramesPerSecond>();
    const auto view = inspectorFor<TKPatchFramesPerSecondInspectorView>(fps);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->fpsModePicker();
    EXPECT_EQ(itemTexts(picker), QStringList({"Weighted Average", "Last Second Average", "Last Second Minimum"}));
    // Read before the view is shown, so the panel has to select the patch's mode while it is being
    // built, not on first show.
    EXPECT_EQ(picker.currentText(), "Weighted Average");
    ASSERT_TRUE(showActive(*view));

    // The patch starts on the weighted average, so both picks are real changes of mode.
    pick(picker, QStringLiteral("Last Second Minimum"));
    EXPECT_EQ(fps->fpsMode(), TKFPSMode::lastSecondMinimum);
    pick(picker, QStringLiteral("Last Second Average"));
    EXPECT_EQ(fps->fpsMode(), TKFPSMode::lastSecondAverage);
    // The state dictionary holds the mode as the text the picker shows, not as a number.
    EXPECT_EQ(fps->stateDictionary()->value(QStringLiteral("fpsMode")).toString(), "Last Second Average");
}

TEST_F(DrawingPanelsTest, ClearTogglesSetBothFlagsAndFollowChangesMadeElsewhere)
{
    const auto clear = makePatch<TKPatchClear>();
    const auto view = inspectorFor<TKClearInspectorView>(clear);
    ASSERT_TRUE(view);
    QCheckBox& color = *view->clearColorBufferToggle();
    QCheckBox& depth = *view->clearDepthBufferToggle();
    EXPECT_EQ(color.text(), "Clear Color Buffer");
    EXPECT_EQ(depth.text(), "Clear Depth Buffer");
    // Both flags start on, so the first click on each toggle has to switch its flag off.
    EXPECT_TRUE(color.isChecked());
    EXPECT_TRUE(depth.isChecked());
    ASSERT_TRUE(showActive(*view));

    QTest::mouseClick(&color, Qt::LeftButton);
    EXPECT_FALSE(clear->clearColorBuffer());
    // The depth flag must still be on after the first click; toggles wired to each other's flags
    // would fail here.
    EXPECT_TRUE(clear->clearDepthBuffer());
    QTest::mouseClick(&depth, Qt::LeftButton);
    EXPECT_FALSE(clear->clearDepthBuffer());
    const TKDictionaryPtr state = clear->stateDictionary();
    EXPECT_EQ(state->value(QStringLiteral("clearColorBuffer")), TKValue(false));
    EXPECT_EQ(state->value(QStringLiteral("clearDepthBuffer")), TKValue(false));

    // Changes from elsewhere reach the toggles, and the refresh writes nothing back.
    clear->setClearColorBuffer(true);
    // Waiting lets the refresh arrive through the event loop, so it need not happen inside the
    // setter.
    EXPECT_TRUE(processUntil([&] { return color.isChecked(); }));
    clear->setClearDepthBuffer(true);
    EXPECT_TRUE(processUntil([&] { return depth.isChecked(); }));
    clear->setClearColorBuffer(false);
    // Both toggles are checked at this point, so switching one flag off also shows that the
    // refresh leaves the other toggle and its flag alone.
    EXPECT_TRUE(processUntil([&] { return !color.isChecked(); }));
    EXPECT_TRUE(depth.isChecked());
    EXPECT_TRUE(clear->clearDepthBuffer());
}

// The size mode decides which size ports the billboard has: none for Real Size, both for Custom,
// just Height for Auto Width and just Width for Auto Height. Each pick is checked in three places:
// the mode, the input ports and the word kept in the state dictionary.
TEST_F(DrawingPanelsTest, BillboardPickerChoosesTheSizeModeAndTheMatchingPorts)
{
    const auto billboard = makePatch<TKPatchBillboard>();
    const auto view = inspectorFor<TKBillboardInspectorView>(billboard);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->sizeModePicker();
    EXPECT_EQ(view->sizeModeOptions(), QStringList({"Real Size", "Custom", "Auto Width", "Auto Height"}));
    EXPECT_EQ(itemTexts(picker), view->sizeModeOptions());
    EXPECT_EQ(picker.currentText(), "Auto Height") << "a new billboard";
    ASSERT_TRUE(showActive(*view));

    // A new billboard is on Auto Height, which has a Width port as the last case below shows, so
    // this pick has to take that port away.
    pick(picker, QStringLiteral("Real Size"));
    EXPECT_EQ(billboard->sizeMode(), TKBillboardSizeMode::realSize);
    EXPECT_FALSE(inputKeys(*billboard).contains(TKPatchBillboard::WidthInputPortKey));
    EXPECT_FALSE(inputKeys(*billboard).contains(TKPatchBillboard::HeightInputPortKey));
    // The saved word is "real", which matches neither the picker's text nor the enumerator's name,
    // so it cannot be derived from them.
    EXPECT_EQ(billboard->stateDictionary()->value(QStringLiteral("sizeMode")).toString(), "real");

    // One row for each remaining mode: the text to pick, the mode it sets, the word saved for it,
    // and whether the Width and Height ports exist. The automatic dimension is the one without a
    // port.
    struct Case {
        const char* text;
        TKBillboardSizeMode mode;
        const char* saved;
        bool width;
        bool height;
    };
    // The order makes ports come and go from one case to the next. Custom adds both after Real
    // Size, Auto Width then drops Width, and Auto Height swaps Height for Width.
    for (const Case& c : {Case{"Custom", TKBillboardSizeMode::customSize, "custom", true, true},
                          Case{"Auto Width", TKBillboardSizeMode::autoWidth, "autoWidth", false, true},
                          Case{"Auto Height", TKBillboardSizeMode::autoHeight, "autoHeight", true, false}}) {
        // The same checks run for each row, so the trace names the row that failed.
        SCOPED_TRACE(c.text);
        pick(picker, QLatin1String(c.text));
        EXPECT_EQ(billboard->sizeMode(), c.mode);
        EXPECT_EQ(inputKeys(*billboard).contains(TKPatchBillboard::WidthInputPortKey), c.width);
        EXPECT_EQ(inputKeys(*billboard).contains(TKPatchBillboard::HeightInputPortKey), c.height);
        EXPECT_EQ(billboard->stateDictionary()->value(QStringLiteral("sizeMode")).toString(), QLatin1String(c.saved));
    }

    // A mode set elsewhere shows.
    billboard->setSizeMode(TKBillboardSizeMode::autoWidth);
    // The loop left the picker on "Auto Height", so this text can only come from the setter call
    // above.
    EXPECT_TRUE(processUntil([&] { return picker.currentText() == QLatin1String("Auto Width"); }));
}

TEST_F(DrawingPanelsTest, SpriteToggleSetsAntialiasedEdges)
{
    const auto sprite = makePatch<TKPatchSprite>();
    const auto view = inspectorFor<TKPatchSpriteInspectorView>(sprite);
    ASSERT_TRUE(view);
    QCheckBox& toggle = *view->antialiasedEdgesToggle();
    EXPECT_EQ(toggle.text(), "Antialiased Edges");
    EXPECT_FALSE(toggle.isChecked()) << "a new sprite";
    ASSERT_TRUE(showActive(*view));

    // The toggle starts off, so two clicks cover both directions, and the state dictionary is read
    // after each to show that it follows.
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(sprite->antialiasedEdges());
    EXPECT_EQ(sprite->stateDictionary()->value(TKPatchSprite::AntialiasedEdgesKey), TKValue(true));
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_FALSE(sprite->antialiasedEdges());
    EXPECT_EQ(sprite->stateDictionary()->value(TKPatchSprite::AntialiasedEdgesKey), TKValue(false));
}

TEST_F(DrawingPanelsTest, GradientPickerOffersTwoTo126AndRebuildsTheColourPorts)
{
    const auto gradient = makePatch<TKPatchGradient>();
    const auto view = inspectorFor<TKGradientInspectorView>(gradient);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->colorCountPicker();
    // The item at index i stands for i + 2 colours: index 0 is "2", index 124 is "126", and 126 -
    // 2 + 1 makes 125 items.
    ASSERT_EQ(picker.count(), 125);
    EXPECT_EQ(picker.itemText(0), "2");
    EXPECT_EQ(picker.itemText(124), "126");
    EXPECT_EQ(picker.currentText(), "3") << "a new gradient";
    ASSERT_TRUE(showActive(*view));

    // The anchors keep just keys that are "Color" and a number, so no other input with "Color" in
    // its name is counted. The keys are read anew at each call, because a pick changes the ports.
    const auto colourPorts = [&] { return inputKeys(*gradient).filter(QRegularExpression(QStringLiteral("^Color \\d+$"))); };
    pick(picker, QStringLiteral("5"));
    EXPECT_EQ(gradient->colorCount(), 5);
    EXPECT_EQ(colourPorts(), QStringList({"Color 1", "Color 2", "Color 3", "Color 4", "Color 5"}));
    // Five colours come with three Position ports, two fewer than the colours. This filter is a
    // plain substring match.
    EXPECT_EQ(inputKeys(*gradient).filter(QStringLiteral("Position ")).size(), 3);
    // The largest count on offer, which checks the port rebuild at the end of the range.
    pick(picker, QStringLiteral("126"));
    EXPECT_EQ(colourPorts().size(), 126);
    // The expected value is built from an int64_t because the count is kept as an integer, not as
    // the picker's text.
    EXPECT_EQ(gradient->stateDictionary()->value(QStringLiteral("numberOfPoints")), TKValue(int64_t(126)));
}

// A file may hold more colours than the picker offers: the panel shows none and leaves the count.
TEST_F(DrawingPanelsTest, GradientCountBeyondThePickerShowsNoItemAndStays)
{
    const auto gradient = makePatch<TKPatchGradient>();
    // Set before the panel is built, so the panel's very first selection has to cope with a count
    // that has no item.
    gradient->setColorCount(128);
    const auto view = inspectorFor<TKGradientInspectorView>(gradient);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->colorCountPicker();
    // In Qt an index of -1 means that no item is current.
    EXPECT_EQ(picker.currentIndex(), -1);
    ASSERT_TRUE(showActive(*view));
    picker.showPopup();
    // The popup must really be on screen before it is hidden, or the check below would prove
    // nothing about opening it.
    ASSERT_TRUE(processUntil([&] { return picker.view()->isVisible(); }));
    picker.hidePopup();
    // Delivers what closing the popup may have queued, so a late write to the patch would be
    // caught by the next check.
    QCoreApplication::processEvents();
    EXPECT_EQ(gradient->colorCount(), 128) << "opening and closing the menu writes nothing";

    // Changes from elsewhere: a count the picker has shows, one it lacks shows none again.
    gradient->setColorCount(4);
    EXPECT_TRUE(processUntil([&] { return picker.currentText() == QLatin1String("4"); }));
    // 127 is one past the last item, the closest count that the picker lacks.
    gradient->setColorCount(127);
    EXPECT_TRUE(processUntil([&] { return picker.currentIndex() == -1; }));
    EXPECT_EQ(gradient->colorCount(), 127);
}

// The five factories against each other's patches (all rendering patches): only their own class
// gets a panel.
TEST_F(DrawingPanelsTest, EachFactoryGivesOnlyItsOwnClassAPanel)
{
    const std::vector<TKPatchPtr> patches = {makePatch<TKPatchFramesPerSecond>(), makePatch<TKPatchClear>(), makePatch<TKPatchBillboard>(),
                                             makePatch<TKPatchSprite>(), makePatch<TKPatchGradient>()};
    // Declared before the widgets made in the loop, so it outlives them. Each widget is freed at
    // the end of its round and leaves its parent's child list then, so the parent does not delete
    // it a second time.
    QWidget parent;
    for (const TKPatchPtr& owner : patches) {
        const PatchDefinition definition = *PatchDefinitionRegistry::definitionFor(owner.get());
        SCOPED_TRACE(qPrintable(definition.tkPatchClass->patchTypeIdentifier));
        // Each definition meets all five patches, which makes 25 pairs, and a panel is expected in
        // the five where the patch is the owner.
        for (const TKPatchPtr& patch : patches) {
            std::unique_ptr<QWidget> widget(definition.patchInspectorView(patch, &parent));
            // A factory returns a widget for a foreign patch too: a placeholder named
            // "emptyPatchView", never null.
            ASSERT_TRUE(widget);
            EXPECT_EQ(widget->parentWidget(), &parent);
            // The cast is to the panels' common base class, so a wrong panel counts as a panel as
            // well and fails the next check.
            const bool panel = qobject_cast<TKPatchInspectorView*>(widget.get()) != nullptr;
            EXPECT_EQ(panel, patch == owner) << qPrintable(patch->patchClass().patchTypeIdentifier);
            if (!panel) {
                EXPECT_EQ(widget->objectName(), "emptyPatchView");
            }
        }
    }
}

// Each panel edits its patch inside a composition; the saved file, read again, holds every setting.
TEST_F(DrawingPanelsTest, SettingsMadeInThePanelsSurviveSavingAndReading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto fps = makePatch<TKPatchFramesPerSecond>();
    const auto clear = makePatch<TKPatchClear>();
    const auto billboard = makePatch<TKPatchBillboard>();
    const auto sprite = makePatch<TKPatchSprite>();
    const auto gradient = makePatch<TKPatchGradient>();
    const auto composition = TKComposition::make();
    for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{fps, clear, billboard, sprite, gradient})
        ASSERT_TRUE(composition->rootPatch()->addSubnode(patch));

    {
        // The window and its views are gone before the file is saved, so just the values that
        // reached the patches can be written. The views are declared after the window and so die
        // first, leaving it before it deletes its own children; the other order would free them
        // twice.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        const auto fpsView = inspectorFor<TKPatchFramesPerSecondInspectorView>(fps);
        const auto clearView = inspectorFor<TKClearInspectorView>(clear);
        const auto billboardView = inspectorFor<TKBillboardInspectorView>(billboard);
        const auto spriteView = inspectorFor<TKPatchSpriteInspectorView>(sprite);
        const auto gradientView = inspectorFor<TKGradientInspectorView>(gradient);
        for (QWidget* view : std::initializer_list<QWidget*>{fpsView.get(), clearView.get(), billboardView.get(), spriteView.get(),
                                                             gradientView.get()}) {
            ASSERT_NE(view, nullptr);
            // Adding a view to the layout also makes the window its parent, while the smart
            // pointer above still owns it.
            layout->addWidget(view);
        }
        ASSERT_TRUE(showActive(window));
        // Every choice here differs from the patch's starting value: Weighted Average, both clear
        // flags on, Auto Height, antialiasing off and three colours. A default restored on reading
        // therefore cannot pass for a saved setting.
        pick(*fpsView->fpsModePicker(), QStringLiteral("Last Second Minimum"));
        QTest::mouseClick(clearView->clearColorBufferToggle(), Qt::LeftButton);
        QTest::mouseClick(clearView->clearDepthBufferToggle(), Qt::LeftButton);
        pick(*billboardView->sizeModePicker(), QStringLiteral("Custom"));
        QTest::mouseClick(spriteView->antialiasedEdgesToggle(), Qt::LeftButton);
        pick(*gradientView->colorCountPicker(), QStringLiteral("7"));
    }

    const QString path = dir.filePath(QStringLiteral("edited.tkcomposition"));
    Document reread;
    // A fatal assertion inside a helper returns from the helper alone, so this wrapper is needed
    // to end the test too.
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, path, reread));
    // The root holds one patch of each class, so looking a patch up by its class is enough.
    const auto fpsRead = subnodeOf<TKPatchFramesPerSecond>(*reread.composition()->rootPatch());
    const auto clearRead = subnodeOf<TKPatchClear>(*reread.composition()->rootPatch());
    const auto billboardRead = subnodeOf<TKPatchBillboard>(*reread.composition()->rootPatch());
    const auto spriteRead = subnodeOf<TKPatchSprite>(*reread.composition()->rootPatch());
    const auto gradientRead = subnodeOf<TKPatchGradient>(*reread.composition()->rootPatch());
    ASSERT_TRUE(fpsRead && clearRead && billboardRead && spriteRead && gradientRead);
    EXPECT_EQ(fpsRead->fpsMode(), TKFPSMode::lastSecondMinimum);
    EXPECT_FALSE(clearRead->clearColorBuffer());
    EXPECT_FALSE(clearRead->clearDepthBuffer());
    EXPECT_EQ(billboardRead->sizeMode(), TKBillboardSizeMode::customSize);
    // Reading must restore the ports that go with a mode as well as the mode itself; Custom needs
    // both.
    EXPECT_TRUE(inputKeys(*billboardRead).contains(TKPatchBillboard::WidthInputPortKey));
    EXPECT_TRUE(inputKeys(*billboardRead).contains(TKPatchBillboard::HeightInputPortKey));
    EXPECT_TRUE(spriteRead->antialiasedEdges());
    EXPECT_EQ(gradientRead->colorCount(), 7);
    // The port with the highest number shows that the colour inputs were rebuilt for the saved
    // count of 7, not the starting 3.
    EXPECT_TRUE(inputKeys(*gradientRead).contains(QStringLiteral("Color 7")));
}
