// The editing surface: the navigation bar above the input panel, the canvas and the output
// panel; the panels' four flags start true, a panel's toggle writes its flag, and the setters
// show and hide the panels at once.

#include "TKCanvasTestSupport.h"

#include "Canvas/GraphEditorView.h"
#include "Canvas/GraphView.h"
#include "Canvas/NavigationView.h"
#include "Canvas/PublishedInputPortsControllerView.h"
#include "Canvas/PublishedOutputPortsControllerView.h"
#include "Editor/TKPortValueTestGraph.h"

#include "TKPortNumber.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using tkportvaluetest::PortValueTestGraph;

// The surface is built over the fixture's controller, with preferences kept in an ini file inside
// a temporary directory, apart from the user's own settings. A test calls makeSurface() first,
// then reaches the panels, the bar and the canvas through the returned view. Changes go in through
// a panel's button or through the view's setters, and the tests compare flags, widget geometry and
// the graph point under a fixed spot.
class GraphEditorViewTest : public tkcanvastest::WidgetHostFixture {
protected:
    void SetUp() override
    {
        WidgetHostFixture::SetUp();
        ASSERT_TRUE(settingsDir.isValid());
        preferences = std::make_unique<TKPreferences>(
            std::make_unique<QSettings>(settingsDir.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat));
    }

    void TearDown() override
    {
        // The surface was given *preferences and is destroyed with its parent, host. Members of
        // this class are destroyed before those of the base, so if host were left to the
        // destructors, preferences would be gone while the surface still existed.
        host.reset();
        WidgetHostFixture::TearDown();
    }

    // A macro with a published input and an output, entered, so both panels have ports.
    GraphEditorView& makeSurface()
    {
        auto macro = tkeditortest::addPatch<tkeditortest::TKPatchEditorTestMacro>(root());
        PortValueTestGraph::addPort<TKPortNumber>(macro, QStringLiteral("In"), TKPortDirection::input);
        PortValueTestGraph::addPort<TKPortNumber>(macro, QStringLiteral("Out"), TKPortDirection::output);
        controller->enterPatch(macro);
        surface = new GraphEditorView(controller, *preferences, host.get());
        hostLayout->addWidget(surface);
        showHost(QSize(1000, 600));
        return *surface;
    }

    // Declared before preferences so that it is destroyed after it: QSettings writes pending
    // changes when it is destroyed, and the directory must still exist then.
    QTemporaryDir settingsDir;
    std::unique_ptr<TKPreferences> preferences;
    // Owned by host as its parent widget; null until makeSurface() runs and dangling once
    // TearDown() has reset host.
    GraphEditorView* surface = nullptr;
};

TEST_F(GraphEditorViewTest, BarAboveAndPanelsBesideTheCanvas)
{
    GraphEditorView& view = makeSurface();
    EXPECT_TRUE(view.showPublishedInputs());
    EXPECT_TRUE(view.showPublishedOutputs());
    EXPECT_TRUE(view.publishedInputPortsViewVisible());
    EXPECT_TRUE(view.publishedOutputPortsViewVisible());

    // Inside a macro the bar shows its back button, so it has height.
    const QRect bar = view.navigationView()->geometry();
    const QRect input = view.publishedInputPortsView()->geometry();
    const QRect canvas = view.graphView()->geometry();
    const QRect output = view.publishedOutputPortsView()->geometry();
    EXPECT_TRUE(view.navigationView()->isVisible());
    EXPECT_GT(bar.height(), 0);
    // QRect::bottom() is top + height - 1, so a bar 30 high at 0 ends at 29 and a canvas right
    // below it starts at 30. The same holds for right() in the two checks after this.
    EXPECT_LE(bar.bottom(), canvas.top());
    EXPECT_LE(input.right(), canvas.left());
    EXPECT_LE(canvas.right(), output.left());
    EXPECT_GT(canvas.width(), input.width());
}

TEST_F(GraphEditorViewTest, TogglesWriteTheFlagsAndSettersApplyAtOnce)
{
    GraphEditorView& view = makeSurface();
    PublishedOutputPortsControllerView& output = *view.publishedOutputPortsView();
    ASSERT_TRUE(output.isPresent());
    ASSERT_NE(output.list(), nullptr);

    QTest::mouseClick(output.toggleButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view.publishedOutputPortsViewVisible());
    EXPECT_EQ(output.list(), nullptr);
    EXPECT_NE(output.tab(), nullptr);

    view.setPublishedOutputPortsViewVisible(true);
    // There is no settle() after the setter: the list must exist as soon as the call returns.
    EXPECT_NE(output.list(), nullptr);

    // The show flags decide whether a panel is present at all; the visible flags decide whether a
    // present panel has its list open or only its tab.
    view.setShowPublishedOutputs(false);
    EXPECT_FALSE(output.isPresent());
    view.setShowPublishedInputs(false);
    EXPECT_FALSE(view.publishedInputPortsView()->isPresent());
    view.setShowPublishedInputs(true);
    EXPECT_TRUE(view.publishedInputPortsView()->isPresent());
}

TEST_F(GraphEditorViewTest, OpeningAPanelLeavesTheCanvasContentInPlace)
{
    GraphEditorView& view = makeSurface();
    // Patches far apart, so the canvas scrolls; scrolled into the middle.
    const TKPatchPtr macro = controller->currentPatch();
    for (const QPointF& position : {QPointF(100, 100), QPointF(3000, 2000)})
        tkeditortest::addPatch<tkeditortest::TKPatchEditorTestProcessor>(macro)->setPosition(position);
    settle();
    GraphView& canvas = *view.graphView();
    // From the middle the scroll bar can move either way. At an end of its range it could not make
    // up for the canvas's shift.
    canvas.horizontalScrollBar()->setValue((canvas.horizontalScrollBar()->minimum() + canvas.horizontalScrollBar()->maximum()) / 2);
    settle();
    // The graph point shown at a fixed point of the surface.
    const QPoint fixed(view.width() / 2, view.height() / 2);
    const auto graphAt = [&] {
        return canvas.convertScreenToGraph(canvas.viewport()->mapFrom(&view, fixed).toPointF());
    };

    struct Step {
        const char* change;
        bool listVisible;
    };
    // The panel starts open, so the first step closes it. Closing it a second time would reveal a
    // drift that builds up over repeated changes.
    const Step steps[] = {{"the input list closed", false}, {"the input list opened", true}, {"closed again", false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        const int left = canvas.geometry().left();
        const QPointF before = graphAt();
        view.setPublishedInputPortsViewVisible(step.listVisible);
        settle();
        // Guards the checks below: if the canvas's left edge had not moved, the same graph point
        // would stay in place without any correction.
        ASSERT_NE(canvas.geometry().left(), left);
        const QPointF after = graphAt();
        // Scroll bars hold whole numbers, so the correction may be off by a fraction; one graph
        // unit is allowed.
        EXPECT_NEAR(after.x(), before.x(), 1);
        EXPECT_NEAR(after.y(), before.y(), 1);
    }
}

} // namespace
