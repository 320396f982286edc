// The panels of the value patch families, made by their records' factories and driven as a user
// drives them: the port type picker and the label rows, the Input Splitter with its labeled index
// list, the routing panels, the String Printer, the formatters, the Note and the numeric panels;
// and a composition edited through them, saved and read again: every setting the panels made comes
// back, with the connections that the settings' ports carry.

#include "TKInspectorTestSupport.h"
#include "TKDocumentRoundTrip.h"

#include "Definitions/PatchDefinitionRegistry.h"
#include "Document/Document.h"
#include "Format/TKColorForms.h"
#include "Inspectors/LabelView.h"
#include "Inspectors/PortTypeSelectorView.h"
#include "Inspectors/TKDemultiplexerInspectorView.h"
#include "Inspectors/TKIntegratorInspectorView.h"
#include "Inspectors/TKInterpolationInspectorView.h"
#include "Inspectors/TKLabeledIndexListView.h"
#include "Inspectors/TKMultiplexerInspectorView.h"
#include "Inspectors/TKPatchDateFormatterInspectorView.h"
#include "Inspectors/TKPatchNoiseInspectorView.h"
#include "Inspectors/TKPatchNoteInspectorView.h"
#include "Inspectors/TKPatchNumberFormatterInspectorView.h"
#include "Inspectors/TKPatchQueueInspectorView.h"
#include "Inspectors/TKPatchRandomInspectorView.h"
#include "Inspectors/TKPatchStringFormatInspectorView.h"
#include "Inspectors/TKPatchWatcherInspectorView.h"
#include "Inspectors/TKSplitterInspectorView.h"
#include "Maker/ZRPicker.h"
#include "Maker/ZRTextField.h"
#include "Patches/Numeric/TKPatchTime.h"
#include "TKComposition.h"
#include "TKConnection.h"
#include "TKPatchRoot.h"
#include "TKPortProxy.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace tkinspectortest;
using C = TKCompositionConstants;

namespace {

using LabeledIndex = TKPatchSplitter::LabeledIndex;
using SubType = TKPatchSplitter::IndexSplitterSubType;

// Keeps only the labels, so a test that cares about numbering has to check the index of the
// entries itself.
QStringList labelsOf(const std::vector<LabeledIndex>& entries)
{
    QStringList labels;
    for (const LabeledIndex& entry : entries)
        labels << entry.label;
    return labels;
}

// Leaves every index empty on purpose: the splitter numbers the entries when it is given the
// array. {"A", "-", "B"} comes back with the indices 0, none and 1.
std::vector<LabeledIndex> labeled(const QStringList& labels)
{
    std::vector<LabeledIndex> entries;
    for (const QString& label : labels)
        entries.push_back({std::nullopt, label});
    return entries;
}

// Drops a made QDropEvent with the data on the list's row, and lets the queued move run.
void dropOn(TKLabeledIndexListView& list, int64_t row, QMimeData* data)
{
    // The event keeps only a pointer to the data, and this helper deletes the data at the end, so
    // callers must pass an object made with new and not touch it afterwards. The centre of the row
    // is used to stay clear of the borders between rows.
    QDropEvent drop(QPointF(list.rowRect(row).center()), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the list: the application delivers drops only to the target of a drag session.
    static_cast<QObject&>(list).event(&drop);
    // The list is changed by a queued call, not inside event(), so the labels would still be in
    // the old order if the events were not run before returning.
    QCoreApplication::processEvents();
    delete data;
}

// The key of the output feeding the input, or empty.
QString sourceKeyOf(TKPatch& patch, const QString& key)
{
    // Each step may come up empty: no port of that key, a port without a connection, or a
    // connection without a source. All of them give an empty string, so a lost connection shows as
    // a failed comparison and not as a crash.
    const TKPortPtr port = patch.getPortForInputKey(key);
    const auto connection = port ? port->upstreamConnection() : nullptr;
    const TKPortPtr source = connection ? connection->sourcePort() : nullptr;
    return source ? source->key() : QString();
}

class ValuePatchInspectorsTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

} // namespace

// ---- The port type picker and the label rows

TEST_F(ValuePatchInspectorsTest, TypePickerOffersNineClassesAndShowsGenericForATypeItLacks)
{
    PortTypeSelectorView selector;
    EXPECT_EQ(itemTexts(*selector.picker()),
              (QStringList{"Generic", "Boolean", "Index", "Number", "Color", "String", "Image", "Structure", "Data"}));
    // The spy is attached before any type is shown, so that it would also catch a signal sent by
    // setPortType().
    QSignalSpy chosen(&selector, &PortTypeSelectorView::portTypeChosen);
    // The numbers are rows of the picker counted from 0, so Number is 3 and Data is 8. Unknown,
    // Proxy and an empty type have no row of their own and fall back to row 0, Generic.
    const std::vector<std::pair<QString, int64_t>> shown = {
        {C::TKPortTypeNumber, 3}, {C::TKPortTypeData, 8},    {C::TKPortTypeGeneric, 0},
        {C::TKPortTypeUnknown, 0}, {C::TKPortTypeProxy, 0}, {QString(), 0},
    };
    for (const auto& [type, tag] : shown) {
        selector.setPortType(type);
        EXPECT_EQ(selector.picker()->value(), tag) << qPrintable(type);
    }
    EXPECT_EQ(chosen.count(), 0) << "showing a type writes nothing";

    // Each choice is reported, also of the item already shown.
    for (int row : {3, 8, 8}) {
        Q_EMIT selector.picker()->activated(row);
    }
    // Fatal, because at(2) below needs three recorded signals.
    ASSERT_EQ(chosen.count(), 3);
    EXPECT_EQ(chosen.at(0).at(0).toString(), C::TKPortTypeNumber);
    EXPECT_EQ(chosen.at(1).at(0).toString(), C::TKPortTypeData);
    EXPECT_EQ(chosen.at(2).at(0).toString(), C::TKPortTypeData);
}

TEST_F(ValuePatchInspectorsTest, ALabelRowIsAFieldOnlyWhenSelectedAndEditing)
{
    // The rule has three inputs: the selected row if there is one, the row being drawn, and
    // whether the list is in editing mode. The expected result is the last member.
    struct Case {
        std::optional<int64_t> selected;
        int64_t index;
        bool editing;
        bool field;
    };
    // The first case guards against reading "nothing selected" as row 0: editing is on and the row
    // is 0, yet no field is shown. In the fourth, row 1 is selected and edited, so row 0 keeps its
    // plain label.
    const std::vector<Case> cases = {
        {std::nullopt, 0, true, false}, {1, 1, false, false}, {1, 1, true, true}, {1, 0, true, false}, {std::nullopt, 0, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelView::showsTextField(c.selected, c.index, c.editing), c.field) << c.index << " " << c.editing;
}

// ---- The Input Splitter

TEST_F(ValuePatchInspectorsTest, SplitterShowsTheControlsOfItsTypeAndMode)
{
    const auto splitter = makePatch<TKPatchSplitter>();
    const auto view = inspectorFor<TKSplitterInspectorView>(splitter);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    // Gives the visibility of the mode row, the limits and the label list, in that order.
    // isHidden() reads each widget's own state, so the answer does not depend on whether its
    // parents are on screen.
    const auto shown = [&] {
        return std::tuple{!view->modeRow()->isHidden(), !view->limitsBox()->isHidden(), !view->labeledIndexBox()->isHidden()};
    };
    EXPECT_EQ(shown(), std::tuple(false, false, false)) << "a new splitter shows only the type";

    pick(*view->typeSelector()->picker(), QStringLiteral("Number"));
    EXPECT_EQ(splitter->splitterType(), C::TKPortTypeNumber);
    EXPECT_EQ(shown(), std::tuple(false, true, false));
    // "nan" is how the panel writes a limit that is not set, so a new number splitter has neither
    // a minimum nor a maximum.
    EXPECT_EQ(view->minimumField()->text(), QStringLiteral("nan"));
    EXPECT_EQ(view->maximumField()->text(), QStringLiteral("nan"));

    // An index splitter adds the mode row, and the mode decides what is below it: limits for
    // Limited, nothing for Unlimited, the label list for Labeled Indices.
    pick(*view->typeSelector()->picker(), QStringLiteral("Index"));
    EXPECT_EQ(itemTexts(*view->modePicker()), (QStringList{"Limited", "Unlimited", "Labeled Indices"}));
    EXPECT_EQ(view->modePicker()->value(), 0);
    EXPECT_EQ(shown(), std::tuple(true, true, false));
    pick(*view->modePicker(), QStringLiteral("Unlimited"));
    EXPECT_EQ(splitter->indexSplitterSubType(), SubType::unlimited);
    EXPECT_EQ(shown(), std::tuple(true, false, false));
    pick(*view->modePicker(), QStringLiteral("Labeled Indices"));
    EXPECT_EQ(shown(), std::tuple(true, false, true));

    // No sub-type shows "Limited" and nothing below.
    splitter->setIndexSplitterSubType(std::nullopt);
    // The sub-type was set on the patch and not through a picker, so the panel is asked to read it
    // again.
    view->refreshControls();
    EXPECT_EQ(view->modePicker()->value(), 0);
    EXPECT_EQ(shown(), std::tuple(true, false, false));

    // Leaving Index hides the mode row again, and Color has no limits, so the panel is back to the
    // type alone.
    pick(*view->typeSelector()->picker(), QStringLiteral("Color"));
    EXPECT_EQ(shown(), std::tuple(false, false, false));
}

TEST_F(ValuePatchInspectorsTest, SplitterLimitFieldsWriteEachKeystroke)
{
    // The window goes last: it deletes the panel it holds.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    const auto splitter = makePatch<TKPatchSplitter>();
    splitter->setSplitterType(C::TKPortTypeNumber);
    const auto view = inspectorFor<TKSplitterInspectorView>(splitter);
    ASSERT_TRUE(view);
    // A second field to move the focus to. The limit field rewrites its text in normal form only
    // after it has lost the focus, so the test needs somewhere else for the focus to go.
    auto* otherField = new QLineEdit();
    QLineEdit& other = *otherField;
    layout->addWidget(view.get());
    layout->addWidget(otherField);
    ASSERT_TRUE(showActive(window));
    QLineEdit& minimum = *view->minimumField();

    // Each edit replaces the whole text at once, over a minimum of 4.
    struct Case {
        const char* text;
        std::optional<double> limit;
        const char* shownAfter;
    };
    // Three outcomes are covered. A leading number is taken and the rest ignored, so "2.5x" gives
    // 2.5, and text without any number gives 0. Exactly "nan" removes the limit. Infinities, the
    // overflowing "1e999" and "nanx" are refused, and the minimum of 4 stays.
    const std::vector<Case> cases = {
        {"5", 5.0, "5.0"},        {"nan", std::nullopt, "nan"}, {"", 0.0, "0.0"},     {"2.5x", 2.5, "2.5"},
        {"  -3", -3.0, "-3.0"},  {"abc", 0.0, "0.0"},          {"1e2", 100.0, "100.0"},
        {"inf", 4.0, "4.0"},     {"-Infinity", 4.0, "4.0"},    {"1e999", 4.0, "4.0"}, {"nanx", 4.0, "4.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting again from 4 in each case tells refused text, which leaves 4, from text read as
        // 0.
        splitter->setInputMin(4.0);
        view->refreshControls();
        minimum.setFocus();
        // With everything selected, insert() replaces the text in a single edit, so "1e2" arrives
        // whole and the patch never sees "1" or "1e" on the way. The empty case is made with
        // Backspace over the same selection.
        minimum.selectAll();
        if (*c.text)
            minimum.insert(QString::fromUtf8(c.text));
        else
            QTest::keyClick(&minimum, Qt::Key_Backspace);
        // Read before the focus moves, which shows that the value is written by the edit itself
        // and not when editing ends.
        EXPECT_EQ(splitter->inputMin(), c.limit);
        EXPECT_EQ(minimum.text(), QString::fromUtf8(c.text)) << "the text being typed stays";
        // Losing the focus ends the edit, and the field then shows the stored limit: "1e2" becomes
        // "100.0", and the refused "inf" goes back to "4.0".
        other.setFocus();
        ASSERT_TRUE(processUntil([&] { return minimum.text() == QLatin1String(c.shownAfter); })) << qPrintable(minimum.text());
    }

    // Typed key by key, each keystroke writes; the maximum the same way, apart from the minimum.
    retype(*view->maximumField(), QStringLiteral("9"));
    EXPECT_EQ(splitter->inputMax(), 9.0);
    // Appends to the 9 already there, so the maximum goes from 9 to 90 with a write at each key.
    QTest::keyClicks(view->maximumField(), QStringLiteral("0"));
    EXPECT_EQ(splitter->inputMax(), 90.0);
    // The last case above was refused and left 4, so a 4 here means that typing a maximum did not
    // write the minimum.
    EXPECT_EQ(splitter->inputMin(), 4.0);
}

TEST_F(ValuePatchInspectorsTest, SplitterPickersAreDisabledWhileTheInputIsPublished)
{
    // Publishing is done by the parent patch, so the splitter has to be a subnode of a root before
    // its input can be published.
    const auto composition = TKComposition::make();
    const auto splitter = makePatch<TKPatchSplitter>();
    splitter->setSplitterType(C::TKPortTypeIndex);
    ASSERT_TRUE(composition->rootPatch()->addSubnode(splitter));
    const auto view = inspectorFor<TKSplitterInspectorView>(splitter);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->displaySplitterTypeAndSubtypeSelectors());
    EXPECT_TRUE(view->typeSelector()->isEnabled());
    EXPECT_TRUE(view->modePicker()->isEnabled());

    // From here the root offers the splitter's input as a port of its own. The type and mode
    // pickers are then locked, while the limits and the labels, checked at the end, can still be
    // edited.
    ASSERT_TRUE(composition->rootPatch()->publishSubnodeInputPort(splitter->getPortForInputKey(TKPatchSplitter::InputPortKey),
                                                                  splitter, QStringLiteral("Input")));
    view->refreshControls();
    EXPECT_FALSE(view->displaySplitterTypeAndSubtypeSelectors());
    EXPECT_FALSE(view->typeSelector()->isEnabled());
    EXPECT_FALSE(view->modePicker()->isEnabled());
    EXPECT_TRUE(view->minimumField()->isEnabled());
    EXPECT_TRUE(view->labeledIndexList()->isEnabled());
}

TEST_F(ValuePatchInspectorsTest, SplitterLabelListAddsRemovesAndMovesTheSelection)
{
    const auto splitter = makePatch<TKPatchSplitter>();
    splitter->setSplitterType(C::TKPortTypeIndex);
    splitter->setIndexSplitterSubType(SubType::labeled);
    const auto view = inspectorFor<TKSplitterInspectorView>(splitter);
    ASSERT_TRUE(view);
    TKLabeledIndexListView& list = *view->labeledIndexList();
    EXPECT_FALSE(view->removeButton()->isEnabled()) << "nothing selected";

    // Arrows on an empty list select nothing.
    list.keyDown(TKLabeledIndexListView::kDownArrowKeyCode);
    // The list is empty here, so the wrap-around that the arrows do further down has no row to
    // land on and must leave the selection unset.
    list.keyDown(TKLabeledIndexListView::kUpArrowKeyCode);
    EXPECT_EQ(list.selectedLabeledIndex(), std::nullopt);

    // Adding appends a row with the next "Label n" and selects it, so after three clicks the
    // selection is on row 2.
    view->addButton()->click();
    EXPECT_EQ(labelsOf(splitter->labeledIndicesArray()), QStringList{"Label 0"});
    EXPECT_EQ(splitter->labeledIndicesArray()[0].index, 0);
    EXPECT_EQ(list.selectedLabeledIndex(), 0);
    view->addButton()->click();
    view->addButton()->click();
    EXPECT_EQ(labelsOf(splitter->labeledIndicesArray()), (QStringList{"Label 0", "Label 1", "Label 2"}));
    EXPECT_EQ(list.selectedLabeledIndex(), 2);
    EXPECT_TRUE(view->removeButton()->isEnabled());

    // The arrows go round; Return toggles editing of the selected row.
    struct Step {
        int key;
        std::optional<int64_t> selected;
        bool editing;
    };
    // Starts on row 2 of three rows. Down wraps to 0, Up wraps back to 2, and a second Up goes to
    // 1. Return starts editing there, Down carries the editing state on to row 2, and the next
    // Return ends it. Left is not handled and changes nothing.
    const std::vector<Step> steps = {
        {Qt::Key_Down, 0, false}, {Qt::Key_Up, 2, false},  {Qt::Key_Up, 1, false},   {Qt::Key_Return, 1, true},
        {Qt::Key_Down, 2, true},  {Qt::Key_Return, 2, false}, {Qt::Key_Left, 2, false},
    };
    list.setFocus();
    for (const Step& step : steps) {
        QTest::keyClick(&list, Qt::Key(step.key));
        EXPECT_EQ(list.selectedLabeledIndex(), step.selected) << step.key;
        EXPECT_EQ(list.labeledIndexIsEditable(), step.editing) << step.key;
    }

    // "-" removes the selected row and selects the one before it, or the new first.
    list.keyDown(TKLabeledIndexListView::kUpArrowKeyCode); // row 1
    // Removes "Label 1" from row 1 and selects row 0 before it. The next removal takes row 0,
    // which has none before it, so the selection stays on 0, now "Label 2".
    view->removeButton()->click();
    EXPECT_EQ(labelsOf(splitter->labeledIndicesArray()), (QStringList{"Label 0", "Label 2"}));
    EXPECT_EQ(list.selectedLabeledIndex(), 0);
    view->removeButton()->click();
    EXPECT_EQ(labelsOf(splitter->labeledIndicesArray()), QStringList{"Label 2"});
    EXPECT_EQ(list.selectedLabeledIndex(), 0);
    // The label keeps its text while the index follows the position: "Label 2" had index 2 and now
    // has 0.
    EXPECT_EQ(splitter->labeledIndicesArray()[0].index, 0) << "renumbered";
    // Removing the last row leaves nothing to select, which also disables the button for the next
    // click.
    view->removeButton()->click();
    EXPECT_TRUE(splitter->labeledIndicesArray().empty());
    EXPECT_EQ(list.selectedLabeledIndex(), std::nullopt);
    EXPECT_FALSE(view->removeButton()->isEnabled());
}

TEST_F(ValuePatchInspectorsTest, SplitterRowsAreClickedAndTheirLabelsTyped)
{
    const auto splitter = makePatch<TKPatchSplitter>();
    splitter->setSplitterType(C::TKPortTypeIndex);
    splitter->setIndexSplitterSubType(SubType::labeled);
    // A label of "-" makes a separator: it takes a row in the list but no number, so "B" in row 2
    // has index 1.
    splitter->setLabeledIndicesArray(labeled({"A", "-", "B"}));
    const auto view = inspectorFor<TKSplitterInspectorView>(splitter);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    TKLabeledIndexListView& list = *view->labeledIndexList();
    // The clicks below aim at positions inside the rows, so the test waits until the layout has
    // given the list room for all three.
    ASSERT_TRUE(processUntil([&] { return list.height() >= 3 * TKLabeledIndexListView::kRowHeight; }));

    // The separator has no index; the input offers all three as its menu.
    const std::vector<LabeledIndex>& entries = list.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].index, 0);
    EXPECT_EQ(entries[1].index, std::nullopt);
    EXPECT_EQ(entries[2].index, 1);
    EXPECT_EQ(splitter->inputIndexOptions(), (QStringList{"A", "-", "B"}));

    // A single click selects and leaves the label as it is; a double click selects and also starts
    // editing.
    QTest::mouseClick(&list, Qt::LeftButton, Qt::NoModifier, list.rowRect(2).center());
    EXPECT_EQ(list.selectedLabeledIndex(), 2);
    EXPECT_FALSE(list.labeledIndexIsEditable());
    QTest::mouseDClick(&list, Qt::LeftButton, Qt::NoModifier, list.rowRect(0).center());
    EXPECT_EQ(list.selectedLabeledIndex(), 0);
    EXPECT_TRUE(list.labeledIndexIsEditable());
    EXPECT_FALSE(view->removeButton()->isEnabled()) << "not while a label is edited";

    // The field writes every keystroke, spaces included.
    ZRTextField& field = *list.labelEditor();
    // The editor is not necessarily shown and focused as soon as the double click returns, and
    // keys sent before that could be lost.
    ASSERT_TRUE(processUntil([&] { return field.isVisible() && field.hasFocus(); }));
    EXPECT_EQ(field.text(), QStringLiteral("A"));
    // Typing replaces "A" and does not append to it, so the field opens with its text selected.
    // The next keys are added at the end, which gives "Red one".
    QTest::keyClicks(&field, QStringLiteral("Red"));
    EXPECT_EQ(splitter->labeledIndicesArray()[0].label, QStringLiteral("Red"));
    QTest::keyClicks(&field, QStringLiteral(" one"));
    EXPECT_EQ(labelsOf(splitter->labeledIndicesArray()), (QStringList{"Red one", "-", "B"}));

    // A click outside the rows ends editing and clears the selection.
    list.resize(list.width(), 5 * TKLabeledIndexListView::kRowHeight);
    // The list is made five rows high and holds three, so a point 5 pixels into the fifth row lies
    // below the last entry.
    QTest::mouseClick(&list, Qt::LeftButton, Qt::NoModifier, QPoint(10, 4 * TKLabeledIndexListView::kRowHeight + 5));
    EXPECT_EQ(list.selectedLabeledIndex(), std::nullopt);
    EXPECT_FALSE(list.labeledIndexIsEditable());
    EXPECT_TRUE(field.isHidden());
}

TEST_F(ValuePatchInspectorsTest, SplitterRowsMoveWhereTheirLabelIsDropped)
{
    // Each case drops the bytes on a row while row 1 is selected, then gives the expected order
    // and selection. A drop that moves something selects the row it moved to; a drop that changes
    // nothing leaves row 1 selected.
    struct Case {
        const char* name;
        QStringList before;
        QByteArray dropped;
        int64_t onRow;
        QStringList after;
        std::optional<int64_t> selected;
    };
    const QStringList abc = {"A", "B", "C"};
    // Rows are found by their text, not by their number. In the case with equal labels, "B" is
    // dropped on row 2, whose label is "A"; the first row called "A" is row 0, so "B" goes there
    // and the order becomes B, A, A.
    const std::vector<Case> cases = {
        {"first onto last", abc, "A", 2, {"B", "C", "A"}, 2},
        {"last onto first", abc, "C", 0, {"C", "A", "B"}, 0},
        {"onto itself", abc, "A", 0, abc, 1},
        {"middle onto first", abc, "B", 0, {"B", "A", "C"}, 0},
        {"equal labels take the first", {"A", "B", "A"}, "B", 2, {"B", "A", "A"}, 0},
        {"text of no row", abc, "Z", 1, abc, 1},
        {"not UTF-8", abc, QByteArray("\xff\xfe", 2), 1, abc, 1},
        {"non-ASCII label", {"Grün", "B"}, "Grün", 1, {"B", "Grün"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new patch and panel for each case, so that neither the order nor the selection of one
        // case reaches the next.
        const auto splitter = makePatch<TKPatchSplitter>();
        splitter->setSplitterType(C::TKPortTypeIndex);
        splitter->setIndexSplitterSubType(SubType::labeled);
        splitter->setLabeledIndicesArray(labeled(c.before));
        const auto view = inspectorFor<TKSplitterInspectorView>(splitter);
        ASSERT_TRUE(view);
        TKLabeledIndexListView& list = *view->labeledIndexList();
        // The panel is never shown here, so the list gets its size by hand to give the rows and
        // the drop point a place inside it.
        list.resize(120, 5 * TKLabeledIndexListView::kRowHeight);
        // With nothing selected, the first Down selects row 0 and the second moves on to row 1.
        list.keyDown(TKLabeledIndexListView::kDownArrowKeyCode);
        list.keyDown(TKLabeledIndexListView::kDownArrowKeyCode); // row 1 selected

        auto* data = new QMimeData();
        // Raw bytes are set instead of text, which is what lets one case carry a sequence that is
        // not UTF-8.
        data->setData(QStringLiteral("text/plain"), c.dropped);
        dropOn(list, c.onRow, data);
        EXPECT_EQ(labelsOf(splitter->labeledIndicesArray()), c.after);
        EXPECT_EQ(list.selectedLabeledIndex(), c.selected);
    }
}

TEST_F(ValuePatchInspectorsTest, SplitterDragsCarryTheLabelAndForeignDropsChangeNothing)
{
    // The caller owns the returned data, so it is held in a unique_ptr.
    std::unique_ptr<QMimeData> dragged(TKLabeledIndexListView::mimeDataForLabel(QStringLiteral("Größe")));
    EXPECT_EQ(dragged->data(QStringLiteral("text/plain")), QStringLiteral("Größe").toUtf8());

    const auto splitter = makePatch<TKPatchSplitter>();
    splitter->setSplitterType(C::TKPortTypeIndex);
    splitter->setIndexSplitterSubType(SubType::labeled);
    splitter->setLabeledIndicesArray(labeled({"A", "B"}));
    const auto view = inspectorFor<TKSplitterInspectorView>(splitter);
    TKLabeledIndexListView& list = *view->labeledIndexList();
    list.resize(120, 5 * TKLabeledIndexListView::kRowHeight);

    // An image, an empty item, and a drop below the rows.
    auto* image = new QMimeData();
    // Only text/plain is read as a label, so an item that offers just an image moves nothing, and
    // neither does one without any format.
    image->setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    dropOn(list, 1, image);
    dropOn(list, 1, new QMimeData());
    auto* below = new QMimeData();
    below->setData(QStringLiteral("text/plain"), "A");
    // Built by hand because dropOn() always aims at a row. The text is a label that exists, so the
    // position alone, in the fifth row's place with two rows present, has to stop the move.
    QDropEvent drop(QPointF(10, 4 * TKLabeledIndexListView::kRowHeight), Qt::MoveAction, below, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject&>(list).event(&drop);
    QCoreApplication::processEvents();
    delete below;
    EXPECT_EQ(labelsOf(splitter->labeledIndicesArray()), (QStringList{"A", "B"}));
    // A drop that does nothing must not select a row either.
    EXPECT_EQ(list.selectedLabeledIndex(), std::nullopt);
}

// ---- Routing panels and the String Printer

TEST_F(ValuePatchInspectorsTest, MultiplexerPicksTypeAndCount)
{
    const auto multiplexer = makePatch<TKPatchMultiplexer>();
    const auto view = inspectorFor<TKMultiplexerInspectorView>(multiplexer);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    EXPECT_EQ(view->typeSelector()->picker()->currentText(), QStringLiteral("Generic"));
    ZRPicker& count = *view->inputCountPicker();
    // The offered counts run from 2 to 126, which is 125 items, so item n stands for n + 2 inputs.
    ASSERT_EQ(count.count(), 125);
    EXPECT_EQ(count.itemText(0), QStringLiteral("2"));
    EXPECT_EQ(count.itemText(124), QStringLiteral("126"));
    EXPECT_EQ(count.value(), 2);

    pick(count, QStringLiteral("5"));
    // The list is cut at "Index" so that inputs placed before it do not matter. Five inputs are
    // numbered from 0, so the last is "Input 4".
    EXPECT_EQ(inputKeys(*multiplexer).mid(inputKeys(*multiplexer).indexOf("Index")),
              (QStringList{"Index", "Input 0", "Input 1", "Input 2", "Input 3", "Input 4"}));
    // The count and the port type are both saved, the type even while it is still Generic.
    const TKDictionaryPtr settings = multiplexer->stateDictionary();
    EXPECT_EQ(settings->value(C::TKCompositionPortClass).string(), C::TKPortTypeGeneric);
    EXPECT_EQ(settings->value(QStringLiteral("inputCount")).toInt64(), 5);

    pick(*view->typeSelector()->picker(), QStringLiteral("String"));
    EXPECT_EQ(multiplexer->multiplexerPortType(), C::TKPortTypeString);

    // A count beyond the offered ones selects nothing and stays until the user picks one.
    multiplexer->setInputCount(200);
    view->refreshControls();
    // The picker has no item for 200 and shows none. Reading the count back as 200 on the next
    // line proves that the refresh did not replace it with a count from the list.
    EXPECT_EQ(count.value(), std::nullopt);
    EXPECT_EQ(multiplexer->inputCount(), 200);
    pick(count, QStringLiteral("3"));
    EXPECT_EQ(multiplexer->inputCount(), 3);
}

TEST_F(ValuePatchInspectorsTest, DemultiplexerPicksTypeCountAndReset)
{
    const auto demultiplexer = makePatch<TKPatchDemultiplexer>();
    const auto view = inspectorFor<TKDemultiplexerInspectorView>(demultiplexer);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    EXPECT_EQ(view->outputCountPicker()->value(), 2);
    EXPECT_EQ(view->outputCountPicker()->currentText(), QStringLiteral("2"));
    EXPECT_EQ(view->resetOutputsToggle()->text(), QStringLiteral("Reset Outputs"));
    // Resetting is on for a new patch, which is why the click below turns it off.
    EXPECT_TRUE(view->resetOutputsToggle()->isChecked());

    pick(*view->outputCountPicker(), QStringLiteral("3"));
    EXPECT_EQ(outputKeys(*demultiplexer), (QStringList{"Output 0", "Output 1", "Output 2"}));
    view->resetOutputsToggle()->click();
    EXPECT_FALSE(demultiplexer->resetOutputs());
    // The reset value input exists only while resetting is on, so switching it off takes the port
    // away.
    EXPECT_FALSE(inputKeys(*demultiplexer).contains(TKPatchDemultiplexer::ResetValueInputPortKey));
    pick(*view->typeSelector()->picker(), QStringLiteral("Number"));
    EXPECT_EQ(demultiplexer->demultiplexerPortType(), C::TKPortTypeNumber);
    // The reset setting is not among the saved keys although it has just been changed. A file
    // therefore cannot bring it back, which the save test at the end relies on.
    EXPECT_EQ(demultiplexer->stateDictionary()->keys(), (QStringList{C::TKCompositionPortClass, QStringLiteral("outputCount")}));

    // One output is below the smallest offered count of 2, so again no item is selected.
    demultiplexer->setOutputCount(1);
    view->refreshControls();
    EXPECT_EQ(view->outputCountPicker()->value(), std::nullopt);
}

TEST_F(ValuePatchInspectorsTest, QueueAndWatcherPanels)
{
    const auto queue = makePatch<TKPatchQueue>();
    const auto queueView = inspectorFor<TKPatchQueueInspectorView>(queue);
    ASSERT_TRUE(queueView);
    EXPECT_EQ(queueView->fillContinouslyToggle()->text(), QStringLiteral("Fill Continously"));
    EXPECT_TRUE(queueView->fillContinouslyToggle()->isChecked());
    // The toggle starts checked, so one click stores false, and this is the only setting the queue
    // saves.
    queueView->fillContinouslyToggle()->click();
    EXPECT_FALSE(queue->continously());
    EXPECT_EQ(queue->stateDictionary()->keys(), QStringList{"continously"});

    const auto watcher = makePatch<TKPatchWatcher>();
    const auto watcherView = inspectorFor<TKPatchWatcherInspectorView>(watcher);
    ASSERT_TRUE(watcherView);
    ASSERT_TRUE(showActive(*watcherView));
    pick(*watcherView->typeSelector()->picker(), QStringLiteral("Image"));
    EXPECT_EQ(watcher->watcherType(), C::TKPortTypeImage);
    // The watcher saves its port type under the key shared with the other routing patches, and
    // nothing else.
    EXPECT_EQ(watcher->stateDictionary()->keys(), QStringList{C::TKCompositionPortClass});
}

TEST_F(ValuePatchInspectorsTest, PrinterInputsFollowTheFormatAsItIsTyped)
{
    const auto printer = makePatch<TKPatchStringFormat>();
    const auto view = inspectorFor<TKPatchStringFormatInspectorView>(printer);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    QLineEdit& field = *view->formatField();
    EXPECT_EQ(field.text(), QStringLiteral("%@ and %@"));
    EXPECT_GE(field.minimumWidth(), 250);

    retype(field, QStringLiteral("%@, %@ & %@"));
    EXPECT_EQ(printer->formatString(), QStringLiteral("%@, %@ & %@"));
    // Filtering by "String " picks out the inputs made for placeholders. They are counted from 1,
    // unlike the multiplexer's inputs, and one placeholder makes one input.
    EXPECT_EQ(inputKeys(*printer).filter(QStringLiteral("String ")), (QStringList{"String 1", "String 2", "String 3"}));
    retype(field, QStringLiteral("%@"));
    // Inputs go away as well as come: cutting the format down to one placeholder leaves only
    // "String 1".
    EXPECT_EQ(inputKeys(*printer).filter(QStringLiteral("String ")), QStringList{"String 1"});
    EXPECT_TRUE(view->errorLabel()->isHidden());

    // Placeholders past the bound get no input: the panel says so under the field.
    QGuiApplication::clipboard()->setText(QStringLiteral("%@").repeated(TKPatchStringFormat::kMaximumComponentCount + 2));
    // The text is two placeholders over the maximum. The error names 1026 of them, so the bound is
    // 1024, and the pasted text has 2052 characters.
    field.setFocus();
    field.selectAll();
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier); // pasted in one edit
    QCoreApplication::processEvents(); // the queued refresh
    // The surplus gets no ports, but the format is not refused: the count stops at the maximum and
    // the patch reports an error.
    EXPECT_EQ(printer->componentCount(), TKPatchStringFormat::kMaximumComponentCount);
    EXPECT_FALSE(view->errorLabel()->isHidden());
    // The label repeats the patch's own error text, so the wording is kept in one place.
    EXPECT_EQ(view->errorLabel()->text(), printer->error().value_or(QString()));
    EXPECT_TRUE(view->errorLabel()->text().contains(QStringLiteral("1026 placeholders")));
    // A format without placeholders is valid. It clears the error, and the label is hidden once
    // the queued refresh has run.
    retype(field, QString());
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->errorLabel()->isHidden());
    EXPECT_EQ(printer->stateDictionary()->value(QStringLiteral("format")).string(), QString());
}

// ---- Formatters and the Note

TEST_F(ValuePatchInspectorsTest, NumberFormatterStylesFillAndLockThePattern)
{
    const auto formatter = makePatch<TKPatchNumberFormatter>();
    formatter->setFormatString(QStringLiteral("0.0#"));
    const auto view = inspectorFor<TKPatchNumberFormatterInspectorView>(formatter);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    EXPECT_EQ(itemTexts(*view->stylePicker()), (QStringList{"None", "Currency", "Decimal", "Percent", "Scientific", "Spell Out"}));
    EXPECT_TRUE(view->canEditFormat());
    EXPECT_TRUE(view->patternField()->isEnabled());
    EXPECT_EQ(view->patternField()->text(), QStringLiteral("0.0#"));

    // After a style is picked, the pattern is what both the patch and the field must hold, and
    // savedKey is the one key that the saved settings may contain.
    struct Step {
        const char* style;
        const char* pattern;
        bool editable;
        const char* savedKey;
        const char* savedValue;
    };
    // Picking None does not bring back the "0.0#" set at the start; it gives the pattern
    // "#,##0.###", and only then can the field be edited. Spell Out has no pattern at all, and it
    // is saved as "SpellOut", without the space of the menu text.
    const std::vector<Step> steps = {
        {"Currency", "¤#,##0.00", false, "style", "Currency"}, {"None", "#,##0.###", true, "format", "#,##0.###"},
        {"Spell Out", "", false, "style", "SpellOut"},          {"Percent", "#,##0%", false, "style", "Percent"},
        {"None", "#,##0.###", true, "format", "#,##0.###"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.style);
        pick(*view->stylePicker(), QString::fromUtf8(step.style));
        EXPECT_EQ(formatter->formatString(), QString::fromUtf8(step.pattern));
        EXPECT_EQ(view->patternField()->text(), QString::fromUtf8(step.pattern));
        EXPECT_EQ(view->canEditFormat(), step.editable);
        EXPECT_EQ(view->patternField()->isEnabled(), step.editable);
        const TKDictionaryPtr saved = formatter->stateDictionary();
        // A preset saves only its name and a custom pattern saves only the text, so a file never
        // holds two answers that could disagree.
        EXPECT_EQ(saved->keys(), QStringList{QString::fromUtf8(step.savedKey)});
        EXPECT_EQ(saved->value(QString::fromUtf8(step.savedKey)).string(), QString::fromUtf8(step.savedValue));
    }

    // The reference: 16 rows made once, non-ASCII where the syntax is.
    const auto& rows = TKPatchNumberFormatterInspectorView::patternInformation();
    ASSERT_EQ(rows.size(), 16u);
    // Comparing addresses shows that the rows are not built again at each call, so a row's id
    // stays the same for the life of the process.
    EXPECT_EQ(&rows, &TKPatchNumberFormatterInspectorView::patternInformation());
    EXPECT_EQ(rows[11].pattern, QStringLiteral("\u2030"));
    EXPECT_EQ(rows[12].pattern, QStringLiteral("\u00A4"));
    EXPECT_EQ(rows[13].pattern, QStringLiteral("\u00A4\u00A4"));
    EXPECT_EQ(rows[14].description, QStringLiteral("Used to guote special characters"));
    // A set drops duplicates, so 16 entries at the end mean that every row has an id of its own.
    QSet<QUuid> ids;
    for (const auto& row : rows)
        ids.insert(row.id);
    EXPECT_EQ(ids.size(), 16);
    ASSERT_EQ(view->referenceList()->topLevelItemCount(), 16);
    EXPECT_EQ(view->referenceList()->topLevelItem(0)->text(1), QStringLiteral("Digit"));
    EXPECT_EQ(view->size(), QSize(300, 250));

    // A panel made for a preset style starts with the field locked.
    const auto currency = makePatch<TKPatchNumberFormatter>();
    // The style is set before the panel exists, so the panel must take the lock from the patch and
    // not from a pick.
    currency->setNumberFormatType(TKPatchNumberFormatter::NumberFormatType::currency);
    EXPECT_FALSE(inspectorFor<TKPatchNumberFormatterInspectorView>(currency)->patternField()->isEnabled());
}

TEST_F(ValuePatchInspectorsTest, DateFormatterPatternIsEditableOnlyForCustomCustom)
{
    using Style = TKPatchDateFormatter::TKFormattingStyleType;
    const auto formatter = makePatch<TKPatchDateFormatter>();
    // Sets a zone without turning on its use. The picker below must show it while still being
    // disabled.
    formatter->setSelectedTimeZoneIdentifier(QStringLiteral("Europe/Berlin"));
    const auto view = inspectorFor<TKPatchDateFormatterInspectorView>(formatter);
    ASSERT_TRUE(view);
    ASSERT_TRUE(showActive(*view));
    EXPECT_EQ(itemTexts(*view->dateStylePicker()), (QStringList{"Custom", "Short", "Medium", "Long", "Full"}));
    EXPECT_EQ(view->dateStylePicker()->currentText(), QStringLiteral("Long"));
    EXPECT_EQ(view->patternField()->text(), TKPatchDateFormatter::DefaultCustomFormat);
    EXPECT_EQ(view->patternField()->placeholderText(), QStringLiteral("Custom Style"));

    struct Step {
        ZRPicker* picker;
        const char* style;
        bool editable;
    };
    // Starts from a date style of Long. A custom date alone is not enough, nor is it with a Short
    // time; the field opens when both are Custom, closes when the date goes to Full, and opens
    // again when it returns.
    const std::vector<Step> steps = {
        {view->dateStylePicker(), "Custom", false},
        {view->timeStylePicker(), "Short", false},
        {view->timeStylePicker(), "Custom", true},
        {view->dateStylePicker(), "Full", false},
        {view->dateStylePicker(), "Custom", true},
    };
    for (const Step& step : steps) {
        pick(*step.picker, QString::fromUtf8(step.style));
        EXPECT_EQ(view->patternField()->isEnabled(), step.editable) << step.style;
    }
    EXPECT_EQ(formatter->dateFormattingStyleType(), Style::Custom);
    EXPECT_EQ(formatter->customFormattingStyleType(), TKPatchDateFormatter::DefaultCustomFormat) << "the pattern stays";

    // The zone picker lists the identifiers as they are, and is usable only with the box ticked.
    EXPECT_EQ(itemTexts(*view->timeZonePicker()), TKPatchDateFormatter::timeZoneIdentifiers());
    EXPECT_FALSE(view->timeZonePicker()->isEnabled());
    EXPECT_EQ(view->timeZonePicker()->currentText(), QStringLiteral("Europe/Berlin"));
    // The zone picker is enabled after the events have run, so they are processed before it is
    // checked and used.
    view->timeZoneToggle()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(formatter->timeZoneActivityFlag());
    EXPECT_TRUE(view->timeZonePicker()->isEnabled());
    pick(*view->timeZonePicker(), QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(formatter->selectedTimeZone().identifier(), QStringLiteral("Asia/Tokyo"));

    const QStringList help = TKPatchDateFormatterInspectorView::patternHelpText().split(QLatin1Char('\n'));
    ASSERT_EQ(help.size(), 20);
    EXPECT_EQ(help.first(), QStringLiteral("    G       Era designator (Text)"));
    EXPECT_EQ(help[2], QStringLiteral("    M       Month in year (Text and Number"));
    EXPECT_EQ(help.last(), QStringLiteral("    \"       Single quote"));
    EXPECT_EQ(view->helpLabel()->text(), TKPatchDateFormatterInspectorView::patternHelpText());
    // Plain text keeps QLabel from guessing at markup, so the columns made of spaces and the quote
    // characters appear as written.
    EXPECT_EQ(view->helpLabel()->textFormat(), Qt::PlainText);
}

TEST_F(ValuePatchInspectorsTest, NoteSwatchesRingTheNotesColour)
{
    const auto note = std::make_shared<TKPatchNote>();
    const auto view = inspectorFor<TKPatchNoteInspectorView>(note);
    ASSERT_TRUE(view);
    // Swatches are counted from 0, so the fourth is number 3.
    EXPECT_EQ(view->ringedSwatch(), 3u) << "a new note has the fourth swatch's colour";
    EXPECT_EQ(TKPatchNoteInspectorView::pastelColors()[3], TKPatchNote::defaultColor());

    view->swatch(0)->click();
    EXPECT_EQ(note->color(), TKPatchNoteInspectorView::pastelColors()[0]);
    // The ring follows the note's change through a later refresh, so the test waits for it instead
    // of reading it right after the click.
    ASSERT_TRUE(processUntil([&] { return view->ringedSwatch() == std::optional<size_t>(0); }));
    const TKDictionaryPtr saved = note->stateDictionary();
    // The components are saved in steps of 1/255, so the expected values are passed through the
    // same rounding and can then be compared exactly.
    const TKColor red = TKColorQuantized(TKPatchNoteInspectorView::pastelColors()[0]);
    EXPECT_EQ(saved->value(QStringLiteral("redcomponent")).toDouble(), red.red);
    EXPECT_EQ(saved->value(QStringLiteral("greencomponent")).toDouble(), red.green);
    EXPECT_EQ(saved->value(QStringLiteral("alphacomponent")).toDouble(), red.alpha);
    // The tolerance is half of one 8-bit step, the largest error that rounding can cause.
    EXPECT_NEAR(red.alpha, 0.8, 0.5 / 255);

    // The 8-bit form a file keeps rings the same swatch; a colour of no swatch rings none.
    note->setColor(TKColorQuantized(TKPatchNoteInspectorView::pastelColors()[6]));
    view->refreshControls();
    EXPECT_EQ(view->ringedSwatch(), 6u);
    note->setColor(TKColor(0.1, 0.2, 0.3, 1.0));
    view->refreshControls();
    EXPECT_EQ(view->ringedSwatch(), std::nullopt);
}

// ---- Numeric panels

TEST_F(ValuePatchInspectorsTest, TimeBaseDimensionsAndVariabilityControls)
{
    // Declared first so that it is destroyed last. The panels are owned by the locals below but
    // become children of the window in the layout; a window destroyed first would delete them, and
    // the locals would delete them again.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    const auto integrator = makePatch<TKPatchIntegrator>();
    const auto integratorView = inspectorFor<TKIntegratorInspectorView>(integrator);
    const auto interpolation = makePatch<TKPatchInterpolation>();
    const auto interpolationView = inspectorFor<TKInterpolationInspectorView>(interpolation);
    ASSERT_TRUE(integratorView && interpolationView);
    layout->addWidget(integratorView.get());
    layout->addWidget(interpolationView.get());
    ASSERT_TRUE(showActive(window));
    for (ZRPicker* picker : {integratorView->timeBasePicker(), interpolationView->timeBasePicker()}) {
        EXPECT_EQ(itemTexts(*picker), (QStringList{"local", "external"}));
        EXPECT_EQ(picker->value(), 0);
        pick(*picker, QStringLiteral("external"));
    }
    EXPECT_EQ(integrator->timeBase(), 1);
    // The time input exists only with the external time base, so finding the port shows that the
    // pick rebuilt the patch's ports.
    EXPECT_TRUE(inputKeys(*integrator).contains(TKPatchIntegrator::PatchTimeInputPortKey));
    // The integrator saves this as "timebase" and the interpolation as "timeBase". The two
    // spellings are separate keys, and changing either would stop older files from being read with
    // their setting.
    EXPECT_EQ(integrator->stateDictionary()->value(QStringLiteral("timebase")).toInt64(), 1);
    EXPECT_EQ(interpolation->timeBase(), 1);
    EXPECT_TRUE(inputKeys(*interpolation).contains(QStringLiteral("Time")));
    EXPECT_EQ(interpolation->stateDictionary()->value(QStringLiteral("timeBase")).toInt64(), 1);

    const auto noise = makePatch<TKPatchNoise>();
    const auto noiseView = inspectorFor<TKPatchNoiseInspectorView>(noise);
    ASSERT_TRUE(noiseView);
    ASSERT_TRUE(showActive(*noiseView));
    EXPECT_EQ(itemTexts(*noiseView->dimensionsPicker()), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(noiseView->dimensionsPicker()->currentText(), QStringLiteral("2"));
    // Three dimensions come before one, so that Y and Z exist first and the check after the loop
    // can show that Y was taken away.
    const std::vector<std::pair<const char*, QStringList>> dimensions = {{"3", {"X", "Y", "Z"}}, {"1", {"X"}}};
    for (const auto& [text, ports] : dimensions) {
        pick(*noiseView->dimensionsPicker(), QString::fromUtf8(text));
        EXPECT_EQ(noise->stateDictionary()->value(QStringLiteral("dimensions")).toInt64(), QByteArray(text).toLongLong());
        for (const QString& port : ports)
            EXPECT_TRUE(inputKeys(*noise).contains(port)) << text << " " << qPrintable(port);
    }
    EXPECT_FALSE(inputKeys(*noise).contains(QStringLiteral("Y")));

    const auto random = makePatch<TKPatchRandom>();
    const auto randomView = inspectorFor<TKPatchRandomInspectorView>(random);
    ASSERT_TRUE(randomView);
    QSlider& slider = *randomView->variabilitySlider();
    // A new patch has a variability of one half, which puts the slider in the middle.
    EXPECT_EQ(slider.value(), TKPatchRandomInspectorView::kSliderSteps / 2);
    // Step 250 gives 0.25, so the slider's 1000 steps cover the range from 0 to 1.
    slider.setValue(250);
    EXPECT_DOUBLE_EQ(random->variability(), 0.25);
    slider.triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_DOUBLE_EQ(random->variability(), 1.0);
    // The slider is already at its end, and its own range stops a further page step.
    slider.triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_DOUBLE_EQ(random->variability(), 1.0) << "never beyond 1";
    slider.triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_DOUBLE_EQ(random->variability(), 0.0);
}

// ---- Saving and reading

TEST_F(ValuePatchInspectorsTest, SettingsMadeInThePanelsSurviveSavingAndReading)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The time patch has no panel here. It is the source for the two external time inputs, so that
    // the file also holds connections to ports that only a setting creates.
    const auto time = makePatch<TKPatchTime>();
    const auto integrator = makePatch<TKPatchIntegrator>();
    const auto interpolation = makePatch<TKPatchInterpolation>();
    const auto splitter = makePatch<TKPatchSplitter>();
    const auto multiplexer = makePatch<TKPatchMultiplexer>();
    const auto demultiplexer = makePatch<TKPatchDemultiplexer>();
    const auto printer = makePatch<TKPatchStringFormat>();
    const auto numberFormatter = makePatch<TKPatchNumberFormatter>();
    const auto dateFormatter = makePatch<TKPatchDateFormatter>();
    const auto note = makePatch<TKPatchNote>();
    const auto noise = makePatch<TKPatchNoise>();
    const auto random = makePatch<TKPatchRandom>();
    const auto composition = TKComposition::make();
    const TKPatchPtr root = composition->rootPatch();
    for (const TKPatchPtr& patch : std::vector<TKPatchPtr>{time, integrator, interpolation, splitter, multiplexer, demultiplexer, printer,
                                                           numberFormatter, dateFormatter, note, noise, random})
        ASSERT_TRUE(root->addSubnode(patch));

    {
        // The panels live only in this block and are gone before the composition is saved, so what
        // the file holds comes from the patches alone. The window is declared before the panels
        // because it must outlive them.
        QWidget window;
        auto* layout = new QGridLayout(&window);
        const auto integratorView = inspectorFor<TKIntegratorInspectorView>(integrator);
        const auto interpolationView = inspectorFor<TKInterpolationInspectorView>(interpolation);
        const auto splitterView = inspectorFor<TKSplitterInspectorView>(splitter);
        const auto multiplexerView = inspectorFor<TKMultiplexerInspectorView>(multiplexer);
        const auto demultiplexerView = inspectorFor<TKDemultiplexerInspectorView>(demultiplexer);
        const auto printerView = inspectorFor<TKPatchStringFormatInspectorView>(printer);
        const auto numberView = inspectorFor<TKPatchNumberFormatterInspectorView>(numberFormatter);
        const auto dateView = inspectorFor<TKPatchDateFormatterInspectorView>(dateFormatter);
        const auto noteView = inspectorFor<TKPatchNoteInspectorView>(note);
        const auto noiseView = inspectorFor<TKPatchNoiseInspectorView>(noise);
        const auto randomView = inspectorFor<TKPatchRandomInspectorView>(random);
        int cell = 0;
        for (QWidget* view : std::initializer_list<QWidget*>{integratorView.get(), interpolationView.get(), splitterView.get(),
                                                             multiplexerView.get(), demultiplexerView.get(), printerView.get(),
                                                             numberView.get(), dateView.get(), noteView.get(), noiseView.get(),
                                                             randomView.get()}) {
            ASSERT_NE(view, nullptr);
            // Four panels to a row: cell 5 goes to row 1, column 1.
            layout->addWidget(view, cell / 4, cell % 4);
            ++cell;
        }
        ASSERT_TRUE(showActive(window));

        // The time base has to be external before the connections below are made, since the inputs
        // they end in do not exist until then.
        pick(*integratorView->timeBasePicker(), QStringLiteral("external"));
        pick(*interpolationView->timeBasePicker(), QStringLiteral("external"));
        ASSERT_TRUE(root->connect(outputPortOf(*time, TKPatchTime::TimeOutputPortKey),
                                  integrator->getPortForInputKey(TKPatchIntegrator::PatchTimeInputPortKey)));
        ASSERT_TRUE(root->connect(outputPortOf(*time, TKPatchTime::TimeOutputPortKey), interpolation->getPortForInputKey(QStringLiteral("Time"))));

        // The type comes first, because the mode row is offered only for an index splitter.
        pick(*splitterView->typeSelector()->picker(), QStringLiteral("Index"));
        pick(*splitterView->modePicker(), QStringLiteral("Labeled Indices"));
        for (int row = 0; row < 3; ++row)
            splitterView->addButton()->click();
        TKLabeledIndexListView& list = *splitterView->labeledIndexList();
        list.keyDown(TKLabeledIndexListView::kUpArrowKeyCode); // from the new last row to row 1
        // Return opens the label of row 1 for editing. Typing "-" over it then turns the row into
        // a separator, so the row after it moves from index 2 to index 1.
        list.keyDown(TKLabeledIndexListView::kReturnKeyCode);
        ASSERT_TRUE(processUntil([&] { return list.labelEditor()->isVisible(); }));
        list.labelEditor()->selectAll();
        QTest::keyClicks(list.labelEditor(), QStringLiteral("-"));

        pick(*multiplexerView->typeSelector()->picker(), QStringLiteral("Color"));
        pick(*multiplexerView->inputCountPicker(), QStringLiteral("5"));
        pick(*demultiplexerView->outputCountPicker(), QStringLiteral("4"));
        // Turned off although it is not saved, so that the value read back can be told from the
        // value in memory.
        demultiplexerView->resetOutputsToggle()->click();
        retype(*printerView->formatField(), QStringLiteral("<%@|%@|%@>"));
        retype(*numberView->patternField(), QStringLiteral("0.00#"));

        // Both styles must be Custom before the pattern field accepts typing.
        pick(*dateView->dateStylePicker(), QStringLiteral("Custom"));
        pick(*dateView->timeStylePicker(), QStringLiteral("Custom"));
        retype(*dateView->patternField(), QStringLiteral("yyyy-MM-dd"));
        // The zone picker can be used only after the toggle has taken effect, so the events are
        // run before the zone is picked.
        dateView->timeZoneToggle()->click();
        QCoreApplication::processEvents();
        pick(*dateView->timeZonePicker(), QStringLiteral("Asia/Tokyo"));

        noteView->swatch(6)->click();
        pick(*noiseView->dimensionsPicker(), QStringLiteral("3"));
        // 125 of 1000 steps is 0.125, a value that binary floating point holds exactly.
        randomView->variabilitySlider()->setValue(125);
    }
    // Makes sure that the setting is off in memory, so the true found in the read patch below must
    // come from reading.
    ASSERT_FALSE(demultiplexer->resetOutputs());

    const QString path = dir.filePath(QStringLiteral("values.tkcomposition"));
    Document reread;
    // A failed ASSERT inside a helper only leaves the helper. The macro stops this test too, so
    // that the checks below do not run on a document that was not read.
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, path, reread));
    // Belongs to the reread document, which has to stay alive for as long as the patches are
    // compared.
    const TKPatch& readRoot = *reread.composition()->rootPatch();

    const auto integratorRead = subnodeOf<TKPatchIntegrator>(readRoot);
    ASSERT_TRUE(integratorRead);
    EXPECT_EQ(integratorRead->timeBase(), 1);
    // A new integrator lacks this input, so the connection can only be there if the time base was
    // applied before the file's connections were made.
    EXPECT_EQ(sourceKeyOf(*integratorRead, TKPatchIntegrator::PatchTimeInputPortKey), TKPatchTime::TimeOutputPortKey);
    const auto interpolationRead = subnodeOf<TKPatchInterpolation>(readRoot);
    ASSERT_TRUE(interpolationRead);
    EXPECT_EQ(interpolationRead->timeBase(), 1);
    EXPECT_EQ(sourceKeyOf(*interpolationRead, QStringLiteral("Time")), TKPatchTime::TimeOutputPortKey);

    const auto splitterRead = subnodeOf<TKPatchSplitter>(readRoot);
    ASSERT_TRUE(splitterRead);
    EXPECT_EQ(splitterRead->splitterType(), C::TKPortTypeIndex);
    EXPECT_EQ(splitterRead->indexSplitterSubType(), TKPatchSplitter::IndexSplitterSubType::labeled);
    // The options follow from the saved labels, with the separator still in its row.
    EXPECT_EQ(splitterRead->inputIndexOptions(), (QStringList{"Label 0", "-", "Label 2"}));
    const std::vector<TKPatchSplitter::LabeledIndex> rows = splitterRead->labeledIndicesArray();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].index, std::nullopt);
    // The separator is not counted after reading either: "Label 2" stands in row 2 and has index
    // 1.
    EXPECT_EQ(rows[2].index, 1);

    const auto multiplexerRead = subnodeOf<TKPatchMultiplexer>(readRoot);
    ASSERT_TRUE(multiplexerRead);
    EXPECT_EQ(multiplexerRead->multiplexerPortType(), C::TKPortTypeColor);
    EXPECT_EQ(multiplexerRead->inputCount(), 5);
    const auto demultiplexerRead = subnodeOf<TKPatchDemultiplexer>(readRoot);
    ASSERT_TRUE(demultiplexerRead);
    EXPECT_EQ(demultiplexerRead->outputCount(), 4);
    EXPECT_TRUE(demultiplexerRead->resetOutputs()) << "not saved: a file read back resets the outputs";

    const auto printerRead = subnodeOf<TKPatchStringFormat>(readRoot);
    ASSERT_TRUE(printerRead);
    EXPECT_EQ(printerRead->formatString(), QStringLiteral("<%@|%@|%@>"));
    // The third input proves that the ports were rebuilt from the saved format, as a new printer
    // has only two placeholders.
    EXPECT_TRUE(printerRead->getPortForInputKey(QStringLiteral("String 3")));

    const auto numberRead = subnodeOf<TKPatchNumberFormatter>(readRoot);
    ASSERT_TRUE(numberRead);
    // The file holds only a pattern and no style name, and that is read as the style None.
    EXPECT_EQ(numberRead->numberFormatType(), TKPatchNumberFormatter::NumberFormatType::none);
    EXPECT_EQ(numberRead->formatString(), QStringLiteral("0.00#"));

    const auto dateRead = subnodeOf<TKPatchDateFormatter>(readRoot);
    ASSERT_TRUE(dateRead);
    EXPECT_EQ(dateRead->dateFormattingStyleType(), TKPatchDateFormatter::TKFormattingStyleType::Custom);
    EXPECT_EQ(dateRead->timeFormattingStyleType(), TKPatchDateFormatter::TKFormattingStyleType::Custom);
    EXPECT_EQ(dateRead->customFormattingStyleType(), QStringLiteral("yyyy-MM-dd"));
    // The zone and the flag that makes it count are separate settings, so both are checked.
    EXPECT_TRUE(dateRead->timeZoneActivityFlag());
    EXPECT_EQ(dateRead->selectedTimeZone().identifier(), QStringLiteral("Asia/Tokyo"));

    const auto noteRead = subnodeOf<TKPatchNote>(readRoot);
    ASSERT_TRUE(noteRead);
    // A new panel is made for the patch that was read. It finds the swatch from the rounded colour
    // in the file, which is no longer exactly the colour that was clicked.
    EXPECT_EQ(inspectorFor<TKPatchNoteInspectorView>(noteRead)->ringedSwatch(), 6u) << "the reopened note rings its swatch again";
    EXPECT_EQ(noteRead->stateDictionary()->value(QStringLiteral("alphacomponent")).toDouble(),
              note->stateDictionary()->value(QStringLiteral("alphacomponent")).toDouble());

    const auto noiseRead = subnodeOf<TKPatchNoise>(readRoot);
    ASSERT_TRUE(noiseRead);
    EXPECT_EQ(noiseRead->numberOfDimensions(), TKPatchNoise::TKDimensionType::threeDimensional);
    // The test never sets the seed, so it is compared with the original patch and not with a fixed
    // text. A patch that took a new seed on reading would give different noise from the same file.
    EXPECT_EQ(noiseRead->seedString(), noise->seedString());
    const auto randomRead = subnodeOf<TKPatchRandom>(readRoot);
    ASSERT_TRUE(randomRead);
    EXPECT_DOUBLE_EQ(randomRead->variability(), 0.125);
}
