// The manual value input: modes, numbers written once typed in full, refreshes; typed text
// counts only as a whole finite number, and a typed time never doubles another key frame's.

#include "CurveCanvasTestSupport.h"

#include "TimelineEditor/CurveValuePopovers.h"

#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <clocale>

using namespace tkcurveeditortest;

namespace {

// typeInto leaves a number pending and enter commits it, so a test can check the state in between.
// The field must belong to an open input; after enter that input has closed, so its pointer must
// not be used again.
class CurveValuePopoversTest : public CurveCanvasFixture {
protected:
    // Replaces a field's text as typing does, one edit per key, without finishing it.
    static void typeInto(QLineEdit* field, const QString& text)
    {
        // Focus has to be in the field first, because a later Tab or focus change finishes the
        // number only by leaving it.
        field->setFocus();
        field->selectAll();
        // The Backspace clears the old text by itself, so an empty text still counts as typing:
        // keyClicks sends no keys for it.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // Types and finishes with Return, which also closes the input.
    void enter(QLineEdit* field, const QString& text)
    {
        typeInto(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        curveEditorDrain();
    }
};

} // namespace

TEST_F(CurveValuePopoversTest, ControlOpensAbsoluteAndStoresItsOffset)
{
    s.store->setXRange({0.0, 2.0});
    s.store->setYRange({0.0, 3.0});
    s.addCurve({{1, 2}, {1.8, 2}});
    // The control is stored as an offset from its key frame at (1, 2), so (0.25, -0.5) puts it at
    // (1.25, 1.5) on the canvas, where the double click lands.
    setPoint(s.right(0, 0), 0.25, -0.5);
    curveEditorDrain();
    doubleClick(mapping().toCanvas(1.25, 1.5));
    CurveValueInput* input = canvas->valueInput();
    ASSERT_NE(input, nullptr);
    ASSERT_NE(input->modeButton(), nullptr);
    EXPECT_EQ(input->modeButton()->text(), QStringLiteral("▶ absolute"));
    EXPECT_EQ(input->timeField()->text(), QStringLiteral("1.2500"));
    EXPECT_EQ(input->valueField()->text(), QStringLiteral("1.5000"));
    // Setup may already have counted edits; from here the count covers only what the input writes.
    edits = 0;

    // In absolute mode the key frame's time is subtracted on writing: 1.75 - 1 gives the stored
    // offset 0.75.
    typeInto(input->timeField(), QStringLiteral("1.75"));
    curveEditorDrain();
    EXPECT_DOUBLE_EQ(s.right(0, 0)->time(), 0.25) << "nothing is written while typing";
    EXPECT_EQ(edits, 0);
    // Tab finishes the number but keeps the input open, so the same pointer serves the mode checks
    // below.
    QTest::keyClick(input->timeField(), Qt::Key_Tab);
    curveEditorDrain();
    EXPECT_DOUBLE_EQ(s.right(0, 0)->time(), 0.75) << "Tab finishes the number";
    EXPECT_EQ(input->timeField()->text(), QStringLiteral("1.7500"));
    EXPECT_EQ(edits, 1);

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
    s.store->setXRange({0.0, 2.0});
    s.store->setYRange({0.0, 3.0});
    s.addCurve({{1, 2}, {1.8, 2}});
    setPoint(s.right(0, 0), 0.75, -0.5);
    curveEditorDrain();
    // Key frame (1, 2) plus offset (0.75, -0.5) gives the point to hit, (1.75, 1.5).
    doubleClick(mapping().toCanvas(1.75, 1.5));
    CurveValueInput* input = canvas->valueInput();
    ASSERT_NE(input, nullptr);
    input->setMode(CurveValueInput::Mode::relative);
    EXPECT_EQ(input->timeField()->text(), QStringLiteral("0.7500"));
    EXPECT_EQ(input->valueField()->text(), QStringLiteral("-0.5000"));
    EXPECT_EQ(s.right(0, 0)->time(), 0.75) << "a mode shows, never writes";
    // Relative text is stored as it stands. Read as absolute, 0.25 would become 0.25 - 2 = -1.75.
    enter(input->valueField(), QStringLiteral("0.25"));
    EXPECT_DOUBLE_EQ(s.right(0, 0)->value(), 0.25);
}

TEST_F(CurveValuePopoversTest, ReturnWritesAndClosesAndARefreshLeavesTheTypedFieldAlone)
{
    s.addCurve({{0.5, 0.5}, {1, 1}});
    doubleClick(at(0.5, 0.5));
    CurveValueInput* input = canvas->valueInput();
    ASSERT_NE(input, nullptr);
    typeInto(input->timeField(), QStringLiteral("0.2"));
    // The model changes elsewhere: the other field follows, the typed one keeps its text.
    s.anchor(0, 0)->setValue(0.125);
    curveEditorDrain();
    EXPECT_EQ(input->timeField()->text(), QStringLiteral("0.2"));
    EXPECT_EQ(input->valueField()->text(), QStringLiteral("0.1250"));
    // The refresh must not commit the pending 0.2 either, so the time is still the old one until
    // Return.
    EXPECT_DOUBLE_EQ(s.anchor(0, 0)->time(), 0.5);
    QTest::keyClick(input->timeField(), Qt::Key_Return);
    curveEditorDrain();
    EXPECT_EQ(canvas->valueInput(), nullptr);
    EXPECT_DOUBLE_EQ(s.anchor(0, 0)->time(), 0.2);
}

TEST_F(CurveValuePopoversTest, FocusLeavingTheFieldFinishesTheNumber)
{
    s.addCurve({{0.5, 0.5}, {1, 1}});
    doubleClick(at(0.5, 0.5));
    CurveValueInput* input = canvas->valueInput();
    ASSERT_NE(input, nullptr);
    typeInto(input->valueField(), QStringLiteral("0.375"));
    input->timeField()->setFocus();
    curveEditorDrain();
    EXPECT_DOUBLE_EQ(s.anchor(0, 0)->value(), 0.375);
    // Leaving a field that was not typed in writes nothing (its four decimals stay display).
    setPoint(s.anchor(0, 0), 0.5, 0.123456789);
    curveEditorDrain();
    // Focus passes through both fields without a key typed, then Return finishes the time field.
    // None of these steps may write.
    input->valueField()->setFocus();
    input->timeField()->setFocus();
    QTest::keyClick(input->timeField(), Qt::Key_Return);
    curveEditorDrain();
    // Compared exactly on purpose: writing back the displayed 0.1235 would lose the digits after
    // the fourth decimal.
    EXPECT_EQ(s.anchor(0, 0)->value(), 0.123456789);
    EXPECT_EQ(s.anchor(0, 0)->time(), 0.5);
}

// Typed into the middle key frame of (0.25, 0.25), (0.5, 0.5), (0.75, 0.75), field by field.
TEST_F(CurveValuePopoversTest, TypedTextIsTakenOnlyAsAFiniteNumberAndNeverDoublesATime)
{
    s.store->setXRange({0.0, 1.0});
    s.addCurve({{0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}});
    struct Case {
        const char* text;
        bool timeField;
        std::vector<std::pair<double, double>> anchors; // after the write, in key-frame order
    };
    // The largest double below 0.75. A time typed equal to the last key frame's lands here, one
    // step short, so the order holds and no two times are equal.
    const double below075 = std::nextafter(0.75, 0.0);
    // Serves as the starting position for each case and as the mark of a refused text.
    const std::vector<std::pair<double, double>> unchanged{{0.25, 0.25}, {0.5, 0.5}, {0.75, 0.75}};
    const Case cases[] = {
        {"abc", true, unchanged},
        {"", true, unchanged},
        {"nan", true, unchanged},
        {"1,5", true, unchanged},
        {"0.75", true, {{0.25, 0.25}, {below075, 0.5}, {0.75, 0.75}}},
        // Past the last key frame: the key frame goes there whole, the others keep their times.
        {"1e300", true, {{0.25, 0.25}, {0.75, 0.75}, {1e300, 0.5}}},
        {"abc", false, unchanged},
        {"", false, unchanged},
        {"nan", false, unchanged},
        {"0.75", false, {{0.25, 0.25}, {0.5, 0.75}, {0.75, 0.75}}},
        {"1e300", false, {{0.25, 0.25}, {0.5, 1e300}, {0.75, 0.75}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.timeField ? " as time" : " as value"));
        // Earlier cases may have moved or reordered key frames, so positions are reset by index.
        // After the 1e300 time case the moved key frame is the last one and becomes the one at
        // 0.75; going upward keeps the times in order at each step.
        for (int k = 0; k < 3; ++k)
            setPoint(s.anchor(0, k), unchanged[size_t(k)].first, unchanged[size_t(k)].second);
        curveEditorDrain();
        doubleClick(at(0.5, 0.5));
        CurveValueInput* input = canvas->valueInput();
        ASSERT_NE(input, nullptr);
        QLineEdit* field = c.timeField ? input->timeField() : input->valueField();
        typeInto(field, QString::fromUtf8(c.text));
        // Tab rather than Return, since the field's text is still read after the write.
        QTest::keyClick(field, Qt::Key_Tab);
        curveEditorDrain();
        std::vector<std::pair<double, double>> anchors;
        for (int k = 0; k < 3; ++k)
            anchors.push_back({s.anchor(0, k)->time(), s.anchor(0, k)->value()});
        // Exact comparison is needed: below075 differs from 0.75 only in the last bit, which four
        // decimals would hide.
        EXPECT_EQ(anchors, c.anchors);
        // The middle key frame is (0.5, 0.5), so the same old text is expected whichever field was
        // typed in.
        if (c.anchors == unchanged) {
            EXPECT_EQ(field->text(), QStringLiteral("0.5000")) << "a refused text gives way to the old number";
        }
        input->close();
        curveEditorDrain();
    }
}

TEST_F(CurveValuePopoversTest, OnlyAWholeFiniteNumberIsANumber)
{
    struct Case {
        const char* text;
        std::optional<double> number;
    } cases[] = {
        {"abc", std::nullopt}, {"1,5", std::nullopt}, {"", std::nullopt},      {"nan", std::nullopt},
        {"inf", std::nullopt}, {"-inf", std::nullopt}, {"1e999", std::nullopt}, {"1.5", 1.5},
        {" -2.25 ", -2.25},    {"1e-3", 0.001},
    };
    // The argument only labels failures; the caller sets the locale before the call. An empty
    // optional equals only another empty one, so a refused text cannot pass as zero.
    const auto check = [&](const char* locale) {
        for (const Case& c : cases)
            EXPECT_EQ(curveTypedNumber(QString::fromUtf8(c.text)), c.number) << c.text << " under " << locale;
    };
    check("C");
    const QLocale previous;
    // German uses a decimal comma, so locale-aware parsing would accept "1,5". Both Qt's default
    // and the C library's locale are switched, as either could affect parsing.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* had = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string hadLocale = had ? had : "C";
    // Returns null and changes nothing where this locale is not installed; the check then covers
    // Qt's default alone, and the label says so.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    check(german ? "de_DE" : "de_DE (Qt only)");
    // Both locales are process-wide, so they are put back for the tests that run afterwards.
    std::setlocale(LC_NUMERIC, hadLocale.c_str());
    QLocale::setDefault(previous);
}
