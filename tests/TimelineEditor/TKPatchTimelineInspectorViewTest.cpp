// The curve editor's widgets on the offscreen platform: the record's factory, the timeline list
// (selection, "-", renaming, the palette), the time base picker, the zoom sliders, fit, "+", the
// canvas size, the pan drag, the usage text, and which edits count as unsaved ones.

#include "TKTimelineEditorTestSupport.h"
#include "CurveEditorTestSupport.h"

#include "Patches/Timeline/KeyFrame.h"
#include "TKPortNumber.h"
#include "TimelineEditor/CurveCanvas.h"
#include "TimelineEditor/TimelineColorSelectionBar.h"
#include "TimelineEditor/TimelineLabelView.h"
#include "TimelineEditor/TimelineListCell.h"
#include "TimelineEditor/TimelinePalette.h"
#include "TimelineEditor/TimelineUnplacedKeyFramesView.h"

#include <QCheckBox>
#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <functional>
#include <limits>

using namespace tktimelinetest;

namespace {

// The keys come in the order of the patch's output ports, so comparing the list checks the
// numbering and the order at once.
QStringList outputKeysOfTimeline(const TKPatch& patch)
{
    QStringList keys;
    for (const TKPortPtr& port : patch.outputPorts())
        keys << port->key();
    return keys;
}

// A click on the cell's own background (its left margin), not on one of its controls.
void clickCellBackground(TimelineListCell* cell)
{
    // The point is 2 pixels in from the left edge at half height. The turn is ended here, so
    // callers can read the store and the cells right after the click.
    QTest::mouseClick(cell, Qt::LeftButton, Qt::NoModifier, QPoint(2, cell->height() / 2));
    tkapptest::endTurns();
}

} // namespace

// Adds nothing to the shared fixture but a suite name. GoogleTest builds a new object for each
// test, so the patch, store, undo manager and editor start afresh every time.
class TimelineInspectorViewTest : public TimelineEditorFixture {};

// The editor is made through the patch's record rather than its constructor and looked at twice:
// built but not shown, then after show() has given it a layout to work its ticks out from.
TEST_F(TimelineInspectorViewTest, TheRecordMakesAnEditorWithEmptyTicksUntilShown)
{
    const std::optional<PatchDefinition> definition = PatchDefinitionRegistry::definitionFor(patch.get());
    ASSERT_TRUE(definition.has_value());
    EXPECT_EQ(definition->qcIdentifier, QStringLiteral("QCTimeLine"));
    TKPatchTimelineInspectorView* view = makeEditor(false);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->state().xValues.empty());
    EXPECT_TRUE(view->state().yValues.empty());
    EXPECT_EQ(view->state().gridStep, (TimelineInspectorState::GridStep{0.1, 0.1}));
    EXPECT_EQ(view->canvas()->store(), store);
    EXPECT_EQ(view->document(), nullptr);
    view->show();
    tkapptest::endTurns();
    // The plain rule over the store's 0 ... 2, by the steps the canvas's size allows.
    for (const auto& [ticks, step] : {std::pair{view->state().xValues, view->state().gridStep.x},
                                      std::pair{view->state().yValues, view->state().gridStep.y}}) {
        // front() on an empty list is undefined, so an empty list has to stop the test here.
        ASSERT_FALSE(ticks.empty());
        EXPECT_EQ(ticks.front(), 0.0);
        // Both ends count: a range of 2 at a step of 0.1 gives lround(20) + 1 = 21 ticks.
        // Rounding, rather than cutting off the fraction, keeps a quotient such as 19.9999 from
        // losing a tick.
        EXPECT_EQ(ticks.size(), size_t(std::lround(2.0 / step)) + 1);
    }
    // A patch of another class gets the empty widget.
    QWidget parent;
    QWidget* other = definition->patchInspectorView(std::make_shared<TKPatch>(), &parent);
    EXPECT_EQ(other->objectName(), QStringLiteral("emptyPatchView"));
}

// The middle one of three timelines is clicked, so a selection that spilled over to a neighbour on
// either side would show. The store's selection and the cell's highlight are read separately,
// index by index, because they have to agree.
TEST_F(TimelineInspectorViewTest, ACellClickSelectsOnlyItsTimelineAndASecondDeselects)
{
    for (int i = 0; i < 3; ++i)
        addCurve({{0.0, 0.0}, {1.0, 1.0}});
    TKPatchTimelineInspectorView* view = makeEditor();
    ASSERT_EQ(view->cellCount(), 3);
    EXPECT_FALSE(view->fitSelectionButton()->isEnabled());
    clickCellBackground(view->cell(1));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(store->timelineAt(i)->isSelected(), i == 1) << i;
        EXPECT_EQ(view->cell(i)->isHighlighted(), i == 1) << i;
    }
    // grab() renders the cell into a picture without a real screen. Column 3 at half height lies
    // in the same left margin that the click hit, where no control covers the highlight.
    const QImage cellShot = view->cell(1)->grab().toImage();
    EXPECT_EQ(cellShot.pixelColor(3, cellShot.height() / 2), QColor(Qt::green));
    // The button follows the selection: off before the first click, on while a timeline is
    // selected, off again after the second click.
    EXPECT_TRUE(view->fitSelectionButton()->isEnabled());
    clickCellBackground(view->cell(1));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(store->timelineAt(i)->isSelected()) << i;
    EXPECT_FALSE(view->cell(1)->isHighlighted());
    EXPECT_FALSE(view->fitSelectionButton()->isEnabled());
    // Nothing in this test marks the document saved, so the check also covers the curves added
    // straight to the store before the editor existed: they do not count either.
    EXPECT_FALSE(undoManager.hasUnsavedChanges()) << "selection is no edit";
}

// Removing the first of three is the case in which all the remaining outputs have to move down:
// Output 2 becomes Output 1 and Output 3 becomes Output 2.
TEST_F(TimelineInspectorViewTest, MinusRemovesItsTimelineAndRenumbersTheOutputs)
{
    const TimelinePtr first = addCurve({{0.0, 0.0}});
    const TimelinePtr second = addCurve({{0.0, 1.0}});
    const TimelinePtr third = addCurve({{0.0, 2.0}});
    TKPatchTimelineInspectorView* view = makeEditor();
    ASSERT_EQ(view->cellCount(), 3);
    QTest::mouseClick(view->cell(0)->removeButton(), Qt::LeftButton);
    tkapptest::endTurns();
    ASSERT_EQ(store->timelinesCount(), 2);
    EXPECT_EQ(store->timelineAt(0), second);
    EXPECT_EQ(store->timelineAt(1), third);
    // The number is kept in two places, the timeline's port name and the key of the patch's port.
    // Both are checked, since a renumbering that reached one of them alone would leave them at
    // odds.
    EXPECT_EQ(second->outputPortName(), QStringLiteral("Output 1"));
    EXPECT_EQ(third->outputPortName(), QStringLiteral("Output 2"));
    EXPECT_EQ(outputKeysOfTimeline(*patch), (QStringList{QStringLiteral("Output 1"), QStringLiteral("Output 2")}));
    EXPECT_EQ(view->cellCount(), 2);
    // The first cell has to stand for the second timeline now. Comparing the pointers shows that,
    // while the count of 2 would also pass if the wrong cell had gone.
    EXPECT_EQ(view->cell(0)->labelView()->timeline(), second);
    EXPECT_TRUE(undoManager.hasUnsavedChanges());
}

// The model is read after each key without ending the turn, so the name has to reach the timeline
// at once and not when Return closes the field.
TEST_F(TimelineInspectorViewTest, EachKeystrokeOfARenameRenamesTheOutput)
{
    const TimelinePtr timeline = addCurve({{0.0, 0.0}});
    TKPatchTimelineInspectorView* view = makeEditor();
    // A widget gets the keyboard focus only in an active window, so the window is activated before
    // the name field opens.
    view->activateWindow();
    TimelineLabelView* label = view->cell(0)->labelView();
    EXPECT_EQ(label->nameLabel()->text(), QStringLiteral("Timeline 1"));
    // With Qt's automatic text format the "<b>" typed below could be taken for markup and vanish
    // from the label. Plain text shows the name as it was typed.
    EXPECT_EQ(label->nameLabel()->textFormat(), Qt::PlainText);
    QTest::mouseDClick(label->nameLabel(), Qt::LeftButton);
    ASSERT_TRUE(label->isEditing());
    // Select all and Backspace empty the field first, so that the model and the text gathered in
    // the loop both start from nothing.
    QTest::keyClick(label->nameField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(label->nameField(), Qt::Key_Backspace);
    // QString() compares equal to an empty string, so a null name and an empty one both pass.
    EXPECT_EQ(timeline->outputPortDisplayName(), QString());
    QString typed;
    for (const QChar c : QStringLiteral("<b>Up")) {
        QTest::keyClicks(label->nameField(), QString(c));
        typed += c;
        EXPECT_EQ(timeline->outputPortDisplayName(), typed);
    }
    // Checked before Return: the keystrokes themselves are the edit, and Return merely ends the
    // editing.
    EXPECT_TRUE(undoManager.hasUnsavedChanges());
    QTest::keyClick(label->nameField(), Qt::Key_Return);
    tkapptest::endTurns();
    EXPECT_FALSE(label->isEditing());
    EXPECT_EQ(label->nameLabel()->text(), QStringLiteral("<b>Up"));
}

// Follows one colour from the click to each place that shows it: the timeline, the palette's
// circles, the swatch and the canvas's display list.
TEST_F(TimelineInspectorViewTest, APaletteChoiceRecoloursAndKeepsThePaletteOpen)
{
    const TimelinePtr timeline = addCurve({{0.0, 0.5}, {1.0, 0.5}});
    TKPatchTimelineInspectorView* view = makeEditor();
    TimelineLabelView* label = view->cell(0)->labelView();
    // The default blue is the palette's fourth colour.
    QTest::mouseClick(label->swatch(), Qt::LeftButton);
    ASSERT_TRUE(label->isPaletteShown());
    TimelineColorSelectionBar* bar = label->palette();
    EXPECT_EQ(bar->enlargedIndex(), 3);
    // The bar itself tells where circle 1 lies, in its own coordinates and while circle 3 is still
    // the enlarged one, so no pixel position has to be written down here.
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->circleCentre(1));
    tkapptest::endTurns();
    EXPECT_TRUE(label->isPaletteShown());
    EXPECT_EQ(TimelinePalette::curveColor(timeline->color()), QColor(Qt::red));
    // The chosen circle is 20 across and the others 10, which also shows that circle 3 has shrunk
    // back.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(bar->circleDiameter(i), i == 1 ? 20 : 10) << i;
    // grab() paints the swatch anew, so this reads the colour its painting uses and not a stored
    // property.
    EXPECT_EQ(label->swatch()->grab().toImage().pixelColor(7, 7), QColor(Qt::red));
    // The display list holds items of several roles, so one red item that belongs to timeline 0 is
    // enough.
    bool curveIsRed = false;
    const CurveDisplayList& list = view->canvas()->displayList();
    for (const CurveItem& item : list.items)
        curveIsRed = curveIsRed || (item.timelineIndex == 0 && list.style(item).color == QColor(Qt::red));
    EXPECT_TRUE(curveIsRed);
    EXPECT_TRUE(undoManager.hasUnsavedChanges());
    // A colour of its own enlarges no circle.
    timeline->setColor(TKColor(0.5, 0.25, 0.75));
    // The colour was set on the timeline, past the palette, and no turn has ended since: the bar
    // has to follow the model at once. The colour matches none of the seven circles, hence -1 and
    // no circle at 20.
    EXPECT_EQ(bar->enlargedIndex(), -1);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(bar->circleDiameter(i), 10) << i;
}

TEST_F(TimelineInspectorViewTest, TimeBasePickerSetsThePatchTimeInput)
{
    TKPatchTimelineInspectorView* view = makeEditor();
    QComboBox* picker = view->timeBasePicker();
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("parent"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("external"));
    EXPECT_EQ(picker->currentIndex(), 0);
    // The picker is worked with the keyboard, as a user would: Down goes from entry 0 to 1 and Up
    // goes back. The entry's index is the value stored as the patch's time base.
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Down);
    tkapptest::endTurns();
    EXPECT_EQ(patch->timeBase(), 1);
    // The input port comes and goes with the time base: it is there at 1, and back at 0 the patch
    // has no input port left.
    EXPECT_TRUE(patch->inputPortsByKey().contains(TKPatchTimeline::PatchTimeInputPortKey));
    EXPECT_TRUE(undoManager.hasUnsavedChanges());
    QTest::keyClick(picker, Qt::Key_Up);
    tkapptest::endTurns();
    EXPECT_EQ(patch->timeBase(), 0);
    EXPECT_TRUE(patch->inputPorts().empty());
    // A stored time base of another value shows no entry.
    patch->setTimeBase(7);
    tkapptest::endTurns();
    // -1 is Qt's index for no current entry. There are entries for 0 and 1 alone, and showing one
    // of them for a stored 7 would misreport the patch.
    EXPECT_EQ(picker->currentIndex(), -1);
}

// Which actions count as unsaved edits: the list's and the time base's do, the view's do not.
TEST_F(TimelineInspectorViewTest, ListEditsMarkTheDocumentViewChangesDoNot)
{
    addCurve({{0.0, 0.0}, {1.0, 1.0}});
    TKPatchTimelineInspectorView* view = makeEditor();
    // One user action: its name for the failure trace, what it does, and whether it has to leave
    // unsaved changes.
    struct Case {
        const char* name;
        std::function<void()> act;
        bool edits;
    };
    // The cases share one editor and run in this order. "delete" presses the button of cell 1,
    // which exists only because "add" ran before it; the test starts with cell 0 alone.
    const std::vector<Case> cases = {
        {"zoom slider", [&] { view->xZoomSlider()->setValue(15); }, false},
        {"fit all", [&] { QTest::mouseClick(view->fitAllButton(), Qt::LeftButton); }, false},
        {"pan",
         [&] {
             // A drag by (40, 20), sent to the host itself rather than to the canvas on it. It
             // moves the view on both axes and still must not count as an edit.
             QWidget* host = view->canvasHost();
             QTest::mousePress(host, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
             QTest::mouseMove(host, QPoint(340, 220));
             QTest::mouseRelease(host, Qt::LeftButton, Qt::NoModifier, QPoint(340, 220));
         },
         false},
        {"usage disclosure", [&] { view->usageDisclosure()->click(); }, false},
        {"hide", [&] { view->cell(0)->labelView()->visibleBox()->click(); }, true},
        {"add", [&] { QTest::mouseClick(view->addButton(), Qt::LeftButton); }, true},
        {"recolour",
         [&] {
             // A choice leaves the palette open, so it is toggled once before the click to show it
             // and once after to close it again before the next case.
             TimelineLabelView* label = view->cell(0)->labelView();
             label->togglePalette();
             QTest::mouseClick(label->palette(), Qt::LeftButton, Qt::NoModifier, label->palette()->circleCentre(2));
             label->togglePalette();
         },
         true},
        {"time base", [&] { view->setTimeBase(1); }, true},
        {"delete", [&] { QTest::mouseClick(view->cell(1)->removeButton(), Qt::LeftButton); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Marking the document saved before each case makes the flag speak for that case alone.
        // Otherwise the cases after "hide" would find it already set and pass even if they did
        // nothing.
        undoManager.markSaved();
        c.act();
        tkapptest::endTurns();
        EXPECT_EQ(undoManager.hasUnsavedChanges(), c.edits);
    }
    // Timeline 0 outlives the "delete" case, so it shows what the others left: hidden by "hide"
    // and green, circle 2, by "recolour". The flag was therefore set by edits that reached the
    // model.
    EXPECT_FALSE(store->timelineAt(0)->visible());
    EXPECT_EQ(TimelinePalette::curveColor(store->timelineAt(0)->color()), QColor(Qt::green));
}

// The sliders count in tenths of the zoom factor: 1 to 20 stand for 0.1 to 2.0, so the starting
// value 10 is a factor of 1 and 4 is a factor of 0.4.
TEST_F(TimelineInspectorViewTest, ZoomSlidersSetTheFactorsAndTheGridStep)
{
    TKPatchTimelineInspectorView* view = makeEditor();
    QSlider* x = view->xZoomSlider();
    QSlider* y = view->yZoomSlider();
    EXPECT_EQ(x->minimum(), 1);
    EXPECT_EQ(x->maximum(), 20);
    EXPECT_EQ(x->value(), 10);
    y->setValue(4);
    // This takes the path of the End key, as SliderToMinimum below takes that of the Home key.
    // Both sliders change before one turn ends, and neither change may be lost.
    x->triggerAction(QAbstractSlider::SliderToMaximum);
    tkapptest::endTurns();
    EXPECT_DOUBLE_EQ(store->x_zoom_factor(), 2.0);
    EXPECT_DOUBLE_EQ(store->y_zoom_factor(), 0.4);
    // 0.1 / 2 is 0.05, already a step of the series, so it is kept as it is.
    EXPECT_NEAR(view->state().gridStep.x, 0.05, 1e-7);
    // 0.1 / 0.4 is 0.25; the step is the next of the 1, 2, 5 series.
    EXPECT_NEAR(view->state().gridStep.y, 0.5, 1e-6);
    // The same through the editor: (2, 0.5) gives steps (0.05, 0.2) and aligned lists.
    view->setZoom(2.0, 0.5);
    // 0.1 / 0.5 is 0.2, again a step of the series. No turn is ended after setZoom(), so the state
    // has to be up to date when the call returns.
    EXPECT_NEAR(view->state().gridStep.y, 0.2, 1e-7);
    // remainder() measures the distance to the nearest multiple, with a sign. For a tick of
    // 0.1499999 it gives about -0.0000001, where fmod() would give about 0.05 and fail a tick that
    // is as good as aligned.
    for (const double tick : view->state().xValues)
        EXPECT_NEAR(std::remainder(tick, 0.05), 0.0, 1e-5) << tick;
    x->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_DOUBLE_EQ(store->x_zoom_factor(), 0.1);
}

TEST_F(TimelineInspectorViewTest, PlusAddsAtTheVisibleMiddleAndFitsKeepRangesFinite)
{
    TKPatchTimelineInspectorView* view = makeEditor();
    // The store shows 0 ... 2 on both axes: "+" adds at (1, 1), on a tick there or not.
    QTest::mouseClick(view->addButton(), Qt::LeftButton);
    tkapptest::endTurns();
    ASSERT_EQ(store->timelinesCount(), 1);
    const KeyFramePtr added = store->timelineAt(0)->keyFramesArray().at(0);
    EXPECT_DOUBLE_EQ(added->anchor()->time(), 1.0);
    EXPECT_DOUBLE_EQ(added->anchor()->value(), 1.0);
    EXPECT_EQ(view->cellCount(), 1);
    // With the tick lists emptied there is nothing to snap to. The second curve still has to begin
    // at time 1, which shows that the place comes from the visible range and not from the ticks.
    view->state().xValues.clear();
    view->state().yValues.clear();
    QTest::mouseClick(view->addButton(), Qt::LeftButton);
    tkapptest::endTurns();
    ASSERT_EQ(store->timelinesCount(), 2);
    EXPECT_DOUBLE_EQ(store->timelineAt(1)->keyFramesArray().at(0)->anchor()->time(), 1.0);
    // Fits over curves of one key frame each, or none, leave finite ranges.
    store->timelineAt(0)->deleteKeyFrameForAnchor(*added->anchor());
    tkapptest::endTurns();
    // Selects the timeline that has just lost its one key frame, so fitSelection() finds no point
    // to take bounds from. fitAll() finds the single key frame of timeline 1, whose extent is zero
    // on both axes. Bounds searched over nothing can stay infinite, and a zero extent can lead to
    // a division by zero.
    store->selectTimeline(*store->timelineAt(0));
    tkapptest::endTurns();
    view->fitSelection();
    view->fitAll();
    for (const double bound : {store->xRange().lowerBound, store->xRange().upperBound, store->yRange().lowerBound, store->yRange().upperBound})
        EXPECT_TRUE(std::isfinite(bound));
}

TEST_F(TimelineInspectorViewTest, ARowAddsAKeyFrameToItsTimelineEvenWhenItHasNone)
{
    const TimelinePtr timeline = addCurve({{0.5, 0.5}});
    TKPatchTimelineInspectorView* view = makeEditor();
    // Deleting the last key frame leaves the timeline itself in the store with its cell, now
    // empty. That is the state the row's menu has to cope with.
    timeline->getKeyFrameAt(0)->anchor()->deleteKeyFrame();
    tkapptest::endTurns();
    ASSERT_TRUE(timeline->keyFramesArray().empty());
    // The same flag is expected to be set at the end, which proves something only if it is off
    // now.
    ASSERT_FALSE(undoManager.hasUnsavedChanges());
    QMenu menu;
    // The cell fills a menu made by the test instead of popping one up, so nothing waits for a
    // user to close it.
    view->cell(0)->fillContextMenu(menu);
    QAction* add = tkcurveeditortest::curveMenuAction(menu, QStringLiteral("Add Key Frame"));
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isEnabled());
    add->trigger();
    tkapptest::endTurns();
    ASSERT_EQ(timeline->keyFramesArray().size(), 1u);
    // The place is asked of the view's state and compared exactly: the new key frame has to lie at
    // that very point, with no rounding on the way.
    const QPointF middle = view->state().addPosition(*store);
    EXPECT_EQ(timeline->getKeyFrameAt(0)->anchor()->time(), middle.x());
    EXPECT_EQ(timeline->getKeyFrameAt(0)->anchor()->value(), middle.y());
    EXPECT_TRUE(undoManager.hasUnsavedChanges());
    // The middle is taken now: nothing more to add there.
    QMenu again;
    view->cell(0)->fillContextMenu(again);
    EXPECT_FALSE(tkcurveeditortest::curveMenuAction(again, QStringLiteral("Add Key Frame"))->isEnabled());
}

TEST_F(TimelineInspectorViewTest, PopupsOpenedAtTheScreensLeftEdgeLieOnScreen)
{
    // A key frame before the visible times: its handle stands at the canvas's left edge.
    const TimelinePtr timeline = addCurve({{-5.0, 1.0}, {1.0, 1.0}});
    TKPatchTimelineInspectorView* view = makeEditor();
    // In the screen's top left corner the swatch and the handle come close to the left edge, which
    // pushes popups centred on them off the screen.
    view->move(0, 0);
    tkapptest::endTurns();
    const QRect screen = view->screen()->availableGeometry();

    // Centred under the swatch, the palette would begin left of the screen.
    TimelineLabelView* label = view->cell(0)->labelView();
    label->togglePalette();
    ASSERT_TRUE(label->isPaletteShown());
    // Checks the premise before the result. With a centre at 30 and a palette 140 wide, for
    // example, plain centring would begin at -40. If a new layout left room for it, the assertion
    // below would stop the test instead of letting it pass without testing anything.
    const int swatchCentre = label->swatch()->mapToGlobal(QPoint(label->swatch()->width() / 2, 0)).x();
    ASSERT_LT(swatchCentre - label->palette()->width() / 2, screen.left());
    EXPECT_TRUE(screen.contains(label->palette()->frameGeometry())) << "palette at " << label->palette()->x();
    label->togglePalette();

    // So would the value input, centred 50 points right of the handle.
    view->canvas()->openValueInput({0, 0, CurvePointRole::anchor});
    CurveValueInput* input = view->canvas()->valueInput();
    ASSERT_NE(input, nullptr);
    const CurveMapping mapping = view->canvas()->mapping();
    // toCanvas() places time -5 by the visible range, where it lies before the start;
    // handleCentre() then gives the point at which the handle is really drawn.
    const QPointF handle = mapping.handleCentre(mapping.toCanvas(-5.0, 1.0), kCurveAnchorRadius);
    // The same premise for the value input: the handle's global x plus 50, less half the input's
    // width, has to fall left of the screen, or the next check would show nothing.
    ASSERT_LT(view->canvas()->mapToGlobal(handle.toPoint()).x() + 50 - input->width() / 2, screen.left());
    EXPECT_TRUE(screen.contains(input->frameGeometry())) << "value input at " << input->x();
    input->close();
    (void)timeline;
}

TEST_F(TimelineInspectorViewTest, TheCanvasTakesTheOfferedSpaceButNoLessThanItsMinimum)
{
    TKPatchTimelineInspectorView* view = makeEditor();
    // Resizing a shown widget delivers its resize event at once, so the canvas can be measured
    // without ending a turn. Both dimensions offered here lie below the minimum of 350 by 250, and
    // both are raised to it.
    view->canvasHost()->resize(200, 100);
    EXPECT_EQ(view->canvas()->size(), QSize(350, 250));
    view->canvasHost()->resize(900, 420);
    EXPECT_EQ(view->canvas()->size(), QSize(900, 420));
    // The state keeps its own width and height, from which the pan test below takes the plot's
    // width, so they have to follow the canvas.
    EXPECT_EQ(QSizeF(view->state().width, view->state().height), QSizeF(900, 420));
}

TEST_F(TimelineInspectorViewTest, DraggingTheBackgroundPansAndAOnePointDragDoesNot)
{
    const TimelinePtr timeline = addCurve({{0.0, 0.0}, {1.0, 1.0}});
    store->selectTimeline(*timeline);
    // With a range of exactly 1, the share of the plot's width that is dragged equals the change
    // of the time bounds.
    store->setXRange({0.0, 1.0});
    TKPatchTimelineInspectorView* view = makeEditor();
    QWidget* host = view->canvasHost();
    host->resize(1000, 500);
    ASSERT_EQ(view->canvas()->size(), QSize(1000, 500));
    // A point where no curve lies.
    const QPoint start(500, 100);
    // The press goes to the canvas, but the moves and the release go to its host, so a pan starts
    // only if the host learns of a press made on the canvas.
    QTest::mousePress(view->canvas(), Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(host, start + QPoint(1, 0));
    QTest::mouseRelease(host, Qt::LeftButton, Qt::NoModifier, start + QPoint(1, 0));
    // A movement of one point is still a click that missed: it neither shifts the range nor clears
    // the selection, while the real pan below does both.
    EXPECT_EQ(store->xRange(), (Timelines::Range{0.0, 1.0}));
    EXPECT_TRUE(timeline->isSelected());
    // A tenth of the plot's width to the right: both time bounds go down by a tenth.
    const double plotWidth = view->state().width - 2 * view->state().horizontalInset;
    const int distance = int(std::lround(plotWidth / 10));
    QTest::mousePress(view->canvas(), Qt::LeftButton, Qt::NoModifier, start);
    // Sends the drag as many small moves, at 10, 22, 34 and so on, as a real pointer would. The
    // extra move after the loop lands exactly on the full distance, which alone decides the
    // result.
    for (int dx = 10; dx <= distance; dx += 12)
        QTest::mouseMove(host, start + QPoint(std::min(dx, distance), 0));
    QTest::mouseMove(host, start + QPoint(distance, 0));
    QTest::mouseRelease(host, Qt::LeftButton, Qt::NoModifier, start + QPoint(distance, 0));
    tkapptest::endTurns();
    // The expected bounds use the rounded pixel distance and not a plain 0.1. For a plot 955 wide
    // the distance is 96, a share of 0.10052, which is further from 0.1 than the tolerance allows.
    EXPECT_NEAR(store->xRange().lowerBound, -distance / plotWidth, 1e-5);
    EXPECT_NEAR(store->xRange().upperBound, 1 - distance / plotWidth, 1e-5);
    EXPECT_FALSE(timeline->isSelected());
    // The start of the drag is held only while the drag lasts; a value left here would mean that
    // the release had not ended it.
    EXPECT_FALSE(view->state().gridDragStart.has_value());
}

TEST_F(TimelineInspectorViewTest, TheDisclosureShowsAndHidesTheUsageText)
{
    TKPatchTimelineInspectorView* view = makeEditor();
    // isHidden() tells the panel's own state, whereas isVisible() also depends on whether its
    // parents are shown.
    EXPECT_TRUE(view->usagePanel()->isHidden());
    view->usageDisclosure()->click();
    EXPECT_FALSE(view->usagePanel()->isHidden());
    EXPECT_EQ(static_cast<QLabel*>(view->usagePanel())->text(), TKPatchTimelineInspectorView::usageText());
    view->usageDisclosure()->click();
    EXPECT_TRUE(view->usagePanel()->isHidden());
    const QString text = TKPatchTimelineInspectorView::usageText();
    // The length guards the text as a whole, tabs and blank lines included, while the checks below
    // pin its start, a middle part and its end. Whoever makes the text longer or shorter has to
    // change the number here too.
    EXPECT_EQ(text.size(), 479);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Double-Click: Edit a key frame or control point coordinates.\n\t\t\t\t \n[Option]-Click")));
    EXPECT_TRUE(text.contains(QStringLiteral("the curve's shape.\n\n[Control]-Click")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("between control points.")));
}

// Key frames whose anchor has no finite time or value are drawn nowhere: the editor lists them
// under the canvas, where a selected one can be given finite values or deleted (an edit of the
// document). The list goes once none is left.
TEST_F(TimelineInspectorViewTest, KeyFramesWithoutAFinitePlaceAreListedToEditOrDelete)
{
    const TimelinePtr timeline = addCurve({{0.0, 0.0}, {1.0, 1.0}, {2.0, 2.0}});
    // Both key frames are held by pointer before their values change, because their places in the
    // timeline and in the list do not stay the same.
    const KeyFramePtr timeless = timeline->getKeyFrameAt(1);
    const KeyFramePtr endless = timeline->getKeyFrameAt(2);
    timeless->anchor()->setTime(std::nan(""));
    endless->anchor()->setValue(std::numeric_limits<double>::infinity());
    tkapptest::endTurns();
    TKPatchTimelineInspectorView* view = makeEditor();
    TimelineUnplacedKeyFramesView* unplaced = view->unplacedKeyFrames();
    ASSERT_NE(unplaced, nullptr);
    EXPECT_TRUE(unplaced->isVisible());
    ASSERT_EQ(unplaced->rowCount(), 2);
    // The key frame without a time comes second here although it was the earlier one in the curve,
    // so a row number says nothing about the index a key frame once had.
    EXPECT_EQ(unplaced->rowText(0), QStringLiteral("Timeline 1: T 2.0000, V inf"));
    EXPECT_EQ(unplaced->rowText(1), QStringLiteral("Timeline 1: T nan, V 1.0000"));
    EXPECT_FALSE(unplaced->deleteButton()->isEnabled()) << "nothing selected";

    // Deleted: the key frame goes, and the document counts the edit.
    undoManager.markSaved();
    unplaced->selectRow(1);
    ASSERT_TRUE(unplaced->deleteButton()->isEnabled());
    QTest::mouseClick(unplaced->deleteButton(), Qt::LeftButton);
    tkapptest::endTurns();
    // The test's own pointer keeps the deleted key frame alive, so it can still be asked for; -1
    // means that the timeline no longer holds it.
    EXPECT_EQ(timeline->indexOfKeyFrame(*timeless), -1);
    EXPECT_EQ(timeline->keyFramesArray().size(), 2u);
    EXPECT_TRUE(undoManager.hasUnsavedChanges());
    ASSERT_EQ(unplaced->rowCount(), 1);

    // Given a finite value in its input: it takes its place on the canvas, and the list goes.
    undoManager.markSaved();
    unplaced->selectRow(0);
    QTest::mouseClick(unplaced->editButton(), Qt::LeftButton);
    // Edit opens the canvas's own value input, although this key frame has no point on the canvas
    // to open it at.
    CurveValueInput* input = view->canvas()->valueInput();
    ASSERT_NE(input, nullptr);
    // Selecting the old text lets the typed number replace it instead of being added to it.
    input->valueField()->selectAll();
    QTest::keyClicks(input->valueField(), QStringLiteral("1.5"));
    QTest::keyClick(input->valueField(), Qt::Key_Return);
    tkapptest::endTurns();
    EXPECT_EQ(endless->anchor()->value(), 1.5);
    EXPECT_TRUE(undoManager.hasUnsavedChanges());
    EXPECT_EQ(unplaced->rowCount(), 0);
    EXPECT_FALSE(unplaced->isVisible());
    bool drawn = false;
    // Index 1 is the edited key frame: after the deletion the timeline holds those at times 0 and
    // 2. A handle with that index means it is drawn.
    for (const CurveItem& item : view->canvas()->displayList().items)
        drawn = drawn || (item.role == CurveItemRole::handle && item.keyFrameIndex == 1);
    EXPECT_TRUE(drawn) << "on the canvas now";
}

// The list of key frames without a place is kept across edits: an edit that leaves them as they
// were inserts and removes no row, one that changes them inserts or removes only the rows it
// concerns, and the selected key frame stays selected.
TEST_F(TimelineInspectorViewTest, TheListOfKeyFramesWithoutAPlaceChangesOnlyWhereTheyChange)
{
    const TimelinePtr timeline = addCurve({{0.0, 0.0}, {1.0, 1.0}, {2.0, 2.0}, {3.0, 3.0}, {4.0, 4.0}, {5.0, 5.0}});
    // Looks the key frame up anew at each call. The one change of time below, from 1 to 1.5, stays
    // between its neighbours at 0 and 2, so an index means the same key frame throughout.
    const auto key = [&](int k) { return timeline->getKeyFrameAt(k); };
    key(1)->anchor()->setValue(std::nan(""));
    key(3)->anchor()->setValue(std::numeric_limits<double>::infinity());
    tkapptest::endTurns();
    TKPatchTimelineInspectorView* view = makeEditor();
    TimelineUnplacedKeyFramesView* unplaced = view->unplacedKeyFrames();
    ASSERT_EQ(unplaced->rowCount(), 2);
    unplaced->selectRow(1);
    const KeyFramePtr selected = key(3);
    // Filled by the model's own signals, so rows taken out and put back are noticed even when the
    // final texts look right. Resets are counted apart, as a reset replaces the whole list without
    // reporting a row inserted or removed.
    int inserted = 0, removed = 0, resets = 0;
    // Both ends of the reported span are included, hence the + 1: first 1 and last 1 is one row.
    QObject::connect(unplaced->model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(unplaced->model(), &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    QObject::connect(unplaced->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });

    struct Step {
        const char* name;
        std::function<void()> edit;
        int inserted, removed;
        QStringList rows;
    };
    // Each step starts from the rows the one before it left, so the order is fixed: two rows, two
    // again, three, then two.
    const Step steps[] = {
        {"a placed key frame moved", [&] { key(4)->anchor()->setValue(4.5); }, 0, 0,
         {QStringLiteral("Timeline 1: T 1.0000, V nan"), QStringLiteral("Timeline 1: T 3.0000, V inf")}},
        {"a listed key frame's time changed", [&] { key(1)->anchor()->setTime(1.5); }, 0, 0,
         {QStringLiteral("Timeline 1: T 1.5000, V nan"), QStringLiteral("Timeline 1: T 3.0000, V inf")}},
        {"a placed key frame lost its place", [&] { key(2)->anchor()->setValue(-std::numeric_limits<double>::infinity()); }, 1, 0,
         {QStringLiteral("Timeline 1: T 1.5000, V nan"), QStringLiteral("Timeline 1: T 2.0000, V -inf"),
          QStringLiteral("Timeline 1: T 3.0000, V inf")}},
        {"a listed key frame found its place", [&] { key(1)->anchor()->setValue(1.0); }, 0, 1,
         {QStringLiteral("Timeline 1: T 2.0000, V -inf"), QStringLiteral("Timeline 1: T 3.0000, V inf")}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The count of resets is left alone, as it has to stay 0 over the whole run.
        inserted = removed = 0;
        {
            // The inner braces close the edit scope before the turn ends, so the edit is complete
            // when the list is compared.
            const Timelines::EditScope scope = store->editScope();
            step.edit();
        }
        tkapptest::endTurns();
        EXPECT_EQ(inserted, step.inserted);
        EXPECT_EQ(removed, step.removed);
        EXPECT_EQ(resets, 0);
        QStringList rows;
        for (int row = 0; row < unplaced->rowCount(); ++row)
            rows << unplaced->rowText(row);
        EXPECT_EQ(rows, step.rows);
        // The selected key frame stands at row 1, 1, 2 and 1 after the four steps. A selection
        // kept by row number would sit on the key frame at time 2 after the third.
        EXPECT_TRUE(unplaced->deleteButton()->isEnabled()) << "still selected";
    }
    // The selected key frame is deleted with the button, wherever its row went.
    QTest::mouseClick(unplaced->deleteButton(), Qt::LeftButton);
    tkapptest::endTurns();
    // The enabled button did not tell which key frame was selected. What the deletion took away
    // does.
    EXPECT_EQ(timeline->indexOfKeyFrame(*selected), -1);
    ASSERT_EQ(unplaced->rowCount(), 1);
    EXPECT_EQ(unplaced->rowText(0), QStringLiteral("Timeline 1: T 2.0000, V -inf"));
}
