/*
 * Checks how an undo manager gathers registered inverse actions into steps, replays them in both
 * directions and reports names, menu titles and unsaved changes. The edit used throughout is a
 * counter whose setter registers its own inverse, so running an undo registers the matching redo
 * through the same function. The fixture owns a manager and a counter; the tests make edits in
 * simulated event turns, then undo and redo and compare the counter with the step counts. Grouping
 * rules are a table of scripts with one set of shared checks, and the last test compares a logging
 * subclass with captured log lines.
 */
#include "Editor/LoggingUndoManager.h"
#include "Editor/UndoManager.h"

#include "TKEditorTestSupport.h"

#include "TKLog.h"
#include "TKLogCategoryCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tkeditortest;

// A value whose every change registers its inverse, an undoable call itself.
struct Counter : std::enable_shared_from_this<Counter> {
    int value = 0;
};

// From 1, setting 2 registers a closure that sets 1. Running that closure in an undo comes back
// through here and registers one that sets 2, which is what redo then runs. The manager is
// captured by reference, so it has to outlive the closures it holds.
void setCounter(UndoManager& undo, Counter& counter, int value)
{
    // Taken before the write; read afterwards, the closure would restore the value just set.
    const int previous = counter.value;
    counter.value = value;
    // shared_from_this needs a counter already owned by a shared_ptr and throws std::bad_weak_ptr
    // otherwise. The closure receives the counter as its argument, so it holds no owning pointer
    // of its own.
    undo.registerUndoWithTarget<Counter>(counter.shared_from_this(),
                                         [&undo, previous](Counter& c) { setCounter(undo, c, previous); });
}

class UndoManagerTest : public testing::Test {
protected:
    void SetUp() override { ensureApplication(); }
    // Runs while the manager and the counter still exist, because GoogleTest destroys the
    // fixture's members only after TearDown.
    void TearDown() override { endTurn(); }

    void set(int value) { setCounter(undo, *counter, value); }

    UndoManager undo;
    // Shared ownership is what setCounter requires, and it lets a test drop the counter while its
    // steps are still registered.
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
};

// One row of the grouping table: the edits to make, the number of steps they must leave and the
// name of the newest one. The setter is passed in because a static table cannot reach the
// fixture's counter.
struct GroupingCase {
    const char* name;
    std::function<void(UndoManager&, const std::function<void(int)>& set)> script;
    size_t steps;
    const char* undoName;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// object's bytes.
void PrintTo(const GroupingCase& c, std::ostream* os)
{
    *os << c.name;
}

class UndoManagerGrouping : public UndoManagerTest, public testing::WithParamInterface<GroupingCase> {};

TEST_P(UndoManagerGrouping, MakesTheSteps)
{
    GetParam().script(undo, [this](int value) { set(value); });
    // Step counts are read only after the turn has ended, so that a group opened for the event is
    // no longer pending.
    endTurn();
    EXPECT_EQ(undo.undoStepCount(), GetParam().steps);
    // Also guards the scripts themselves, several of which open a group in one turn and close it
    // in another.
    EXPECT_EQ(undo.groupingLevel(), 0);
    // Has to be read before the loop below, which moves the steps to the redo side.
    EXPECT_EQ(undo.undoActionName(), QString::fromUtf8(GetParam().undoName));
    // Undoing every step brings the value back to where it started.
    while (undo.undo()) {
    }
    EXPECT_EQ(counter->value, 0);
    // Each undone step must have become one redo step, which works because setCounter registers
    // again while undoing. For a row without steps the loop ends at once and both counts are 0.
    EXPECT_EQ(undo.redoStepCount(), GetParam().steps);
}

// The lambda at the end turns the row's name into the test's name, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UndoManagerGrouping,
    testing::Values(
        GroupingCase{"OneEventsRegistrationsAreOneStep",
                     [](UndoManager&, const auto& set) { inEvent([&] { set(1), set(2), set(3); }); }, 1, ""},
        GroupingCase{"TwoEventsAreTwoSteps",
                     [](UndoManager&, const auto& set) {
                         inEvent([&] { set(1); });
                         inEvent([&] { set(2); });
                     },
                     2, ""},
        GroupingCase{"NestedExplicitGroupsAcrossTurnsAreOneStep",
                     [](UndoManager& undo, const auto& set) {
                         // The explicit depth runs 1, 2, 1, 0 over the four turns. The outer group
                         // spans them all, so three edits in three turns are one step, and a name
                         // given just before the last close names the whole of it.
                         inEvent([&] { undo.beginUndoGrouping(), set(1); });
                         inEvent([&] { undo.beginUndoGrouping(), set(2), undo.endUndoGrouping(); });
                         inEvent([&] { set(3); });
                         inEvent([&] { undo.setActionName(QStringLiteral("Move Selection")), undo.endUndoGrouping(); });
                     },
                     1, "Move Selection"},
        GroupingCase{"ExplicitGroupInsideTheEventsGroupIsOneStep",
                     [](UndoManager& undo, const auto& set) {
                         // The explicit group opens after the 1 and stays open past its turn, so
                         // 1, 2 and 3 end up in one step. The 4 comes after the close and makes
                         // the second.
                         inEvent([&] { set(1), undo.beginUndoGrouping(), set(2); });
                         inEvent([&] { set(3), undo.endUndoGrouping(); });
                         inEvent([&] { set(4); });
                     },
                     2, ""},
        GroupingCase{"NameGivenBeforeTheFirstRegistration",
                     [](UndoManager& undo, const auto& set) { inEvent([&] { undo.setActionName(QStringLiteral("Add Connection")), set(1); }); },
                     1, "Add Connection"},
        GroupingCase{"LastNameOfTheGroupWins",
                     [](UndoManager& undo, const auto& set) {
                         inEvent([&] { undo.setActionName(QStringLiteral("First")), set(1), undo.setActionName(QStringLiteral("Second")); });
                     },
                     1, "Second"},
        GroupingCase{"EmptyGroupsLeaveNoStep",
                     [](UndoManager& undo, const auto&) {
                         // An empty pair, a name on its own and two empty levels closed a turn
                         // later all register nothing, so none may leave a step.
                         inEvent([&] { undo.beginUndoGrouping(), undo.endUndoGrouping(); });
                         inEvent([&] { undo.setActionName(QStringLiteral("Nothing")); });
                         inEvent([&] { undo.beginUndoGrouping(), undo.beginUndoGrouping(); });
                         inEvent([&] { undo.endUndoGrouping(), undo.endUndoGrouping(); });
                     },
                     0, ""},
        GroupingCase{"WithoutEventGroupingEachLooseRegistrationIsAStep",
                     [](UndoManager& undo, const auto& set) {
                         // Here 1 and 2 are a step each and the explicit group of 3 and 4 is the
                         // third. Event grouping is turned on again before the shared checks run.
                         undo.setGroupsByEvent(false);
                         set(1), set(2);
                         undo.beginUndoGrouping(), set(3), set(4), undo.endUndoGrouping();
                         undo.setGroupsByEvent(true);
                     },
                     3, ""},
        GroupingCase{"UnbalancedEndIsIgnored",
                     [](UndoManager& undo, const auto& set) { inEvent([&] { set(1), undo.endUndoGrouping(), set(2); }); }, 1, ""}),
    [](const testing::TestParamInfo<GroupingCase>& info) { return std::string(info.param.name); });

// Between steps the counter stands at 0, 1, 2 and 4; the 3 exists only inside the last step.
// Undoing it sets 3, then 2, and registers the inverses 4 and 3 in that order. Redo runs those
// last first as well, so it sets 3 and ends at 4.
TEST_F(UndoManagerTest, UndoAndRedoThroughReregisteringClosures)
{
    inEvent([&] { undo.setActionName(QStringLiteral("One")), set(1); });
    inEvent([&] { undo.setActionName(QStringLiteral("Two")), set(2); });
    // One step of two changes: undone last first, so the value before the step comes back.
    inEvent([&] { undo.setActionName(QStringLiteral("Three")), set(3), set(4); });
    ASSERT_EQ(undo.undoStepCount(), 3u);

    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(counter->value, 2);
    EXPECT_EQ(undo.redoActionName(), QStringLiteral("Three"));
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(counter->value, 1);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("One"));
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(counter->value, 2);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(counter->value, 4);
    // Each step keeps its name both ways.
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Three"));
    // With the redo side empty, the call reports false and the value stays at 4.
    EXPECT_FALSE(undo.redo());
    EXPECT_FALSE(undo.canRedo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(counter->value, 2);
    EXPECT_EQ(undo.undoStepCount(), 2u);
    EXPECT_EQ(undo.redoStepCount(), 1u);
}

// After the undo the counter is at 1 and the 2 waits as a redo step. Setting 5 drops that step,
// and undoing the 5 returns to 1, the value it was set from.
TEST_F(UndoManagerTest, FreshRegistrationClearsRedo)
{
    inEvent([&] { set(1); });
    inEvent([&] { set(2); });
    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.canRedo());
    inEvent([&] { set(5); });
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(undo.redoStepCount(), 0u);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(counter->value, 1);
}

TEST_F(UndoManagerTest, UndoClosesTheEventsGroupAndIsRefusedInsideAnExplicitGroup)
{
    // Undo in the turn of the edit: the open event group is the step undone.
    set(1);
    EXPECT_TRUE(undo.canUndo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(counter->value, 0);
    // The undo has already closed the event's group, so the end of the turn must not add another
    // step.
    endTurn();
    EXPECT_EQ(undo.undoStepCount(), 0u);
    EXPECT_EQ(undo.redoStepCount(), 1u);

    inEvent([&] { set(2); });
    // An explicit group is for its caller to close. Until then undo and redo both report false and
    // leave the 3 in place.
    undo.beginUndoGrouping();
    set(3);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.canRedo());
    EXPECT_FALSE(undo.undo());
    EXPECT_FALSE(undo.redo());
    EXPECT_EQ(counter->value, 3);
    undo.endUndoGrouping();
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(counter->value, 2);
}

TEST_F(UndoManagerTest, ActionsOfAGoneTargetDoNothing)
{
    inEvent([&] { set(1); });
    // Drops the fixture's own reference. The checks below hold only if the registration does not
    // keep the counter alive.
    counter.reset();
    // The step still counts as undone and is used up, although its action had no counter to act
    // on.
    EXPECT_TRUE(undo.undo());
    // Nothing registered while undoing: no redo step.
    EXPECT_FALSE(undo.canRedo());
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(UndoManagerTest, StepsRunInsideThePerformScope)
{
    int scopeDepth = 0;
    std::vector<int> depthsSeen;
    // The depth is raised only around work(), so an action that records 1 ran inside the scope and
    // one that records 0 ran outside it.
    undo.setPerformScope([&](const std::function<void()>& work) {
        ++scopeDepth;
        work();
        --scopeDepth;
    });
    inEvent([&] { set(1); });
    // Unlike setCounter this action registers no inverse, so undoing it gives no redo step. It is
    // the newer of the two steps and is undone first; the redo further down therefore belongs to
    // the counter.
    undo.registerUndoWithTarget(&undo, [&] { depthsSeen.push_back(scopeDepth); });
    endTurn();
    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(depthsSeen, std::vector<int>{1});
    EXPECT_EQ(counter->value, 0);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(counter->value, 1);
}

TEST_F(UndoManagerTest, MenuTitles)
{
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo"));
    EXPECT_EQ(undo.redoMenuItemTitle(), QStringLiteral("Redo"));
    int stepsChanged = 0;
    // Context object of the connection. Declared after stepsChanged, it is destroyed first, which
    // disconnects the lambda before the variable it refers to is gone.
    const QObject scope;
    QObject::connect(&undo, &UndoManager::stepsChanged, &scope, [&] { ++stepsChanged; });
    inEvent([&] { set(1); });
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo"));
    inEvent([&] { undo.setActionName(QStringLiteral("Move Selection")), set(2); });
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Move Selection"));
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(undo.redoMenuItemTitle(), QStringLiteral("Redo Move Selection"));
    // The step now on top was registered without a name, so the title is the bare word again.
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo"));
    // Two edits and one undo change the steps three times. This is a lower bound, so more than one
    // signal per change is accepted.
    EXPECT_GE(stepsChanged, 3);
}

TEST_F(UndoManagerTest, UnsavedChangesFollowEditUndoRedoAndSave)
{
    std::vector<bool> unsaved;
    const QObject scope;
    QObject::connect(&undo, &UndoManager::unsavedChangesChanged, &scope, [&](bool state) { unsaved.push_back(state); });
    EXPECT_FALSE(undo.hasUnsavedChanges());
    set(1);
    // Unsaved from the edit on, before its turn ends.
    EXPECT_TRUE(undo.hasUnsavedChanges());
    endTurn();
    undo.markSaved();
    EXPECT_FALSE(undo.hasUnsavedChanges());
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(undo.hasUnsavedChanges());
    ASSERT_TRUE(undo.redo());
    EXPECT_FALSE(undo.hasUnsavedChanges());
    // Only changes of state are signalled: the edit, the save, the undo and the redo give one
    // entry each, and the end of the turn adds none.
    EXPECT_EQ(unsaved, (std::vector<bool>{true, false, true, false}));

    // Undone past the save, then a new edit: the saved state can no longer be reached.
    ASSERT_TRUE(undo.undo());
    // The saved state was the value 1, reachable only through the redo step that this edit clears.
    // Undoing the 7 gives 0, which was never saved.
    inEvent([&] { set(7); });
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(counter->value, 0);
    EXPECT_TRUE(undo.hasUnsavedChanges());

    // An edit without undo counts until the next save.
    undo.markSaved();
    EXPECT_FALSE(undo.hasUnsavedChanges());
    undo.updateChangeCount();
    EXPECT_TRUE(undo.hasUnsavedChanges());
    // Redo and undo return to the position of the last save, yet the flag stays set: the change
    // counted above belongs to no step, so moving through the steps cannot take it back.
    ASSERT_TRUE(undo.redo());
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(undo.hasUnsavedChanges());
    undo.markSaved();
    EXPECT_FALSE(undo.hasUnsavedChanges());
}

TEST_F(UndoManagerTest, RemovingAllActions)
{
    inEvent([&] { set(1); });
    undo.markSaved();
    // The current state is the saved one here, so losing the steps leaves nothing unsaved.
    undo.removeAllActions();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_FALSE(undo.hasUnsavedChanges());
    inEvent([&] { set(2); });
    undo.markSaved();
    ASSERT_TRUE(undo.undo());
    undo.removeAllActions();
    // The saved state lay in the redo steps that went.
    EXPECT_TRUE(undo.hasUnsavedChanges());
}

TEST(LoggingUndoManagerTest, TracesTheGroupingCalls)
{
    // This test does not use the fixture, so it sets up the application itself.
    ensureApplication();
    LoggingUndoManager undo;
    auto counter = std::make_shared<Counter>();
    // Has to exist before the first traced call for the list below to be complete.
    tktest::TKLogCategoryCapture capture({QStringLiteral("tk.editor.undo")});
    TKPrintCapture printed;
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    setCounter(undo, *counter, 1);
    (void)undo.groupsByEvent();
    undo.endUndoGrouping();
    undo.setGroupsByEvent(true);
    // Four calls leave a line. Registering the action and reading groupsByEvent leave none, and
    // the print capture shows that the trace goes to the log category alone.
    EXPECT_EQ(capture.lines(), (QStringList{"Setting groupsByEvent: false", "beginUndoGrouping called", "endUndoGrouping called",
                                            "Setting groupsByEvent: true"}));
    EXPECT_TRUE(printed.lines().isEmpty());
    // It behaves as its base.
    EXPECT_TRUE(undo.groupsByEvent());
    EXPECT_EQ(undo.undoStepCount(), 1u);
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(counter->value, 0);
}

} // namespace
