// The in-place renaming label: what it shows for a name and its reference, and its edits by
// double click, Return and Escape.

#include "TKCanvasTestSupport.h"

#include "Canvas/EditableLabel.h"
#include "Document/Document.h"
#include "Document/DocumentWrapper.h"

#include <QFocusEvent>
#include <QGraphicsScene>
#include <QFontMetricsF>
#include <QGraphicsView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A label in a shown view over a name it binds to.
struct LabelHarness {
    // The string behind the label, read and written through the two functions passed to it. A test
    // can change it here to act as an edit made elsewhere. It is declared before the scene, so it
    // outlives the label that the scene deletes.
    QString name;
    // Counts calls of the label's edit callback; an edit that is cancelled must not raise it.
    int edits = 0;
    QGraphicsScene scene;
    QGraphicsView view{&scene};
    // Not owned by this pointer: the scene takes the label over in addItem() and deletes it.
    EditableLabel* label = nullptr;

    LabelHarness(QString initial, QString reference)
        : name(std::move(initial))
    {
        // The functions capture this, so a harness must stay where it was built; a copy or move
        // would leave the label bound to the old object.
        label = new EditableLabel({[this] { return name; }, [this](const QString& value) { name = value; }},
                                  std::move(reference), [this] { ++edits; });
        label->setSize(QSizeF(200, 20));
        scene.addItem(label);
        view.resize(300, 100);
        view.show();
    }

    void doubleClick()
    {
        // Maps the label's centre to the scene and then to viewport pixels, because the click is
        // sent to the viewport and has to find the label as a user's click would.
        const QPoint point = view.mapFromScene(label->mapToScene(label->boundingRect().center()));
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, point);
    }
};

TEST(EditableLabelTest, ShowsTheReferenceOnlyWhenTheNameDiffers)
{
    tkcanvastest::ensureApplication();
    struct Case {
        std::string name;
        QString text;
        QString reference;
        QString referenceRun;
    };
    const std::vector<Case> cases = {
        {"a name of the user's own shows both", QStringLiteral("Blur"), QStringLiteral("Gaussian Blur"),
         QStringLiteral(" (Gaussian Blur)")},
        {"the type's own name shows once", QStringLiteral("Gaussian Blur"), QStringLiteral("Gaussian Blur"), {}},
        {"an empty name shows only the reference", {}, QStringLiteral("Gaussian Blur"),
         QStringLiteral(" (Gaussian Blur)")},
        {"markup is text", QStringLiteral("<b>x</b>"), QStringLiteral("<i>%1</i>"), QStringLiteral(" (<i>%1</i>)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LabelHarness harness(c.text, c.reference);
        EXPECT_EQ(harness.label->text(), c.text);
        EXPECT_EQ(harness.label->referenceRun(), c.referenceRun);
    }
    // A name that differs from its reference, so both fonts are in use.
    LabelHarness harness(QStringLiteral("Blur"), QStringLiteral("Gaussian Blur"));
    EXPECT_TRUE(harness.label->nameFont().bold());
    EXPECT_EQ(harness.label->referenceFont().pointSizeF(), 11);
    EXPECT_FALSE(harness.label->referenceFont().bold());
}

// The columns of a painted label that hold ink, first to last; empty when nothing is drawn.
std::pair<int, int> editableLabelInk(EditableLabel& label)
{
    const QSizeF size = label.boundingRect().size();
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    // A transparent start lets the scan below treat a pixel with any alpha as ink, antialiased
    // edges included.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    label.paint(&painter, nullptr, nullptr);
    // The painter has to be finished before the image is read.
    painter.end();
    // Both stay at -1 when no pixel is inked, which callers test with first < 0.
    int first = -1;
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                if (first < 0)
                    first = x;
                last = x;
                // One inked pixel settles the column, so the scan goes on with the next x. first
                // is set once, while last moves along to the final inked column.
                break;
            }
        }
    }
    return {first, last};
}

TEST(EditableLabelTest, PaintsTheBoldNameAndTheSmallerReferenceOnOneLine)
{
    tkcanvastest::ensureApplication();
    struct Case {
        std::string name;
        QString text;
        // What is drawn: the bold name's advance, then the reference run's at 11 points.
        QString boldRun;
        // For an empty name this leaves out the blank that referenceRun() starts with: a blank at
        // the edge draws no ink. After a name the blank lies between the two runs and does count.
        QString referenceRun;
    };
    const std::vector<Case> cases = {
        {"Blur of a Gaussian Blur shows both", QStringLiteral("Blur"), QStringLiteral("Blur"),
         QStringLiteral(" (Gaussian Blur)")},
        {"the type's own name shows once", QStringLiteral("Gaussian Blur"), QStringLiteral("Gaussian Blur"), {}},
        {"an empty name shows only the reference", {}, {}, QStringLiteral("(Gaussian Blur)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LabelHarness harness(c.text, QStringLiteral("Gaussian Blur"));
        // Wide enough for both runs, and it puts the label's centre at 200, the value checked
        // below.
        harness.label->setSize(QSizeF(400, 20));
        const auto [first, last] = editableLabelInk(*harness.label);
        // Stops here if nothing was drawn, since -1 would make the width and centre meaningless.
        ASSERT_GE(first, 0);
        // Each run is measured in its own font and the widths are added. Both ink columns are
        // inclusive, hence the + 1 below: columns 150 to 249 are 100 wide and centred at (150 +
        // 249 + 1) / 2 = 200.
        const double expected = QFontMetricsF(harness.label->nameFont()).horizontalAdvance(c.boldRun)
                              + QFontMetricsF(harness.label->referenceFont()).horizontalAdvance(c.referenceRun);
        // The ink spans the runs' advances, give or take the glyphs' side bearings.
        EXPECT_NEAR(last - first + 1, expected, 4);
        // Centred in the label.
        EXPECT_NEAR((first + last + 1) * 0.5, 200, 4);
    }
    // While editing, the field shows instead.
    LabelHarness editing(QStringLiteral("Blur"), QStringLiteral("Gaussian Blur"));
    editing.label->beginEdit();
    // The label's own painting must leave no ink during an edit, or the old name would show behind
    // the field.
    EXPECT_LT(editableLabelInk(*editing.label).first, 0);
}

TEST(EditableLabelTest, DoubleClickEditsAndReturnCommits)
{
    tkcanvastest::ensureApplication();
    // Name and reference start out equal, so the reference run that appears after the commit is a
    // result of the new name.
    LabelHarness harness(QStringLiteral("Gaussian Blur"), QStringLiteral("Gaussian Blur"));
    DocumentWrapper wrapper(nullptr);
    // Set up before the label knows the wrapper, so no notification from the label can be missed.
    QSignalSpy changes(&wrapper, &DocumentWrapper::objectWillChange);
    harness.label->setDocumentWrapper(&wrapper);

    // The field starts from the name current at the double click.
    harness.name = QStringLiteral("Changed Elsewhere");
    harness.doubleClick();
    ASSERT_TRUE(harness.label->isEditing());
    ASSERT_NE(harness.label->field(), nullptr);
    EXPECT_EQ(harness.label->field()->text(), QStringLiteral("Changed Elsewhere"));
    EXPECT_EQ(harness.label->newValue(), QStringLiteral("Changed Elsewhere"));

    // Focus leaving the field does nothing.
    QFocusEvent focusOut(QEvent::FocusOut);
    // sendEvent() delivers at once, so the next line already sees the label after the focus loss.
    QCoreApplication::sendEvent(harness.label->field(), &focusOut);
    EXPECT_TRUE(harness.label->isEditing());

    // Selecting everything makes the typed text replace the old name instead of adding to it.
    harness.label->field()->selectAll();
    QTest::keyClicks(harness.label->field(), QStringLiteral("Blur"));
    // Taken right before Return, so that only notifications caused by the commit are counted.
    // Exactly one is expected.
    const auto changesBefore = changes.count();
    QTest::keyClick(harness.label->field(), Qt::Key_Return);
    EXPECT_FALSE(harness.label->isEditing());
    EXPECT_EQ(harness.name, QStringLiteral("Blur"));
    EXPECT_EQ(harness.label->newValue(), QStringLiteral("Blur"));
    EXPECT_EQ(harness.label->referenceRun(), QStringLiteral(" (Gaussian Blur)"));
    EXPECT_EQ(harness.edits, 1);
    EXPECT_EQ(changes.count(), changesBefore + 1);

    // An empty field is stored as it stands.
    harness.label->beginEdit();
    // With the whole text selected, a single Backspace empties the field.
    harness.label->field()->selectAll();
    QTest::keyClick(harness.label->field(), Qt::Key_Backspace);
    QTest::keyClick(harness.label->field(), Qt::Key_Return);
    EXPECT_EQ(harness.name, QString());
    EXPECT_EQ(harness.label->referenceRun(), QStringLiteral(" (Gaussian Blur)"));
    EXPECT_EQ(harness.edits, 2);
}

TEST(EditableLabelTest, EscapeKeepsTheOldNameAndTheNextEditStartsFromIt)
{
    tkcanvastest::ensureApplication();
    LabelHarness harness(QStringLiteral("Blur"), QStringLiteral("Gaussian Blur"));
    harness.doubleClick();
    ASSERT_NE(harness.label->field(), nullptr);
    // Typed without selecting first. The new value is still only the typed word, so the field
    // opened by the double click lets typing replace the old name.
    QTest::keyClicks(harness.label->field(), QStringLiteral("Abandoned"));
    EXPECT_EQ(harness.label->newValue(), QStringLiteral("Abandoned"));
    // Escape drops the typed text from the pending value too, not just from the field, and neither
    // the name nor the edit count changes.
    QTest::keyClick(harness.label->field(), Qt::Key_Escape);
    EXPECT_FALSE(harness.label->isEditing());
    EXPECT_EQ(harness.name, QStringLiteral("Blur"));
    EXPECT_EQ(harness.label->newValue(), QStringLiteral("Blur"));
    EXPECT_EQ(harness.edits, 0);

    harness.doubleClick();
    ASSERT_NE(harness.label->field(), nullptr);
    // The abandoned text must not come back: the field is filled from the name again.
    EXPECT_EQ(harness.label->field()->text(), QStringLiteral("Blur"));
}

} // namespace
