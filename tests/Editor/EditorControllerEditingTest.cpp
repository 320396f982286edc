// The selection, the undoable graph steps and the graph editing commands of the editor
// controller, each followed through undo and redo.

#include "Editor/EditorController.h"
#include "Editor/LoggingUndoManager.h"

#include "TKEditorTestSupport.h"
#include "TKTestPrinters.h"

#include "Patches/Routing/TKPatchSplitter.h"
#include "TKConnection.h"
#include "TKLog.h"
#include "TKLogCategoryCapture.h"
#include "TKPatchManager.h"
#include "TKPort.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <tuple>

namespace {

using namespace tkeditortest;
using C = TKCompositionConstants;

// A processor with two number inputs "Left" and "Right" and a number output "Result".
class TKPatchEditorTestPair : public TKPatch {
    TK_PATCH_CLASS(TKPatchEditorTestPair)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("test.editor.pair"); }
    static QString localizedName() { return QStringLiteral("Editor Test Pair"); }
    std::optional<QStringList> sortedPropertyInputPortKeys() const override
    {
        // Two inputs let a test connect one and publish the other, or feed the same patch from two
        // sources.
        return QStringList{QStringLiteral("Left"), QStringLiteral("Right")};
    }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{QStringLiteral("Result")}; }
    // The key is ignored: both inputs share the number table, as the output does below.
    TKDictionaryPtr inputPortAttributes(const QString&) const override { return numberPortTable(); }
    TKDictionaryPtr outputPortAttributes(const QString&) const override { return numberPortTable(); }
};

// Fetches an input port by key, which must exist. For the pair patch the key has to be given,
// since it has "Left" and "Right" but no "Value".
TKPortPtr input(const TKPatchPtr& patch, const QString& key = QStringLiteral("Value"))
{
    return patch->inputPortsByKey().at(key);
}

// The default key "Result" suits both the test processor and the pair patch.
TKPortPtr output(const TKPatchPtr& patch, const QString& key = QStringLiteral("Result"))
{
    return patch->outputPortsByKey().at(key);
}

// A connection as the ids of its two ports.
using PortIds = std::pair<QString, QString>;

// Describes the connections by port ids instead of pointers. Undo may bring a patch back as a new
// object whose ports have the old ids, so the sets taken before and after can still be compared.
// Their order does not matter.
std::set<PortIds> connectionIds(const TKPatch& macro)
{
    std::set<PortIds> ids;
    for (const TKConnectionPtr& connection : macro.connections())
        ids.emplace(connection->sourcePort()->id(), connection->destinationPort()->id());
    return ids;
}

// Builds the entry that connectionIds() would hold for a connection between these two ports, for
// writing down expected sets.
PortIds ids(const TKPortPtr& source, const TKPortPtr& destination)
{
    return {source->id(), destination->id()};
}

// Drives the controller's commands and follows them through undo and redo. Graphs are mostly set
// up directly on the macros, which registers nothing, so the undo steps counted in a test come
// from the commands it runs.
class EditorControllerEditingTest : public EditorControllerFixture {
protected:
    void SetUp() override
    {
        // Comes first because the controller, the composition and the undo manager belong to the
        // base fixture.
        EditorControllerFixture::SetUp();
        // Deleted patches come back through the registry.
        auto& manager = TKPatchManager::shared();
        manager.registerNodeClass(TKPatchEditorTestProcessor::staticPatchClass(), TKPatchEditorTestProcessor::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchEditorTestPair::staticPatchClass(), TKPatchEditorTestPair::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchEditorTestMacro::staticPatchClass(), TKPatchEditorTestMacro::patchTypeIdentifier());
    }

    // One user event: the work, then the end of the turn closes its undo group.
    void step(const std::function<void()>& work) { inEvent(work); }
    void undo()
    {
        // If nothing can be undone, the assertion leaves this helper but not the test. Ending the
        // turn afterwards separates the undo from the next event.
        ASSERT_TRUE(undoManager->undo());
        endTurn();
    }
    void redo()
    {
        ASSERT_TRUE(undoManager->redo());
        endTurn();
    }

    // The ids of the selected patches.
    std::set<QString> selectionIds() const
    {
        // Ids rather than pointers, so that an expected selection still matches after undo has
        // replaced a patch by a new object with the same id.
        std::set<QString> selected;
        for (const TKPatchPtr& patch : controller->selectedPatches())
            selected.insert(patch->id());
        return selected;
    }

    std::shared_ptr<TKPatchSplitter> addNumberSplitter(const TKPatchPtr& macro)
    {
        // create() returns the general patch type, so the cast is needed to reach
        // setSplitterType(). The number type matches the number ports of the test processors it is
        // connected to.
        auto splitter = std::dynamic_pointer_cast<TKPatchSplitter>(TKPatchSplitter::staticPatchClass().create());
        splitter->setSplitterType(C::TKPortTypeNumber);
        macro->addSubnode(splitter);
        return splitter;
    }
};

// ---- Selection

struct SelectionCase {
    const char* name;
    std::set<QString> before;                        // names among A, B, C
    // Gets the patches by name instead of capturing them, because the table is written before the
    // patches exist.
    std::function<void(EditorController&, const std::map<QString, TKPatchPtr>&)> operation;
    std::set<QString> after;
    // Listed separately from the selection before, since undoing an addition takes the patch out
    // even if it was already selected.
    std::set<QString> afterUndo;
    const char* actionName;
};

// Runs every selection command through the same course: set the starting selection, run the
// command, undo, redo. Each must change the selection as listed, announce itself, and leave
// exactly one step with the given name.
TEST_F(EditorControllerEditingTest, SelectionStepsUndoAndRedo)
{
    using Patches = std::map<QString, TKPatchPtr>;
    // The first case mixes in an id that names no patch: it is skipped and the others are still
    // selected. Clearing an empty selection is listed too, since it makes a step although nothing
    // changes.
    const SelectionCase cases[] = {
        {"ids with one naming nothing", {"C"},
         [](EditorController& c, const Patches& p) { c.undoable_selectPatchesByIDs({p.at("A")->id(), "no such id", p.at("B")->id()}); },
         {"A", "B"}, {"C"}, "Select Patches"},
        {"all three", {"B"}, [](EditorController& c, const Patches&) { c.undoable_selectAll(); }, {"A", "B", "C"}, {"B"}, "Select All"},
        {"none with nothing selected", {}, [](EditorController& c, const Patches&) { c.undoable_clearSelection(); }, {}, {}, "Select None"},
        {"none", {"A", "C"}, [](EditorController& c, const Patches&) { c.undoable_clearSelection(); }, {}, {"A", "C"}, "Select None"},
        {"exclusively", {"A", "B"}, [](EditorController& c, const Patches& p) { c.undoable_selectPatchExclusively(p.at("C")); },
         {"C"}, {"A", "B"}, "Select Patche"},
        {"add one", {"A"}, [](EditorController& c, const Patches& p) { c.undoable_addPatchToSelectionByID(p.at("B")->id()); },
         {"A", "B"}, {"A"}, "Add Patch To Selection"},
        // Its undo takes the patch out although it was selected before.
        {"add one already selected", {"A", "B"},
         [](EditorController& c, const Patches& p) { c.undoable_addPatchToSelectionByID(p.at("A")->id()); }, {"A", "B"}, {"B"},
         "Add Patch To Selection"},
        {"remove one", {"A", "B"},
         [](EditorController& c, const Patches& p) { c.undoable_removePatchFromSelectionByID(p.at("A")->id()); }, {"B"}, {"A", "B"},
         "Remove Patch From Selection"},
    };
    // Built once and used by all cases. The cases change only the selection, so the three patches
    // stay valid throughout.
    const Patches patches{{"A", addPatch<TKPatchEditorTestProcessor>(root())},
                          {"B", addPatch<TKPatchEditorTestProcessor>(root())},
                          {"C", addPatch<TKPatchEditorTestProcessor>(root())}};
    // Turns the names used in the table into the ids that selectionIds() reports.
    const auto idsOf = [&](const std::set<QString>& names) {
        std::set<QString> result;
        for (const QString& name : names)
            result.insert(patches.at(name)->id());
        return result;
    };
    int announcements = 0;
    // Ties the connection's life to this test. The context is destroyed before the counter it was
    // declared after, so the lambda cannot run with a dangling reference.
    QObject context;
    QObject::connect(controller.get(), &EditorController::objectWillChange, &context, [&] { ++announcements; });

    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList before;
        for (const QString& name : c.before)
            before << patches.at(name)->id();
        // Setting the starting selection is itself an undoable step that announces a change. The
        // step count is therefore taken, and the counter reset, only after it.
        step([&] { controller->undoable_selectPatchesByIDs(before); });
        ASSERT_EQ(selectionIds(), idsOf(c.before));
        const size_t steps = undoManager->undoStepCount();
        announcements = 0;

        step([&] { c.operation(*controller, patches); });
        EXPECT_EQ(selectionIds(), idsOf(c.after));
        // Only that there was an announcement matters. A command may announce more than once.
        EXPECT_GT(announcements, 0);
        EXPECT_EQ(undoManager->undoStepCount(), steps + 1);
        EXPECT_EQ(undoManager->undoActionName(), c.actionName);

        undo();
        EXPECT_EQ(selectionIds(), idsOf(c.afterUndo));
        redo();
        // Redo has to reach the listed selection again even where undo did not return to the
        // starting one.
        EXPECT_EQ(selectionIds(), idsOf(c.after));
    }
}

TEST_F(EditorControllerEditingTest, SelectionByAnIdThatNamesNothingRegistersNothing)
{
    const auto a = addPatch<TKPatchEditorTestProcessor>(root());
    step([&] { controller->undoable_selectPatchesByIDs({a->id()}); });
    const size_t steps = undoManager->undoStepCount();
    // Empties the record of calls, so the list compared at the end holds only what the next event
    // causes.
    undoManager->takeCalls();
    step([&] {
        controller->undoable_addPatchToSelectionByID(QStringLiteral("no such id"));
        controller->undoable_removePatchFromSelectionByID(QStringLiteral("no such id"));
    });
    EXPECT_EQ(selectionIds(), std::set<QString>{a->id()});
    // Neither command found a patch, so neither registered anything and the event left no step
    // behind.
    EXPECT_EQ(undoManager->undoStepCount(), steps);
    // The names are set all the same.
    EXPECT_EQ(undoManager->takeCalls(),
              (QStringList{"actionName=Add Patch To Selection", "actionName=Remove Patch From Selection"}));
}

// Patches of a macro that is not being edited are not found by id, and the selection is kept
// across entering and leaving macros.
TEST_F(EditorControllerEditingTest, SelectionFindsOnlyPatchesOfTheMacroBeingEdited)
{
    const auto macro = addPatch<TKPatchEditorTestMacro>(root());
    const auto inner = addPatch<TKPatchEditorTestProcessor>(macro);
    const auto outer = addPatch<TKPatchEditorTestProcessor>(root());
    // Both ids exist in the composition, but only the outer patch lies directly in the root, which
    // is being edited, so the inner one is not found.
    step([&] { controller->undoable_selectPatchesByIDs({inner->id(), outer->id()}); });
    EXPECT_EQ(selectionIds(), std::set<QString>{outer->id()});
    controller->enterPatch(macro);
    EXPECT_EQ(selectionIds(), std::set<QString>{outer->id()});
    // With the macro entered, the inner id can be found. It joins the outer patch kept from
    // before, so one selection can span two macros.
    step([&] { controller->undoable_addPatchToSelectionByID(inner->id()); });
    EXPECT_EQ(selectionIds(), (std::set<QString>{inner->id(), outer->id()}));
}

// ---- Graph steps

TEST_F(EditorControllerEditingTest, DeletedPatchComesBackWithItsIdPortsAndConnections)
{
    // The patch gets one connection coming in and two going out, plus a position and an input
    // value, so that a restore which drops any of these is noticed.
    const auto upstream = addPatch<TKPatchEditorTestProcessor>(root());
    const auto patch = addPatch<TKPatchEditorTestProcessor>(root());
    const auto first = addPatch<TKPatchEditorTestProcessor>(root());
    const auto second = addPatch<TKPatchEditorTestProcessor>(root());
    patch->setPosition(QPointF(12, 34));
    patch->setValueForInputKey(0.25, QStringLiteral("Value"));
    root()->connect(output(upstream), input(patch));
    root()->connect(output(patch), input(first));
    root()->connect(output(patch), input(second));
    // Recorded before the deletion, as the state that each undo must reproduce.
    const std::set<PortIds> connected = connectionIds(*root());
    const QString id = patch->id();
    const QString inputId = input(patch)->id();
    const QString outputId = output(patch)->id();

    step([&] { controller->undoable_deletePatch(patch); });
    EXPECT_FALSE(root()->subnodeForId(id));
    EXPECT_TRUE(root()->connections().empty());
    // Removing the patch and its three connections is a single step. The setup went straight to
    // the root and added none.
    EXPECT_EQ(undoManager->undoStepCount(), 1u);

    // The second round matters because it works on the object the first undo made, not on the
    // original one.
    for (int round = 0; round < 2; ++round) {
        undo();
        const TKPatchPtr restored = root()->subnodeForId(id);
        ASSERT_TRUE(restored);
        // Undo builds a new object, so anything that must still find the patch later has to go by
        // its id and not by a pointer.
        EXPECT_NE(restored, patch);
        // The port ids return as well, which is what lets the restored connections match the
        // recorded set.
        EXPECT_EQ(input(restored)->id(), inputId);
        EXPECT_EQ(output(restored)->id(), outputId);
        EXPECT_EQ(restored->position(), QPointF(12, 34));
        EXPECT_EQ(restored->getValueForInputKey(QStringLiteral("Value")), TKValue(0.25));
        EXPECT_EQ(connectionIds(*root()), connected);
        EXPECT_EQ(root()->subnodes().size(), 4u);

        redo();
        // The redo must remove the restored object. The original was not in the graph any more.
        EXPECT_FALSE(root()->subnodeForId(id));
        EXPECT_TRUE(root()->connections().empty());
        EXPECT_EQ(root()->subnodes().size(), 3u);
    }
}

// A patch that took the id of a deleted one meanwhile keeps it: undo brings the deleted patch back
// under a fresh id, with its connections and its publication; redo deletes that one, not the
// other.
TEST_F(EditorControllerEditingTest, ARestoredPatchWhoseIdWasTakenGetsAFreshOne)
{
    const auto upstream = addPatch<TKPatchEditorTestProcessor>(root());
    const auto patch = addPatch<TKPatchEditorTestPair>(root());
    const auto downstream = addPatch<TKPatchEditorTestProcessor>(root());
    const QString left = QStringLiteral("Left");
    const QString right = QStringLiteral("Right");
    // A simple id makes the expected replacement predictable: with "p1" taken, the restored patch
    // becomes "p2".
    patch->setId(QStringLiteral("p1"));
    root()->connect(output(upstream), input(patch, left));
    root()->connect(output(patch), input(downstream));
    // "Left" is connected and "Right" is published, so both kinds of link to the patch must follow
    // it to its new id.
    const auto published = root()->publishSubnodeInputPort(input(patch, right), patch, QStringLiteral("In"));
    const QString publishedId = published->id();
    const std::set<PortIds> connected = connectionIds(*root());
    ASSERT_EQ(connected.size(), 2u);

    step([&] { controller->undoable_deletePatch(patch); });
    // Added directly to the root, so no step comes between the deletion and its undo.
    const auto intruder = addPatch<TKPatchEditorTestPair>(root());
    intruder->setId(QStringLiteral("p1"));

    undo();
    const TKPatchPtr restored = root()->subnodeForId(QStringLiteral("p2"));
    ASSERT_TRUE(restored);
    EXPECT_EQ(root()->subnodeForId(QStringLiteral("p1")), intruder);
    // The order was upstream, patch, downstream, and the intruder came after them. The restored
    // patch returns to index 1 instead of the end of the list.
    EXPECT_EQ(root()->subnodes()[1], restored); // at its former place
    // The patch has a new id but its ports have their old ones, so the recorded set of port ids
    // still fits.
    EXPECT_EQ(connectionIds(*root()), connected);
    // The set alone does not tell which patch owns a port, so the next checks follow the links to
    // the objects themselves. The intruder must have received none of them.
    ASSERT_TRUE(input(restored, left)->upstreamConnection());
    EXPECT_EQ(input(restored, left)->upstreamConnection()->sourcePort(), output(upstream));
    ASSERT_TRUE(input(downstream)->upstreamConnection());
    EXPECT_EQ(input(downstream)->upstreamConnection()->sourcePort(), output(restored));
    EXPECT_FALSE(input(intruder, left)->upstreamConnection());
    const TKPortPtr republished = root()->inputPortsByKey().at(QStringLiteral("In"));
    // The published port comes back under its own old id, now leading to the restored patch.
    EXPECT_EQ(republished->id(), publishedId);
    EXPECT_EQ(input(restored, right)->publishedAsPort(), republished);
    EXPECT_FALSE(input(intruder, right)->publishedAsPort());

    ASSERT_TRUE(undoManager->canRedo());
    // The redo has to aim at "p2". Deleting by the id from the first deletion would hit the
    // intruder.
    redo();
    EXPECT_FALSE(root()->subnodeForId(QStringLiteral("p2")));
    EXPECT_EQ(root()->subnodeForId(QStringLiteral("p1")), intruder);
    EXPECT_FALSE(input(downstream)->upstreamConnection());
    // The publication goes with the patch again, so the root has no "In" left.
    EXPECT_EQ(root()->inputPortsByKey().count(QStringLiteral("In")), 0u);
    undo();
    // "p1" is still taken, so a further undo arrives at "p2" once more.
    EXPECT_TRUE(root()->subnodeForId(QStringLiteral("p2")));
}

// A patch added under an id its container holds gets a fresh one, which undo finds.
TEST_F(EditorControllerEditingTest, AddingUnderATakenIdGivesAFreshOne)
{
    const auto held = addPatch<TKPatchEditorTestProcessor>(root());
    held->setId(QStringLiteral("sprite"));
    // Made without the fixture's addPatch, because the patch must have no owner yet. Its ports are
    // therefore generated by hand.
    auto patch = std::dynamic_pointer_cast<TKPatch>(TKPatchEditorTestProcessor::staticPatchClass().create());
    patch->generatePorts();
    patch->setId(QStringLiteral("sprite"));
    step([&] { controller->undoable_addPatch(patch); });
    // The new id is made from the wanted one: "sprite" is taken, so the patch becomes "sprite2".
    // The patch already in the container is not renamed.
    EXPECT_EQ(patch->id(), QStringLiteral("sprite2"));
    EXPECT_EQ(root()->subnodeForId(QStringLiteral("sprite")), held);
    // The undo must look for the id the patch ended up with. With the requested one it would take
    // out the held patch instead.
    undo();
    EXPECT_EQ(root()->subnodes(), std::vector<TKPatchPtr>{held});
}

TEST_F(EditorControllerEditingTest, DeletingAPatchOfAnotherMacroDoesNothing)
{
    const auto macro = addPatch<TKPatchEditorTestMacro>(root());
    const auto inner = addPatch<TKPatchEditorTestProcessor>(macro);
    // The inner patch belongs to the macro while the root is being edited, so the command refuses
    // it and registers no step.
    step([&] { controller->undoable_deletePatch(inner); });
    EXPECT_EQ(macro->subnodes().size(), 1u);
    EXPECT_EQ(root()->subnodes().size(), 1u);
    EXPECT_EQ(undoManager->undoStepCount(), 0u);
}

TEST_F(EditorControllerEditingTest, ConnectingReplacesTheInputsConnectionAndUndoBringsItBack)
{
    const auto a = addPatch<TKPatchEditorTestProcessor>(root());
    const auto b = addPatch<TKPatchEditorTestProcessor>(root());
    const auto target = addPatch<TKPatchEditorTestProcessor>(root());
    root()->connect(output(a), input(target));

    // An input holds one connection, so adding B's removes A's. Both changes belong to the same
    // step, and one undo swaps them back.
    step([&] { controller->undoable_addConnection(output(b), input(target)); });
    EXPECT_EQ(connectionIds(*root()), std::set<PortIds>{ids(output(b), input(target))});
    EXPECT_EQ(undoManager->undoStepCount(), 1u);
    undo();
    EXPECT_EQ(connectionIds(*root()), std::set<PortIds>{ids(output(a), input(target))});
    redo();
    EXPECT_EQ(connectionIds(*root()), std::set<PortIds>{ids(output(b), input(target))});

    // Deleting one, and its undo.
    step([&] { controller->undoable_deleteConnection(root()->connections().front()); });
    // Deleting a connection leaves the three patches alone, and its undo must bring back the same
    // pair of port ids.
    EXPECT_TRUE(root()->connections().empty());
    undo();
    EXPECT_EQ(connectionIds(*root()), std::set<PortIds>{ids(output(b), input(target))});
    redo();
    EXPECT_TRUE(root()->connections().empty());
}

TEST_F(EditorControllerEditingTest, AddedPatchIsTakenOutByUndo)
{
    auto patch = std::dynamic_pointer_cast<TKPatch>(TKPatchEditorTestProcessor::staticPatchClass().create());
    patch->generatePorts();
    const QString id = patch->id();
    step([&] { controller->undoable_addPatch(patch); });
    // The given object itself joins the root here, not a copy of it.
    EXPECT_EQ(root()->subnodeForId(id), patch);
    undo();
    EXPECT_FALSE(root()->subnodeForId(id));
    redo();
    ASSERT_TRUE(root()->subnodeForId(id));
    // After the redo the patch is looked up by id again instead of being taken to be the same
    // object. Its port ids must still agree with those of the patch first added.
    EXPECT_EQ(input(root()->subnodeForId(id))->id(), input(patch)->id());

    // A patch that another container holds is refused and leaves no step.
    const auto macro = addPatch<TKPatchEditorTestMacro>(root());
    const auto held = addPatch<TKPatchEditorTestProcessor>(macro);
    // Counted after the undo and redo above, so the refused addition is judged on its own.
    const size_t steps = undoManager->undoStepCount();
    step([&] { controller->undoable_addPatch(held); });
    EXPECT_EQ(held->owner(), macro);
    EXPECT_EQ(undoManager->undoStepCount(), steps);
}

TEST_F(EditorControllerEditingTest, PositionIsStoredExactlyAndRestoredOnTheSameIdOnly)
{
    const auto patch = addPatch<TKPatchEditorTestProcessor>(root());
    patch->setPosition(QPointF(1, 2));
    const QString id = patch->id();
    // Fractions are kept here, unlike in moveSelection(), which rounds down to whole points.
    step([&] { controller->undoable_setPosition(patch, QPointF(10.5, 20.25)); });
    EXPECT_EQ(patch->position(), QPointF(10.5, 20.25));

    // Deleted and brought back: a new object with the same id.
    step([&] { controller->undoable_deletePatch(patch); });
    // Undoes the deletion. The position step before it was registered for an object that is no
    // longer in the graph.
    undo();
    const TKPatchPtr restored = root()->subnodeForId(id);
    ASSERT_TRUE(restored);
    ASSERT_NE(restored, patch);
    EXPECT_EQ(restored->position(), QPointF(10.5, 20.25));
    // This undo reaches the position step. It must find the patch by id, since the object it was
    // made with has been replaced.
    undo();
    EXPECT_EQ(restored->position(), QPointF(1, 2));
    redo();
    EXPECT_EQ(restored->position(), QPointF(10.5, 20.25));

    // Undone while another macro is being edited: the patch is found in its own container, and
    // a patch of the macro being edited is left alone.
    const auto macro = addPatch<TKPatchEditorTestMacro>(root());
    const auto other = addPatch<TKPatchEditorTestProcessor>(macro);
    other->setPosition(QPointF(5, 5));
    // The two patches now share an id in different containers, so an undo that searched only the
    // macro being edited would move the wrong one.
    other->setId(id);
    step([&] { controller->undoable_setPosition(restored, QPointF(40, 40)); });
    controller->enterPatch(macro);
    undo();
    // The undo goes from (40, 40) back to the value before that step, (10.5, 20.25), although the
    // root is not being edited at this moment.
    EXPECT_EQ(restored->position(), QPointF(10.5, 20.25));
    EXPECT_EQ(other->position(), QPointF(5, 5));
}

TEST_F(EditorControllerEditingTest, WithoutAnUndoManagerEditsStillHappen)
{
    // The manager is gone before the first edit. With no undo groups to close, the commands are
    // called directly rather than through step().
    undoManager.reset();
    const auto a = addPatch<TKPatchEditorTestProcessor>(root());
    const auto b = addPatch<TKPatchEditorTestProcessor>(root());
    controller->undoable_addConnection(output(a), input(b));
    EXPECT_EQ(root()->connections().size(), 1u);
    controller->undoable_selectAll();
    EXPECT_EQ(controller->selectedPatches().size(), 2u);
    controller->alignVertically();
    controller->deleteSelection();
    EXPECT_TRUE(root()->subnodes().empty());
    // The selection must not keep patches that were just deleted, with or without undo.
    EXPECT_TRUE(controller->selectedPatches().empty());
}

TEST_F(EditorControllerEditingTest, LoggingUndoManagerTellsEachRegistration)
{
    // Declared before the controller that gets its raw pointer, so it is destroyed after it.
    const auto logging = std::make_unique<LoggingUndoManager>();
    // A second controller on the same composition as the fixture's. The patches added to the root
    // are therefore in the graph it edits.
    const auto logged = EditorController::make(composition, logging.get(), nullptr);
    const auto a = addPatch<TKPatchEditorTestProcessor>(root());
    const auto b = addPatch<TKPatchEditorTestProcessor>(root());
    tktest::TKLogCategoryCapture capture({QStringLiteral("tk.editor.undo")});
    logged->undoable_addConnection(output(a), input(b));
    logged->undoable_setPosition(a, QPointF(3, 4));
    // Two commands, two lines: the message is written once per registration, not once per event.
    EXPECT_EQ(capture.lines(), (QStringList{">>>>>>>>>> Register Undo", ">>>>>>>>>> Register Undo"}));
    endTurn();
    // The controller is shut down while the logging manager it was given still exists.
    logged->shutdown();
}

TEST_F(EditorControllerEditingTest, ConnectionsInsideASelectionMapOntoTheDuplicates)
{
    const auto a = addPatch<TKPatchEditorTestProcessor>(root());
    const auto b = addPatch<TKPatchEditorTestPair>(root());
    const auto outside = addPatch<TKPatchEditorTestProcessor>(root());
    root()->connect(output(a), input(b, QStringLiteral("Left")));
    root()->connect(output(outside), input(b, QStringLiteral("Right")));
    // Gives a copy that keeps the original's id but has no owner and no connections. The id is
    // what links it to its original.
    const auto duplicateOf = [](const TKPatchPtr& original) {
        TKPatchPtr copy = original->patchClass().create();
        copy->generatePorts();
        copy->setId(original->id());
        return copy;
    };
    // In another order than the selection: matched by id.
    const std::vector<TKPatchPtr> duplicates{duplicateOf(b), duplicateOf(a)};

    // The order of the duplicates is reversed: index 0 stands for B and index 1 for A. B has two
    // incoming connections, but the source of the one at "Right" is not in the selection, so a
    // single pair remains.
    const auto pairs = EditorController::connectionPortsInSelectionForSelectedPatch(b, duplicates, {a, b});
    ASSERT_EQ(pairs.size(), 1u);
    // Each pair holds the source's output first and the destination's input second, both on the
    // duplicates and not on the originals.
    EXPECT_EQ(pairs[0].first, output(duplicates[1]));
    EXPECT_EQ(pairs[0].second, input(duplicates[0], QStringLiteral("Left")));

    // Nothing ends at A; a patch without owner has none.
    EXPECT_TRUE(EditorController::connectionPortsInSelectionForSelectedPatch(a, duplicates, {a, b}).empty());
    // A patch without an owner has no macro whose connections could be searched, so the result is
    // empty instead of an error.
    EXPECT_TRUE(EditorController::connectionPortsInSelectionForSelectedPatch(duplicates[0], duplicates, duplicates).empty());
}

// ---- deleteSelection

TEST_F(EditorControllerEditingTest, DeletingASplitterJoinsItsSourceToItsDestinations)
{
    const auto source = addPatch<TKPatchEditorTestProcessor>(root());
    const auto splitter = addNumberSplitter(root());
    const auto a = addPatch<TKPatchEditorTestProcessor>(root());
    const auto b = addPatch<TKPatchEditorTestProcessor>(root());
    const TKPortPtr splitterIn = splitter->inputPorts().front();
    const TKPortPtr splitterOut = splitter->outputPorts().front();
    // One source feeds the splitter, which feeds two inputs. Deleting it must turn these three
    // connections into two direct ones.
    root()->connect(output(source), splitterIn);
    root()->connect(splitterOut, input(a));
    root()->connect(splitterOut, input(b));
    const std::set<PortIds> throughSplitter = connectionIds(*root());
    const std::set<PortIds> bypass{ids(output(source), input(a)), ids(output(source), input(b))};
    const QString splitterId = splitter->id();

    // Selecting and deleting are separate events, so undoing the deletion returns to the state in
    // which the splitter was selected.
    step([&] { controller->undoable_selectPatchesByIDs({splitterId}); });
    step([&] { controller->deleteSelection(); });
    EXPECT_FALSE(root()->subnodeForId(splitterId));
    EXPECT_EQ(connectionIds(*root()), bypass);
    EXPECT_TRUE(controller->selectedPatches().empty());
    // One name covers the whole step: the patch, its connections, the bridging ones and the
    // selection.
    EXPECT_EQ(undoManager->undoActionName(), "Delete Patches");

    // Each undo must take the two direct connections out again before the splitter's own return,
    // since an input holds only one. The second round repeats this with the restored splitter.
    for (int round = 0; round < 2; ++round) {
        undo();
        const TKPatchPtr restored = root()->subnodeForId(splitterId);
        ASSERT_TRUE(restored);
        // The splitter's ports keep their ids across the restore, so the set of three recorded
        // connections applies again.
        EXPECT_EQ(restored->inputPorts().front()->id(), splitterIn->id());
        EXPECT_EQ(connectionIds(*root()), throughSplitter);
        EXPECT_EQ(selectionIds(), std::set<QString>{splitterId});
        redo();
        EXPECT_FALSE(root()->subnodeForId(splitterId));
        EXPECT_EQ(connectionIds(*root()), bypass);
    }
}

TEST_F(EditorControllerEditingTest, SplitterWithoutSourceGoesWithItsConnections)
{
    const auto splitter = addNumberSplitter(root());
    const auto a = addPatch<TKPatchEditorTestProcessor>(root());
    const auto other = addPatch<TKPatchEditorTestProcessor>(root());
    const auto kept = addPatch<TKPatchEditorTestProcessor>(root());
    root()->connect(splitter->outputPorts().front(), input(a));
    root()->connect(output(other), input(kept));
    // Both commands run in one event and so form one step, which the single undo below takes back
    // completely.
    step([&] {
        controller->undoable_selectPatchesByIDs({splitter->id()});
        controller->deleteSelection();
    });
    EXPECT_EQ(root()->subnodes().size(), 3u);
    // Without a source there is nothing to bridge: A's input is simply left unconnected, and the
    // connection between the other two patches is not touched.
    EXPECT_EQ(connectionIds(*root()), std::set<PortIds>{ids(output(other), input(kept))});
    undo();
    EXPECT_EQ(root()->subnodes().size(), 4u);
    EXPECT_EQ(root()->connections().size(), 2u);
}

TEST_F(EditorControllerEditingTest, DeletingWithNothingSelectedNamesTheStep)
{
    addPatch<TKPatchEditorTestProcessor>(root());
    step([&] { controller->deleteSelection(); });
    EXPECT_EQ(root()->subnodes().size(), 1u);
    // The name is set even though there was nothing to delete.
    EXPECT_EQ(undoManager->undoActionName(), "Delete Patches");
}

TEST_F(EditorControllerEditingTest, DeletingClosesThePoppedOutInspectorOfEachDeletedPatch)
{
    const auto a = addPatch<TKPatchEditorTestProcessor>(root());
    const auto b = addPatch<TKPatchEditorTestProcessor>(root());
    const auto kept = addPatch<TKPatchEditorTestProcessor>(root());
    // The pointers are only compared, and a and b are held by the test, so they stay valid after
    // the deletion.
    std::vector<const TKPatch*> closed;
    controller->setPatchInspectorCloser([&](const TKPatch& patch) { closed.push_back(&patch); });
    step([&] {
        controller->undoable_selectPatchesByIDs({a->id(), b->id()});
        controller->deleteSelection();
    });
    // The order in which the inspectors close is not fixed, hence the sets. The patch that was not
    // selected must not appear.
    EXPECT_EQ(std::set<const TKPatch*>(closed.begin(), closed.end()), (std::set<const TKPatch*>{a.get(), b.get()}));
    EXPECT_EQ(root()->subnodes(), std::vector<TKPatchPtr>{kept});
}

// Whichever way a patch leaves the graph, its inspector closes, and those of every patch inside
// it: deleted, inside a deleted macro, its addition undone, its deletion redone. A patch that
// stays keeps its inspector.
TEST_F(EditorControllerEditingTest, EveryPatchLeavingTheGraphClosesItsInspectorsInsideItToo)
{
    // Ids are stored rather than pointers, because patches that come from an undo are other
    // objects than those the cases created.
    std::vector<QString> closedIds;
    controller->setPatchInspectorCloser([&](const TKPatch& patch) { closedIds.push_back(patch.id()); });
    struct Case {
        const char* name;
        // Builds the graph, makes the patch leave, and names the ids that left.
        std::function<std::set<QString>()> leave;
    };
    const std::vector<Case> cases = {
        {"deleted", [&] {
             const auto patch = addPatch<TKPatchEditorTestProcessor>(root());
             step([&] {
                 controller->undoable_selectPatchExclusively(patch);
                 controller->deleteSelection();
             });
             return std::set<QString>{patch->id()};
         }},
        {"inside a deleted macro, at every depth", [&] {
             // Four patches on three levels, of which only the outermost is selected. The closer
             // must be called for each of the four.
             const auto macro = addPatch<TKPatchEditorTestMacro>(root());
             const auto inner = addPatch<TKPatchEditorTestMacro>(macro);
             const auto deep = addPatch<TKPatchEditorTestProcessor>(inner);
             const auto beside = addPatch<TKPatchEditorTestProcessor>(macro);
             step([&] {
                 controller->undoable_selectPatchExclusively(macro);
                 controller->deleteSelection();
             });
             return std::set<QString>{macro->id(), inner->id(), deep->id(), beside->id()};
         }},
        {"its addition undone", [&] {
             const auto patch = std::make_shared<TKPatchEditorTestProcessor>();
             step([&] { controller->addPatch(patch, QPointF(10, 10)); });
             // Only what the undo closes is of interest, so calls made up to here are dropped.
             closedIds.clear();
             undo();
             return std::set<QString>{patch->id()};
         }},
        {"its deletion redone", [&] {
             const auto macro = addPatch<TKPatchEditorTestMacro>(root());
             const auto inner = addPatch<TKPatchEditorTestProcessor>(macro);
             step([&] {
                 controller->undoable_selectPatchExclusively(macro);
                 controller->deleteSelection();
             });
             // The undo puts new objects into the graph, and the redo then removes those. The ids
             // of the original objects can still be returned, since a restored patch keeps its id.
             undo();
             EXPECT_NE(root()->subnodeForId(macro->id()), nullptr);
             closedIds.clear();
             redo();
             return std::set<QString>{macro->id(), inner->id()};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays in the root beside the patches that leave. Its id must never be reported,
        // whichever way the others go.
        const auto stays = addPatch<TKPatchEditorTestProcessor>(root());
        closedIds.clear();
        const std::set<QString> left = c.leave();
        EXPECT_EQ(std::set<QString>(closedIds.begin(), closedIds.end()), left);
        // The set comparison above would hide a patch closed twice. Comparing the plain count
        // shows that each was closed exactly once.
        EXPECT_EQ(closedIds.size(), left.size()) << "each closed once";
        EXPECT_EQ(std::count(closedIds.begin(), closedIds.end(), stays->id()), 0);
        for (const QString& id : left)
            EXPECT_EQ(root()->subnodeForId(id), nullptr);
    }
}

// A selection left in a macro that is no longer being edited: nothing there is deleted or
// bridged, and the step's undo only concerns the selection.
TEST_F(EditorControllerEditingTest, DeletingLeavesSelectedPatchesOfAnotherMacro)
{
    const auto macro = addPatch<TKPatchEditorTestMacro>(root());
    const auto source = addPatch<TKPatchEditorTestProcessor>(macro);
    const auto splitter = addNumberSplitter(macro);
    const auto a = addPatch<TKPatchEditorTestProcessor>(macro);
    // The splitter sits between two patches, so wrongly deleting it would also show up as a
    // bridging connection in the macro.
    macro->connect(output(source), splitter->inputPorts().front());
    macro->connect(splitter->outputPorts().front(), input(a));
    const std::set<PortIds> inside = connectionIds(*macro);
    const auto outer = addPatch<TKPatchEditorTestProcessor>(root());

    controller->enterPatch(macro);
    // The splitter can be selected only while its macro is being edited, and it stays selected
    // after leaving it.
    step([&] { controller->undoable_selectPatchesByIDs({splitter->id()}); });
    controller->popPatch();
    // Taken after the selection step, so it must be the same once the deletion has found nothing
    // to do.
    const size_t steps = undoManager->undoStepCount();
    // Nothing changes, the selection included, and no step is registered.
    step([&] { controller->deleteSelection(); });
    EXPECT_EQ(macro->subnodes().size(), 3u);
    EXPECT_EQ(connectionIds(*macro), inside);
    EXPECT_EQ(splitter->owner(), macro);
    EXPECT_EQ(selectionIds(), std::set<QString>{splitter->id()});
    // The root holds the macro and the outer patch. Neither was selected, so both stay.
    EXPECT_EQ(root()->subnodes().size(), 2u);
    EXPECT_EQ(undoManager->undoStepCount(), steps);
    (void)outer;
}

// A selected patch whose macro is gone has no owner: it is left alone, selected.
TEST_F(EditorControllerEditingTest, SelectedPatchWithoutOwnerSurvives)
{
    auto macro = addPatch<TKPatchEditorTestMacro>(root());
    const auto inner = addPatch<TKPatchEditorTestProcessor>(macro);
    controller->enterPatch(macro);
    step([&] { controller->undoable_selectPatchesByIDs({inner->id()}); });
    controller->popPatch();
    // Removed directly from the root, so no undo step holds on to the macro.
    root()->deleteSubnode(macro);
    // Gives up the test's own reference. With the macro gone, the inner patch is kept alive by
    // this test and the selection but has no owner, which the next line makes sure of.
    macro.reset();
    ASSERT_FALSE(inner->owner());

    step([&] { controller->deleteSelection(); });
    EXPECT_EQ(controller->selectedPatches().size(), 1u);
    // The patch still has its input, so it was not taken apart by the deletion that passed it
    // over.
    EXPECT_EQ(inner->inputPorts().size(), 1u);
    EXPECT_TRUE(root()->subnodes().empty());
}

// ---- Moving, expanding, condensing, aligning, adding

TEST_F(EditorControllerEditingTest, MovingRoundsDownToWholePoints)
{
    // The sum is rounded, not the offset: 100.5 + 10.6 = 111.1 gives 111, and 50.5 - 3.2 = 47.3
    // gives 47. With 10 - 0.5 = 9.5 the result is 9, so halves go down too.
    const struct {
        QPointF from;
        QSizeF offset;
        QPointF to;
    } cases[] = {
        {{100.5, 50.5}, {10.6, -3.2}, {111, 47}},
        {{10, 10}, {-0.5, -0.5}, {9, 9}},
        {{0, 0}, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        const auto patch = addPatch<TKPatchEditorTestProcessor>(root());
        patch->setPosition(c.from);
        step([&] {
            controller->undoable_selectPatchesByIDs({patch->id()});
            controller->moveSelection(c.offset);
        });
        EXPECT_EQ(patch->position(), c.to) << c.from.x() << "," << c.from.y();
        undo();
        // Undo returns to the stored position with its fraction. Subtracting the offset from the
        // rounded one would give 100.4 instead of 100.5.
        EXPECT_EQ(patch->position(), c.from);
        redo();
        EXPECT_EQ(patch->position(), c.to);
    }
}

TEST_F(EditorControllerEditingTest, MovingLeavesPatchesOfAnotherMacro)
{
    const auto macro = addPatch<TKPatchEditorTestMacro>(root());
    const auto inner = addPatch<TKPatchEditorTestProcessor>(macro);
    const auto outer = addPatch<TKPatchEditorTestProcessor>(root());
    inner->setPosition(QPointF(5, 5));
    outer->setPosition(QPointF(5, 5));
    controller->enterPatch(macro);
    step([&] { controller->undoable_selectPatchesByIDs({inner->id()}); });
    controller->popPatch();
    // The selection now holds a patch from each macro. The offset may reach only the one in the
    // root, which is being edited.
    step([&] {
        controller->undoable_addPatchToSelectionByID(outer->id());
        controller->moveSelection(QSizeF(10, 10));
    });
    EXPECT_EQ(inner->position(), QPointF(5, 5));
    EXPECT_EQ(outer->position(), QPointF(15, 15));
}

TEST_F(EditorControllerEditingTest, ExpandingAndCondensingAroundTheCommonCentre)
{
    // The common centre is at x = 50, with each patch 50 away. Expanding makes that distance 75,
    // giving -25 and 125. Condensing makes it 37.5, giving 12.5 and 87.5. The y values are equal
    // and stay 0.
    const struct {
        bool inverse;
        bool selectBoth;
        QPointF first;
        QPointF second;
    } cases[] = {
        {false, true, {-25, 0}, {125, 0}},
        {true, true, {12.5, 0}, {87.5, 0}},
        // Nothing selected: every sub-patch.
        {false, false, {-25, 0}, {125, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inverse ? "condense" : "expand");
        // Loops over a copy of the list, because deleteSubnode changes the original. Each case
        // thus begins with an empty root.
        for (const TKPatchPtr& patch : std::vector<TKPatchPtr>(root()->subnodes()))
            root()->deleteSubnode(patch);
        const auto first = addPatch<TKPatchEditorTestProcessor>(root());
        const auto second = addPatch<TKPatchEditorTestProcessor>(root());
        first->setPosition(QPointF(0, 0));
        second->setPosition(QPointF(100, 0));
        step([&] {
            if (c.selectBoth)
                controller->undoable_selectAll();
            else
                controller->undoable_clearSelection();
        });
        // The selection above counts as an edit, so the document is marked saved only after it.
        // The unsaved change found later then comes from expanding.
        undoManager->markSaved();
        const size_t steps = undoManager->undoStepCount();
        step([&] { controller->expandPatchGraph(c.inverse); });
        EXPECT_EQ(first->position(), c.first);
        EXPECT_EQ(second->position(), c.second);
        // Not undoable, but an unsaved change.
        EXPECT_EQ(undoManager->undoStepCount(), steps);
        EXPECT_TRUE(undoManager->hasUnsavedChanges());
    }
}

TEST_F(EditorControllerEditingTest, AligningIsOneNamedStep)
{
    // The average is 90 / 3 = 30, while the middle between the outermost values would be 35, so
    // the numbers tell the two apart. No selection is made, and all three patches are aligned.
    const double xs[] = {10, 20, 60};
    std::vector<TKPatchPtr> patches;
    for (size_t i = 0; i < 3; ++i) {
        patches.push_back(addPatch<TKPatchEditorTestProcessor>(root()));
        patches.back()->setPosition(QPointF(xs[i], double(i) * 7));
    }
    // Clears the recorded calls, so that the list below begins with the alignment.
    undoManager->takeCalls();
    step([&] { controller->alignVertically(); });
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(patches[i]->position(), QPointF(30, double(i) * 7));
    // The command opens a group of its own: grouping by event is switched off around it and back
    // on afterwards. The position changes of all three patches therefore end up in one step.
    EXPECT_EQ(undoManager->takeCalls(),
              (QStringList{"groupsByEvent=false", "begin", "actionName=Align Vertical", "end", "groupsByEvent=true"}));
    EXPECT_EQ(undoManager->undoStepCount(), 1u);
    EXPECT_EQ(undoManager->undoActionName(), "Align Vertical");
    undo();
    // A single undo returns every patch to its own x value, and the y values were never changed.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(patches[i]->position(), QPointF(xs[i], double(i) * 7));
    redo();
    EXPECT_EQ(patches[2]->position(), QPointF(30, 14));
}

TEST_F(EditorControllerEditingTest, AddingAPatchNamesTheStepAfterIt)
{
    auto patch = TKPatchEditorTestProcessor::staticPatchClass().create();
    patch->generatePorts();
    // The name given here goes into the action name, giving "Add Blur".
    patch->setDisplayName(QStringLiteral("Blur"));
    step([&] { controller->addPatch(patch, QPointF(12.5, -3.25)); });
    EXPECT_EQ(patch->owner(), root());
    // The position is stored as given, with its fraction and its negative value.
    EXPECT_EQ(patch->position(), QPointF(12.5, -3.25));
    EXPECT_EQ(undoManager->undoActionName(), "Add Blur");
    undo();
    EXPECT_TRUE(root()->subnodes().empty());
    redo();
    ASSERT_EQ(root()->subnodes().size(), 1u);
    // The redo adds the patch at its chosen position and not at the origin, so the position
    // belongs to the same step as the addition.
    EXPECT_EQ(root()->subnodes().front()->position(), QPointF(12.5, -3.25));

    // Without a name of its own: the type's name.
    auto unnamed = TKPatchEditorTestProcessor::staticPatchClass().create();
    // Neither a display name nor ports were set up by the caller here, and the patch can still be
    // added.
    step([&] { controller->addPatch(unnamed, QPointF()); });
    EXPECT_EQ(undoManager->undoActionName(), "Add Editor Test Processor");
}

} // namespace
