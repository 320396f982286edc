// Compound edits through the editor controller, undone and redone: the composition's records come
// back byte for byte; commands leave other macros' patches and the clipboard alone.

#include "Editor/EditorController.h"
#include "Editor/ParameterGroup.h"
#include "Editor/ParameterPort.h"
#include "Editor/Pasteboard.h"

#include "TKEditorTestSupport.h"
#include "TKTestPrinters.h"

#include "TKConnection.h"
#include "TKJSON.h"
#include "TKNativeImporter.h"
#include "TKPatchManager.h"
#include "TKPort.h"
#include "TKPortProxy.h"
#include "TKRecordWriter.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace tkeditortest;

// The port is looked up in the patch on each call, so a check made after an undo sees the port the
// patch holds then, not one kept from before.
TKPortPtr inputOf(const TKPatchPtr& patch, const QString& key = QStringLiteral("Value"))
{
    return patch->inputPortsByKey().at(key);
}

TKPortPtr outputOf(const TKPatchPtr& patch, const QString& key = QStringLiteral("Result"))
{
    return patch->outputPortsByKey().at(key);
}

// Writes the whole tree below the root as JSON, so one comparison covers patches, nested macros,
// connections and publications, and their order in the arrays too. A failed conversion gives an
// empty array; where an edit must change something, ASSERT_NE stops the test if both sides came
// out empty.
QByteArray recordsOf(TKPatch& root)
{
    return TKJSONDataFromValue(TKValue(TKRecordWriter().dictionaryRepresentation(root))).value_or(QByteArray());
}

// Adds named scenes to the editor fixture. A scene is built with add() and direct calls on the
// graph, and the edit under test then goes through the controller, with short names standing for
// patches in both. The using-declarations are public because the lambdas in the case tables are
// not members and reach the fixture through a reference.
class EditorControllerCompoundUndoTest : public EditorControllerFixture {
public:
    // The cases of the tables below build and edit through these.
    using EditorControllerFixture::controller;
    using EditorControllerFixture::root;
    using EditorControllerFixture::undoManager;

    void SetUp() override
    {
        EditorControllerFixture::SetUp();
        // Records name a patch's class by its type identifier, as processorRecord() below shows,
        // so the three test classes have to be registered before anything is read back from
        // records.
        auto& manager = TKPatchManager::shared();
        manager.registerNodeClass(TKPatchEditorTestProcessor::staticPatchClass(), TKPatchEditorTestProcessor::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchEditorTestConsumer::staticPatchClass(), TKPatchEditorTestConsumer::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchEditorTestMacro::staticPatchClass(), TKPatchEditorTestMacro::patchTypeIdentifier());
    }

    // Named patches of the scene a case builds.
    std::map<QString, TKPatchPtr> patches;
    // Throws std::out_of_range for a name that add() was not given. Deleting, undoing and redoing
    // don't update the map, so after those look a patch up in the graph by its id.
    TKPatchPtr at(const char* name) { return patches.at(QString::fromLatin1(name)); }

    template <typename PatchClass>
    TKPatchPtr add(const char* name, const TKPatchPtr& container)
    {
        TKPatchPtr patch = addPatch<PatchClass>(container);
        // The map's size is read before the new entry goes in: the first patch stands at x = 0,
        // the second at 40, the third at 80, all at y = 10. Different positions make a mix-up
        // between patches show in the records.
        patch->setPosition(QPointF(double(patches.size()) * 40, 10));
        patches[QString::fromLatin1(name)] = patch;
        return patch;
    }

    // Enters the macro before selecting and stays in it, so a caller who wants the root to be the
    // edited patch again has to call popPatch(). The ids keep the order of the names, which the
    // shuffled selection case depends on. Passing root() does not leave a macro; it expects the
    // root to be edited already.
    void selectInMacro(const TKPatchPtr& macro, const std::vector<const char*>& names)
    {
        if (macro != root())
            controller->enterPatch(macro);
        QStringList ids;
        for (const char* name : names)
            ids << at(name)->id();
        inEvent([&] { controller->undoable_selectPatchesByIDs(ids); });
    }

    // Root: processors S and T, a consumer K; macro M holding P1, P2, P3. P1's input is published
    // on M as "First" and again on the root as "Top"; P2's input as "Second", fed from S at the
    // root; P2's output as "Out", feeding T. P1 feeds P3 inside M. The root's "Top" is in the
    // first parameter group.
    void buildPublishedMacro()
    {
        const TKPatchPtr s = add<TKPatchEditorTestProcessor>("S", root());
        const TKPatchPtr m = add<TKPatchEditorTestMacro>("M", root());
        const TKPatchPtr t = add<TKPatchEditorTestProcessor>("T", root());
        add<TKPatchEditorTestConsumer>("K", root());
        const TKPatchPtr p1 = add<TKPatchEditorTestProcessor>("P1", m);
        const TKPatchPtr p2 = add<TKPatchEditorTestProcessor>("P2", m);
        const TKPatchPtr p3 = add<TKPatchEditorTestProcessor>("P3", m);
        // A value that differs from the other processors' untouched inputs, so the records show
        // whether P1 came back with its own state.
        p1->setValueForInputKey(0.5, QStringLiteral("Value"));
        m->connect(outputOf(p1), inputOf(p3));
        // Publishing returns the macro's new port, and the root can publish or connect only that
        // port, not the one inside. So M's ports are made first and the root's "Top" and its
        // connections after them.
        const auto first = m->publishSubnodeInputPort(inputOf(p1), p1, QStringLiteral("First"));
        const auto second = m->publishSubnodeInputPort(inputOf(p2), p2, QStringLiteral("Second"));
        const auto out = m->publishSubnodeOutputPort(outputOf(p2), p2, QStringLiteral("Out"));
        // The name is filed under the id of the published port, so it belongs to the port after an
        // undo only if the port returns with that same id.
        m->portNameLocalizer()->addLocalization(second->id(), QStringLiteral("german"), QStringLiteral("Zweite"));
        root()->publishSubnodeInputPort(first, m, QStringLiteral("Top"));
        root()->connect(outputOf(s), second);
        root()->connect(out, inputOf(t));
        groupRootInput(QStringLiteral("Top"));
    }

    // Root: processor S feeding consumers A, B, C and processor E; processor F. Published: S's
    // input "S In", then F's "F In", both grouped; E's output "E Out".
    void buildPublishedConsumers()
    {
        const TKPatchPtr s = add<TKPatchEditorTestProcessor>("S", root());
        for (const char* name : {"A", "B", "C"})
            root()->connect(outputOf(s), inputOf(add<TKPatchEditorTestConsumer>(name, root())));
        const TKPatchPtr e = add<TKPatchEditorTestProcessor>("E", root());
        const TKPatchPtr f = add<TKPatchEditorTestProcessor>("F", root());
        root()->connect(outputOf(s), inputOf(e));
        // "S In" is published before "F In" on purpose. Deleting S removes the first of two
        // entries, so an undo that merely appended it would give "F In", "S In" and fail the
        // comparison.
        root()->publishSubnodeInputPort(inputOf(s), s, QStringLiteral("S In"));
        root()->publishSubnodeInputPort(inputOf(f), f, QStringLiteral("F In"));
        root()->publishSubnodeOutputPort(outputOf(e), e, QStringLiteral("E Out"));
        groupRootInput(QStringLiteral("S In"));
        groupRootInput(QStringLiteral("F In"));
    }

    void groupRootInput(const QString& key)
    {
        // The list of assignable ports has to be refreshed first, or an input published a moment
        // ago may not be in it. The matching entry then goes to the end of the search and into the
        // first parameter group.
        controller->updateAssignablePorts();
        for (const std::shared_ptr<ParameterPort>& entry : controller->assignablePorts()) {
            if (entry->portKey() == key) {
                controller->addPort(entry, controller->parameterGroupsArray().front());
                return;
            }
        }
        // FAIL() returns from this function alone. The test that called it is marked as failed but
        // goes on running.
        FAIL() << "no assignable entry " << key.toStdString();
    }

    // Keys come in the order of the group's ports, and comparing two QStringLists respects order,
    // so a port that returns to the wrong place in the group is noticed.
    QStringList groupedKeys() const
    {
        QStringList keys;
        for (const std::shared_ptr<ParameterPort>& entry : controller->parameterGroupsArray().front()->ports())
            keys << entry->portKey();
        return keys;
    }
};

// One row of the undo table. build runs before the first snapshot and edit between the two
// snapshots; both get the fixture as an argument because the table is filled once, while the scene
// is made anew for each row. Rows that leave out the two flags get false and true.
struct CompoundEdit {
    const char* name;
    std::function<void(EditorControllerCompoundUndoTest&)> build;
    std::function<void(EditorControllerCompoundUndoTest&)> edit;
    // Leaves the macro being edited between the edit and its undo.
    bool leaveMacroBeforeUndo = false;
    // Whether undo reaches the records from before the edit (false when part of the edit has no
    // undo: undo then changes nothing the later edit relies on).
    bool undoRestoresBefore = true;
};

// For each case the records are taken before and after the edit, then all of its steps are undone
// and redone twice. The second round matters because the first redo has by then deleted or
// replaced what the first undo brought back, and a step still holding on to those earlier objects
// would fail there.
TEST_F(EditorControllerCompoundUndoTest, UndoAndRedoGiveBackTheRecordsByteForByte)
{
    using T = EditorControllerCompoundUndoTest;
    const CompoundEdit cases[] = {
        {"delete published patches at the root",
         [](T& t) { t.buildPublishedConsumers(); },
         [](T& t) {
             // S feeds A, B, C and E, so four connections go with it, along with "S In" and its
             // place in the group, while E takes "E Out". The connection from S to E touches both
             // deleted patches and has to come back exactly once.
             t.selectInMacro(t.root(), {"S", "E"});
             inEvent([&] { t.controller->deleteSelection(); });
         }},
        {"delete inside a macro with outer connections and a publication above",
         [](T& t) { t.buildPublishedMacro(); },
         [](T& t) {
             // Selected against the order in which they were added. P2 takes "Second" and "Out"
             // with their connections to S and T at the root; P1 takes "First", the root's "Top"
             // made from it, the group entry of "Top" and the connection to P3.
             t.selectInMacro(t.at("M"), {"P2", "P1"});
             inEvent([&] { t.controller->deleteSelection(); });
         }},
        {"delete in a macro, then leave it",
         [](T& t) { t.buildPublishedMacro(); },
         [](T& t) {
             // With the flag set below, M is left before the undo, so the undo has to find M
             // without relying on the macro being edited.
             t.selectInMacro(t.at("M"), {"P1"});
             inEvent([&] { t.controller->deleteSelection(); });
         },
         true},
        {"three consumers deleted in shuffled selection order",
         [](T& t) {
             const TKPatchPtr s = t.add<TKPatchEditorTestProcessor>("S", t.root());
             for (const char* name : {"A", "B", "C", "D"})
                 t.root()->connect(outputOf(s), inputOf(t.add<TKPatchEditorTestConsumer>(name, t.root())));
         },
         [](T& t) {
             // The records list A, B, C, D, and D stays. Undo has to put the three back ahead of D
             // in that order, not in the order of selection C, A, B and not at the end.
             t.selectInMacro(t.root(), {"C", "A", "B"});
             inEvent([&] { t.controller->deleteSelection(); });
         }},
        {"delete a connection, then publish its input",
         [](T& t) {
             const TKPatchPtr a = t.add<TKPatchEditorTestProcessor>("A", t.root());
             const TKPatchPtr b = t.add<TKPatchEditorTestProcessor>("B", t.root());
             t.root()->connect(outputOf(a), inputOf(b));
         },
         [](T& t) {
             inEvent([&] { t.controller->undoable_deleteConnection(t.root()->connections().front()); });
             // This goes straight to the graph instead of through the controller, so it has no
             // undo. When the deleted connection is undone, B's input is published and can't be
             // fed, so the restore is skipped and the records stay as they were after the edit.
             t.root()->publishSubnodeInputPort(inputOf(t.at("B")), t.at("B"), QStringLiteral("B In"));
         },
         false, false},
        {"replace a fed input's connection",
         [](T& t) {
             const TKPatchPtr a = t.add<TKPatchEditorTestProcessor>("A", t.root());
             const TKPatchPtr b = t.add<TKPatchEditorTestProcessor>("B", t.root());
             const TKPatchPtr c = t.add<TKPatchEditorTestProcessor>("C", t.root());
             const TKPatchPtr d = t.add<TKPatchEditorTestProcessor>("D", t.root());
             // C's connection is made before D's. The edit feeds C from B instead, and undo must
             // return the connection from A to C to the first place, ahead of the one to D.
             t.root()->connect(outputOf(a), inputOf(c));
             t.root()->connect(outputOf(a), inputOf(d));
         },
         [](T& t) { inEvent([&] { t.controller->undoable_addConnection(outputOf(t.at("B")), inputOf(t.at("C"))); }); }},
    };
    for (const CompoundEdit& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest calls SetUp() and TearDown() once around the whole test, so the loop calls
        // them itself to give each case a fresh root, controller and undo manager. Tearing down
        // first keeps the calls paired: the framework's SetUp() is matched here, and the last
        // SetUp() by the framework's TearDown().
        TearDown();
        SetUp();
        // TearDown() does not empty this map. Clearing it drops the previous case's patches and
        // starts the x positions from 0 again.
        patches.clear();
        c.build(*this);
        // Ends the turn of the build before the snapshot and the step count are taken, so that
        // steps below counts what the edit added and nothing from the build.
        endTurn();
        const QByteArray before = recordsOf(*root());
        const QStringList groupedBefore = groupedKeys();
        const size_t stepsBefore = undoManager->undoStepCount();
        c.edit(*this);
        endTurn();
        const QByteArray after = recordsOf(*root());
        const QStringList groupedAfter = groupedKeys();
        // An edit that changed nothing would let the undo checks pass without proving anything.
        ASSERT_NE(before, after);
        // The count is measured, not assumed, since selecting and deleting may register separate
        // steps. Should an edit add none, the loops below do nothing and the comparison with
        // before fails, as the records still equal after.
        const size_t steps = undoManager->undoStepCount() - stepsBefore;
        if (c.leaveMacroBeforeUndo) {
            controller->popPatch();
            endTurn();
        }

        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < steps; ++i) {
                ASSERT_TRUE(undoManager->undo());
                endTurn();
            }
            EXPECT_EQ(recordsOf(*root()), c.undoRestoresBefore ? before : after);
            if (!c.undoRestoresBefore) {
                // The skipped restore made nothing: there is nothing to redo.
                EXPECT_FALSE(undoManager->canRedo());
                // Ends the rounds for this case, because the redo half below would have no step to
                // run.
                break;
            }
            // The groups are read from the controller, while recordsOf() is given just the root,
            // so the grouping is compared separately.
            EXPECT_EQ(groupedKeys(), groupedBefore);
            for (size_t i = 0; i < steps; ++i) {
                ASSERT_TRUE(undoManager->redo());
                endTurn();
            }
            EXPECT_EQ(recordsOf(*root()), after);
            EXPECT_EQ(groupedKeys(), groupedAfter);
        }
    }
}

// A restore that the graph no longer allows is skipped and leaves nothing half made: the input
// published meanwhile stays published and unfed, and redo still works.
TEST_F(EditorControllerCompoundUndoTest, ARestoreThePublishedInputNoLongerAllowsIsSkipped)
{
    const TKPatchPtr a = add<TKPatchEditorTestProcessor>("A", root());
    const TKPatchPtr b = add<TKPatchEditorTestProcessor>("B", root());
    root()->connect(outputOf(a), inputOf(b));
    inEvent([&] { controller->undoable_deleteConnection(root()->connections().front()); });
    // Made on the graph directly, so the undo manager knows nothing of it and the next undo is
    // still the one for the deleted connection.
    root()->publishSubnodeInputPort(inputOf(b), b, QStringLiteral("B In"));
    // undo() returns true here although the restore is skipped: the step was there and was taken.
    ASSERT_TRUE(undoManager->undo());
    endTurn();
    EXPECT_TRUE(root()->connections().empty());
    EXPECT_FALSE(inputOf(b)->upstreamConnection());
    EXPECT_TRUE(inputOf(b)->publishedAsPort());
}

// The deleted patch is restored in the macro it was deleted from, whichever macro is being edited
// at undo time, and redo deletes it there again.
TEST_F(EditorControllerCompoundUndoTest, UndoFindsTheContainerByItsPathFromTheRoot)
{
    buildPublishedMacro();
    // The id is kept, not the patch, because the check is whether the graph holds a patch with
    // this id, whichever object that is.
    const QString id = at("P1")->id();
    selectInMacro(at("M"), {"P1"});
    inEvent([&] { controller->deleteSelection(); });
    controller->popPatch();
    // Counted after the delete and after leaving M. If undo put P1 into the patch being edited,
    // the root would have one sub-patch more than this.
    const size_t rootCount = root()->subnodes().size();

    ASSERT_TRUE(undoManager->undo());
    endTurn();
    EXPECT_TRUE(at("M")->subnodeForId(id));
    EXPECT_FALSE(root()->subnodeForId(id));
    EXPECT_EQ(root()->subnodes().size(), rootCount);
    ASSERT_TRUE(undoManager->redo());
    endTurn();
    EXPECT_FALSE(at("M")->subnodeForId(id));
    EXPECT_EQ(root()->subnodes().size(), rootCount);
}

// ---- Commands with only other macros' patches selected

struct CommandCase {
    // The name appears in the trace of a failure; command gets the controller and runs as a single
    // event.
    const char* name;
    std::function<void(EditorController&)> command;
};

// The selection is made inside M and M is then left, so two patches stay selected while none of
// them is in the macro being edited. Each command has to treat this as nothing to act on: no
// changed records, no undo step, no new unsaved state and no lost selection.
TEST_F(EditorControllerCompoundUndoTest, CommandsLeaveOtherMacrosPatchesAndTheClipboardAlone)
{
    const CommandCase commands[] = {
        {"Align", [](EditorController& c) { c.alignVertically(); }},
        {"Expand", [](EditorController& c) { c.expandPatchGraph(false); }},
        {"Condense", [](EditorController& c) { c.expandPatchGraph(true); }},
        {"Copy", [](EditorController& c) { c.copySelection(); }},
        {"Cut",
         [](EditorController& c) {
             // Cut is the two calls in this order, as the delete would otherwise leave nothing to
             // copy.
             c.copySelection();
             c.deleteSelection();
         }},
        {"Delete", [](EditorController& c) { c.deleteSelection(); }},
        {"Duplicate", [](EditorController& c) { c.duplicateSelection(); }},
        {"Move", [](EditorController& c) { c.moveSelection(QSizeF(30, 40)); }},
    };
    const TKPatchPtr m = add<TKPatchEditorTestMacro>("M", root());
    add<TKPatchEditorTestProcessor>("R1", root());
    add<TKPatchEditorTestProcessor>("R2", root());
    add<TKPatchEditorTestProcessor>("X", m)->setPosition(QPointF(0, 0));
    // X and Y differ in both coordinates, so an align, expand or condense that reached them would
    // show in the records.
    add<TKPatchEditorTestProcessor>("Y", m)->setPosition(QPointF(100, 50));
    selectInMacro(m, {"X", "Y"});
    controller->popPatch();
    auto board = std::make_shared<MemoryPasteboard>();
    // Text from elsewhere on the clipboard reveals a Copy or Cut that overwrites it with an empty
    // selection.
    board->setString(QStringLiteral("the user's text"));
    controller->setPasteboard(board);
    EXPECT_TRUE(controller->selectedPatchesInMacro().empty());

    for (const CommandCase& c : commands) {
        SCOPED_TRACE(c.name);
        // Taken anew for each command, so a change made by one of them is not blamed on those that
        // follow.
        const QByteArray before = recordsOf(*root());
        const size_t steps = undoManager->undoStepCount();
        const bool unsaved = undoManager->hasUnsavedChanges();
        inEvent([&] { c.command(*controller); });
        EXPECT_EQ(recordsOf(*root()), before);
        EXPECT_EQ(board->string(), QStringLiteral("the user's text"));
        EXPECT_EQ(controller->selectedPatches().size(), 2u);
        EXPECT_EQ(undoManager->undoStepCount(), steps);
        EXPECT_EQ(undoManager->hasUnsavedChanges(), unsaved);
    }
}

// Align's undo puts patches back even after the macro was left.
TEST_F(EditorControllerCompoundUndoTest, AlignUndoneAfterLeavingTheMacro)
{
    const TKPatchPtr m = add<TKPatchEditorTestMacro>("M", root());
    const TKPatchPtr x = add<TKPatchEditorTestProcessor>("X", m);
    const TKPatchPtr y = add<TKPatchEditorTestProcessor>("Y", m);
    x->setPosition(QPointF(0, 0));
    y->setPosition(QPointF(100, 50));
    selectInMacro(m, {"X", "Y"});
    inEvent([&] { controller->alignVertically(); });
    // The patches meet halfway: X moves from 0 to (0 + 100) / 2 = 50 and keeps its y of 0.
    EXPECT_EQ(x->position(), QPointF(50, 0));
    controller->popPatch();
    ASSERT_TRUE(undoManager->undo());
    endTurn();
    EXPECT_EQ(x->position(), QPointF(0, 0));
    EXPECT_EQ(y->position(), QPointF(100, 50));
}

// ---- Duplicate keys read from a file

namespace duplicates {

using C = TKCompositionConstants;

// A processor record under the key, with the port identifiers a copied record repeats.
TKValue processorRecord(const QString& key, double y, double value)
{
    // Builds the record by hand in the form a file has, with the position as text: a y of 100
    // gives "{10, 100}". The port identifiers are the same in each record made here, so an
    // identifier alone can't tell which patch a port belongs to.
    return TKValue(TKDictionary::make(
        {{C::TKCompositionPatchNodeKeyKey, key},
         {C::TKCompositionPatchClassKey, TKPatchEditorTestProcessor::patchTypeIdentifier()},
         {C::TKCompositionPatchStateKey,
          TKDictionary::make({{QStringLiteral("userInfo"), TKDictionary::make({{QStringLiteral("position"), QStringLiteral("{10, %1}").arg(y)}})},
                              {QStringLiteral("inputPortStates"),
                               TKDictionary::make({{QStringLiteral("Value"), TKDictionary::make({{C::TKPortValue, value},
                                                                                                  {C::TKPortAttributeIDKey, QStringLiteral("dup-in")}})}})},
                              {QStringLiteral("outputPortStates"),
                               TKDictionary::make({{QStringLiteral("Result"), TKDictionary::make({{C::TKPortAttributeIDKey, QStringLiteral("dup-out")}})}})}})}}));
}

TKValue connectionRecord(const QString& sourceNode, const QString& sourcePort, const QString& destinationNode, const QString& destinationPort)
{
    // Both ends are named by node key and port key. With two nodes called "dup" the record itself
    // doesn't say which one is meant; that is settled when it is read.
    return TKValue(TKDictionary::make({{C::TKCompositionPatchConnectionSourceNodeKey, sourceNode},
                                       {C::TKCompositionPatchConnectionSourcePortKey, sourcePort},
                                       {C::TKCompositionPatchConnectionDestinationNodeKey, destinationNode},
                                       {C::TKCompositionPatchConnectionDestinationPortKey, destinationPort}}));
}

// Two processors under "dup" (the second holding 0.5), a "sink" the key feeds and an input the
// key publishes as "In": what reading reaches is the second, now "dup2".
TKDictionaryPtr graphState()
{
    // The values 0.25 and 0.5 and the y positions 10 and 100 tell the two processors apart where
    // their key and port identifiers don't.
    return TKDictionary::make(
        {{C::TKCompositionPatchNodesKey,
          TKValue(TKMakeArray({processorRecord(QStringLiteral("dup"), 10, 0.25), processorRecord(QStringLiteral("dup"), 100, 0.5),
                               processorRecord(QStringLiteral("sink"), 200, 0)}))},
         {C::TKCompositionPatchConnectionsKey,
          TKValue(TKMakeArray({connectionRecord(QStringLiteral("dup"), QStringLiteral("Result"), QStringLiteral("sink"), QStringLiteral("Value"))}))},
         {C::TKCompositionPatchPublishedInputPortsKey,
          TKValue(TKMakeArray({TKValue(TKDictionary::make({{C::TKCompositionPatchPublishedPortNodeKey, QStringLiteral("dup")},
                                                            {C::TKCompositionPatchPublishedPortPortKey, QStringLiteral("Value")},
                                                            {C::TKCompositionPatchPublishedPortKeyKey, QStringLiteral("In")}}))}))}});
}

// The graph at the root; or inside macro "m" at the root, with "feeder" at the root feeding the
// macro's "In".
TKDictionaryPtr rootState(bool inMacro)
{
    if (!inMacro)
        return graphState();
    const TKValue macro(TKDictionary::make({{C::TKCompositionPatchNodeKeyKey, QStringLiteral("m")},
                                            {C::TKCompositionPatchClassKey, TKPatchEditorTestMacro::patchTypeIdentifier()},
                                            {C::TKCompositionPatchStateKey, TKValue(graphState())}}));
    // The outer connection ends at "In", which exists on "m" only once the macro's own state, with
    // its publication, has been read.
    return TKDictionary::make(
        {{C::TKCompositionPatchNodesKey, TKValue(TKMakeArray({macro, processorRecord(QStringLiteral("feeder"), 300, 0)}))},
         {C::TKCompositionPatchConnectionsKey,
          TKValue(TKMakeArray({connectionRecord(QStringLiteral("feeder"), QStringLiteral("Result"), QStringLiteral("m"), QStringLiteral("In"))}))}});
}

} // namespace duplicates

// The ids in deleted are those the patches have after reading, so "dup2" is valid here though no
// record in the file carries that key.
struct DuplicateKeyCase {
    const char* name;
    bool inMacro;
    QStringList deleted; // ids selected for Delete
};

// Read with two sub-patches under one key, each duplicate deleted and brought back: undo and redo
// give back the records byte for byte (the connection each made in the editor, the one read and
// the publication reach their own patch, though both share port identifiers), and the records
// read again hold both patches under the same ids.
TEST_F(EditorControllerCompoundUndoTest, DuplicateKeysReadFromAFileSurviveDeleteAndUndo)
{
    const DuplicateKeyCase cases[] = {
        {"the first at the root", false, {"dup"}},
        {"the second at the root", false, {"dup2"}},
        {"both at the root", false, {"dup", "dup2"}},
        {"the first in a macro", true, {"dup"}},
        {"the second in a macro", true, {"dup2"}},
    };
    for (const DuplicateKeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        TKNativeImporter importer;
        root()->setUp(duplicates::rootState(c.inMacro), importer);
        // The repeated key is reported as a single error and reading still goes on to build both
        // patches.
        ASSERT_EQ(importer.errors().size(), 1u);
        const TKPatchPtr macro = c.inMacro ? root()->subnodeForId(QStringLiteral("m")) : root();
        ASSERT_TRUE(macro);
        QStringList ids;
        for (const TKPatchPtr& patch : macro->subnodes())
            ids << patch->id();
        // The first patch keeps the key and the second gets a new id, with the order of the file
        // unchanged. The lookups by id below depend on this.
        ASSERT_EQ(ids, (QStringList{"dup", "dup2", "sink"}));
        const TKPatchPtr first = macro->subnodeForId(QStringLiteral("dup"));
        const TKPatchPtr second = macro->subnodeForId(QStringLiteral("dup2"));
        EXPECT_EQ(second->getValueForInputKey(QStringLiteral("Value")).toDouble(), 0.5);
        EXPECT_EQ(inputOf(second)->publishedAsPort(), macro->inputPortsByKey().at(QStringLiteral("In")));
        ASSERT_EQ(macro->connections().size(), 1u);
        EXPECT_EQ(macro->connections().front()->sourcePort(), outputOf(second));
        // The first feeds a patch made in the editor.
        const TKPatchPtr extra = addPatch<TKPatchEditorTestProcessor>(macro);
        // A fixed id in place of the one it was created with. The connection made next gives the
        // first duplicate an output of its own, so deleting either duplicate takes a connection
        // with it.
        extra->setId(QStringLiteral("extra"));
        macro->connect(outputOf(first), inputOf(extra));
        endTurn();

        const QByteArray before = recordsOf(*root());
        QStringList selected;
        for (const QString& id : c.deleted)
            selected << macro->subnodeForId(id)->id();
        if (c.inMacro)
            controller->enterPatch(macro);
        inEvent([&] { controller->undoable_selectPatchesByIDs(selected); });
        inEvent([&] { controller->deleteSelection(); });
        const QByteArray after = recordsOf(*root());
        ASSERT_NE(before, after);
        for (const QString& id : c.deleted)
            EXPECT_FALSE(macro->subnodeForId(id));

        // Each round ends with a redo, so the patches are deleted again when the loop is over. The
        // extra undo after it brings them back for the writing and reading below.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(undoManager->undo());
            endTurn();
            EXPECT_EQ(recordsOf(*root()), before);
            ASSERT_TRUE(undoManager->canRedo());
            ASSERT_TRUE(undoManager->redo());
            endTurn();
            EXPECT_EQ(recordsOf(*root()), after);
        }
        ASSERT_TRUE(undoManager->undo());
        endTurn();

        // Written and read again: both patches, their values, the same ids, nothing reported.
        const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*root());
        TKNativeImporter again;
        const auto reread = std::make_shared<TKPatchRoot>();
        // setUp() is handed just the state part of the record, so the root's id is copied by hand;
        // the comparison with before covers the root's own record as well.
        reread->setId(root()->id());
        reread->setUp(record->value(TKCompositionConstants::TKCompositionPatchStateKey).dictionary(), again);
        EXPECT_TRUE(again.errors().empty());
        EXPECT_EQ(recordsOf(*reread), before);
    }
}

// ---- Paste bound

TEST_F(EditorControllerCompoundUndoTest, PasteRefusesTextOverTheBoundAndSaysSo)
{
    auto board = std::make_shared<MemoryPasteboard>();
    controller->setPasteboard(board);
    add<TKPatchEditorTestProcessor>("A", root());
    QStringList told;
    QObject::connect(controller.get(), &EditorController::statusMessageChanged, [&](const QString& message) { told << message; });

    // One character more than allowed, the shortest text that has to be refused. It is all spaces,
    // so the message about length must come from the length check, not from reading the content.
    board->setString(QString(EditorController::maximumPasteLength + 1, QLatin1Char(' ')));
    const QByteArray before = recordsOf(*root());
    const size_t steps = undoManager->undoStepCount();
    inEvent([&] { controller->pasteFromCopyBoard(); });
    EXPECT_EQ(recordsOf(*root()), before);
    EXPECT_EQ(undoManager->undoStepCount(), steps);
    // One refusal gives one message. The size is asserted first because front() needs an entry.
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().contains(QStringLiteral("too much text"))) << told.front().toStdString();
    EXPECT_EQ(controller->statusMessage(), told.front());

    // Text within the bound pastes, and the notice goes.
    controller->undoable_selectAll();
    controller->copySelection();
    // The copy has replaced the oversized text on the same pasteboard, so this paste goes through:
    // A and its copy make two patches, and the earlier message is cleared.
    inEvent([&] { controller->pasteFromCopyBoard(); });
    EXPECT_EQ(root()->subnodes().size(), 2u);
    EXPECT_TRUE(controller->statusMessage().isEmpty());
}

} // namespace
