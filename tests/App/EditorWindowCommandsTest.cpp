/*
 * Checks the rules that decide whether an editor command is enabled, carries a check mark, and how
 * its item looks. Most tests fill in a State by hand, pass it to the static functions of
 * EditorWindowCommands and compare the answer, so no window or controller is involved. The last
 * test takes its State from a live EditorController instead, to show which selection counts. Zoom
 * steps and the two toolbar lists are checked directly, without a State.
 */
#include "App/EditorWindowCommands.h"

#include "TKAppTestPatches.h"
#include "TKAppTestSupport.h"

#include "Editor/EditorController.h"
#include "TKComposition.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using Commands = EditorWindowCommands;
using Command = Commands::Command;
using Place = Commands::Place;

// Starts from a default State with a controller present and lets the callback alter it. The auto&&
// parameter makes this a template, so each lambda can be passed as it is, and the lambdas take the
// State by reference because a copy would lose their change.
Commands::State controllerWith(auto&& change)
{
    Commands::State state;
    state.hasController = true;
    change(state);
    return state;
}

TEST(EditorWindowCommands, EnablingFollowsTheControllerState)
{
    // A default State stands for a window without an editor controller. It differs from idle in
    // hasController alone.
    const Commands::State none;
    // Its default zoom factor has to lie strictly between 0.0625 and 2.0, since the cases expect
    // both zoom directions to be enabled with it.
    const Commands::State idle = controllerWith([](auto&) {});
    const Commands::State atMaximum = controllerWith([](auto& s) { s.zoomFactor = 2.0; });
    const Commands::State atMinimum = controllerWith([](auto& s) { s.zoomFactor = 0.0625; });
    const Commands::State playing = controllerWith([](auto& s) { s.isRendering = true; });
    const Commands::State selected = controllerWith([](auto& s) { s.hasSelection = true; });
    struct Case {
        const char* name;
        Command command;
        const Commands::State& state;
        Place place;
        bool enabled;
    };
    // The place matters for the step command: while playing, its toolbar item is disabled but its
    // menu item stays enabled. The lack of a controller does not disable everything either: actual
    // size, step, paste, select all and play/pause remain enabled, while zoom in and mesh mode do
    // not.
    const Case cases[] = {
        {"zoom in below the bound", Command::zoomIn, idle, Place::menu, true},
        {"zoom in at 2.0", Command::zoomIn, atMaximum, Place::toolbar, false},
        {"zoom in without controller", Command::zoomIn, none, Place::menu, false},
        {"zoom out above the bound", Command::zoomOut, idle, Place::menu, true},
        {"zoom out at 0.0625", Command::zoomOut, atMinimum, Place::menu, false},
        {"actual size without controller", Command::zoomActualSize, none, Place::toolbar, true},
        {"step item while playing", Command::stepCommand, playing, Place::toolbar, false},
        {"step item while paused", Command::stepCommand, idle, Place::toolbar, true},
        {"step item without controller", Command::stepCommand, none, Place::toolbar, true},
        {"step menu item while playing", Command::stepCommand, playing, Place::menu, true},
        {"cut without selection", Command::cut, idle, Place::menu, false},
        {"copy without selection", Command::copy, idle, Place::menu, false},
        {"cut with a selection", Command::cut, selected, Place::menu, true},
        {"copy with a selection", Command::copy, selected, Place::menu, true},
        {"paste without controller", Command::paste, none, Place::menu, true},
        {"delete without selection", Command::deleteSelection, idle, Place::menu, true},
        {"select all without controller", Command::selectAll, none, Place::menu, true},
        {"play/pause without controller", Command::togglePausePlay, none, Place::toolbar, true},
        {"mesh mode without controller", Command::toggleMeshDrawingMode, none, Place::menu, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Commands::validate(c.command, c.state, c.place).enabled, c.enabled) << c.name;
}

TEST(EditorWindowCommands, ZoomStepsStopAtTheirBounds)
{
    // The bound is tested against the factor before the step, not against the result. So 1.5 is
    // below 2.0 and doubles to 3.0, past the bound, while 2.0 and 4.0 stay as they are. Going
    // down, 0.125 halves to 0.0625 and then stops there.
    const std::tuple<double, double, double> cases[] = {
        // factor, after zoom in, after zoom out
        {1.0, 2.0, 0.5},      {1.5, 3.0, 0.75},     {2.0, 2.0, 1.0},
        {0.125, 0.25, 0.0625}, {0.0625, 0.125, 0.0625}, {4.0, 4.0, 2.0},
    };
    for (const auto& [factor, in, out] : cases) {
        // Exact comparison of doubles holds here because doubling and halving these values loses
        // no bits.
        EXPECT_EQ(Commands::zoomedIn(factor), in) << factor;
        EXPECT_EQ(Commands::zoomedOut(factor), out) << factor;
    }
}

TEST(EditorWindowCommands, OnlyTheRenderModesCarryCheckMarks)
{
    const Commands::State all = controllerWith([](auto& s) {
        s.meshRenderMode = true;
        s.antiAliasedRenderMode = true;
        s.fpsDisplayMode = true;
    });
    const Commands::State off = controllerWith([](auto&) {});
    // The mark is an optional with three outcomes: true or false for a command that shows a mark,
    // and empty for one that has none. Comparing with std::optional<bool>(false) therefore also
    // fails if the mark is absent.
    for (Command command : {Command::toggleMeshDrawingMode, Command::toggleAntialiasedMode, Command::toggleFPSDisplay}) {
        EXPECT_EQ(Commands::validate(command, all).checked, std::optional<bool>(true));
        EXPECT_EQ(Commands::validate(command, off).checked, std::optional<bool>(false));
    }
    // Each mark follows its own flag.
    const Commands::State fpsOnly = controllerWith([](auto& s) { s.fpsDisplayMode = true; });
    // With the three flags all set or all clear, a command that read its neighbour's flag would
    // still pass. Setting a single flag exposes such a mix-up.
    EXPECT_EQ(Commands::validate(Command::toggleMeshDrawingMode, fpsOnly).checked, std::optional<bool>(false));
    EXPECT_EQ(Commands::validate(Command::toggleFPSDisplay, fpsOnly).checked, std::optional<bool>(true));
    EXPECT_FALSE(Commands::validate(Command::toggleDebugMode, all).checked.has_value());
}

TEST(EditorWindowCommands, PlayPauseAndDebugAppearance)
{
    const Commands::State none;
    const Commands::State paused = controllerWith([](auto&) {});
    const Commands::State playing = controllerWith([](auto& s) { s.isRendering = true; });
    EXPECT_EQ(Commands::playPauseAppearance(paused).label, QStringLiteral("Play"));
    EXPECT_EQ(Commands::playPauseAppearance(paused).symbol, QStringLiteral("playpause.circle"));
    EXPECT_EQ(Commands::playPauseAppearance(paused).toolTip, QStringLiteral("Continue execution of composition"));
    // Having no controller reads like playing, although the same State with hasController set
    // reads "Play". The presence of a controller thus has to be weighed before isRendering.
    for (const Commands::State& state : {playing, none}) {
        EXPECT_EQ(Commands::playPauseAppearance(state).label, QStringLiteral("Pause"));
        EXPECT_EQ(Commands::playPauseAppearance(state).symbol, QStringLiteral("playpause.circle.fill"));
        EXPECT_EQ(Commands::playPauseAppearance(state).toolTip, QStringLiteral("Pause execution of composition"));
    }
    EXPECT_EQ(Commands::debugSymbol(controllerWith([](auto& s) { s.debugMode = true; })), QStringLiteral("ant.circle.fill"));
    EXPECT_EQ(Commands::debugSymbol(paused), QStringLiteral("ant.circle"));
}

TEST(EditorWindowCommands, ToolbarLists)
{
    // Order and repeats both count in this comparison: flexibleSpace occurs four times and splits
    // the items into groups.
    EXPECT_EQ(Commands::defaultToolbarItems(),
              QStringList({Commands::toggleSidebar, Commands::flexibleSpace, Commands::zoomIn, Commands::zoomOut,
                           Commands::zoomToActualSize, Commands::flexibleSpace, Commands::togglePause, Commands::stepCommand,
                           Commands::flexibleSpace, Commands::toggleDebug, Commands::flexibleSpace, Commands::showViewerWindow}));
    // The allowed list names flexibleSpace once and orders its items differently from the default
    // one, with toggleDebug ahead of togglePause. It is not a superset of the defaults, because
    // stepCommand is shown by default yet absent here.
    EXPECT_EQ(Commands::allowedToolbarItems(),
              QStringList({Commands::toggleSidebar, Commands::zoomIn, Commands::zoomOut, Commands::zoomToActualSize,
                           Commands::flexibleSpace, Commands::toggleDebug, Commands::togglePause, Commands::showViewerWindow}));
    EXPECT_FALSE(Commands::allowedToolbarItems().contains(Commands::stepCommand));
}

// Copy and Cut follow the selection of the macro being edited: patches selected in another macro
// do not enable them.
TEST(EditorWindowCommands, SelectionCountsOnlyInTheMacroBeingEdited)
{
    tkapptest::ensureApplication();
    const auto composition = TKComposition::make();
    const auto macro = std::make_shared<tkapptest::TKPatchTestContainer>();
    const auto inner = std::make_shared<tkapptest::TKPatchTestContainer>();
    // Builds two levels, with inner inside macro and macro inside the root, so that a selection
    // can exist in a macro that is later left.
    ASSERT_TRUE(composition->rootPatch()->addSubnode(macro));
    ASSERT_TRUE(macro->addSubnode(inner));
    const auto controller = EditorController::make(composition, nullptr, nullptr);
    controller->enterPatch(macro);
    controller->undoable_selectPatchesByIDs({inner->id()});
    for (const Command command : {Command::copy, Command::cut})
        EXPECT_TRUE(Commands::validate(command, Commands::State::of(controller.get())).enabled);
    // Returns to the root patch, where inner is not among the patches being edited. State::of is
    // called afresh in both loops because a State describes the controller at the moment it was
    // taken.
    controller->popPatch();
    for (const Command command : {Command::copy, Command::cut})
        EXPECT_FALSE(Commands::validate(command, Commands::State::of(controller.get())).enabled);
    controller->shutdown();
}

} // namespace
