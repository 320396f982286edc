#include "App/EditorWindowController.h"

#include "TKAppTestSupport.h"

#include <QAction>
#include <QMainWindow>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

using Commands = EditorWindowCommands;
using Command = Commands::Command;

class EditorWindowControllerTest : public testing::Test {
protected:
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
    for (const auto& [command, enabled] : cases)
        EXPECT_EQ(controller.action(command)->isEnabled(), enabled) << static_cast<int>(command);
    EXPECT_EQ(controller.action(Command::togglePausePlay)->text(), QStringLiteral("Pause"));
    EXPECT_TRUE(controller.stepToolbarAction()->isEnabled());
    // Commands do nothing without a controller.
    controller.perform(Command::zoomActualSize);
    controller.perform(Command::paste);
}

TEST_F(EditorWindowControllerTest, TheToolbarLayoutSurvivesARestart)
{
    {
        QMainWindow window;
        EditorWindowController controller(&window);
        EXPECT_EQ(controller.visibleToolbarItems(), Commands::defaultToolbarItems());
        EXPECT_TRUE(controller.toolbar()->actions().contains(controller.stepToolbarAction()));
        controller.setToolbarItemVisible(Commands::toggleDebug, false);
        EXPECT_FALSE(controller.toolbar()->actions().contains(controller.action(Command::toggleDebugMode)));
    }
    QStringList expected = Commands::defaultToolbarItems();
    expected.removeAll(Commands::toggleDebug);
    QMainWindow window;
    EditorWindowController controller(&window);
    EXPECT_EQ(controller.visibleToolbarItems(), expected);
    // Shown again, it takes its default place.
    controller.setToolbarItemVisible(Commands::toggleDebug, true);
    const QStringList items = controller.visibleToolbarItems();
    EXPECT_LT(items.indexOf(Commands::stepCommand), items.indexOf(Commands::toggleDebug));
    EXPECT_LT(items.indexOf(Commands::toggleDebug), items.indexOf(Commands::showViewerWindow));
}

} // namespace
