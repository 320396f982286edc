// The widget rows of the inline port value editors: read-only rows, widths, the number field's
// commit rule, the string, colour and menu editors, the small controls, and the agreement of a
// painted canvas row with a widget row on the same port.

#include "TKEditorViewsTestSupport.h"

#include "Editor/Views/CustomCheckboxToggle.h"
#include "Editor/Views/DoubleSlider.h"
#include "Editor/Views/LabeledSlider.h"
#include "Editor/Views/PaintedPortValueRow.h"
#include "Editor/Views/PortValuePopover.h"
#include "Editor/Views/PortValueView.h"
#include "Editor/Views/PortValueStyle.h"

#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortString.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTextDocument>

#include <string_view>

#include <gtest/gtest.h>

using namespace tkeditorviewstest;
using namespace tkportvaluetest;

namespace {

// Supplies the graph that makes the ports and a count of the rows' change callbacks. Rows are
// locals of the tests, so they are gone before the graph and the counter they refer to.
class PortValueViewTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
    // Runs while the graph still exists, as the members are destroyed only after TearDown.
    void TearDown() override { settle(); }

    // Builds a visible row with its name shown. The direction is taken from the port, so the same
    // helper serves inputs and outputs. The callback captures the fixture, so a row must not
    // outlive it.
    std::unique_ptr<PortValueView> row(const TKPortPtr& port, double width = 100.0)
    {
        auto view = std::make_unique<PortValueView>(port, true, port->direction(), width, QString(), [this] { ++changeNotes; });
        view->show();
        return view;
    }

    // Delivers the event straight to the widget, so its focus handling runs without an active
    // window. Qt's own record of the focus widget does not change.
    static void focusIn(QWidget* widget)
    {
        QFocusEvent event(QEvent::FocusIn, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(widget, &event);
    }
    // Counterpart of focusIn, likewise without moving the real focus.
    static void focusOut(QWidget* widget)
    {
        QFocusEvent event(QEvent::FocusOut, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(widget, &event);
    }

    PortValueTestGraph graph;
    // Raised by the callback given to a row. Tests compare it with the number of user actions to
    // show that a cancelled edit or a value set from code reports nothing.
    int changeNotes = 0;
};

// What a tooltip shows: markup is rendered, anything else stands as it is.
QString shownToolTip(const QString& toolTip)
{
    // The same test Qt uses to choose between plain and rich text for a tooltip. A plain word
    // passes through, while escaped markup is parsed and comes back as the characters a user would
    // read.
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// Samples the middle of the topmost pixel row, where the border runs, away from the corners. The
// position is derived from the image's own width, so it also holds when the display is scaled.
QColor swatchBorderPixel(QWidget* swatch)
{
    const QImage image = swatch->grab().toImage();
    return image.pixelColor(image.width() / 2, 0);
}

} // namespace

// Checks each kind of editor before and after its port is connected, so that a disabled editor
// cannot be confused with one that was never enabled.
TEST_F(PortValueViewTest, ConnectedInputsAndOutputsAreReadOnly)
{
    auto boolean = graph.input<TKPortBoolean>(QStringLiteral("Bool"));
    auto index = graph.input<TKPortIndex>(QStringLiteral("Index"));
    auto menu = graph.input<TKPortIndex>(QStringLiteral("Menu"));
    // What is set on a port decides its editor. An index with options gets a menu instead of a
    // text field, and a number with both bounds gets a slider; a number with only a maximum keeps
    // its text field, as a later test relies on.
    menu->setInputOptions(QStringList{"A", "B"});
    auto slider = graph.input<TKPortNumber>(QStringLiteral("Slider"));
    slider->setMin(0.0);
    slider->setMax(1.0);
    auto color = graph.input<TKPortColor>(QStringLiteral("Color"));
    auto number = graph.input<TKPortNumber>(QStringLiteral("Number"));
    number->setValue(TKValue(2.0));
    auto string = graph.input<TKPortString>(QStringLiteral("String"));

    // Pairs each port with a function that picks the expected editor out of a row, so the same
    // loop can check five kinds of widget.
    const std::vector<std::pair<TKPortPtr, std::function<QWidget*(PortValueView&)>>> editors = {
        {boolean, [](PortValueView& v) -> QWidget* { return v.checkbox(); }},
        {index, [](PortValueView& v) -> QWidget* { return v.textField(); }},
        {menu, [](PortValueView& v) -> QWidget* { return v.menu(); }},
        {slider, [](PortValueView& v) -> QWidget* { return v.slider(); }},
        {color, [](PortValueView& v) -> QWidget* { return v.swatch(); }},
    };
    for (const auto& [port, editor] : editors) {
        auto writable = row(port);
        ASSERT_NE(editor(*writable), nullptr) << port->key().toStdString();
        EXPECT_TRUE(editor(*writable)->isEnabled()) << port->key().toStdString();
    }
    // Feeds every port of the table before any new row is built.
    for (const auto& [port, editor] : editors)
        graph.connect<TKPortNumber>(port);
    for (const auto& [port, editor] : editors) {
        // A new row is made after connecting, so this covers the state a row starts in, not a
        // switch while it is shown.
        auto readOnly = row(port);
        ASSERT_NE(editor(*readOnly), nullptr) << port->key().toStdString();
        EXPECT_FALSE(editor(*readOnly)->isEnabled()) << port->key().toStdString();
    }

    // Outputs: the swatch's border turns grey, a number shows as text at half opacity.
    auto colorOut = graph.output<TKPortColor>(QStringLiteral("ColorOut"));
    auto swatchIn = graph.input<TKPortColor>(QStringLiteral("ColorIn"));
    // The temporary row lives until the end of the full expression, so its swatch is still valid
    // while it is grabbed.
    EXPECT_EQ(swatchBorderPixel(row(swatchIn)->swatch()), QColor(Qt::black));
    EXPECT_EQ(swatchBorderPixel(row(colorOut)->swatch()), QColor(Qt::gray));

    auto numberOut = graph.output<TKPortNumber>(QStringLiteral("NumberOut"));
    numberOut->setValue(TKValue(0.5));
    auto numberRow = row(numberOut);
    ASSERT_NE(numberRow->valueLabel(), nullptr);
    // An output has no field to type in, only the label.
    EXPECT_EQ(numberRow->textField(), nullptr);
    EXPECT_EQ(numberRow->valueLabel()->text(), "0.5");
    // The cast gives null for a missing effect as well as for one of another type, hence the check
    // before the opacity is read.
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(numberRow->valueLabel()->graphicsEffect());
    ASSERT_NE(opacity, nullptr);
    EXPECT_EQ(opacity->opacity(), 0.5);

    // A tap on a read-only string does nothing; on a writable one it opens the popover.
    auto stringOut = graph.output<TKPortString>(QStringLiteral("StringOut"));
    auto readOnlyString = row(stringOut);
    QTest::mouseClick(readOnlyString->valueLabel(), Qt::LeftButton);
    EXPECT_FALSE(readOnlyString->isFocused());
    EXPECT_EQ(readOnlyString->stringPopover(), nullptr);

    auto writableString = row(string);
    QTest::mouseClick(writableString->valueLabel(), Qt::LeftButton);
    EXPECT_TRUE(writableString->isFocused());
    ASSERT_NE(writableString->stringPopover(), nullptr);
    // The popover's editor is found by its type among the child widgets.
    auto* field = writableString->stringPopover()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "hi");
    EXPECT_EQ(string->getStringValue(), "hi"); // every change writes
    writableString->stringPopover()->close();
    EXPECT_FALSE(writableString->isFocused()); // closing clears the flag
    // The port was written at once with each key, but the label is compared only after the row has
    // had the chance to refresh.
    settle();
    EXPECT_EQ(writableString->valueLabel()->text(), "hi");
}

TEST_F(PortValueViewTest, CheckboxClickOnAnOutputWritesNothing)
{
    auto output = graph.output<TKPortBoolean>();
    auto view = row(output);
    QTest::mouseClick(view->checkbox(), Qt::LeftButton);
    EXPECT_FALSE(output->getBoolValue());

    auto input = graph.input<TKPortBoolean>();
    auto writable = row(input);
    QTest::mouseClick(writable->checkbox(), Qt::LeftButton);
    EXPECT_TRUE(input->getBoolValue());
    // One note for two clicks: the click on the output neither wrote nor reported anything.
    EXPECT_EQ(changeNotes, 1);
}

// Name and editor share the row's width of 100. A number row splits it 65 to 35 at rest and 20 to
// 80 while it is edited, and a menu row starts with a narrower name of 30.
TEST_F(PortValueViewTest, NameWidthsAtThePanelsWidth)
{
    auto number = graph.input<TKPortNumber>(QStringLiteral("Number"));
    auto menu = graph.input<TKPortIndex>(QStringLiteral("Menu"));
    menu->setInputOptions(QStringList{"A"});
    auto string = graph.input<TKPortString>(QStringLiteral("String"));

    auto numberRow = row(number);
    EXPECT_EQ(numberRow->nameView()->width(), 65);
    EXPECT_EQ(numberRow->editorFrame()->width(), 35);
    EXPECT_EQ(row(menu)->nameView()->width(), 30);
    focusIn(numberRow->textField());
    EXPECT_EQ(numberRow->nameView()->width(), 20);
    EXPECT_EQ(numberRow->editorFrame()->width(), 80);

    auto stringRow = row(string);
    // Starts the string edit directly; the name shrinks to the same 20 as for a number.
    stringRow->tapString();
    EXPECT_EQ(stringRow->nameView()->width(), 20);

    // Without names the name takes no room.
    PortValueView hidden(number, false, TKPortDirection::input, 100.0);
    EXPECT_EQ(hidden.nameView()->width(), 0);
}

TEST_F(PortValueViewTest, NumberFieldWritesOnReturnOnly)
{
    auto number = graph.input<TKPortNumber>();
    // Only a maximum is set, so the row still offers a text field. This bound is what turns the
    // typed 2.5 into 1.0.
    number->setMax(1.0);
    number->setValue(TKValue(0.5));
    auto view = row(number);
    QLineEdit* field = view->textField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "0.5");
    EXPECT_EQ(shownToolTip(field->toolTip()), "Value");

    focusIn(field);
    EXPECT_TRUE(view->isFocused());
    EXPECT_EQ(field->text(), "0.5"); // an edit starts from the port's value
    // Emptied first, so that the result does not depend on the cursor or the selection left by the
    // focus event.
    field->clear();
    QTest::keyClicks(field, "2.5");
    // While typing, the port keeps 0.5 and no change is reported; Return then writes once and
    // reports once.
    EXPECT_EQ(number->getDoubleValue(), 0.5);
    EXPECT_EQ(changeNotes, 0);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(number->getDoubleValue(), 1.0); // clamped by the maximum
    EXPECT_FALSE(view->isFocused());
    EXPECT_EQ(field->text(), "1.0");
    EXPECT_EQ(changeNotes, 1);

    // The next edit starts from the port's value as it is now.
    number->setValue(TKValue(0.0));
    settle();
    // Return ended the last edit without a focus-out event having been sent. Sending one now gives
    // the following focusIn a complete leave and enter.
    focusOut(field);
    focusIn(field);
    EXPECT_EQ(field->text(), "0.0");

    // Leaving or Escape ends the edit without writing and shows the port's value again.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "leaving");
        focusIn(field);
        field->clear();
        QTest::keyClicks(field, "0.75");
        if (escape)
            QTest::keyClick(field, Qt::Key_Escape);
        else
            focusOut(field);
        EXPECT_EQ(number->getDoubleValue(), 0.0);
        EXPECT_FALSE(view->isFocused());
        EXPECT_EQ(field->text(), "0.0");
        // Still the single note from Return; neither way of abandoning the edit reports a change.
        EXPECT_EQ(changeNotes, 1);
    }

    // Text without a leading number stores 0, clamped into the bounds.
    focusIn(field);
    field->clear();
    QTest::keyClicks(field, "abc");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(number->getDoubleValue(), 0.0);
    // The row was built before this minimum existed and its field stays in use. The empty text
    // counts as 0, which the new minimum raises to 0.2.
    number->setMin(0.2);
    focusIn(field);
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(number->getDoubleValue(), 0.2);
}

// The value needs many digits and an exponent, so reading back a rounded or shortened text would
// alter it. Return is among the endings because committing an untouched field must also give back
// the identical number.
TEST_F(PortValueViewTest, NumberFieldLeftUntouchedKeepsThePortsValue)
{
    const double value = -3.14159265358979e-11;
    const char* const endings[] = {"Escape", "leaving", "Return"};
    for (const char* ending : endings) {
        SCOPED_TRACE(ending);
        auto number = graph.input<TKPortNumber>();
        number->setValue(TKValue(value));
        auto view = row(number);
        QLineEdit* field = view->textField();
        ASSERT_NE(field, nullptr);
        focusIn(field);
        // During an edit the field holds the full text, not the shortened one shown at rest.
        EXPECT_EQ(field->text(), "-3.14159265358979e-11");
        // Compares characters; two const char pointers on their own would be compared as
        // addresses.
        if (ending == std::string_view("Escape"))
            QTest::keyClick(field, Qt::Key_Escape);
        else if (ending == std::string_view("leaving"))
            focusOut(field);
        else
            QTest::keyClick(field, Qt::Key_Return);
        // Deliberately an exact comparison of doubles, with no tolerance.
        EXPECT_EQ(number->getDoubleValue(), value);
        EXPECT_FALSE(view->isFocused());
    }
}

TEST_F(PortValueViewTest, LongNumbersAreCutAtTheirEnd)
{
    // Fed (read-only) and writable alike show the start and sign of a long number.
    auto fed = graph.input<TKPortNumber>(QStringLiteral("Fed"));
    // The connection makes this row read-only, so it shows a label where the other one keeps its
    // text field.
    graph.connect<TKPortNumber>(fed);
    auto writable = graph.input<TKPortNumber>(QStringLiteral("Writable"));
    // One number has a sign and a negative exponent, the other a long integer part. Cutting either
    // without a mark would show a quite different value.
    for (const double value : {-3.14159265358979e-11, 1234567.891011}) {
        SCOPED_TRACE(value);
        fed->setValue(TKValue(value));
        writable->setValue(TKValue(value));
        // The uncut text as the binding formats it, the reference for both rows.
        const QString full = PortValueBinding(fed).numberText();
        auto fedRow = row(fed);
        auto writableRow = row(writable);
        // A window shown gives its first field the focus: outside an edit here.
        settle();
        // Clears the real focus, which the focusOut helper would not do. A row being edited shows
        // the whole number, and the checks for the cut text would then fail.
        writableRow->textField()->clearFocus();
        settle();
        ASSERT_FALSE(writableRow->isFocused());
        ASSERT_NE(fedRow->valueLabel(), nullptr);
        ASSERT_NE(writableRow->textField(), nullptr);
        for (const QString& shown : {fedRow->valueLabel()->text(), writableRow->textField()->text()}) {
            // The text must end in an ellipsis (U+2026), be a prefix of the full number before it
            // and keep at least one character. Comparing the first characters makes sure that a
            // minus sign survives.
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(full.startsWith(shown.left(shown.size() - 1))) << shown.toStdString();
            EXPECT_GE(shown.size(), 2);
            EXPECT_EQ(shown.front(), full.front());
        }
        // An edit gets the whole number.
        focusIn(writableRow->textField());
        EXPECT_EQ(writableRow->textField()->text(), full);
    }
}

// The available width is that of "-3.14" in the same font, so no pixel sizes are assumed. "1.0" is
// narrower and must come back unchanged; the two long numbers have to be cut.
TEST_F(PortValueViewTest, ElidedNumberTextKeepsItsStart)
{
    const QFont font = QApplication::font();
    const QFontMetricsF metrics(font);
    const struct {
        QString text;
        bool fits;
    } cases[] = {{"1.0", true}, {"-3.14159265358979e-11", false}, {"123456789012.5", false}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.text.toStdString());
        const double width = metrics.horizontalAdvance(QStringLiteral("-3.14"));
        // Calls the shortening function directly, without a row around it.
        const QString shown = PortValueStyle::elidedNumber(testCase.text, font, width);
        if (testCase.fits) {
            EXPECT_EQ(shown, testCase.text);
            continue;
        }
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(testCase.text.startsWith(shown.chopped(1))) << shown.toStdString();
        // Half a pixel of slack allows for fractional text widths.
        EXPECT_LE(metrics.horizontalAdvance(shown), width + 0.5);
    }
}

TEST_F(PortValueViewTest, NumberFieldToolTipShowsTheKeyAsItsCharacters)
{
    // Keys come from files: one that looks like markup is shown as it is written.
    for (const QString& key : {QStringLiteral("Radius"), QStringLiteral("<b>Bold</b>"), QStringLiteral("<img src=x>a & b")}) {
        auto view = row(graph.input<TKPortNumber>(key));
        ASSERT_NE(view->textField(), nullptr);
        EXPECT_EQ(shownToolTip(view->textField()->toolTip()), key) << key.toStdString();
    }
}

// Menu rows and stored indexes differ as soon as there is a separator. With A, a separator and B,
// the B sits in row 2 but is stored as 1, because separators are not counted.
TEST_F(PortValueViewTest, MenuSkipsSeparators)
{
    auto index = graph.input<TKPortIndex>();
    index->setInputOptions(QStringList{"A", "-", "B"});
    auto view = row(index);
    QComboBox* menu = view->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->count(), 3);
    EXPECT_EQ(menu->itemText(0), "A");
    EXPECT_FALSE(menu->itemData(1).isValid()); // the separator
    EXPECT_EQ(menu->itemText(2), "B");
    // Emitting the signal reports a choice but does not move the selection. The current row
    // checked below must therefore come from the port, with the stored 1 mapped back to row 2.
    Q_EMIT menu->activated(2);
    EXPECT_EQ(index->getValue().toInt64(), 1);
    settle();
    EXPECT_EQ(menu->currentIndex(), 2);

    auto empty = graph.input<TKPortIndex>(QStringLiteral("Empty"));
    // An empty list of options still makes a menu, only without entries; the row does not fall
    // back to a text field.
    empty->setInputOptions(QStringList{});
    auto emptyRow = row(empty);
    ASSERT_NE(emptyRow->menu(), nullptr);
    EXPECT_EQ(emptyRow->menu()->count(), 0);
    EXPECT_EQ(emptyRow->textField(), nullptr);
}

TEST_F(PortValueViewTest, ColorSlidersWriteOneChannel)
{
    auto color = graph.input<TKPortColor>();
    color->setValue(TKValue(TKColor(0.2, 0.4, 0.6, 0.8)));
    auto view = row(color);
    QTest::mouseClick(view->swatch(), Qt::LeftButton);
    EXPECT_TRUE(view->showColorWheelPopover());
    ASSERT_NE(view->colorPopover(), nullptr);
    // Looked up by object name, which matches the slider's caption.
    auto* green = view->colorPopover()->findChild<LabeledSlider*>("green");
    ASSERT_NE(green, nullptr);
    EXPECT_EQ(green->label(), "green");
    // Compared with a tolerance, since the slider works in whole steps and may not hit 0.4
    // exactly.
    EXPECT_NEAR(green->slider()->doubleValue(), 0.4, 1e-3);
    green->slider()->setValue(green->slider()->maximum()); // as a drag to the end does
    // Only green moves. The other channels must keep their values exactly, so they may not be
    // written back from rounded slider positions.
    EXPECT_EQ(color->getColorValue(), TKColor(0.2, 1.0, 0.6, 0.8));
    view->colorPopover()->close();
    // Closing the popover itself also has to reset the flag that showed it.
    EXPECT_FALSE(view->showColorWheelPopover());
}

TEST_F(PortValueViewTest, SmallControls)
{
    double value = 0.0;
    // The braces hold a getter and a setter for the local value. A range of 0 to 1 in steps of
    // 0.25 gives slider positions 0 to 4, so position 3 writes 0.75.
    LabeledSlider stepped("step", {[&] { return value; }, [&](double v) { value = v; }}, 0.0, 1.0, 0.25);
    EXPECT_EQ(stepped.labelView()->width(), LabeledSlider::labelWidth);
    EXPECT_EQ(stepped.slider()->maximum(), 4);
    stepped.slider()->setValue(3);
    EXPECT_EQ(value, 0.75);
    // 0.6 / 0.25 is 2.4, which rounds to position 2, shown as 0.5.
    value = 0.6; // snaps to the nearest step
    stepped.refresh();
    EXPECT_EQ(stepped.slider()->doubleValue(), 0.5);

    // Without a step size the slider takes its fixed number of fine steps, and the longer caption
    // does not widen the label.
    LabeledSlider continuous("a long caption", {[&] { return value; }, [&](double v) { value = v; }}, -1.0, 1.0);
    EXPECT_EQ(continuous.labelView()->width(), LabeledSlider::labelWidth);
    EXPECT_EQ(continuous.slider()->maximum(), DoubleSlider::continuousSteps);

    bool checked = false;
    int writes = 0;
    CustomCheckboxToggle toggle({[&] { return checked; }, [&](bool v) { checked = v, ++writes; }});
    EXPECT_FALSE(toggle.isChecked());
    checked = true;
    // A refresh must not go through the setter. Otherwise every change from elsewhere would be
    // written back and counted as an edit.
    toggle.refresh(); // from elsewhere: shown without a write
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_EQ(writes, 0);
    toggle.click();
    EXPECT_FALSE(checked);
    EXPECT_EQ(writes, 1);
}

// Crosses the three endings with an untouched field and a typed 7. Return after typing is the one
// case that changes the port; Return on the untouched field must keep the exact value.
TEST_F(PortValueViewTest, PaintedNumberFieldEndsWithoutWritingUnlessReturn)
{
    QGraphicsScene scene;
    QGraphicsView canvas(&scene);
    canvas.show();
    const double value = -3.14159265358979e-11;
    struct Case {
        const char* ending;
        const char* typed;
        double expected;
    };
    const Case cases[] = {
        {"Escape", "", value}, {"leaving", "", value}, {"Return", "", value},
        {"Escape", "7", value}, {"leaving", "7", value}, {"Return", "7", 7.0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testing::Message() << testCase.ending << " after \"" << testCase.typed << "\"");
        auto number = graph.input<TKPortNumber>();
        number->setValue(TKValue(value));
        auto* numberRow = new PaintedPortValueRow(number, true, 100.0);
        scene.addItem(numberRow);
        // The centre of the editor is mapped from the row to the scene and on to the viewport, so
        // that the click passes through the view as a real one would.
        QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {},
                          canvas.mapFromScene(numberRow->mapToScene(numberRow->editorRect().center())));
        // The field exists only for this edit and must not be used once the ending event has been
        // sent; activeEditor is null from then on.
        QLineEdit* field = numberRow->activeTextField();
        ASSERT_NE(field, nullptr);
        // The edit starts from the port's value.
        EXPECT_EQ(field->text(), "-3.14159265358979e-11");
        // Typed without clearing the field. The expected 7.0 therefore also requires that typing
        // replaces the text the edit started with.
        if (*testCase.typed)
            QTest::keyClicks(field, testCase.typed);
        const std::string_view ending = testCase.ending;
        if (ending == "Escape") {
            QTest::keyClick(field, Qt::Key_Escape);
        } else if (ending == "leaving") {
            QFocusEvent leave(QEvent::FocusOut, Qt::MouseFocusReason);
            QCoreApplication::sendEvent(field, &leave);
        } else {
            QTest::keyClick(field, Qt::Key_Return);
        }
        EXPECT_EQ(number->getDoubleValue(), testCase.expected);
        EXPECT_EQ(numberRow->activeEditor(), nullptr);
        EXPECT_FALSE(numberRow->isFocused());
        EXPECT_EQ(numberRow->valueText(), PortValueBinding(number).numberText());
        // Lets the removal of the editor finish before its row is deleted. The deletion also takes
        // the row out of the scene, so the next case finds its own row alone in the same place.
        settle();
        delete numberRow;
    }
}

// Puts a widget row and a painted row on the same port and checks that they agree on geometry, on
// the state shown and on what a click writes.
TEST_F(PortValueViewTest, PaintedRowAgreesWithTheWidgetRow)
{
    auto boolean = graph.input<TKPortBoolean>();
    auto view = row(boolean);
    QGraphicsScene scene;
    // The scene owns the row once it is added. Its callback raises the same counter as the widget
    // row's.
    auto* painted = new PaintedPortValueRow(boolean, true, 100.0, [this] { ++changeNotes; });
    scene.addItem(painted);
    QGraphicsView canvas(&scene);
    canvas.show();

    EXPECT_EQ(painted->nameRect().width(), view->nameView()->width());
    EXPECT_EQ(painted->editorRect().width(), view->editorFrame()->width());

    boolean->setValue(TKValue(true));
    // This change comes from code and is announced on the port, so both rows must follow it; it is
    // not meant to count as a user change.
    boolean->notifyChanged(TKPortProperty::uiTrigger);
    settle();
    EXPECT_TRUE(view->checkbox()->isChecked());
    EXPECT_TRUE(painted->binding().boolean());

    // A click on the painted checkbox and one on the widget write the same.
    const QPoint inCanvas = canvas.mapFromScene(painted->mapToScene(painted->editorRect().center()));
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, inCanvas);
    EXPECT_FALSE(boolean->getBoolValue());
    settle();
    EXPECT_FALSE(view->checkbox()->isChecked());
    QTest::mouseClick(view->checkbox(), Qt::LeftButton);
    EXPECT_TRUE(boolean->getBoolValue());
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, inCanvas);
    EXPECT_FALSE(boolean->getBoolValue());
    // Two canvas clicks and one widget click make three; the value set from code is not among
    // them.
    EXPECT_EQ(changeNotes, 3);

    // Outputs: the painted click writes nothing either.
    auto output = graph.output<TKPortBoolean>();
    auto* paintedOutput = new PaintedPortValueRow(output, true, 100.0);
    scene.addItem(paintedOutput);
    // Moved down so that it does not overlap the first row and take or lose its clicks.
    paintedOutput->setPos(0, 40);
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {},
                      canvas.mapFromScene(paintedOutput->mapToScene(paintedOutput->editorRect().center())));
    EXPECT_FALSE(output->getBoolValue());
}

TEST_F(PortValueViewTest, PaintedRowEditsThroughPassingWidgets)
{
    QGraphicsScene scene;
    QGraphicsView canvas(&scene);
    canvas.show();
    auto number = graph.input<TKPortNumber>();
    number->setValue(TKValue(3.0));
    auto* numberRow = new PaintedPortValueRow(number, true, 100.0);
    scene.addItem(numberRow);
    EXPECT_EQ(numberRow->valueText(), "3.0");
    EXPECT_EQ(numberRow->activeEditor(), nullptr);

    // A press makes a text field for this edit; Return writes and drops it.
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, canvas.mapFromScene(numberRow->mapToScene(numberRow->editorRect().center())));
    QLineEdit* field = numberRow->activeTextField();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(numberRow->isFocused());
    // The same 80 the widget row gives its editor during an edit.
    EXPECT_EQ(numberRow->editorRect().width(), 80.0);
    // The typed text replaces the old "3.0", and until Return the port keeps its value.
    QTest::keyClicks(field, "4.5");
    EXPECT_EQ(number->getDoubleValue(), 3.0);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(number->getDoubleValue(), 4.5);
    EXPECT_EQ(numberRow->activeEditor(), nullptr);
    settle();
    // The row itself is the one item left; a remaining proxy would make it two. Counted after
    // settling, so that a deferred removal has been carried out.
    EXPECT_EQ(scene.items().size(), 1); // the proxy is gone

    // The menu opens at once; choosing an entry writes its index.
    auto index = graph.input<TKPortIndex>(QStringLiteral("Index"));
    index->setInputOptions(QStringList{"A", "-", "B"});
    auto* menuRow = new PaintedPortValueRow(index, true, 100.0);
    scene.addItem(menuRow);
    menuRow->setPos(0, 40);
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {}, canvas.mapFromScene(menuRow->mapToScene(menuRow->editorRect().center())));
    // The click has returned while the menu is still open, so the test can go on and use it.
    QMenu* menu = menuRow->openMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[1]->isSeparator());
    // Entry 2 is B, stored as index 1 because the separator is skipped, just as in the widget's
    // menu.
    actions[2]->trigger();
    EXPECT_EQ(index->getValue().toInt64(), 1);
    EXPECT_EQ(menuRow->valueText(), "B");
    menu->close();

    // A slider press sets the value under the pointer.
    auto slider = graph.input<TKPortNumber>(QStringLiteral("Slider"));
    // With both bounds set the painted row offers a slider, and a press acts at once without
    // opening an editor first.
    slider->setMin(0.0);
    slider->setMax(10.0);
    auto* sliderRow = new PaintedPortValueRow(slider, true, 100.0);
    scene.addItem(sliderRow);
    sliderRow->setPos(0, 80);
    // Presses one unit inside the right edge, close to the maximum of 10. The check asks only for
    // more than 8, because the exact value depends on how the slider is laid out.
    QTest::mouseClick(canvas.viewport(), Qt::LeftButton, {},
                      canvas.mapFromScene(sliderRow->mapToScene(QPointF(sliderRow->editorRect().right() - 1.0, 7.0))));
    EXPECT_GT(slider->getDoubleValue(), 8.0);
}
