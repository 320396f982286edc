// The published output ports panel: present only with output ports and the switch on, collapsing
// to a rotated tab and expanding again, the rows of the image output and of the other ports, and
// a long list scrolling inside its column.

#include "TKCanvasTestSupport.h"

#include "Canvas/PublishedOutputPortsControllerView.h"
#include "Canvas/PublishedOutputPortsView.h"
#include "Canvas/RotatedTabLabel.h"
#include "Editor/TKPortValueTestGraph.h"
#include "Editor/Views/PortValueView.h"

#include "TKPortNumber.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using tkportvaluetest::PortValueTestGraph;

// Drives the panel through two plain bools of the fixture, listVisible and shown, which it reads
// and writes by getter and setter lambdas. A test adds ports and sets the bools, calls makePanel()
// to build and lay out the panel, then checks which of list() and tab() exists. A bare write to a
// bool notifies nobody, so after one the panel needs refresh() or an announced controller change,
// then settle(), before it is checked.
class PublishedOutputPortsControllerViewTest : public tkcanvastest::WidgetHostFixture {
protected:
    TKPortPtr addOutput(const std::shared_ptr<TKPatch>& patch, const QString& name)
    {
        auto port = PortValueTestGraph::addPort<TKPortNumber>(patch, name, TKPortDirection::output);
        port->setDisplayName(name);
        return port;
    }

    // The host owns the panel and the row, so both go when TearDown resets it, while the bools the
    // lambdas reach through this are still alive. The canvas has the only stretch factor, so it
    // takes the width the panel leaves.
    PublishedOutputPortsControllerView& makePanel()
    {
        auto row = new QHBoxLayout;
        canvas = new QWidget(host.get());
        panel = new PublishedOutputPortsControllerView(
            controller, {[this] { return listVisible; }, [this](bool value) { listVisible = value; }},
            {[this] { return shown; }, [this](bool value) { shown = value; }}, host.get());
        row->addWidget(canvas, 1);
        row->addWidget(panel);
        hostLayout->addLayout(row);
        showHost();
        return *panel;
    }

    // Null while the panel shows no list, so tests assert it before use; panel itself must already
    // exist.
    PublishedOutputPortsView* list() const { return qobject_cast<PublishedOutputPortsView*>(panel->list()); }

    bool listVisible = true;
    bool shown = true;
    QWidget* canvas = nullptr;
    PublishedOutputPortsControllerView* panel = nullptr;
};

TEST_F(PublishedOutputPortsControllerViewTest, PresentOnlyWithOutputPortsAndTheSwitchOn)
{
    struct Case {
        bool hasPorts;
        bool shown;
        bool listVisible;
        bool present;
    };
    // In each row present equals hasPorts && shown; listVisible only picks between list and tab.
    // So {true, true, false} expects a tab and no list, and {true, false, true} expects neither.
    const Case cases[] = {
        {true, true, true, true},
        {true, true, false, true},
        {false, true, true, false},
        {false, true, false, false},
        {true, false, true, false},
        {true, false, false, false},
    };
    auto withPorts = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    addOutput(withPorts, QStringLiteral("Result"));
    auto withoutPorts = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ports " << c.hasPorts << " shown " << c.shown << " visible " << c.listVisible);
        // From the second case on, this leaves the patch the previous case entered, so the entered
        // patches do not pile up.
        controller->popPatch();
        controller->enterPatch(c.hasPorts ? withPorts : withoutPorts);
        shown = c.shown;
        listVisible = c.listVisible;
        // Built once, after the first case has set the bools, and then reused, so later cases also
        // test an existing panel changing state.
        if (!panel)
            makePanel();
        panel->refresh();
        settle();
        EXPECT_EQ(panel->isPresent(), c.present);
        EXPECT_EQ(panel->toggleButton()->isVisible(), c.present);
        EXPECT_EQ(panel->list() != nullptr, c.present && c.listVisible);
        EXPECT_EQ(panel->tab() != nullptr, c.present && !c.listVisible);
        if (!c.present) {
            EXPECT_EQ(panel->width(), 0);
        }
    }
}

TEST_F(PublishedOutputPortsControllerViewTest, CollapsedItShowsTheTabAndOnePressExpands)
{
    addOutput(root(), QStringLiteral("Result"));
    // Set before makePanel(), so the panel starts out collapsed.
    listVisible = false;
    makePanel();

    EXPECT_EQ(panel->toggleButton()->text(), QStringLiteral("◀"));
    ASSERT_NE(panel->tab(), nullptr);
    EXPECT_EQ(panel->tab()->text(), "Published Output-Ports");
    EXPECT_EQ(panel->tab()->rotationDegrees, -90);
    EXPECT_EQ(panel->list(), nullptr);
    // The tab fills the height under the button.
    EXPECT_GT(panel->tab()->height(), 300);

    // The click has to write listVisible through the setter; the tab and list are swapped by the
    // time settle() returns.
    QTest::mouseClick(panel->toggleButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(listVisible);
    EXPECT_EQ(panel->toggleButton()->text(), QStringLiteral("Published Output Ports ▶"));
    EXPECT_EQ(panel->tab(), nullptr);
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->rows().size(), 1);

    QTest::mouseClick(panel->toggleButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(listVisible);
    EXPECT_EQ(panel->list(), nullptr);
}

TEST_F(PublishedOutputPortsControllerViewTest, TheImageOutputIsListedByNameAlone)
{
    addOutput(root(), QStringLiteral("_Output_Image"));
    // Shares its beginning with the image output's name, so matching by prefix would wrongly turn
    // this row into a bare label.
    const TKPortPtr second = addOutput(root(), QStringLiteral("_Output_Image2"));
    makePanel();
    ASSERT_NE(list(), nullptr);
    const QList<QWidget*> rows = list()->rows();
    ASSERT_EQ(rows.size(), 2);

    const auto* label = qobject_cast<QLabel*>(rows[0]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "_Output_Image");
    // With plain text, a name containing markup is shown literally.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);

    const auto* valueView = qobject_cast<PortValueView*>(rows[1]);
    ASSERT_NE(valueView, nullptr);
    EXPECT_EQ(valueView->port(), second);
    EXPECT_TRUE(valueView->showPortNames());
    EXPECT_EQ(valueView->portDirection(), TKPortDirection::output);
    EXPECT_EQ(valueView->portValueWidth(), 100);
    EXPECT_TRUE(valueView->isReadOnly());
}

TEST_F(PublishedOutputPortsControllerViewTest, ManyRowsScrollInsideTheColumn)
{
    // Sixty rows in a host 400 high would have under 7 pixels each, so the list has to scroll.
    for (int i = 0; i < 60; ++i)
        addOutput(root(), QStringLiteral("Out %1").arg(i));
    makePanel();
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(list()->scrollArea()->width(), 200);
    // Relative to the parent widget: 20 on the left plus the width of 200 makes 220, within the
    // limit of 240 below.
    EXPECT_EQ(list()->scrollArea()->geometry().left(), 20);
    EXPECT_EQ(list()->scrollArea()->geometry().top(), 25);
    EXPECT_GT(list()->scrollArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(panel->height(), 400);
    EXPECT_LE(panel->width(), 240);
}

TEST_F(PublishedOutputPortsControllerViewTest, FollowsThePatchBeingEdited)
{
    addOutput(root(), QStringLiteral("Result"));
    auto macro = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
    listVisible = false;
    makePanel();
    ASSERT_TRUE(panel->isPresent());

    // No refresh() here: the panel has to notice the change of patch by itself.
    controller->enterPatch(macro);
    settle();
    EXPECT_FALSE(panel->isPresent());

    const TKPortPtr inner = addOutput(macro, QStringLiteral("Inner"));
    listVisible = true;
    controller->setDebugMode(true); // any announced change
    settle();
    ASSERT_NE(list(), nullptr);
    ASSERT_EQ(list()->rows().size(), 1);
    EXPECT_EQ(qobject_cast<PortValueView*>(list()->rows()[0])->port(), inner);

    controller->popPatch();
    settle();
    ASSERT_NE(list(), nullptr);
    ASSERT_EQ(list()->rows().size(), 1);
    // Both patches have one output, so the row count alone would not reveal a stale row; comparing
    // the port does.
    EXPECT_NE(qobject_cast<PortValueView*>(list()->rows()[0])->port(), inner);
}

} // namespace
