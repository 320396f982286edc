/*
 * Exercises the actions and the toolbar of an EditorWindowController placed on a bare QMainWindow,
 * with no editor controller attached. Enabled states and labels are therefore the ones
 * EditorWindowCommands gives for a State without a controller. The toolbar layout goes through
 * QSettings: hiding an item stores the choice, and the next controller to be built reads it back.
 * The context menu changes that same layout, so its tests compare menu, toolbar and stored value.
 */
#include "App/EditorWindowController.h"

#include "App/EditorIcons.h"
#include "TKAppTestSupport.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

using Commands = EditorWindowCommands;
using Command = Commands::Command;

class EditorWindowControllerTest : public testing::Test {
protected:
    // The layout outlives a controller through the settings, so an item hidden by one test would
    // otherwise be hidden in the next.
    void SetUp() override { tkapptest::resetSettings(); }
};

TEST_F(EditorWindowControllerTest, WithoutAControllerOnlyTheAlwaysEnabledCommandsAre)
{
    QMainWindow window;
    EditorWindowController controller(&window);
    EXPECT_EQ(controller.windowTitleForDocumentDisplayName(QStringLiteral("Sketch")), QStringLiteral("Sketch - Editor"));
    const std::pair<Command, bool> cases[] = {
        {Command::zoomIn, false},         {Command::zoomOut, false}, {Command::zoomActualSize, true},
        {Command::togglePausePlay, true}, {Command::cut, false},     {Command::paste, true},
        {Command::selectAll, true},       {Command::toggleFPSDisplay, false},
    };
    // The command is cast to int because a scoped enumeration does not convert to a number by
    // itself, and the number identifies the failing case.
    for (const auto& [command, enabled] : cases)
        EXPECT_EQ(controller.action(command)->isEnabled(), enabled) << static_cast<int>(command);
    EXPECT_EQ(controller.action(Command::togglePausePlay)->text(), QStringLiteral("Pause"));
    // The step command is judged differently for menu and toolbar, and a QAction has one enabled
    // state, so the toolbar's item is asked for separately.
    EXPECT_TRUE(controller.stepToolbarAction()->isEnabled());
    // Commands do nothing without a controller.
    controller.perform(Command::zoomActualSize);
    // Paste counts as enabled without a controller, so its action can be triggered in this state
    // and perform itself has to cope with having nothing to act on.
    controller.perform(Command::paste);
}

TEST_F(EditorWindowControllerTest, TheToolbarLayoutSurvivesARestart)
{
    {
        // This window and controller are destroyed at the closing brace, which leaves the stored
        // settings as the way for the layout to reach the second pair.
        QMainWindow window;
        EditorWindowController controller(&window);
        EXPECT_EQ(controller.visibleToolbarItems(), Commands::defaultToolbarItems());
        EXPECT_TRUE(controller.toolbar()->actions().contains(controller.stepToolbarAction()));
        controller.setToolbarItemVisible(Commands::toggleDebug, false);
        EXPECT_FALSE(controller.toolbar()->actions().contains(controller.action(Command::toggleDebugMode)));
    }
    QStringList expected = Commands::defaultToolbarItems();
    // The flexible spaces on both sides of the hidden item remain, so the expected list ends with
    // stepCommand, flexibleSpace, flexibleSpace, showViewerWindow.
    expected.removeAll(Commands::toggleDebug);
    QMainWindow window;
    EditorWindowController controller(&window);
    EXPECT_EQ(controller.visibleToolbarItems(), expected);
    // Shown again, it takes its default place.
    controller.setToolbarItemVisible(Commands::toggleDebug, true);
    const QStringList items = controller.visibleToolbarItems();
    // indexOf gives -1 for an item that is not there, so this comparison also fails if toggleDebug
    // did not come back.
    EXPECT_LT(items.indexOf(Commands::stepCommand), items.indexOf(Commands::toggleDebug));
    EXPECT_LT(items.indexOf(Commands::toggleDebug), items.indexOf(Commands::showViewerWindow));
}

// Whether any pixel of the icon drawn at 16 x 16 is not transparent.
bool iconDraws(const QIcon& icon)
{
    // A null icon gives a null pixmap and an image of height 0, so the loops do not run and the
    // result is false. The loops use the image's own size because the pixmap need not measure
    // exactly 16 by 16.
    const QImage image = icon.pixmap(16, 16).toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).alpha() > 0)
                return true;
        }
    }
    return false;
}

// The toolbar's items with their labels, tool tips and bundled icons (the play/pause item as it
// reads without a controller).
TEST_F(EditorWindowControllerTest, ToolbarItemsCarryTheirLabelsToolTipsAndIcons)
{
    QMainWindow window;
    EditorWindowController controller(&window);
    struct Case {
        Command command;
        const char* label;
        const char* toolTip;
        const char* symbol;
    };
    const Case cases[] = {
        {Command::zoomIn, "Zoom In", "Increase zoom level", "plus.magnifyingglass"},
        {Command::zoomOut, "Zoom Out", "Decrease zoom level", "minus.magnifyingglass"},
        {Command::zoomActualSize, "Zoom 100%", "Set Zoom to 100%", "arrow.up.left.and.down.right.magnifyingglass"},
        {Command::togglePausePlay, "Pause", "Pause execution of composition", "playpause.circle.fill"},
        {Command::stepCommand, "Step", "Advance one step", "forward.end.circle"},
        {Command::toggleDebugMode, "Debug", "Toggle Debug Mode", "ant.circle"},
        {Command::showViewerWindow, "Viewer", "Show Viewer Window", "eye.circle"},
    };
    for (const Case& c : cases) {
        const QAction* action = controller.action(c.command);
        EXPECT_EQ(action->text(), QString::fromUtf8(c.label)) << c.label;
        EXPECT_EQ(action->toolTip(), QString::fromUtf8(c.toolTip)) << c.label;
        // This shows just that an icon was set. An icon can be non-null and still draw nothing,
        // which is why the symbols are rendered with iconDraws further down.
        EXPECT_FALSE(action->icon().isNull()) << c.label;
    }
    EXPECT_EQ(controller.stepToolbarAction()->text(), QStringLiteral("Step"));
    EXPECT_EQ(controller.stepToolbarAction()->toolTip(), QStringLiteral("Advance one step"));
    // Every symbol the document windows' items show is bundled and draws.
    for (const char* symbol : {"plus.magnifyingglass", "minus.magnifyingglass", "arrow.up.left.and.down.right.magnifyingglass",
                               "playpause.circle", "playpause.circle.fill", "forward.end.circle", "ant.circle",
                               "ant.circle.fill", "eye.circle", "sidebar.left", "hammer.circle"})
        EXPECT_TRUE(iconDraws(EditorIcons::bundledIcon(QString::fromUtf8(symbol)))) << symbol;
}

// The toolbar's context menu offers the allowed items (not the step item, no flexible space),
// checked while shown; unchecking one hides it and the choice is stored.
TEST_F(EditorWindowControllerTest, TheToolbarMenuShowsAndHidesTheAllowedItems)
{
    QMainWindow window;
    EditorWindowController controller(&window);
    QMenu menu;
    controller.fillToolbarMenu(&menu);
    QStringList offered;
    QStringList titles;
    for (const QAction* item : menu.actions()) {
        // The action's data holds the toolbar item's identifier. The list is filled in menu order,
        // so a position in offered is also a position in menu.actions().
        offered << item->data().toString();
        titles << item->text();
        EXPECT_TRUE(item->isCheckable());
        // Holds on a fresh layout because the items offered here are all part of the default
        // toolbar.
        EXPECT_TRUE(item->isChecked()) << item->text().toStdString();
    }
    QStringList expected = Commands::allowedToolbarItems();
    expected.removeAll(Commands::flexibleSpace);
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(titles, QStringList({"Patch Library", "Zoom In", "Zoom Out", "Zoom 100%", "Debug", "Pause", "Viewer"}));

    // zoomOut is at index 2, after the sidebar toggle and zoomIn. setChecked emits toggled but not
    // triggered, so the menu has to react to the change of state, not to a click.
    menu.actions().at(offered.indexOf(Commands::zoomOut))->setChecked(false);
    EXPECT_FALSE(controller.visibleToolbarItems().contains(Commands::zoomOut));
    EXPECT_FALSE(controller.toolbar()->actions().contains(controller.action(Command::zoomOut)));
    // Read through a separate QSettings while the controller is still alive, so the choice must
    // have been stored at once and not when the window goes away.
    EXPECT_FALSE(QSettings().value(Commands::toolbarIdentifier).toStringList().contains(Commands::zoomOut));
    QMenu again;
    controller.fillToolbarMenu(&again);
    // Hiding an item unchecks it but does not take it out of the menu, so the positions found in
    // the first menu still apply to the second.
    EXPECT_FALSE(again.actions().at(offered.indexOf(Commands::zoomOut))->isChecked());
    again.actions().at(offered.indexOf(Commands::zoomOut))->setChecked(true);
    // Equality with the full default list means the item returned to its old place between zoomIn
    // and zoomToActualSize, not to the end.
    EXPECT_EQ(controller.visibleToolbarItems(), Commands::defaultToolbarItems());
}

} // namespace
