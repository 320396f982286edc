// A name in the groups editor: plain text, or a bordered field on the selected row while its kind
// is being edited, writing every change at once.

#include "TKCanvasTestSupport.h"

#include "Canvas/ParameterNameView.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives a name view through two bindings to members of the fixture, one for the editing flag and
// one for the text, so a test can change the state from outside and see what the view writes back.
// The view is built once per test by makeView; after that a test changes the flag, calls refresh
// with the selected id and checks whether label or field is shown. The write counter tells how
// often the text was stored, not merely that it ended up right.
class ParameterNameViewTest : public tkcanvastest::WidgetHostFixture {
protected:
    // The view gets the host as its parent, which owns it; the member is a plain pointer for the
    // tests. The id of the row is fixed to "row", so a selection counts when it equals that.
    ParameterNameView& makeView(std::optional<QString> selectedID)
    {
        view = new ParameterNameView({[this] { return editable; }, [this](bool value) { editable = value; }},
                                     {[this] { return text; }, [this](QString value) {
                                          text = value;
                                          // Counted per call, so a field that stored its text just
                                          // once, at the end of editing, would be noticed.
                                          ++writes;
                                      }},
                                     QStringLiteral("row"), std::move(selectedID), host.get());
        hostLayout->addWidget(view);
        showHost(QSize(300, 60));
        return *view;
    }

    bool editable = false;
    // Contains markup on purpose: a label that detects rich text would show it in italics without
    // the tags.
    QString text = QStringLiteral("<i>Name</i>");
    int writes = 0;
    ParameterNameView* view = nullptr;
};

TEST_F(ParameterNameViewTest, TheFieldShowsOnlyOnTheSelectedRowWhileEditing)
{
    struct Case {
        bool editable;
        std::optional<QString> selectedID;
        bool editing;
    };
    const Case cases[] = {
        {false, std::nullopt, false},
        {false, QStringLiteral("row"), false},
        {true, std::nullopt, false},
        {true, QStringLiteral("other"), false},
        {true, QStringLiteral("row"), true},
    };
    // One view goes through all cases, so refresh has to hide the field again as well as show it.
    makeView(std::nullopt);
    for (const Case& c : cases) {
        editable = c.editable;
        view->refresh(c.selectedID);
        // Visibility is read after the pending work of the host has been processed.
        settle();
        EXPECT_EQ(view->isEditing(), c.editing) << c.editable << " " << c.selectedID.value_or("-").toStdString();
        EXPECT_EQ(view->field()->isVisible(), c.editing);
        EXPECT_EQ(view->label()->isVisible(), !c.editing);
    }
}

TEST_F(ParameterNameViewTest, TextIsPlainAndEveryEditIsWrittenAtOnce)
{
    makeView(std::nullopt);
    EXPECT_EQ(view->label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->label()->text(), "<i>Name</i>");

    editable = true;
    view->refresh(QStringLiteral("row"));
    settle();
    ASSERT_TRUE(view->field()->isVisible());
    EXPECT_EQ(view->field()->text(), "<i>Name</i>");
    EXPECT_TRUE(view->field()->styleSheet().contains("1px solid black"));

    // With everything selected, the first key replaces the old name; otherwise the keys would be
    // added to it.
    view->field()->selectAll();
    QTest::keyClicks(view->field(), "Gain");
    EXPECT_EQ(text, "Gain");
    // Four keys, four writes: G, Ga, Gai, Gain.
    EXPECT_EQ(writes, 4);

    editable = false;
    view->refresh(QStringLiteral("row"));
    // Read without settling first, so refresh itself has to bring the label up to date with the
    // edited text.
    EXPECT_EQ(view->label()->text(), "Gain");
}

} // namespace
