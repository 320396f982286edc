// The maker's view kit on Qt widgets: picker, disclosure, text field, text view, indentation and
// the view operations, driven as a user drives them on the offscreen platform.

#include "TKInspectorTestSupport.h"

#include "Maker/ZRDisclosureButton.h"
#include "Maker/ZRDisclosureView.h"
#include "Maker/ZRIndentationView.h"
#include "Maker/ZRPicker.h"
#include "Maker/ZRTextField.h"
#include "Maker/ZRTextView.h"
#include "Maker/ZRViewModifiers.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>

using namespace tkinspectortest;

namespace {

// Fixture for the tests below. Qt widgets cannot be constructed before an application object
// exists, so SetUp asks for one ahead of each test body.
class ZRViewKitTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
};

// "Shapes": One (1), Two (2); separator; "Colours": Red (10), Blue (11, enabled while blueEnabled).
std::vector<ZRMenuItemSpec> pickerItems(const bool* blueEnabled)
{
    // The tests address these items by row, and titles and the separator count as rows too: 0
    // title, 1 One, 2 Two, 3 separator, 4 title, 5 Red, 6 Blue & Green. The last item's closure
    // keeps the pointer rather than the bool, so the caller's variable has to outlive the picker;
    // the tests declare it first for that reason.
    return {
        ZRMenuItemSpec::sectionTitle(QStringLiteral("Shapes")),
        ZRMenuItemSpec::regular(QStringLiteral("One"), 1),
        ZRMenuItemSpec::regular(QStringLiteral("Two"), 2),
        ZRMenuItemSpec::separator(),
        ZRMenuItemSpec::sectionTitle(QStringLiteral("Colours")),
        ZRMenuItemSpec::regular(QStringLiteral("Red"), 10, QIcon(), {}, QStringLiteral("red")),
        ZRMenuItemSpec::regular(QStringLiteral("Blue & Green"), 11, QIcon(), [blueEnabled] { return *blueEnabled; }),
    };
}

bool isPickable(const ZRPicker& picker, int row)
{
    // Asks the model for the enabled flag, which is what the combo box goes by when it steps over
    // rows with the keyboard.
    return picker.model()->index(row, 0).flags() & Qt::ItemIsEnabled;
}

} // namespace

TEST_F(ZRViewKitTest, PickerShowsTheItemOfItsTag)
{
    bool blueEnabled = true;
    ZRPicker picker;
    // The spy is attached before the first setValue, so the zero count at the end covers the early
    // value, the arrival of the items and each later call.
    QSignalSpy picked(&picker, &ZRPicker::valuePicked);
    // No item carries tag 10 yet. The picker has to keep the value and find its row once setItems
    // delivers the list.
    picker.setValue(10);
    picker.setItems(pickerItems(&blueEnabled));
    EXPECT_EQ(picker.currentText(), "Red") << "a value set before the items";
    picker.setValue(2);
    EXPECT_EQ(picker.currentText(), "Two");
    picker.setValue(11);
    EXPECT_EQ(picker.currentText(), "Blue & Green") << "titles stand as they are";
    // The tag 7 belongs to no item, so no row is current, yet value() still reports 7 instead of
    // falling back to another tag.
    picker.setValue(7);
    EXPECT_EQ(picker.currentIndex(), -1) << "a tag without an item shows none";
    EXPECT_EQ(picker.value(), 7);
    EXPECT_EQ(picked.count(), 0) << "setting the value is no pick";
    EXPECT_EQ(picker.representedObject(10), QVariant(QStringLiteral("red")));
    EXPECT_FALSE(picker.representedObject(7).isValid());
}

TEST_F(ZRViewKitTest, PickerRefusesSectionTitlesAndSeparators)
{
    bool blueEnabled = false;
    ZRPicker picker;
    picker.setItems(pickerItems(&blueEnabled));
    QSignalSpy picked(&picker, &ZRPicker::valuePicked);
    // Four regular items, two titles and one separator make seven rows. The row numbers below mean
    // nothing if this count differs, hence the assertion.
    ASSERT_EQ(picker.count(), 7);
    EXPECT_FALSE(isPickable(picker, 0)) << "section title";
    EXPECT_TRUE(isPickable(picker, 1));
    EXPECT_FALSE(isPickable(picker, 3)) << "separator";
    EXPECT_FALSE(isPickable(picker, 4)) << "section title";
    EXPECT_FALSE(isPickable(picker, 6)) << "disabled by its closure";
    // Changing the variable alone does not refresh the flags already in the model; they follow
    // once the popup opens.
    blueEnabled = true;
    picker.showPopup(); // the closures are asked again as the menu opens
    picker.hidePopup();
    EXPECT_TRUE(isPickable(picker, 6));

    // Stepping with the keyboard from "Two" passes over the separator and the title to "Red".
    picker.setValue(2);
    QTest::keyClick(&picker, Qt::Key_Down);
    ASSERT_EQ(picked.count(), 1);
    // takeFirst also empties the spy, so the zero count after the activated title speaks for that
    // title alone.
    EXPECT_EQ(picked.takeFirst().at(0).toLongLong(), 10);
    EXPECT_EQ(picker.value(), 10);

    // An activated title (as a click on it in the menu would) writes nothing.
    Q_EMIT picker.activated(4);
    EXPECT_EQ(picked.count(), 0);
    EXPECT_EQ(picker.value(), 10);
}

TEST_F(ZRViewKitTest, PickerWritesThePickedTagAlsoForTheShownItem)
{
    bool blueEnabled = true;
    ZRPicker picker;
    picker.setItems(pickerItems(&blueEnabled));
    picker.setValue(1);
    int began = 0;
    int ended = 0;
    // The two counters record the start and end of each interaction, to be compared with the
    // number of popup rounds below.
    picker.setInteractionHandlers([&] { ++began; }, [&] { ++ended; });
    QSignalSpy picked(&picker, &ZRPicker::valuePicked);
    ASSERT_TRUE(showActive(picker));

    // Each pair is a row to click and the tag it should write. The second {2, 2} picks the item
    // already shown: the current index does not change there, so a picker listening only for index
    // changes would stay silent. Row 5 carries tag 10.
    for (const auto& [row, tag] : std::vector<std::pair<int, qint64>>{{2, 2}, {2, 2}, {5, 10}}) {
        picker.showPopup();
        QAbstractItemView* list = picker.view();
        ASSERT_TRUE(processUntil([&] { return list->isVisible(); }));
        // The rectangle is in viewport coordinates, so the click goes to the viewport and not to
        // the list itself. It is taken after the list is visible, when its rows have been laid
        // out.
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        // The next round opens the popup again, so this one must be closed first.
        ASSERT_TRUE(processUntil([&] { return !list->isVisible(); }));
        // Stops the test before takeFirst would be called on an empty list.
        ASSERT_FALSE(picked.isEmpty()) << "row " << row;
        EXPECT_EQ(picked.takeFirst().at(0).toLongLong(), tag);
        EXPECT_EQ(picker.value(), tag);
    }
    // Three rounds give three begins and three ends; the round that left the value unchanged
    // counts as well.
    EXPECT_EQ(began, 3);
    EXPECT_EQ(ended, 3);
}

TEST_F(ZRViewKitTest, DisclosureHidesAndShowsItsBody)
{
    QWidget window;
    auto* button = new ZRDisclosureButton(QStringLiteral("Details & more"));
    auto* body = new QLabel(QStringLiteral("body"));
    auto* disclosure = new ZRDisclosureView(button, body, false, 12, &window);
    QSignalSpy changes(disclosure, &ZRDisclosureView::expandedChanged);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Qt buttons read a single ampersand in their text as a shortcut marker, so the shown text
    // doubles it while title() returns the string as it was given.
    EXPECT_EQ(button->text(), "Details && more") << "an ampersand is no mnemonic";
    EXPECT_EQ(button->title(), "Details & more");

    // A child of a hidden window is never visible, so this check tells something about the
    // disclosure only because the window is already shown.
    EXPECT_FALSE(body->isVisible());
    EXPECT_EQ(button->arrowType(), Qt::RightArrow);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(disclosure->isExpanded());
    EXPECT_TRUE(body->isVisible());
    EXPECT_EQ(button->arrowType(), Qt::DownArrow);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(body->isVisible());
    EXPECT_EQ(changes.count(), 2);

    // Set from outside, with the button's signals blocked as a panel's refresh blocks them.
    button->blockSignals(true);
    // With the button silent, the body and expandedChanged cannot depend on a signal from it;
    // setExpanded has to update body, button and arrow by itself.
    disclosure->setExpanded(true);
    button->blockSignals(false);
    EXPECT_TRUE(body->isVisible());
    EXPECT_TRUE(button->isExpanded());
    EXPECT_EQ(button->arrowType(), Qt::DownArrow);
    disclosure->setExpanded(true);
    // Two clicks and one call from outside make three changes; the repeated call adds none.
    EXPECT_EQ(changes.count(), 3) << "setting the same state again announced a change";
}

TEST_F(ZRViewKitTest, TextFieldSelectsAllOnClick)
{
    for (const bool option : {true, false}) {
        SCOPED_TRACE(option ? "selectAllOnMouseDown" : "without the option");
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* other = new QLineEdit();
        auto* field = new ZRTextField();
        field->setSelectAllOnMouseDown(option);
        field->setText(QStringLiteral("Label 3"));
        layout->addWidget(other);
        layout->addWidget(field);
        ASSERT_TRUE(showActive(window));
        // Focus starts in the other field, so the click is what brings it to the tested one.
        other->setFocus();
        // The click lands near the left edge at mid-height. Without the option it merely places
        // the cursor, and selectedText() is empty.
        QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(4, field->height() / 2));
        EXPECT_EQ(field->selectedText(), option ? QStringLiteral("Label 3") : QString());
    }
}

TEST_F(ZRViewKitTest, TextFieldTypesASpaceWhereTheSurroundingViewWantsIt)
{
    for (const bool option : {true, false}) {
        SCOPED_TRACE(option ? "allowSpaceKey" : "without the option");
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new ZRTextField();
        field->setAllowSpaceKey(option);
        layout->addWidget(field);
        int spaces = 0;
        // A window shortcut takes its key before the focused child does, unless the child claims
        // the key for itself. The space therefore ends up either in the field or in this counter.
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Space), &window);
        QObject::connect(shortcut, &QShortcut::activated, [&] { ++spaces; });
        ASSERT_TRUE(showActive(window));
        field->setFocus();
        ASSERT_TRUE(processUntil([&] { return field->hasFocus(); }));
        QTest::keyClicks(field, QStringLiteral("a b"));
        // Typing "a b" gives "a b" and no activation with the option, "ab" and one activation
        // without it.
        EXPECT_EQ(field->text(), option ? QStringLiteral("a b") : QStringLiteral("ab"));
        EXPECT_EQ(spaces, option ? 0 : 1);
    }
}

TEST_F(ZRViewKitTest, TextViewColoursWithoutTouchingTheText)
{
    ZRTextView view;
    QSignalSpy edited(&view, &ZRTextView::textEdited);
    QFont bold = view.font();
    bold.setBold(true);
    const QString text = QStringLiteral("local x = 1\nreturn x\u00e9\U0001F600 end");
    // Runs are start, length, colour and optional font, counted in UTF-16 units over the whole
    // text. The first line has 11 units and its break sits at 11, so the run at 9 with length 14
    // covers 9 to 22: two units on the first line, then 11 on the second, which begins at 12. The
    // emoji takes two of those units. The text is 27 units long, so the run at 200 lies wholly
    // outside it.
    view.setAttributedText({text, {{0, 5, QColor(Qt::blue), std::nullopt}, {9, 14, QColor(Qt::red), bold}, {200, 4, QColor(Qt::green), std::nullopt}}});
    EXPECT_EQ(view.text(), text);
    EXPECT_EQ(edited.count(), 0) << "setting the text is no edit";
    EXPECT_FALSE(view.document()->isUndoAvailable()) << "colours entered the undo history";

    // A run across a line break splits over both lines; the run past the end is dropped.
    const QTextBlock first = view.document()->firstBlock();
    // The colours are read from the block's layout, where formats are display data and not part of
    // the document's content. That is why they leave the text and the undo history alone.
    ASSERT_EQ(first.layout()->formats().size(), 2);
    EXPECT_EQ(first.layout()->formats()[0].format.foreground().color(), QColor(Qt::blue));
    EXPECT_EQ(first.layout()->formats()[1].start, 9);
    EXPECT_EQ(first.layout()->formats()[1].length, 2);
    EXPECT_TRUE(first.layout()->formats()[1].format.font().bold());
    const QTextBlock second = first.next();
    ASSERT_EQ(second.layout()->formats().size(), 1);
    EXPECT_EQ(second.layout()->formats()[0].start, 0);
    EXPECT_EQ(second.layout()->formats()[0].length, 11);

    // The user types: the edit is written back as plain text.
    view.moveCursor(QTextCursor::End);
    // The cursor was moved to the end first, so the expected text is the original plus one
    // character, reported by one signal.
    QTest::keyClicks(&view, QStringLiteral("!"));
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.takeFirst().at(0).toString(), text + "!");
}

TEST_F(ZRViewKitTest, TextViewKeepsCursorAndScrollWhenTheSameTextReturns)
{
    ZRTextView view;
    view.resize(200, 100);
    QString text;
    for (int line = 0; line < 200; ++line)
        text += QStringLiteral("line %1\n").arg(line);
    view.setAttributedText({text, {}});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(500);
    cursor.setPosition(520, QTextCursor::KeepAnchor);
    // Setting the cursor can scroll it into view, so the scroll position is set after it.
    view.setTextCursor(cursor);
    view.verticalScrollBar()->setValue(80);

    // The string is the same and only a colour is new. Anchor and position are both checked
    // because a selection has a direction that could be lost.
    view.setAttributedText({text, {{0, 40, QColor(Qt::red), std::nullopt}}});
    EXPECT_EQ(view.textCursor().anchor(), 500);
    EXPECT_EQ(view.textCursor().position(), 520);
    EXPECT_EQ(view.verticalScrollBar()->value(), 80);

    // Other text keeps what it can: the cursor where the text still reaches, the scroll.
    view.setAttributedText({text.left(510), {}});
    // The text now ends at 510: the anchor at 500 still fits, while the position at 520 is pulled
    // back to 510.
    EXPECT_EQ(view.textCursor().anchor(), 500);
    EXPECT_EQ(view.textCursor().position(), 510);
    // The shorter text may not scroll as far as 80, so the bar's new maximum limits the expected
    // value.
    EXPECT_EQ(view.verticalScrollBar()->value(), std::min(80, view.verticalScrollBar()->maximum()));
}

TEST_F(ZRViewKitTest, IndentationInsetsItsContentBesideAGuideLine)
{
    ZRIndentation indentation;
    indentation.lineColor = QColor(Qt::red);
    auto* content = new QLabel(QStringLiteral("content"));
    ZRIndentationView view(content, indentation);
    // A plain white background leaves the guide line as the source of red in the sampled row.
    view.setStyleSheet(QStringLiteral("background: white"));
    view.resize(200, 40);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(content->x(), 30);

    const QImage shot = view.grab().toImage();
    // The line fills columns 14 and 15, which centres its two pixels in the inset of 30: 14 free,
    // 2 red, 14 free. Row 20 is the middle of the 40 pixel height. Image pixels match widget
    // coordinates only at a device pixel ratio of 1.
    EXPECT_EQ(shot.pixelColor(14, 20), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(15, 20), QColor(Qt::red));
    EXPECT_NE(shot.pixelColor(13, 20), QColor(Qt::red));
    EXPECT_NE(shot.pixelColor(16, 20), QColor(Qt::red));
}

TEST_F(ZRViewKitTest, KeyDownReachesTheHandlerWhileTheViewHasTheFocus)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* list = new QLineEdit();
    auto* other = new QLineEdit();
    layout->addWidget(list);
    layout->addWidget(other);
    QList<int> keys;
    // The handler's result decides what happens to the key: true keeps it from the field, false
    // lets the field handle it as usual.
    ZRViewKit::onKeyDown(list, [&](const QKeyEvent& event) {
        keys << event.key();
        return event.key() == Qt::Key_Down; // takes the arrow, leaves letters to the field
    });
    ASSERT_TRUE(showActive(window));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClicks(list, QStringLiteral("a"));
    // Both keys reached the handler, but the letter was also typed into the field because the
    // handler returned false for it.
    EXPECT_EQ(keys, (QList<int>{Qt::Key_Down, Qt::Key_A}));
    EXPECT_EQ(list->text(), "a");
    other->setFocus();
    QTest::keyClicks(other, QStringLiteral("b"));
    EXPECT_EQ(keys.size(), 2) << "a key typed elsewhere reached the handler";
}

TEST_F(ZRViewKitTest, AlignmentAndEnabling)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Without margins the labels' outer edges should fall exactly on 0 and 400, the window's own
    // edges.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* left = new QLabel(QStringLiteral("left"));
    auto* right = new QLabel(QStringLiteral("right"));
    layout->addWidget(ZRViewKit::leftAligned(left));
    layout->addWidget(ZRViewKit::rightAligned(right));
    window.resize(400, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(left->mapTo(&window, QPoint(0, 0)).x(), 0);
    // The label keeps a width of its own instead of being stretched over the 400 pixel row.
    EXPECT_LT(left->width(), 200);
    // The mapped point lies one past the label's last pixel, so a flush right edge gives exactly
    // the window width.
    EXPECT_EQ(right->mapTo(&window, QPoint(right->width(), 0)).x(), 400);

    auto* field = new QLineEdit(&window);
    // The call returns the widget it was given, so it can be nested in another call such as
    // addWidget.
    EXPECT_EQ(ZRViewKit::enabled(field, false), field);
    EXPECT_FALSE(field->isEnabled());
    ZRViewKit::enabled(field, true);
    EXPECT_TRUE(field->isEnabled());
}
