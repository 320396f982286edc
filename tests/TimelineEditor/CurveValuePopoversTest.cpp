// The manual value input: modes, typed numbers, refreshes; typed text counts only as a finite
// number.

#include "CurveCanvasTestSupport.h"

#include "TimelineEditor/CurveValuePopovers.h"

#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <clocale>

using namespace tkcurveeditortest;

namespace {

class CurveValuePopoversTest : public CurveCanvasFixture {
protected:
    // Replaces a field's text as typing does: one edit per key.
    static void typeInto(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
};

} // namespace

TEST_F(CurveValuePopoversTest, ControlOpensAbsoluteAndStoresItsOffset)
{
    s.store->setXRange({0.0f, 2.0f});
    s.store->setYRange({0.0f, 3.0f});
    s.addCurve({{1, 2}, {1.8, 2}});
    setPoint(s.right(0, 0), 0.25, -0.5);
    curveEditorDrain();
    doubleClick(mapping().toCanvas(1.25, 1.5));
    CurveValueInput* input = canvas->valueInput();
    ASSERT_NE(input, nullptr);
    ASSERT_NE(input->modeButton(), nullptr);
    EXPECT_EQ(input->modeButton()->text(), QStringLiteral("▶ absolute"));
    EXPECT_EQ(input->timeField()->text(), QStringLiteral("1.2500"));
    EXPECT_EQ(input->valueField()->text(), QStringLiteral("1.5000"));
    edits = 0;

    typeInto(input->timeField(), QStringLiteral("1.75"));
    curveEditorDrain();
    EXPECT_DOUBLE_EQ(s.right(0, 0)->time(), 0.75);
    EXPECT_EQ(input->timeField()->text(), QStringLiteral("1.75")) << "the field typed in keeps its text";
    EXPECT_GE(edits, 1);

    QTest::mouseClick(input->modeButton(), Qt::LeftButton);
    EXPECT_EQ(input->modeButton()->text(), QStringLiteral("▼ absolute"));
    QTest::mouseClick(input->relativeButton(), Qt::LeftButton);
    EXPECT_EQ(input->mode(), CurveValueInput::Mode::relative);
    EXPECT_EQ(input->modeButton()->text(), QStringLiteral("▶ relative"));
    EXPECT_EQ(input->timeField()->text(), QStringLiteral("0.7500"));
    EXPECT_EQ(input->valueField()->text(), QStringLiteral("-0.5000"));
    EXPECT_DOUBLE_EQ(s.right(0, 0)->time(), 0.75) << "a mode shows, never writes";
}

TEST_F(CurveValuePopoversTest, RelativeModeShowsTheOffset)
{
    s.store->setXRange({0.0f, 2.0f});
    s.store->setYRange({0.0f, 3.0f});
    s.addCurve({{1, 2}, {1.8, 2}});
    setPoint(s.right(0, 0), 0.75, -0.5);
    curveEditorDrain();
    doubleClick(mapping().toCanvas(1.75, 1.5));
    CurveValueInput* input = canvas->valueInput();
    ASSERT_NE(input, nullptr);
    input->setMode(CurveValueInput::Mode::relative);
    EXPECT_EQ(input->timeField()->text(), QStringLiteral("0.7500"));
    EXPECT_EQ(input->valueField()->text(), QStringLiteral("-0.5000"));
    EXPECT_EQ(s.right(0, 0)->time(), 0.75) << "a mode shows, never writes";
    typeInto(input->valueField(), QStringLiteral("0.25"));
    EXPECT_DOUBLE_EQ(s.right(0, 0)->value(), 0.25);
}

TEST_F(CurveValuePopoversTest, ReturnClosesAndARefreshLeavesTheTypedFieldAlone)
{
    s.addCurve({{0.5, 0.5}, {1, 1}});
    doubleClick(at(0.5, 0.5));
    CurveValueInput* input = canvas->valueInput();
    ASSERT_NE(input, nullptr);
    typeInto(input->timeField(), QStringLiteral("0.2"));
    EXPECT_DOUBLE_EQ(s.anchor(0, 0)->time(), 0.2);
    // The model changes elsewhere: the other field follows, the typed one keeps its text.
    s.anchor(0, 0)->setValue(0.125);
    curveEditorDrain();
    EXPECT_EQ(input->timeField()->text(), QStringLiteral("0.2"));
    EXPECT_EQ(input->valueField()->text(), QStringLiteral("0.1250"));
    QTest::keyClick(input->timeField(), Qt::Key_Return);
    curveEditorDrain();
    EXPECT_EQ(canvas->valueInput(), nullptr);
    EXPECT_DOUBLE_EQ(s.anchor(0, 0)->time(), 0.2) << "what was typed stays";
}

TEST_F(CurveValuePopoversTest, TextThatIsNoFiniteNumberCountsAsZero)
{
    struct Case {
        const char* text;
        double number;
    } cases[] = {
        {"abc", 0}, {"1,5", 0}, {"", 0}, {"nan", 0}, {"inf", 0}, {"-inf", 0}, {"1e999", 0},
        {"1.5", 1.5}, {" -2.25 ", -2.25}, {"1e-3", 0.001},
    };
    const auto check = [&](const char* locale) {
        for (const Case& c : cases)
            EXPECT_EQ(curveTypedNumber(QString::fromUtf8(c.text)), c.number) << c.text << " under " << locale;
    };
    check("C");
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* had = std::setlocale(LC_NUMERIC, nullptr);
    const std::string hadLocale = had ? had : "C";
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    check(german ? "de_DE" : "de_DE (Qt only)");

    // Through the field, for an anchor's time and for a control in absolute mode.
    s.addCurve({{0.5, 0.5}, {1, 1}});
    setPoint(s.left(0, 1), -0.25, -0.25);
    curveEditorDrain();
    doubleClick(at(0.5, 0.5));
    CurveValueInput* input = canvas->valueInput();
    ASSERT_NE(input, nullptr);
    for (const char* text : {"abc", "1,5", "", "nan", "1e999"}) {
        s.anchor(0, 0)->setTime(0.3);
        typeInto(input->timeField(), QString::fromUtf8(text));
        EXPECT_EQ(s.anchor(0, 0)->time(), 0.0) << text;
    }
    input->close();
    curveEditorDrain();
    doubleClick(at(0.75, 0.75)); // the left control of the second key frame, at (-0.25, -0.25)
    input = canvas->valueInput();
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(input->mode(), CurveValueInput::Mode::absolute);
    typeInto(input->valueField(), QStringLiteral("abc"));
    typeInto(input->timeField(), QStringLiteral("1e999"));
    EXPECT_EQ(modelPoint(s.left(0, 1)), QPointF(-1, -1)) << "the offset that puts the point at 0";
    input->close();
    std::setlocale(LC_NUMERIC, hadLocale.c_str());
    QLocale::setDefault(previous);
}
