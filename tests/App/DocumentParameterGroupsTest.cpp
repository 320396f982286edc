// The document's side of the editor's parameter groups and copy commands: groups saved, written
// back and restored with the windows; the Edit menu's Cut, Copy, Paste and Duplicate.

#include "Document/Document.h"

#include "App/DocumentController.h"
#include "Editor/EditorController.h"
#include "Editor/ParameterGroup.h"
#include "Editor/ParameterPort.h"
#include "Editor/Pasteboard.h"
#include "TKAppTestSupport.h"

#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "TKPortProxy.h"
#include "TKPropertyList.h"

#include "GPU/Device.h"

#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace documentparametergroupstest {

using C = TKCompositionConstants;
using namespace tkapptest;

// Answers null if the file cannot be opened. The tests dereference the result at once, so they
// call it only after asserting that the save succeeded.
TKDictionaryPtr fileTop(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? TKComposition::decodeTopDictionary(file.readAll()) : nullptr;
}

// Keeps the order of the groups, so comparing with a list checks order and number along with the
// names.
QStringList namesOf(const EditorController::ParameterGroups& groups)
{
    QStringList names;
    for (const auto& group : groups)
        names << group->displayName();
    return names;
}

QStringList portKeysOf(const std::vector<std::shared_ptr<ParameterPort>>& entries)
{
    QStringList keys;
    for (const auto& entry : entries)
        keys << entry->portKey();
    return keys;
}

// Finds an action by its exact text, mnemonic sign included: "Cu&t" matches and "Cut" would not.
// Only the direct entries of the menu bar's menus are searched, not submenus. The answer is null
// if nothing matches or the window is no QMainWindow.
QAction* editMenuAction(QWidget* window, const QString& text)
{
    auto* mainWindow = qobject_cast<QMainWindow*>(window);
    if (!mainWindow)
        return nullptr;
    // The menus hold actions of their own and the editor window controller's.
    for (QAction* menuAction : mainWindow->menuBar()->actions()) {
        // A menu bar entry may be a plain action without a menu; the empty list then skips it.
        for (QAction* action : menuAction->menu() ? menuAction->menu()->actions() : QList<QAction*>()) {
            if (action->text() == text)
                return action;
        }
    }
    return nullptr;
}

// Gives each test reset settings, the registered test patches and a temporary folder of its own. A
// fatal failure in SetUp() keeps the test body from running.
class DocumentParameterGroupsTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        registerTestPatches();
        ASSERT_TRUE(dir.isValid());
    }

    // As a member of the base class it is destroyed after the members of the derived fixture, so
    // the folder is still there while the documents go.
    QTemporaryDir dir;
};

// Without an editor controller (no windows), a save writes back the groups the file held.
TEST_F(DocumentParameterGroupsTest, SavingWithoutAControllerKeepsTheGroupsRead)
{
    const TKDictionaryPtr top = TKComposition::decodeTopDictionary(readFixture(QStringLiteral("roundtrip.xml")));
    ASSERT_TRUE(top);
    // The group refers to a port "Gone". The whole array is compared at the end, so that entry has
    // to survive as well as the group's name.
    const TKArrayPtr groups = TKMakeArray({TKValue(TKDictionary::make({
        {QStringLiteral("id"), QStringLiteral("G")},
        {QStringLiteral("displayName"), QStringLiteral("Kept")},
        {QStringLiteral("ports"), TKValue(TKMakeArray({TKValue(TKDictionary::make({{QStringLiteral("portKey"), QStringLiteral("Gone")}}))}))},
    }))});
    // Only the decoded dictionary is changed, and it is written under a new name, so the fixture
    // file stays as it is.
    top->insert(C::TKCompositionPatchParameterGroups, TKValue(groups));
    const QString path = dir.filePath(QStringLiteral("groups.tkcomposition"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*TKPropertyList::writeXML(TKValue(top), nullptr));
    // The file object is still in scope when the document reads the path, so it has to be closed
    // here for the buffered bytes to reach the disk.
    file.close();

    Document document;
    ASSERT_TRUE(document.readFromFile(path, nullptr));
    // The precondition of the test: reading alone makes no editor controller, so the groups
    // written below can come only from those that were read.
    ASSERT_FALSE(document.editorController());
    ASSERT_TRUE(document.saveToPath(path, Document::SaveOperation::save, nullptr));
    EXPECT_EQ(fileTop(path)->value(C::TKCompositionPatchParameterGroups), TKValue(groups));
}

// Adds a document controller and real windows. Without a GPU device the skip returns from SetUp()
// before the members are made, and the test body does not run.
class DocumentParameterGroupsWindowTest : public DocumentParameterGroupsTest {
protected:
    void SetUp() override
    {
        DocumentParameterGroupsTest::SetUp();
        if (!gpu::Device::systemDefault())
            GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
        presenter.emplace();
        documents = std::make_unique<DocumentController>();
    }

    // A new document with its windows, and a patch with every kind of input in its root.
    void newDocumentWithPatch()
    {
        // A fatal assertion leaves only the function it stands in, so the tests wrap this method
        // in ASSERT_NO_FATAL_FAILURE to stop as well.
        document = documents->newDocument();
        ASSERT_TRUE(document);
        controller = document->editorController();
        ASSERT_TRUE(controller);
        root = document->composition()->rootPatch();
        patch = std::make_shared<TKPatchTestAllPorts>();
        // The tests look up this patch's inputs by key, so its ports are made before anything uses
        // it.
        patch->generatePorts();
        root->addSubnode(patch);
    }

    // Made once the application exists; the documents go first.
    std::optional<ScopedRecordingPresenter> presenter;
    std::unique_ptr<DocumentController> documents;
    // Set by newDocumentWithPatch(). The tests do not use it again after closing the document, but
    // go on with the pointer that openDocument() returns.
    Document* document = nullptr;
    std::shared_ptr<EditorController> controller;
    TKPatchPtr root;
    TKPatchPtr patch;
};

// Groups edited in a document are saved with it and come back when it is opened again; a
// document without groups saves {} and opens with the initial group.
TEST_F(DocumentParameterGroupsWindowTest, SavedGroupsComeBackWithTheDocument)
{
    ASSERT_NO_FATAL_FAILURE(newDocumentWithPatch());
    // An input published on the root becomes a port that can be assigned to a group, under its
    // published name: "Number" appears as "Speed" and "String" as "Title".
    root->publishSubnodeInputPort(patch->getPortForInputKey(QStringLiteral("Number")), patch, QStringLiteral("Speed"));
    root->publishSubnodeInputPort(patch->getPortForInputKey(QStringLiteral("String")), patch, QStringLiteral("Title"));
    endTurns();
    ASSERT_EQ(portKeysOf(controller->assignablePorts()), (QStringList{"Speed", "Title"}));
    const QString path = dir.filePath(QStringLiteral("groups.tkcomposition"));
    // Saving first gives the document a file for the later saveDocument(), and means that the
    // unsaved change checked next comes from adding the group.
    ASSERT_TRUE(document->saveToPath(path, Document::SaveOperation::saveAs, nullptr));

    // Group edits are unsaved changes of the document.
    const auto texts = controller->addParameterGroup();
    EXPECT_TRUE(document->isDocumentEdited());
    texts->setDisplayName(QStringLiteral("Texts"));
    // The last assignable port is "Title". Assigning it takes it off that list, which leaves
    // "Speed" alone there after reopening.
    controller->addPort(controller->assignablePorts().back(), texts);
    // Taken before the document closes, to be compared both with the file and with the groups of
    // the reopened document.
    const TKArrayPtr groups = controller->parameterGroupsDictionaryRepresentation();
    ASSERT_TRUE(documents->saveDocument(document));
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(fileTop(path)->value(C::TKCompositionPatchParameterGroups), TKValue(groups));
    ASSERT_TRUE(documents->closeDocument(document));

    Document* reopened = documents->openDocument(path);
    ASSERT_TRUE(reopened);
    const std::shared_ptr<EditorController> restored = reopened->editorController();
    ASSERT_TRUE(restored);
    EXPECT_EQ(namesOf(restored->parameterGroupsArray()), (QStringList{"Group1", "Texts"}));
    EXPECT_EQ(portKeysOf(restored->parameterGroupsArray().back()->ports()), (QStringList{"Title"}));
    EXPECT_EQ(portKeysOf(restored->assignablePorts()), (QStringList{"Speed"}));
    EXPECT_EQ(*restored->parameterGroupsDictionaryRepresentation(), *groups);
    // Adding a group by hand counts as a change, but restoring the saved groups must not.
    EXPECT_FALSE(reopened->isDocumentEdited());

    // No groups: {} in the file, and the initial group when opened.
    restored->removeAllParameterGroups();
    ASSERT_TRUE(documents->saveDocument(reopened));
    const TKValue written = fileTop(path)->value(C::TKCompositionPatchParameterGroups);
    // The kind of value differs: an array when there are groups, an empty dictionary when there
    // are none.
    ASSERT_TRUE(written.isDictionary());
    EXPECT_EQ(written.dictionary()->count(), 0);
    ASSERT_TRUE(documents->closeDocument(reopened));
    Document* again = documents->openDocument(path);
    ASSERT_TRUE(again);
    // This "Group1" is not from the file, which held none. "Title" is assignable again because the
    // group that had it is gone.
    EXPECT_EQ(namesOf(again->editorController()->parameterGroupsArray()), (QStringList{"Group1"}));
    EXPECT_EQ(portKeysOf(again->editorController()->assignablePorts()), (QStringList{"Speed", "Title"}));
    ASSERT_TRUE(documents->closeDocument(again));
}

// The Edit menu's commands reach the document's editor controller.
TEST_F(DocumentParameterGroupsWindowTest, EditMenuCopiesPastesDuplicatesAndCuts)
{
    ASSERT_NO_FATAL_FAILURE(newDocumentWithPatch());
    auto board = std::make_shared<MemoryPasteboard>();
    // A board of the test's own, so that the commands leave the user's clipboard alone and the
    // test can read what was copied.
    controller->setPasteboard(board);
    controller->undoable_selectPatchesByIDs({patch->id()});
    endTurns();

    QWidget* window = document->renderingWindow();
    QAction* cut = editMenuAction(window, QStringLiteral("Cu&t"));
    QAction* copy = editMenuAction(window, QStringLiteral("&Copy"));
    QAction* paste = editMenuAction(window, QStringLiteral("&Paste"));
    QAction* duplicate = editMenuAction(window, QStringLiteral("&Duplicate"));
    ASSERT_TRUE(cut && copy && paste && duplicate);
    EXPECT_EQ(copy->shortcut(), QKeySequence(QKeySequence::Copy));

    copy->trigger();
    ASSERT_TRUE(board->string());
    paste->trigger();
    endTurns();
    ASSERT_EQ(root->subnodes().size(), 2u);
    // Pasting moves the selection from the original to the new patch, so Duplicate below works on
    // the pasted copy.
    EXPECT_EQ(controller->selectedPatches().size(), 1u);
    EXPECT_FALSE(controller->isSelected(patch));
    EXPECT_EQ(document->undoManager()->undoActionName(), QStringLiteral("Paste"));

    duplicate->trigger();
    endTurns();
    // The original, the pasted patch and the duplicate make three; the cut below brings the root
    // back to two.
    EXPECT_EQ(root->subnodes().size(), 3u);

    // Cut: the duplicate goes to the board and leaves the graph.
    const TKPatchPtr duplicated = *controller->selectedPatches().begin();
    // The earlier copy left text on the board. Clearing it means that whatever is found after the
    // cut was put there by the cut.
    board->clearContents();
    cut->trigger();
    endTurns();
    EXPECT_EQ(root->subnodes().size(), 2u);
    EXPECT_FALSE(root->subnodeForId(duplicated->id()));
    ASSERT_TRUE(board->string());
    // The id in the text shows that the patch on the board is the one removed from the graph.
    EXPECT_TRUE(board->string()->contains(duplicated->id()));
    EXPECT_TRUE(document->isDocumentEdited());

    (*presenter)->saveChoice = DialogPresenter::SaveChoice::dontSave;
    // The document still has unsaved changes, so closing asks what to do; the answer set above
    // lets it close without writing a file.
    EXPECT_TRUE(documents->closeAllDocuments());
}

} // namespace documentparametergroupstest
