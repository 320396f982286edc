// The inspector base: following the patch through queued refreshes, the focus rule, the weak hold
// on the patch and writes under the graph lock. Then the panels built on it for the FPS Display,
// Clear, Billboard, Sprite and Gradient patches, the Line, the five mesh shapes with counts and the
// Lighting container, made by their records' factories and driven through QTest as a user would;
// and compositions edited through them, saved and read back.

#include "TKInspectorTestSupport.h"
#include "TKDocumentRoundTrip.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Document/Document.h"
#include "Inspectors/TKBillboardInspectorView.h"
#include "Inspectors/TKClearInspectorView.h"
#include "Inspectors/TKGradientInspectorView.h"
#include "Inspectors/TKPatchFramesPerSecondInspectorView.h"
#include "Inspectors/TKPatchLightingInspectorView.h"
#include "Inspectors/TKPatchLineInspectorView.h"
#include "Inspectors/TKPatchSpriteInspectorView.h"
#include "Inspectors/TKPrimitiveInspectorView.h"
#include "Maker/ZRPicker.h"
#include "Patches/Geometry/TKPatchCapsule.h"
#include "Patches/Geometry/TKPatchCone.h"
#include "Patches/Geometry/TKPatchCylinder.h"
#include "Patches/Geometry/TKPatchHemisphere.h"
#include "Patches/Geometry/TKPatchSphere.h"
#include "Patches/Geometry/TKPatchSprite.h"
#include "TKComposition.h"
#include "TKPatchRoot.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <future>
#include <limits>

using namespace tkinspectortest;

namespace {

// Checks both directions between a patch and its panel: an edit in a control writes to the patch
// at once, and a change on the patch reaches the controls later through a queued refresh. Tests on
// this fixture use a small settings patch and a panel that counts its refreshes, writes and
// handler calls. The tests on the second fixture get real panels from the registered definitions,
// click and type in them, and compare the patch, its state dictionary and, for some, a file read
// back. As refreshes are queued, tests wait with processUntil() before reading a control that
// should have followed.
class TKPatchInspectorViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        patch = std::make_shared<TKPatchTestSettings>();
        patch->generatePorts();
        // Set before a panel exists, so a panel can show it only by reading the patch when made.
        // Later tests also count on its five characters, for cursor positions and format lengths.
        patch->setTitle(QStringLiteral("first"));
    }

    // The one strong reference the fixture keeps. The weak-hold test resets it and expects the
    // patch to die, so a further owner stored here would break that test.
    std::shared_ptr<TKPatchTestSettings> patch;
};

// For panels made by the definitions' factories. Each test makes its own patches, so the
// application is all that has to be ready.
class TKInspectorViewsTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

using TKFPSMode = TKPatchFramesPerSecond::TKFPSMode;

// One mesh shape as the table-driven tests need it. The shapes share a panel class but differ in
// their lowest stack count.
struct Shape {
    const char* name;
    // A function and not a ready patch, so each test starts from a fresh one with default counts.
    std::function<std::shared_ptr<TKPatchPrimitive>()> make;
    // The lowest stack count the patch stores. A minimum of 1 also marks the shape that starts
    // with 1 stack instead of 12.
    int64_t minimumStacks;
};

// The order of the rows matters: the save-and-read test lists the patches it read in the same
// order and takes their names from here by index.
const std::vector<Shape>& shapes()
{
    // Static, so the reference handed out stays valid and the rows are built once.
    static const std::vector<Shape> rows = {
        {"sphere", [] { return makePatch<TKPatchSphere>(); }, 2},
        {"cylinder", [] { return makePatch<TKPatchCylinder>(); }, 2},
        {"cone", [] { return makePatch<TKPatchCone>(); }, 1},
        {"capsule", [] { return makePatch<TKPatchCapsule>(); }, 2},
        {"hemisphere", [] { return makePatch<TKPatchHemisphere>(); }, 2},
    };
    return rows;
}

// retype() for any text: what QTest cannot type key by key comes as one key event carrying it.
void typeInto(QLineEdit& field, const QString& text)
{
    // A full-width digit such as the one in "１６" is above 0x80 and so takes the second way, as
    // does a text of 100 characters or more.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii && text.size() < 100)
        return retype(field, text);
    // Empties the field first, so the text of the single event below becomes its whole content.
    retype(field, QString());
    QTest::sendKeyEvent(QTest::Click, &field, Qt::Key_unknown, text, Qt::NoModifier);
}

// Moves the focus out of the panel's fields, as clicking elsewhere does.
void endEditing(QWidget& elsewhere)
{
    // The target has to accept focus and sit in the active window, or the field keeps the focus
    // and the editing does not end.
    elsewhere.setFocus();
    // Runs the events that losing the focus has queued, a catching-up refresh among them.
    QCoreApplication::processEvents();
}

} // namespace

TEST_F(TKPatchInspectorViewTest, ShowsThePatchWhenMade)
{
    TKTestSettingsInspectorView view(patch);
    EXPECT_EQ(view.title->text(), "first");
    EXPECT_FALSE(view.on->isChecked());
    // Filling the controls must not look like an edit, or merely opening a panel would write to
    // the patch.
    EXPECT_EQ(view.handlerCalls, 0) << "showing the patch went through the controls' handlers";
    EXPECT_EQ(view.writes, 0);
}

TEST_F(TKPatchInspectorViewTest, ChangesMadeElsewhereArriveAsOneQueuedRefresh)
{
    TKTestSettingsInspectorView view(patch);
    // Counted after construction, so a refresh made while building the panel is not mistaken for
    // one caused by the changes below.
    const int before = view.refreshes;
    patch->setTitle(QStringLiteral("second"));
    patch->setOn(true);
    patch->setGain(2.0);
    // No events have been processed yet, so the three setters may have queued a refresh but the
    // panel must still show the old title.
    EXPECT_EQ(view.refreshes, before) << "a refresh ran inside the patch's setter";
    EXPECT_EQ(view.title->text(), "first");

    ASSERT_TRUE(processUntil([&] { return view.refreshes > before; }));
    // One more turn of the event loop gives a surplus refresh the chance to run; without it the
    // exact count below could pass too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.refreshes, before + 1) << "three changes, one refresh";
    EXPECT_EQ(view.title->text(), "second");
    EXPECT_TRUE(view.on->isChecked());
    EXPECT_EQ(view.handlerCalls, 0) << "setting the controls went through their handlers";
    EXPECT_EQ(view.writes, 0);
}

TEST_F(TKPatchInspectorViewTest, ControlsWriteAtOnce)
{
    TKTestSettingsInspectorView view(patch);
    // No events are processed in this test, so both edits have to reach the patch within the
    // control's own signal.
    view.on->setChecked(true);
    EXPECT_TRUE(patch->isOn());
    view.title->setText(QStringLiteral("typed"));
    EXPECT_EQ(patch->title(), "typed");
    // One write for the toggle and one for the title: an edit must not lead to a second write on
    // its way.
    EXPECT_EQ(view.writes, 2);
}

TEST_F(TKPatchInspectorViewTest, ARefreshLeavesTheFocusedFieldAloneAndCatchesUpWhenEditingEnds)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Made with new and without a parent: adding it to the layout hands it to the window, which
    // deletes it at the end of the test.
    auto* view = new TKTestSettingsInspectorView(patch);
    auto* elsewhere = new QPushButton(QStringLiteral("Elsewhere"));
    layout->addWidget(view);
    layout->addWidget(elsewhere);
    // A widget has the keyboard focus only while its window is active, so the focus steps below
    // depend on this.
    ASSERT_TRUE(showActive(window));
    view->title->setFocus();
    ASSERT_TRUE(processUntil([&] { return view->title->hasFocus(); }));

    // Typed at the end of "first", which gives "first!" and leaves the cursor at position 6.
    QTest::keyClicks(view->title, QStringLiteral("!"));
    EXPECT_EQ(patch->title(), "first!");
    // Another editor changes the title meanwhile; the toggle follows, the field being edited not.
    patch->setTitle(QStringLiteral("from elsewhere"));
    patch->setOn(true);
    // The toggle tells when the refresh has run. Waiting for the title would not do, as the title
    // is expected not to change.
    ASSERT_TRUE(processUntil([&] { return view->on->isChecked(); }));
    EXPECT_EQ(view->title->text(), "first!");
    // Still behind the typed character: replacing the text, even with the same one, could have
    // moved the cursor.
    EXPECT_EQ(view->title->cursorPosition(), 6);

    // Taking the focus away ends the editing, and the field then has to fetch the title it missed.
    elsewhere->setFocus();
    ASSERT_TRUE(processUntil([&] { return view->title->text() == "from elsewhere"; }));
    EXPECT_EQ(patch->title(), "from elsewhere") << "catching up wrote the old text back";
}

TEST_F(TKPatchInspectorViewTest, AFocusedCodeViewTakesOnlyTheColoursOfItsOwnText)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new TKTestSettingsInspectorView(patch);
    layout->addWidget(view);
    ASSERT_TRUE(showActive(window));
    view->code->setFocus();
    ASSERT_TRUE(processUntil([&] { return view->code->hasFocus(); }));
    // The typed text has to follow "first", as the expected title and cursor position are worked
    // out from that.
    view->code->moveCursor(QTextCursor::End);

    // Typing: the typed text comes back coloured anew, the cursor stays.
    QTest::keyClicks(view->code, QStringLiteral(" word"));
    EXPECT_EQ(patch->title(), "first word");
    // The title field has no focus and so follows the patch. Once it shows the new text the
    // refresh has run, and the code view's colours can be checked.
    ASSERT_TRUE(processUntil([&] { return view->title->text() == "first word"; }));
    // Five characters of "first" and five of " word" put the cursor at 10. Setting the text anew
    // would have moved it.
    EXPECT_EQ(view->code->textCursor().position(), 10);
    // These ranges are laid over the block for display and are not part of the document, so they
    // can change without touching the text or the cursor.
    const QList<QTextLayout::FormatRange> formats = view->code->document()->firstBlock().layout()->formats();
    // Asserted first, because the next line reads element 0.
    ASSERT_EQ(formats.size(), 1);
    EXPECT_EQ(formats[0].length, 5);

    // A change made elsewhere waits until the editing ends.
    patch->setTitle(QStringLiteral("other text"));
    patch->setOn(true);
    // Again the toggle marks the refresh as done, so the old text below was left on purpose and
    // not just not reached yet.
    ASSERT_TRUE(processUntil([&] { return view->on->isChecked(); }));
    EXPECT_EQ(view->code->text(), "first word");
    // Moves the focus to the toggle, which ends the editing in the code view.
    view->on->setFocus();
    ASSERT_TRUE(processUntil([&] { return view->code->text() == "other text"; }));
}

TEST_F(TKPatchInspectorViewTest, HoldsThePatchWeakly)
{
    TKTestSettingsInspectorView view(patch);
    // Watches the patch without owning it, so it can tell whether the panel does.
    std::weak_ptr<TKPatchTestSettings> weak = patch;
    // Drops the last strong reference the test has; if the patch survives this, the panel is
    // holding it.
    patch.reset();
    EXPECT_TRUE(weak.expired()) << "the panel kept its patch alive";
    EXPECT_EQ(view.patch(), nullptr);
    // With the patch gone a write reports false and does not run, so callers can tell that nothing
    // was stored.
    EXPECT_FALSE(view.writeGain(1.0));
    view.on->setChecked(true); // writes nothing, fails nothing
    const int before = view.refreshes;
    view.refreshControls();
    // A refresh without a patch ends before it is counted, so the controls are not filled from
    // nothing.
    EXPECT_EQ(view.refreshes, before);
}

// There is nothing to expect here: the test passes by not crashing when the event loop runs after
// the panel was deleted.
TEST_F(TKPatchInspectorViewTest, APanelGoneBeforeItsRefreshIsNotCalled)
{
    // On the heap, so it can be deleted at the exact moment between the change and the event loop
    // turn that would deliver the refresh.
    auto* view = new TKTestSettingsInspectorView(patch);
    patch->setTitle(QStringLiteral("queued"));
    delete view;
    QCoreApplication::processEvents(); // the queued refresh must not reach the deleted panel
    patch->setTitle(QStringLiteral("after")); // nor does a later change
    QCoreApplication::processEvents();
}

TEST_F(TKPatchInspectorViewTest, WritesHoldTheGraphLockOfThePatchsTree)
{
    auto root = std::make_shared<TKPatchRoot>();
    // The macro puts a level between the root and the patch, so the panel can't find the right
    // lock by looking at the direct parent alone.
    auto macro = TKComposerCore::shared().patches().value(QStringLiteral("teskComposer.patch.macro"))->create();
    ASSERT_TRUE(root->addSubnode(macro));
    ASSERT_TRUE(macro->addSubnode(patch));
    TKTestSettingsInspectorView view(patch);

    // Set inside the edit. It starts as false, so an edit that never ran would fail the check as
    // well.
    bool lockedDuringEdit = false;
    ASSERT_TRUE(view.writeWith([&](TKPatchTestSettings& settings) {
        // The lock is tried from another thread because the writing thread is the one expected to
        // hold it: a recursive mutex would let its owner in again, and with a plain one the
        // attempt would be undefined.
        lockedDuringEdit = std::async(std::launch::async, [&] {
                               // Success means that nobody held the lock during the edit. It is
                               // released at once, so the probe leaves the lock as it found it.
                               const bool free = root->graphLock().try_lock();
                               if (free)
                                   root->graphLock().unlock();
                               return !free;
                           }).get();
        settings.setGain(3.0);
    }));
    EXPECT_TRUE(lockedDuringEdit);
    EXPECT_EQ(patch->gain(), 3.0);

    // A write waits for the frame that holds the lock.
    std::atomic<bool> frameEnded{false};
    // Signals that the frame has the lock. Without it the write could start before the frame and
    // prove nothing.
    std::promise<void> locked;
    std::thread frame([&] {
        std::lock_guard lock(root->graphLock());
        locked.set_value();
        // Holds the lock long enough for a write that does not wait to run first and see
        // frameEnded still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before the lock guard goes out of scope, so an edit that gets the lock after the
        // frame is sure to read true.
        frameEnded = true;
    });
    // From here on the frame owns the lock, so the write below has to wait for it.
    locked.get_future().wait();
    bool wroteAfterTheFrame = false;
    ASSERT_TRUE(view.writeWith([&](TKPatchTestSettings&) { wroteAfterTheFrame = frameEnded.load(); }));
    frame.join();
    EXPECT_TRUE(wroteAfterTheFrame);
}

TEST_F(TKInspectorViewsTest, FramesPerSecondPickerListsTheModesAndSetsTheMode)
{
    const auto fps = makePatch<TKPatchFramesPerSecond>();
    const auto view = inspectorFor<TKPatchFramesPerSecondInspectorView>(fps);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->fpsModePicker();
    // The order is checked as well as the texts, since a user sees the list in this order.
    EXPECT_EQ(itemTexts(picker), QStringList({"Weighted Average", "Last Second Average", "Last Second Minimum"}));
    EXPECT_EQ(picker.currentText(), "Weighted Average");
    ASSERT_TRUE(showActive(*view));

    pick(picker, QStringLiteral("Last Second Minimum"));
    EXPECT_EQ(fps->fpsMode(), TKFPSMode::lastSecondMinimum);
    pick(picker, QStringLiteral("Last Second Average"));
    EXPECT_EQ(fps->fpsMode(), TKFPSMode::lastSecondAverage);
    // The mode is saved as the very text the picker shows, unlike the billboard's, which has names
    // of its own for saving.
    EXPECT_EQ(fps->stateDictionary()->value(QStringLiteral("fpsMode")).toString(), "Last Second Average");
}

TEST_F(TKInspectorViewsTest, ClearTogglesSetBothFlagsAndFollowChangesMadeElsewhere)
{
    const auto clear = makePatch<TKPatchClear>();
    const auto view = inspectorFor<TKClearInspectorView>(clear);
    ASSERT_TRUE(view);
    QCheckBox& color = *view->clearColorBufferToggle();
    QCheckBox& depth = *view->clearDepthBufferToggle();
    EXPECT_EQ(color.text(), "Clear Color Buffer");
    EXPECT_EQ(depth.text(), "Clear Depth Buffer");
    EXPECT_TRUE(color.isChecked());
    EXPECT_TRUE(depth.isChecked());
    ASSERT_TRUE(showActive(*view));

    // The toggles are clicked one at a time and both flags checked after the first click, so a
    // toggle wired to the wrong flag would show.
    QTest::mouseClick(&color, Qt::LeftButton);
    EXPECT_FALSE(clear->clearColorBuffer());
    EXPECT_TRUE(clear->clearDepthBuffer());
    QTest::mouseClick(&depth, Qt::LeftButton);
    EXPECT_FALSE(clear->clearDepthBuffer());
    const TKDictionaryPtr state = clear->stateDictionary();
    // Compares with a boolean value and not with a converted one, as a conversion could make other
    // values look like false.
    EXPECT_EQ(state->value(QStringLiteral("clearColorBuffer")), TKValue(false));
    EXPECT_EQ(state->value(QStringLiteral("clearDepthBuffer")), TKValue(false));

    // Changes from elsewhere reach the toggles, and the refresh writes nothing back.
    clear->setClearColorBuffer(true);
    EXPECT_TRUE(processUntil([&] { return color.isChecked(); }));
    clear->setClearDepthBuffer(true);
    EXPECT_TRUE(processUntil([&] { return depth.isChecked(); }));
    // Turns off one flag while the other stays on: a refresh that wrote toggles back, or mixed
    // them up, would disturb the depth flag checked below.
    clear->setClearColorBuffer(false);
    EXPECT_TRUE(processUntil([&] { return !color.isChecked(); }));
    EXPECT_TRUE(depth.isChecked());
    EXPECT_TRUE(clear->clearDepthBuffer());
}

TEST_F(TKInspectorViewsTest, BillboardPickerChoosesTheSizeModeAndTheMatchingPorts)
{
    const auto billboard = makePatch<TKPatchBillboard>();
    const auto view = inspectorFor<TKBillboardInspectorView>(billboard);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->sizeModePicker();
    EXPECT_EQ(view->sizeModeOptions(), QStringList({"Real Size", "Custom", "Auto Width", "Auto Height"}));
    EXPECT_EQ(itemTexts(picker), view->sizeModeOptions());
    EXPECT_EQ(picker.currentText(), "Auto Height") << "a new billboard";
    ASSERT_TRUE(showActive(*view));

    pick(picker, QStringLiteral("Real Size"));
    EXPECT_EQ(billboard->sizeMode(), TKBillboardSizeMode::realSize);
    // In this mode neither dimension is an input, so both ports must have gone from the patch.
    EXPECT_FALSE(inputKeys(*billboard).contains(TKPatchBillboard::WidthInputPortKey));
    EXPECT_FALSE(inputKeys(*billboard).contains(TKPatchBillboard::HeightInputPortKey));
    EXPECT_EQ(billboard->stateDictionary()->value(QStringLiteral("sizeMode")).toString(), "real");

    // One size mode with its picker text, its saved name and the size ports it should have.
    struct Case {
        const char* text;
        TKBillboardSizeMode mode;
        const char* saved;
        // Whether the patch has a width port in this mode; height below says the same for the
        // other. An automatic dimension has no port: Auto Width keeps the height alone.
        bool width;
        bool height;
    };
    // The order makes ports come and go: Real Size had none, Custom adds both, Auto Width drops
    // the width, and Auto Height brings the width back and drops the height.
    for (const Case& c : {Case{"Custom", TKBillboardSizeMode::customSize, "custom", true, true},
                          Case{"Auto Width", TKBillboardSizeMode::autoWidth, "autoWidth", false, true},
                          Case{"Auto Height", TKBillboardSizeMode::autoHeight, "autoHeight", true, false}}) {
        SCOPED_TRACE(c.text);
        pick(picker, QLatin1String(c.text));
        EXPECT_EQ(billboard->sizeMode(), c.mode);
        EXPECT_EQ(inputKeys(*billboard).contains(TKPatchBillboard::WidthInputPortKey), c.width);
        EXPECT_EQ(inputKeys(*billboard).contains(TKPatchBillboard::HeightInputPortKey), c.height);
        EXPECT_EQ(billboard->stateDictionary()->value(QStringLiteral("sizeMode")).toString(), QLatin1String(c.saved));
    }

    // A mode set elsewhere shows.
    billboard->setSizeMode(TKBillboardSizeMode::autoWidth);
    EXPECT_TRUE(processUntil([&] { return picker.currentText() == QLatin1String("Auto Width"); }));
}

TEST_F(TKInspectorViewsTest, SpriteToggleSetsAntialiasedEdges)
{
    const auto sprite = makePatch<TKPatchSprite>();
    const auto view = inspectorFor<TKPatchSpriteInspectorView>(sprite);
    ASSERT_TRUE(view);
    QCheckBox& toggle = *view->antialiasedEdgesToggle();
    EXPECT_EQ(toggle.text(), "Antialiased Edges");
    // Starts off, so the first click has to turn it on and the second returns to the default.
    EXPECT_FALSE(toggle.isChecked()) << "a new sprite";
    ASSERT_TRUE(showActive(*view));

    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(sprite->antialiasedEdges());
    EXPECT_EQ(sprite->stateDictionary()->value(TKPatchSprite::AntialiasedEdgesKey), TKValue(true));
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_FALSE(sprite->antialiasedEdges());
    // Back at the default the setting is still saved, as an explicit false.
    EXPECT_EQ(sprite->stateDictionary()->value(TKPatchSprite::AntialiasedEdgesKey), TKValue(false));
}

TEST_F(TKInspectorViewsTest, GradientPickerOffersTwoTo126AndRebuildsTheColourPorts)
{
    const auto gradient = makePatch<TKPatchGradient>();
    const auto view = inspectorFor<TKGradientInspectorView>(gradient);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->colorCountPicker();
    // From 2 to 126 makes 126 - 2 + 1 = 125 items, so the item at index i reads i + 2: index 0 is
    // "2" and index 124 is "126".
    ASSERT_EQ(picker.count(), 125);
    EXPECT_EQ(picker.itemText(0), "2");
    EXPECT_EQ(picker.itemText(124), "126");
    EXPECT_EQ(picker.currentText(), "3") << "a new gradient";
    ASSERT_TRUE(showActive(*view));

    // The anchors let through only keys that are "Color " and a number, so another port with the
    // word in its name would not be counted.
    const auto colourPorts = [&] { return inputKeys(*gradient).filter(QRegularExpression(QStringLiteral("^Color \\d+$"))); };
    pick(picker, QStringLiteral("5"));
    EXPECT_EQ(gradient->colorCount(), 5);
    EXPECT_EQ(colourPorts(), QStringList({"Color 1", "Color 2", "Color 3", "Color 4", "Color 5"}));
    // Five colours come with three position ports, two fewer than the colours.
    EXPECT_EQ(inputKeys(*gradient).filter(QStringLiteral("Position ")).size(), 3);
    pick(picker, QStringLiteral("126"));
    EXPECT_EQ(colourPorts().size(), 126);
    // The cast makes the expected value a 64-bit integer, the type the count is compared as.
    EXPECT_EQ(gradient->stateDictionary()->value(QStringLiteral("numberOfPoints")), TKValue(int64_t(126)));
}

// A file may hold more colours than the picker offers: the panel shows none and leaves the count.
TEST_F(TKInspectorViewsTest, GradientCountBeyondThePickerShowsNoItemAndStays)
{
    const auto gradient = makePatch<TKPatchGradient>();
    // Set before the panel is made, so the very first showing meets a count that has no item: the
    // list ends at 126.
    gradient->setColorCount(128);
    const auto view = inspectorFor<TKGradientInspectorView>(gradient);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->colorCountPicker();
    // An index of -1 is how the combo box says that no item is chosen.
    EXPECT_EQ(picker.currentIndex(), -1);
    ASSERT_TRUE(showActive(*view));
    // Opens the menu and closes it again without choosing. A panel that wrote the current item on
    // closing would replace the 128.
    picker.showPopup();
    ASSERT_TRUE(processUntil([&] { return picker.view()->isVisible(); }));
    picker.hidePopup();
    QCoreApplication::processEvents();
    EXPECT_EQ(gradient->colorCount(), 128) << "opening and closing the menu writes nothing";

    // Changes from elsewhere: a count the picker has shows, one it lacks shows none again.
    gradient->setColorCount(4);
    EXPECT_TRUE(processUntil([&] { return picker.currentText() == QLatin1String("4"); }));
    // 127 is the first count past the last item, so this checks the edge of the list. The count
    // must not be pulled down to 126 either.
    gradient->setColorCount(127);
    EXPECT_TRUE(processUntil([&] { return picker.currentIndex() == -1; }));
    EXPECT_EQ(gradient->colorCount(), 127);
}

// Each panel edits its patch inside a composition; the saved file, read again, holds every setting.
TEST_F(TKInspectorViewsTest, DrawingSettingsMadeInThePanelsSurviveSavingAndReading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto fps = makePatch<TKPatchFramesPerSecond>();
    const auto clear = makePatch<TKPatchClear>();
    const auto billboard = makePatch<TKPatchBillboard>();
    const auto sprite = makePatch<TKPatchSprite>();
    const auto gradient = makePatch<TKPatchGradient>();
    const auto composition = TKComposition::make();
    // The list holds base pointers, so patches of five classes can be added in one loop.
    for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{fps, clear, billboard, sprite, gradient})
        ASSERT_TRUE(composition->rootPatch()->addSubnode(patch));

    {
        // The window and the panels end with this block, before the composition is saved, so the
        // file can only hold what reached the patches.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // The views are owned here and are also children of the window. Being declared after it
        // they are deleted first, and a deleted child leaves its parent; the other way round the
        // window would delete them and they would be deleted twice.
        const auto fpsView = inspectorFor<TKPatchFramesPerSecondInspectorView>(fps);
        const auto clearView = inspectorFor<TKClearInspectorView>(clear);
        const auto billboardView = inspectorFor<TKBillboardInspectorView>(billboard);
        const auto spriteView = inspectorFor<TKPatchSpriteInspectorView>(sprite);
        const auto gradientView = inspectorFor<TKGradientInspectorView>(gradient);
        for (QWidget* view : std::initializer_list<QWidget*>{fpsView.get(), clearView.get(), billboardView.get(), spriteView.get(),
                                                             gradientView.get()}) {
            ASSERT_NE(view, nullptr);
            layout->addWidget(view);
        }
        ASSERT_TRUE(showActive(window));
        // Each choice from here on differs from what a new patch starts with (Weighted Average,
        // both clear flags on, Auto Height, no antialiasing, 3 colours), so a setting lost in the
        // file can't pass as its default.
        pick(*fpsView->fpsModePicker(), QStringLiteral("Last Second Minimum"));
        QTest::mouseClick(clearView->clearColorBufferToggle(), Qt::LeftButton);
        QTest::mouseClick(clearView->clearDepthBufferToggle(), Qt::LeftButton);
        pick(*billboardView->sizeModePicker(), QStringLiteral("Custom"));
        QTest::mouseClick(spriteView->antialiasedEdgesToggle(), Qt::LeftButton);
        pick(*gradientView->colorCountPicker(), QStringLiteral("7"));
    }

    const QString path = dir.filePath(QStringLiteral("edited.tkcomposition"));
    Document reread;
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, path, reread));
    // The composition holds one patch of each class, so the class is enough to find it again.
    const auto fpsRead = subnodeOf<TKPatchFramesPerSecond>(*reread.composition()->rootPatch());
    const auto clearRead = subnodeOf<TKPatchClear>(*reread.composition()->rootPatch());
    const auto billboardRead = subnodeOf<TKPatchBillboard>(*reread.composition()->rootPatch());
    const auto spriteRead = subnodeOf<TKPatchSprite>(*reread.composition()->rootPatch());
    const auto gradientRead = subnodeOf<TKPatchGradient>(*reread.composition()->rootPatch());
    // Checked together before the first use, as a patch missing from the file would give a null
    // pointer.
    ASSERT_TRUE(fpsRead && clearRead && billboardRead && spriteRead && gradientRead);
    EXPECT_EQ(fpsRead->fpsMode(), TKFPSMode::lastSecondMinimum);
    EXPECT_FALSE(clearRead->clearColorBuffer());
    EXPECT_FALSE(clearRead->clearDepthBuffer());
    EXPECT_EQ(billboardRead->sizeMode(), TKBillboardSizeMode::customSize);
    // Beyond the mode itself, the ports have to be there too: Custom is the mode that has both.
    EXPECT_TRUE(inputKeys(*billboardRead).contains(TKPatchBillboard::WidthInputPortKey));
    EXPECT_TRUE(inputKeys(*billboardRead).contains(TKPatchBillboard::HeightInputPortKey));
    EXPECT_TRUE(spriteRead->antialiasedEdges());
    EXPECT_EQ(gradientRead->colorCount(), 7);
    // The highest colour port for a count of 7, which shows that reading the count also built the
    // ports.
    EXPECT_TRUE(inputKeys(*gradientRead).contains(QStringLiteral("Color 7")));
}

// Each factory against the other classes' patches: only its own class gets a panel, every other
// patch the empty view, and both are made in the given parent. The shapes share one panel class,
// so each factory must test its own patch class.
TEST_F(TKInspectorViewsTest, EachFactoryGivesOnlyItsOwnClassAPanel)
{
    // One patch of each class. The loops below rely on that, as they take the same patch to mean
    // the same class. With the five shapes there are 12 patches and so 144 pairs.
    std::vector<TKPatchPtr> patches = {makePatch<TKPatchFramesPerSecond>(), makePatch<TKPatchClear>(), makePatch<TKPatchBillboard>(),
                                       makePatch<TKPatchSprite>(),          makePatch<TKPatchGradient>(), makePatch<TKPatchLine>(),
                                       makePatch<TKPatchLighting>()};
    for (const Shape& shape : shapes())
        patches.push_back(shape.make());
    QWidget parent;
    for (const TKPatchPtr& owner : patches) {
        // Takes the definition out of the optional directly, so each class listed above has to be
        // registered.
        const PatchDefinition definition = *PatchDefinitionRegistry::definitionFor(owner.get());
        SCOPED_TRACE(qPrintable(definition.tkPatchClass->patchTypeIdentifier));
        ASSERT_TRUE(definition.patchInspectorView);
        for (const TKPatchPtr& patch : patches) {
            // The factory gives a bare pointer to a child of the parent. Owned here, it is deleted
            // after each pair, and the parent does not collect 144 widgets.
            std::unique_ptr<QWidget> widget(definition.patchInspectorView(patch, &parent));
            ASSERT_TRUE(widget);
            EXPECT_EQ(widget->parentWidget(), &parent);
            // All the panels derive from this base, so the cast tells a panel from the empty view
            // whatever its class.
            const bool panel = qobject_cast<TKPatchInspectorView*>(widget.get()) != nullptr;
            // Compares pointers: true just for the pair in which a factory meets the patch it was
            // looked up for.
            EXPECT_EQ(panel, patch == owner) << qPrintable(patch->patchClass().patchTypeIdentifier);
            if (!panel) {
                EXPECT_EQ(widget->objectName(), "emptyPatchView");
            }
        }
    }
}

TEST_F(TKInspectorViewsTest, TextsReadAsThirtyTwoBitIntegers)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // The reading skips leading white space, takes one sign and then digits up to the first other
    // character. So "  42xyz" is 42 and "3.9" is 3, while "- 5" is 0 because a space follows the
    // sign. Without ASCII digits the result is 0, and a number out of range stops at the nearest
    // limit: 2147483648 gives 2147483647.
    const std::vector<std::pair<QString, int32_t>> cases = {
        {"16", 16},           {"  42xyz", 42},        {"\t\n 7", 7},         {"+9", 9},
        {"-5", -5},           {"- 5", 0},             {"abc", 0},            {"", 0},
        {"x12", 0},           {"99999999999", kMax},  {"-99999999999", kMin}, {"2147483647", kMax},
        {"2147483648", kMax}, {"-2147483648", kMin},  {"0016", 16},          {QString::fromUtf8("１６"), 0},
        {"3.9", 3},           {QString(10000, u'9'), kMax},
    };
    // The message shows at most 20 characters, as one of the texts is 10000 digits long.
    for (const auto& [text, value] : cases)
        EXPECT_EQ(TKPrimitiveInspectorView::integerValue(text), value) << qPrintable(text.left(20));
}

// Whatever is typed, each shape stores a count within its ranges.
TEST_F(TKInspectorViewsTest, CountFieldsStoreTheClampedValueOfAnyText)
{
    // A typed text and the counts it should leave in the patch.
    struct Case {
        QString text;
        int64_t slices;
        int64_t stacks; // -1: the shape's minimum
    };
    // The text is read as an integer and then brought into range: 3 to 256 for slices, the shape's
    // minimum to 256 for stacks. "1000" gives 256 for both, "abc" reads as 0 and gives 3 slices
    // and the fewest stacks, and "  42xyz" gives 42.
    const std::vector<Case> cases = {
        {"1000", 256, 256},       {"abc", 3, -1},  {"", 3, -1},        {"-5", 3, -1},
        {"  42xyz", 42, 42},      {"99999999999", 256, 256},            {"1", 3, -1},
        {QString::fromUtf8("１６"), 3, -1},        {QString(10000, u'7'), 256, 256},
        {"256", 256, 256},        {"3", 3, 3},
    };
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.name);
        const std::shared_ptr<TKPatchPrimitive> patch = shape.make();
        const auto view = inspectorFor<TKPrimitiveInspectorView>(patch);
        ASSERT_TRUE(view);
        QLineEdit& slices = *view->numberOfSlicesField();
        QLineEdit& stacks = *view->numberOfStacksField();
        // The mask leaves the horizontal part, since the alignment also carries vertical flags
        // that would spoil the comparison.
        EXPECT_EQ(slices.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        EXPECT_EQ(slices.text(), "24");
        // The cone, the one shape with a minimum of 1, also starts with 1 stack; the others start
        // with 12.
        EXPECT_EQ(stacks.text(), QString::number(shape.minimumStacks == 1 ? 1 : 12));
        ASSERT_TRUE(showActive(*view));
        for (const Case& c : cases) {
            SCOPED_TRACE(qPrintable(c.text.left(20)));
            typeInto(slices, c.text);
            // Typed second, so the focus ends in this field. That is why the last check of the
            // loop looks at the stacks text and not at the slices.
            typeInto(stacks, c.text);
            EXPECT_EQ(patch->numberOfSlices(), c.slices);
            // A negative entry stands for the shape's minimum, so "abc" expects 1 for the cone and
            // 2 for the rest. For "3" the larger of 3 and the minimum is 3 in each shape.
            EXPECT_EQ(patch->numberOfStacks(), c.stacks < 0 ? shape.minimumStacks : std::max(c.stacks, shape.minimumStacks));
            EXPECT_EQ(stacks.text(), c.text) << "the field being typed into keeps its text";
        }
    }
}

TEST_F(TKInspectorViewsTest, TypedTextStaysUntilEditingEndsThenTheStoredCountShows)
{
    const auto sphere = makePatch<TKPatchSphere>();
    const auto view = inspectorFor<TKPrimitiveInspectorView>(sphere);
    ASSERT_TRUE(view);
    QLineEdit& slices = *view->numberOfSlicesField();
    QLineEdit& stacks = *view->numberOfStacksField();
    ASSERT_TRUE(showActive(*view));

    retype(slices, "");
    // On the way to "16" the field holds "1", which is stored as 3. If the refresh wrote that 3
    // into the field, the next key would make it "36".
    QTest::keyClick(&slices, Qt::Key_1);
    // Gives a queued refresh the chance to overwrite the field, which is what must not happen.
    QCoreApplication::processEvents();
    EXPECT_EQ(sphere->numberOfSlices(), 3);
    EXPECT_EQ(slices.text(), "1");
    QTest::keyClick(&slices, Qt::Key_6);
    QCoreApplication::processEvents();
    EXPECT_EQ(sphere->numberOfSlices(), 16);
    EXPECT_EQ(slices.text(), "16");

    retype(slices, "1000");
    QCoreApplication::processEvents();
    EXPECT_EQ(slices.text(), "1000");
    // Moves on to the other field: now the typed "1000" gives way to the 256 that was stored.
    endEditing(stacks);
    EXPECT_TRUE(processUntil([&] { return slices.text() == "256"; })) << slices.text().toStdString();
    // Return ends the editing as well.
    retype(slices, "2");
    EXPECT_EQ(slices.text(), "2");
    QTest::keyClick(&slices, Qt::Key_Return);
    // Read without waiting for events, so the stored 3 has to replace the typed "2" while the
    // Return key is being handled.
    EXPECT_EQ(slices.text(), "3");
    EXPECT_EQ(sphere->numberOfSlices(), 3);

    // A count set elsewhere waits while its field is being edited.
    stacks.setFocus();
    sphere->setNumberOfStacks(40);
    QCoreApplication::processEvents();
    // 12 is the count a new sphere starts with. The patch already holds 40, but the field has the
    // focus and keeps its text.
    EXPECT_EQ(stacks.text(), "12");
    endEditing(slices);
    EXPECT_TRUE(processUntil([&] { return stacks.text() == "40"; })) << stacks.text().toStdString();
    // With the focus elsewhere the field follows a change through an ordinary refresh.
    sphere->setNumberOfStacks(41);
    EXPECT_TRUE(processUntil([&] { return stacks.text() == "41"; }));
}

TEST_F(TKInspectorViewsTest, LinePickerSetsThePixelRenderMode)
{
    const auto line = makePatch<TKPatchLine>();
    const auto view = inspectorFor<TKPatchLineInspectorView>(line);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->pixelRenderModePicker();
    EXPECT_EQ(view->pixelRenderModeOptions(), QStringList({"Dynamic", "Fixed"}));
    EXPECT_EQ(itemTexts(picker), view->pixelRenderModeOptions());
    EXPECT_EQ(picker.currentText(), "Dynamic") << "a new line";
    // The default is saved too, and in lower case, unlike the item's text.
    EXPECT_EQ(line->stateDictionary()->value(TKPatchLine::PixelRenderModeKey).toString(), "dynamic");
    ASSERT_TRUE(showActive(*view));

    pick(picker, QStringLiteral("Fixed"));
    EXPECT_EQ(line->pixelRenderMode(), PixelRenderMode::fixed);
    EXPECT_EQ(picker.currentText(), "Fixed");
    EXPECT_EQ(line->stateDictionary()->value(TKPatchLine::PixelRenderModeKey).toString(), "fixed");
    // Goes back to the first mode, so both values are seen to be written by the picker and not
    // just left from the start.
    pick(picker, QStringLiteral("Dynamic"));
    EXPECT_EQ(line->pixelRenderMode(), PixelRenderMode::dynamic);
    EXPECT_EQ(line->stateDictionary()->value(TKPatchLine::PixelRenderModeKey).toString(), "dynamic");

    // The mode announces nothing: a new panel reads the mode set elsewhere.
    line->setPixelRenderMode(PixelRenderMode::fixed);
    // Made after the change, this panel reads the mode afresh. The first one is not checked, since
    // nothing tells it to refresh.
    const auto another = inspectorFor<TKPatchLineInspectorView>(line);
    ASSERT_TRUE(another);
    EXPECT_EQ(another->pixelRenderModePicker()->currentText(), "Fixed");
}

TEST_F(TKInspectorViewsTest, LightingPickerListsOneTo127AndSetsTheCount)
{
    const auto lighting = makePatch<TKPatchLighting>();
    const auto view = inspectorFor<TKPatchLightingInspectorView>(lighting);
    ASSERT_TRUE(view);
    ZRPicker& picker = *view->numberOfLightsPicker();
    QStringList expected;
    // Builds all 127 texts, so a gap or a wrong order in the list would show as well as a wrong
    // length.
    for (int count = 1; count <= 127; ++count)
        expected << QString::number(count);
    EXPECT_EQ(itemTexts(picker), expected);
    EXPECT_EQ(picker.currentText(), "1");
    ASSERT_TRUE(showActive(*view));

    pick(picker, QStringLiteral("5"));
    EXPECT_EQ(lighting->numberOfLights(), 5);
    pick(picker, QStringLiteral("127"));
    EXPECT_EQ(lighting->numberOfLights(), 127);
    // The count, unlike the line's mode, is announced, so the panel already open has to follow.
    lighting->setNumberOfLights(3);
    EXPECT_TRUE(processUntil([&] { return picker.currentText() == "3"; }));
}

// Counts and the mode come back; the lights do not (they are not saved).
TEST_F(TKInspectorViewsTest, CountsAndModesMadeInThePanelsSurviveSavingAndReading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto composition = TKComposition::make();
    // Kept in the order of shapes(), so the index used for typing and the index used for checking
    // mean the same shape.
    std::vector<std::shared_ptr<TKPatchPrimitive>> made;
    for (const Shape& shape : shapes()) {
        made.push_back(shape.make());
        ASSERT_TRUE(composition->rootPatch()->addSubnode(made.back()));
    }
    const auto line = makePatch<TKPatchLine>();
    const auto lighting = makePatch<TKPatchLighting>();
    ASSERT_TRUE(composition->rootPatch()->addSubnode(line));
    ASSERT_TRUE(composition->rootPatch()->addSubnode(lighting));
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // Declared after the window and so deleted before it, which takes the panels out of the
        // window's children before it deletes those.
        std::vector<std::unique_ptr<TKPrimitiveInspectorView>> shapeViews;
        for (const auto& patch : made) {
            shapeViews.push_back(inspectorFor<TKPrimitiveInspectorView>(patch));
            ASSERT_TRUE(shapeViews.back());
            layout->addWidget(shapeViews.back().get());
        }
        const auto lineView = inspectorFor<TKPatchLineInspectorView>(line);
        const auto lightingView = inspectorFor<TKPatchLightingInspectorView>(lighting);
        ASSERT_TRUE(lineView && lightingView);
        layout->addWidget(lineView.get());
        layout->addWidget(lightingView.get());
        ASSERT_TRUE(showActive(window));
        for (size_t index = 0; index < shapeViews.size(); ++index) {
            // Each shape gets its own numbers, 10 to 14 slices here and 20 to 24 stacks below.
            // Swapped fields or mixed-up shapes would therefore show, and all the numbers lie
            // within the ranges, so none is clamped.
            retype(*shapeViews[index]->numberOfSlicesField(), QString::number(10 + index));
            retype(*shapeViews[index]->numberOfStacksField(), QString::number(20 + index));
        }
        pick(*lineView->pixelRenderModePicker(), QStringLiteral("Fixed"));
        pick(*lightingView->numberOfLightsPicker(), QStringLiteral("5"));
        // Makes sure the 5 reached the patch, so the 1 expected after reading comes from the file
        // and not from a pick that failed.
        EXPECT_EQ(lighting->numberOfLights(), 5);
    }

    const QString path = dir.filePath(QStringLiteral("edited.tkcomposition"));
    Document reread;
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, path, reread));
    const TKPatch& root = *reread.composition()->rootPatch();
    // Must list the shapes in the order of shapes(), because the expected counts and the names are
    // found by index.
    const std::vector<std::shared_ptr<TKPatchPrimitive>> read = {subnodeOf<TKPatchSphere>(root), subnodeOf<TKPatchCylinder>(root),
                                                                 subnodeOf<TKPatchCone>(root), subnodeOf<TKPatchCapsule>(root),
                                                                 subnodeOf<TKPatchHemisphere>(root)};
    for (size_t index = 0; index < read.size(); ++index) {
        SCOPED_TRACE(shapes()[index].name);
        ASSERT_TRUE(read[index]);
        // The index is unsigned, so the sum is cast to the signed type of the count before the two
        // are compared.
        EXPECT_EQ(read[index]->numberOfSlices(), int64_t(10 + index));
        EXPECT_EQ(read[index]->numberOfStacks(), int64_t(20 + index));
    }
    const auto lineRead = subnodeOf<TKPatchLine>(root);
    const auto lightingRead = subnodeOf<TKPatchLighting>(root);
    ASSERT_TRUE(lineRead && lightingRead);
    EXPECT_EQ(lineRead->pixelRenderMode(), PixelRenderMode::fixed);
    // 1 is the count a new lighting patch starts with, not the 5 picked above.
    EXPECT_EQ(lightingRead->numberOfLights(), 1);
}

TEST_F(TKInspectorViewsTest, NewShapesSaveTheirDefaultCounts)
{
    // A new patch and the counts its saved state should hold.
    struct Case {
        const char* name;
        TKPatchPtr patch;
        int64_t slices;
        int64_t stacks;
    };
    // Both start with 24 slices but differ in stacks, 1 for the cone and 12 for the sphere. No
    // panel is made here, so the counts have to be in the saved state without an edit.
    for (const Case& c : {Case{"cone", makePatch<TKPatchCone>(), 24, 1}, Case{"sphere", makePatch<TKPatchSphere>(), 24, 12}}) {
        SCOPED_TRACE(c.name);
        const TKDictionaryPtr state = c.patch->stateDictionary();
        ASSERT_TRUE(state);
        // The expected counts are 64-bit integers, so the values are compared in that type.
        EXPECT_EQ(state->value(TKPatchPrimitive::NumberOfSlicesSettingsKey), TKValue(c.slices));
        EXPECT_EQ(state->value(TKPatchPrimitive::NumberOfStacksSettingsKey), TKValue(c.stacks));
    }
}
