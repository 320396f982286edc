// Duplicating, copying and pasting patches in the editor controller.

#include "Editor/EditorController.h"
#include "Editor/Pasteboard.h"

#include "TKEditorTestSupport.h"
#include "TKKeptImageFilterFixture.h"
#include "TKTestPrinters.h"

#include "TKConnection.h"
#include "TKLog.h"
#include "TKNativeImporter.h"
#include "TKPatchManager.h"
#include "TKPort.h"
#include "TKPortImage.h"
#include "TKPortProxy.h"
#include "TKRecordWriter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>

#include <set>
#include <tuple>

namespace editorcopyingtest {

using namespace tkeditortest;

// Fetches an input port by its key. The lookup goes through at(), so the key has to name a port
// the patch already has. The default "Value" fits both the test processor and the image test
// patch.
TKPortPtr input(const TKPatchPtr& patch, const QString& key = QStringLiteral("Value"))
{
    return patch->inputPortsByKey().at(key);
}

// The output counterpart of input(). It has the same precondition: the patch must already hold a
// port under the key.
TKPortPtr output(const TKPatchPtr& patch, const QString& key = QStringLiteral("Result"))
{
    return patch->outputPortsByKey().at(key);
}

// Tells a newly generated id from one read out of a record. Only an upper-case hexadecimal UUID in
// 8-4-4-4-12 grouping without braces matches, so a short stored key such as "P" is not taken for a
// fresh id.
bool isFreshId(const QString& id)
{
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return uuid.match(id).hasMatch();
}

// The patch at the position, or none.
TKPatchPtr at(const std::vector<TKPatchPtr>& patches, const QPointF& position)
{
    // The first patch at the position wins, so callers pass only the patches one command added.
    // Patches that coincide with older ones are then not confused with them. A miss gives a null
    // pointer, which the tests assert on before use.
    const auto found = std::find_if(patches.begin(), patches.end(), [&](const TKPatchPtr& patch) { return patch->position() == position; });
    return found != patches.end() ? *found : nullptr;
}

// A connection as the ids of its two patches and the keys of its two ports.
using Link = std::tuple<QString, QString, QString, QString>;

std::set<Link> links(const TKPatch& macro)
{
    // A set makes the comparison independent of the order in which the macro lists its
    // connections. Patches are named by id and ports by key, because a copy gets new patch ids
    // while its port keys stay the same as the original's.
    std::set<Link> result;
    for (const TKConnectionPtr& connection : macro.connections()) {
        result.emplace(connection->sourcePort()->owner()->id(), connection->sourcePort()->key(),
                       connection->destinationPort()->owner()->id(), connection->destinationPort()->key());
    }
    return result;
}

// The sub-patches of the macro that are not among the patches.
std::vector<TKPatchPtr> addedSince(const TKPatch& macro, const std::vector<TKPatchPtr>& before)
{
    std::vector<TKPatchPtr> added;
    for (const TKPatchPtr& patch : macro.subnodes()) {
        // Membership is decided by object identity, not by id or position, so a copy counts as
        // added even when it resembles an original. The result keeps the order of the macro's
        // sub-patches.
        if (std::find(before.begin(), before.end(), patch) == before.end())
            added.push_back(patch);
    }
    return added;
}

// A processor with an image input "Image" and a number input "Value".
class TKPatchCopyingTestImage : public TKPatch {
    TK_PATCH_CLASS(TKPatchCopyingTestImage)
public:
    // SetUp registers the class under this identifier. A pasted record names its class by such an
    // identifier, and a record naming an unregistered one is not pasted.
    static QString patchTypeIdentifier() { return QStringLiteral("test.editor.copying.image"); }
    static QString localizedName() { return QStringLiteral("Copying Test Image"); }
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return QStringList{"Image", "Value"}; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override
    {
        // Only "Image" gets the image type. Other keys fall through to the number table, which is
        // how "Value" becomes a number input.
        if (key == QStringLiteral("Image"))
            return TKDictionary::make({{TKCompositionConstants::TKPortAttributeTypeKey, TKCompositionConstants::TKPortTypeImage}});
        return numberPortTable();
    }
};

// Runs the copying commands against a controller whose pasteboard is held by the test as well. A
// test can thus read the text a copy wrote, or put its own text there before a paste. Commands go
// through step(), direct graph changes go straight to the macro.
class EditorControllerCopyingTest : public EditorControllerFixture {
protected:
    void SetUp() override
    {
        // The base fixture has to run first, because the controller used below comes from it.
        EditorControllerFixture::SetUp();
        // Paste builds patches from the class identifiers in the text, so the classes the tests
        // copy must be known to the shared manager before a paste runs.
        auto& manager = TKPatchManager::shared();
        manager.registerNodeClass(TKPatchEditorTestProcessor::staticPatchClass(), TKPatchEditorTestProcessor::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchEditorTestMacro::staticPatchClass(), TKPatchEditorTestMacro::patchTypeIdentifier());
        manager.registerNodeClass(TKPatchCopyingTestImage::staticPatchClass(), TKPatchCopyingTestImage::patchTypeIdentifier());
        board = std::make_shared<MemoryPasteboard>();
        // The controller and the fixture share this one board, so a string set through either is
        // seen by the other.
        controller->setPasteboard(board);
    }

    // Runs the work as one user event. What the work registers therefore lands in one undo step,
    // which the paste tests count on when they expect exactly one more step.
    void step(const std::function<void()>& work) { inEvent(work); }
    void undo()
    {
        // A failed ASSERT_TRUE leaves only this helper, not the calling test. The turn is ended
        // after the undo just as after an ordinary event.
        ASSERT_TRUE(undoManager->undo());
        endTurn();
    }

    // Returned as a set so that tests compare the selection without regard to its order. The two
    // iterators come from separate calls, so selectedPatches() has to hand out the same container
    // both times.
    std::set<TKPatchPtr> selection() const { return {controller->selectedPatches().begin(), controller->selectedPatches().end()}; }

    // C feeds A, A feeds B; A and B are selected and saved.
    void buildChain()
    {
        a = addPatch<TKPatchEditorTestProcessor>(root());
        b = addPatch<TKPatchEditorTestProcessor>(root());
        c = addPatch<TKPatchEditorTestProcessor>(root());
        // The three positions differ so that a copy can be recognised by its place alone. The half
        // point in B's y coordinate would expose a copy whose position was rounded.
        a->setPosition({10, 20});
        b->setPosition({200, 40.5});
        c->setPosition({-100, 0});
        // The connections are made on the root itself, not through the controller, so the only
        // undoable step of the setup is the selection below.
        root()->connect(output(c), input(a));
        root()->connect(output(a), input(b));
        step([&] { controller->undoable_selectPatchesByIDs({a->id(), b->id()}); });
        // Marks the state as saved last. An unsaved change seen later in a test must then come
        // from the command under test, not from this setup.
        undoManager->markSaved();
    }

    // The patches one paste added to the macro being edited.
    std::vector<TKPatchPtr> pasteOnce()
    {
        // A copy of the list, taken before the paste changes the macro's own list. The macro is
        // asked for again afterwards because a paste goes into the macro being edited, which need
        // not be the root.
        const std::vector<TKPatchPtr> before = controller->currentPatch()->subnodes();
        step([&] { controller->pasteFromCopyBoard(); });
        return addedSince(*controller->currentPatch(), before);
    }

    // Takes the patches, and every connection touching them, out of the root again.
    void remove(const std::vector<TKPatchPtr>& patches)
    {
        // Works on a copy of the list, since deleteConnection changes the root's own list while
        // the loop runs.
        const std::vector<TKConnectionPtr> connections = root()->connections();
        for (const TKConnectionPtr& connection : connections) {
            for (const TKPatchPtr& patch : patches) {
                if (connection->sourcePort()->owner() == patch || connection->destinationPort()->owner() == patch) {
                    root()->deleteConnection(connection);
                    // A connection may have both ends among the patches, as in a pasted pair.
                    // Leaving the inner loop after the first match keeps it from being deleted
                    // twice.
                    break;
                }
            }
        }
        // The patches go only after their connections are gone. All of this bypasses the
        // controller, so cleaning up between pastes adds no undo steps.
        for (const TKPatchPtr& patch : patches)
            root()->deleteSubnode(patch);
    }

    // Null until buildChain() has run, so only tests that call it may use them.
    TKPatchPtr a, b, c;
    std::shared_ptr<MemoryPasteboard> board;
};

// ---- Duplicate

TEST_F(EditorControllerCopyingTest, DuplicateCopiesSelectedPairWithItsInnerConnectionOnly)
{
    buildChain();
    // Taken before the command, so that the difference afterwards holds just the copies.
    const std::vector<TKPatchPtr> before = root()->subnodes();
    step([&] { controller->duplicateSelection(); });

    const std::vector<TKPatchPtr> added = addedSince(*root(), before);
    // Exactly the two selected patches are copied. C is connected to A but not selected, so it
    // gets no copy.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(selection(), std::set<TKPatchPtr>(added.begin(), added.end()));
    EXPECT_TRUE(controller->duplicatedPatchesByDuplication().empty());

    std::set<QString> ids;
    for (const TKPatchPtr& patch : added) {
        EXPECT_TRUE(isFreshId(patch->id())) << qPrintable(patch->id());
        ids.insert(patch->id());
    }
    // Neither copy may keep an original's id. The set would also collapse two equal ids into one,
    // so the size check below proves that the copies differ from each other.
    EXPECT_FALSE(ids.contains(a->id()) || ids.contains(b->id()));
    EXPECT_EQ(ids.size(), 2u);

    // Copies sit 15 points down and right of their originals.
    const TKPatchPtr copyA = at(added, {25, 35});
    // B at (200, 40.5) moves by 15 in both directions to (215, 55.5), and A at (10, 20) to (25,
    // 35). The fraction survives, so the shift does not round.
    const TKPatchPtr copyB = at(added, {215, 55.5});
    ASSERT_TRUE(copyA && copyB);

    // The copy of A -> B is made; C -> A is not.
    const std::set<Link> expected{Link{c->id(), QStringLiteral("Result"), a->id(), QStringLiteral("Value")},
                                  Link{a->id(), QStringLiteral("Result"), b->id(), QStringLiteral("Value")},
                                  Link{copyA->id(), QStringLiteral("Result"), copyB->id(), QStringLiteral("Value")}};
    // Comparing the whole set checks both directions at once: the two original connections are
    // still there, and no third one leads from C to the copy of A.
    EXPECT_EQ(links(*root()), expected);
    EXPECT_TRUE(undoManager->hasUnsavedChanges());

    // Undo brings the selection back and leaves the copies, still unsaved.
    undo();
    EXPECT_EQ(selection(), (std::set<TKPatchPtr>{a, b}));
    // Three originals plus two copies: the undo step covers the selection, not the added patches.
    EXPECT_EQ(root()->subnodes().size(), 5u);
    EXPECT_TRUE(undoManager->hasUnsavedChanges());
}

// A selection outlives leaving its macro. The selected patch then lies outside the macro being
// edited, and duplicating must copy it neither into its own macro nor into the root.
TEST_F(EditorControllerCopyingTest, DuplicateIgnoresSelectionOfAnotherMacro)
{
    const TKPatchPtr macro = addPatch<TKPatchEditorTestMacro>(root());
    const TKPatchPtr inner = addPatch<TKPatchEditorTestProcessor>(macro);
    step([&] { controller->enterPatch(macro); });
    step([&] { controller->undoable_selectPatchesByIDs({inner->id()}); });
    step([&] { controller->popPatch(); });
    undoManager->markSaved();

    step([&] { controller->duplicateSelection(); });
    // The macro still holds just the inner patch and the root just the macro, so no copy was made
    // in either place.
    EXPECT_EQ(macro->subnodes().size(), 1u);
    EXPECT_EQ(root()->subnodes().size(), 1u);
}

TEST_F(EditorControllerCopyingTest, DuplicatedMacroHasFreshInnerIdsAndWorkingInnerConnections)
{
    const TKPatchPtr macro = addPatch<TKPatchEditorTestMacro>(root());
    const TKPatchPtr first = addPatch<TKPatchEditorTestProcessor>(macro);
    const TKPatchPtr second = addPatch<TKPatchEditorTestProcessor>(macro);
    // Only the macro itself is selected below. This connection inside it has to be copied along
    // with the macro's content.
    macro->connect(output(first), input(second));
    step([&] { controller->undoable_selectPatchesByIDs({macro->id()}); });

    step([&] { controller->duplicateSelection(); });
    // The macro is the root's only sub-patch so far, so it alone serves as the state before.
    const std::vector<TKPatchPtr> added = addedSince(*root(), {macro});
    ASSERT_EQ(added.size(), 1u);
    const TKPatchPtr copy = added.front();
    ASSERT_EQ(copy->subnodes().size(), 2u);
    // New ids are needed at every level that is copied, not just for the selected macro, so the
    // patches inside are checked too.
    for (const TKPatchPtr& patch : copy->subnodes()) {
        EXPECT_TRUE(isFreshId(patch->id()));
        EXPECT_NE(patch->id(), first->id());
        EXPECT_NE(patch->id(), second->id());
    }
    ASSERT_EQ(copy->connections().size(), 1u);
    const TKConnectionPtr inner = copy->connections().front();
    // The inner connection must join the copy's own sub-patches, not the originals. The indexes
    // rely on the copy keeping the originals' order: first the source, then the destination.
    EXPECT_EQ(inner->sourcePort()->owner(), copy->subnodes()[0]);
    EXPECT_EQ(inner->destinationPort()->owner(), copy->subnodes()[1]);
    // The original macro keeps its one connection, so the copy neither took it away nor added to
    // it.
    EXPECT_EQ(links(*macro).size(), 1u);
}

// ---- Copy and paste

TEST_F(EditorControllerCopyingTest, CopiedPairPastesConnectedWithFreshIdsAndSelected)
{
    buildChain();
    step([&] { controller->copySelection(); });
    ASSERT_TRUE(board->string());
    // The connection from C, outside the copy, is not written.
    EXPECT_FALSE(board->string()->contains(c->id()));

    // Pasting twice from the same text shows that a paste does not use up the board and that the
    // offset does not grow from one paste to the next.
    for (int paste = 0; paste < 2; ++paste) {
        SCOPED_TRACE(paste);
        // Counted anew in each round, because the previous paste added a step of its own.
        const size_t undoSteps = undoManager->undoStepCount();
        const auto pasted = pasteOnce();
        ASSERT_EQ(pasted.size(), 2u);
        // Both pastes land at the copied positions plus (15, 15).
        const TKPatchPtr copyA = at(pasted, {25.0, 35.0});
        // The second pair lies exactly on the first. The search still finds the right patch
        // because it looks only through what this paste added.
        const TKPatchPtr copyB = at(pasted, {215.0, 55.5});
        ASSERT_TRUE(copyA && copyB);
        for (const TKPatchPtr& patch : {copyA, copyB}) {
            EXPECT_TRUE(isFreshId(patch->id())) << qPrintable(patch->id());
            EXPECT_NE(patch->id(), a->id());
            EXPECT_NE(patch->id(), b->id());
        }
        EXPECT_NE(copyA->id(), copyB->id());
        EXPECT_EQ(selection(), (std::set<TKPatchPtr>{copyA, copyB}));
        // The pair is joined as its originals were, while the copy of A has no source: C stayed
        // outside the copy, so nothing stands in for it.
        ASSERT_TRUE(input(copyB)->upstreamConnection());
        EXPECT_EQ(input(copyB)->upstreamConnection()->sourcePort(), output(copyA));
        EXPECT_FALSE(input(copyA)->upstreamConnection());
        EXPECT_EQ(undoManager->undoActionName(), "Paste");
        EXPECT_EQ(undoManager->undoStepCount(), undoSteps + 1);
    }
    // Three originals and two pastes of two patches each make seven.
    EXPECT_EQ(root()->subnodes().size(), 7u);

    // Undo restores the selection only; the pasted patches stay and the document stays edited.
    undo();
    EXPECT_EQ(root()->subnodes().size(), 7u);
    // The selection before the second paste was the pair from the first one, so two patches are
    // selected again.
    EXPECT_EQ(selection().size(), 2u);
    EXPECT_TRUE(undoManager->hasUnsavedChanges());
}

TEST_F(EditorControllerCopyingTest, CopiedMacroPastesWithFreshInnerIdsAndWorkingInside)
{
    const TKPatchPtr macro = addPatch<TKPatchEditorTestMacro>(root());
    const TKPatchPtr first = addPatch<TKPatchEditorTestProcessor>(macro);
    const TKPatchPtr second = addPatch<TKPatchEditorTestProcessor>(macro);
    macro->connect(output(first), input(second));
    // Publishing puts an input "In" on the macro that leads to an inner port. A paste has to
    // rebuild this link as well as the inner connection.
    macro->publishSubnodeInputPort(input(first), first, QStringLiteral("In"));
    step([&] { controller->undoable_selectPatchesByIDs({macro->id()}); });
    step([&] { controller->copySelection(); });

    const auto pasted = pasteOnce();
    ASSERT_EQ(pasted.size(), 1u);
    const TKPatchPtr copy = pasted.front();
    ASSERT_EQ(copy->subnodes().size(), 2u);
    std::set<QString> innerIds;
    for (const TKPatchPtr& patch : copy->subnodes()) {
        EXPECT_TRUE(isFreshId(patch->id()));
        innerIds.insert(patch->id());
    }
    // The copied text carries the inner patches too, and their ids must be replaced just like that
    // of the macro.
    EXPECT_FALSE(innerIds.contains(first->id()) || innerIds.contains(second->id()));
    ASSERT_EQ(copy->connections().size(), 1u);
    EXPECT_EQ(copy->connections().front()->sourcePort()->owner(), copy->subnodes()[0]);
    EXPECT_EQ(copy->connections().front()->destinationPort()->owner(), copy->subnodes()[1]);
    // The published input leads to the copy's own inner patch.
    const auto published = std::dynamic_pointer_cast<TKPortProxy>(input(copy, QStringLiteral("In")));
    // The cast gives null if "In" came back as an ordinary port, so this also proves that it is
    // still a published one.
    ASSERT_TRUE(published);
    ASSERT_TRUE(published->publishedFromPort());
    EXPECT_EQ(published->publishedFromPort(), input(copy->subnodes()[0]));
}

// An image has no JSON form: the copy holds everything else, and the paste starts the image
// input at its default.
TEST_F(EditorControllerCopyingTest, ImageValueIsLeftOutOfTheCopy)
{
    const auto patch = addPatch<TKPatchCopyingTestImage>(root());
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // The raw pointer only borrows the port. The patch goes on owning it and outlives its use
    // here.
    auto* imagePort = dynamic_cast<TKPortImage*>(input(patch, QStringLiteral("Image")).get());
    ASSERT_TRUE(imagePort);
    ASSERT_TRUE(imagePort->setImageValue(image));
    ASSERT_TRUE(input(patch)->setValue(TKValue(0.75)));
    step([&] { controller->undoable_selectPatchesByIDs({patch->id()}); });
    // Older text on the board shows whether the copy really wrote. If the image made the whole
    // copy fail, this text would still be there and the check after the copy would catch it.
    board->setString(QStringLiteral("older text"));

    step([&] { controller->copySelection(); });
    ASSERT_TRUE(board->string());
    EXPECT_NE(*board->string(), QStringLiteral("older text"));
    const auto pasted = pasteOnce();
    ASSERT_EQ(pasted.size(), 1u);
    // The number next to the image must survive. 0.75 has an exact binary form, so a plain
    // equality check is enough after the way through text.
    EXPECT_EQ(input(pasted.front())->getValue().toDouble(), 0.75);
    auto* pastedImage = dynamic_cast<TKPortImage*>(input(pasted.front(), QStringLiteral("Image")).get());
    ASSERT_TRUE(pastedImage);
    // Both accessors are empty: the pasted port holds no image, rather than a damaged one.
    EXPECT_FALSE(pastedImage->getImageValue());
    EXPECT_FALSE(pastedImage->originalImage());
}

// A record as the clipboard holds it, with its fields replaceable.
QString patchRecord(const QString& key, const QString& className = QStringLiteral("\"test.editor.processor\""),
                    const QString& position = QStringLiteral("\"{1, 2}\""))
{
    // The arguments are raw JSON, so a string must bring its own quotes, and a bare 7 or [1, 2]
    // puts a value of the wrong type into the field. The key "P" in quotes gives a record of class
    // "test.editor.processor" at {1, 2}. All three are filled in by one arg() call, so text in one
    // argument is not searched for placeholders of another.
    return QStringLiteral(R"({"class": %1, "key": %2, "state": {"userInfo": {"position": %3}}})").arg(className, key, position);
}

struct MalformedPaste {
    const char* name;
    QString text;
    // Kept apart from the flag below, since a paste can add no patch and still make its step, as
    // with an empty list of patches.
    size_t pasted;          // patches added
    bool changesSelection;  // the step "Paste" is made
};

// Separates two kinds of damage. If the text as a whole is unusable, the paste ends before
// touching the selection. If only a record or a connection is bad, that part is dropped and the
// rest goes on, with the selection changed.
TEST_F(EditorControllerCopyingTest, MalformedClipboardTextsPasteWhatTheyCan)
{
    const QString processor = QStringLiteral("\"test.editor.processor\"");
    const QString good = patchRecord(QStringLiteral("\"P\""));
    // One number in the list of patches rejects the valid record beside it too, giving 0, whereas
    // an unregistered class costs only its own record, giving 1. A missing position, or one that
    // is not a string, drops the patch, but a string that is no point does not. Bad connections
    // never cost a patch.
    const MalformedPaste cases[] = {
        {"not JSON", QStringLiteral("hello {"), 0, false},
        {"top level array", QStringLiteral("[%1]").arg(good), 0, false},
        {"top level string", QStringLiteral("\"patches\""), 0, false},
        {"no patches", QStringLiteral("{}"), 0, false},
        {"patches not a list", QStringLiteral(R"({"patches": {"a": 1}})"), 0, false},
        {"patches with a number", QStringLiteral(R"({"patches": [%1, 3]})").arg(good), 0, false},
        {"empty patches", QStringLiteral(R"({"patches": []})"), 0, true},
        {"unregistered class", QStringLiteral(R"({"patches": [%1, %2]})").arg(patchRecord("\"Q\"", "\"no.such.class\""), good), 1, true},
        {"class not a string", QStringLiteral(R"({"patches": [%1]})").arg(patchRecord("\"Q\"", "7")), 0, true},
        {"state not an object", QStringLiteral(R"({"patches": [{"class": %1, "key": "Q", "state": []}]})").arg(processor), 0, true},
        {"no position", QStringLiteral(R"({"patches": [{"class": %1, "key": "Q", "state": {}}]})").arg(processor), 0, true},
        {"position not a string", QStringLiteral(R"({"patches": [%1]})").arg(patchRecord("\"Q\"", processor, "[1, 2]")), 0, true},
        {"position no point", QStringLiteral(R"({"patches": [%1]})").arg(patchRecord("\"Q\"", processor, "\"nowhere\"")), 1, true},
        {"key not a string", QStringLiteral(R"({"patches": [%1]})").arg(patchRecord("5")), 1, true},
        {"connections not a list", QStringLiteral(R"({"patches": [%1], "connections": 4})").arg(good), 1, true},
        {"connection to a missing patch",
         QStringLiteral(R"({"patches": [%1], "connections": [{"sourceNode": "P", "sourcePort": "Result", "destinationNode": "X", "destinationPort": "Value"}]})").arg(good), 1, true},
        {"connection to a missing port",
         QStringLiteral(R"({"patches": [%1], "connections": [{"sourceNode": "P", "sourcePort": "Nope", "destinationNode": "P", "destinationPort": "Value"}]})").arg(good), 1, true},
        {"connection with a number",
         QStringLiteral(R"({"patches": [%1], "connections": [{"sourceNode": "P", "sourcePort": 1, "destinationNode": "P", "destinationPort": "Value"}]})").arg(good), 1, true},
    };
    // One patch outside, selected: a paste that ends early leaves it selected.
    const TKPatchPtr outside = addPatch<TKPatchEditorTestProcessor>(root());
    for (const MalformedPaste& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts with the same selection, because an earlier paste may have replaced it.
        // Selecting is a step in itself, so the count is taken only afterwards.
        step([&] { controller->undoable_selectPatchesByIDs({outside->id()}); });
        const size_t steps = undoManager->undoStepCount();
        board->setString(test.text);
        const auto pasted = pasteOnce();
        EXPECT_EQ(pasted.size(), test.pasted);
        // None of the connections in the table is usable, so no pasted input may end up with a
        // source.
        for (const TKPatchPtr& patch : pasted)
            EXPECT_FALSE(input(patch)->upstreamConnection());
        EXPECT_EQ(undoManager->undoStepCount(), steps + (test.changesSelection ? 1 : 0));
        // A changed selection consists of what was pasted, possibly nothing, so the patch outside
        // must have dropped out of it.
        EXPECT_EQ(selection().contains(outside), !test.changesSelection);
        // Leaves only the outside patch in the root for the next case.
        remove(pasted);
    }
}

TEST_F(EditorControllerCopyingTest, DamagedClipboardTextNeverBreaksPaste)
{
    buildChain();
    step([&] { controller->copySelection(); });
    // Damage is done to bytes rather than characters, starting from a text that a real copy
    // produced.
    const QByteArray text = board->string()->toUtf8();
    std::vector<QByteArray> damaged;
    // Cuts the text off after 0, 7, 14 and so on bytes, beginning with an empty text.
    for (qsizetype length = 0; length < text.size(); length += 7)
        damaged.push_back(text.left(length));
    // Changes one byte at a time, at every fifth place. The index hides the helper at() inside
    // this loop.
    for (qsizetype at = 0; at < text.size(); at += 5) {
        QByteArray flipped = text;
        // The exclusive or with a value other than zero always gives a different byte: an opening
        // brace, 0x7B, becomes an exclamation mark, 0x21.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
        damaged.push_back(flipped);
    }
    for (const QByteArray& bytes : damaged) {
        board->setString(QString::fromUtf8(bytes));
        const auto pasted = pasteOnce();
        // Damage may lose patches but must not add more than the two that were copied. Which of
        // them survive depends on the byte hit, so only the upper bound is checked.
        EXPECT_LE(pasted.size(), 2u);
        remove(pasted);
    }
    // After each paste is removed, the root holds just A, B and C again.
    EXPECT_EQ(root()->subnodes().size(), 3u);
}

// An Image Filter naming a filter the library lacks pastes with the record it was read with.
TEST_F(EditorControllerCopyingTest, KeptImageFilterPastesWithItsRecord)
{
    namespace K = tkkeptfilter;
    {
        TKPrintCapture printed;
        root()->setUp(K::rootState(), TKNativeImporter::shared());
    }
    ASSERT_EQ(root()->subnodes().size(), 3u);
    QStringList ids;
    for (const TKPatchPtr& patch : root()->subnodes())
        ids << patch->id();
    // Selects all three loaded patches, so the connections between them lie inside the copy.
    step([&] { controller->undoable_selectPatchesByIDs(ids); });
    step([&] { controller->copySelection(); });
    std::vector<TKPatchPtr> pasted;
    {
        TKPrintCapture printed;
        pasted = pasteOnce();
    }
    ASSERT_EQ(pasted.size(), 3u);

    // The stored id of each pasted patch's original, by its class.
    std::map<QString, QString> original;
    std::shared_ptr<TKPatchCoreImageFilter> filter;
    for (const TKPatchPtr& patch : pasted) {
        // The pasted ids are new, so each patch is matched to its stored original by type: first
        // the filter, then the LFO, and the one left over as the billboard.
        if (auto kept = std::dynamic_pointer_cast<TKPatchCoreImageFilter>(patch)) {
            filter = kept;
            original[patch->id()] = K::filterId;
        } else {
            original[patch->id()] = std::dynamic_pointer_cast<TKPatchLFO>(patch) ? K::waveId : K::billboardId;
        }
    }
    // The record is written from this patch below, so the test must stop here if none of the
    // pasted patches was the filter.
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter->keptRecordState());
    // Writing the pasted filter out again shows that the stored state is not merely held in memory
    // but also reaches the next record.
    const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*filter);
    EXPECT_TRUE(K::keepsStoredState(record->value(TKCompositionConstants::TKCompositionPatchStateKey).dictionary()));

    std::set<K::Link> pastedLinks;
    for (const auto& [source, sourcePort, destination, destinationPort] : K::links(*root())) {
        // The root now holds the originals and the pasted patches. Only connections with both ends
        // among the pasted ones are kept, translated back to the stored ids. Checking count()
        // first also keeps the [] lookups below from inserting empty entries.
        if (original.count(source) && original.count(destination))
            pastedLinks.emplace(original[source], sourcePort, original[destination], destinationPort);
    }
    EXPECT_EQ(pastedLinks, K::storedLinks());
}

} // namespace editorcopyingtest
