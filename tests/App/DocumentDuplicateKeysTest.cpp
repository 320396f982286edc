// A composition file with two Timeline patches stored under one key: opened, the second gets a
// fresh id and the import errors window says so; deleting the first and undoing brings it back
// with its key frames, and the saved file holds both. Once through the controller and the Edit
// menu, once with real pointer and keys (under Xvfb; skips without a display).

#include "App/AppDelegate.h"
#include "App/DocumentController.h"
#include "App/EditorWindowContent.h"
#include "Canvas/GraphEditorView.h"
#include "Canvas/GraphView.h"
#include "Canvas/PatchNodeGeometry.h"
#include "Document/Document.h"
#include "Document/ImportErrorList.h"
#include "Document/ImportErrorView.h"
#include "Editor/EditorController.h"
#include "Editor/UndoManager.h"

#include "TKAppTestPatches.h"
#include "TKAppTestSupport.h"
#include "TKFakeInput.h"

#include "GPU/Device.h"
#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TKPatchTimeline.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"
#include "TKComposition.h"
#include "TKNativeImporter.h"

#include <QFile>
#include <QGraphicsItem>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

using namespace tkapptest;

// In the form timelinesOf() gives, in the order of the subnodes. The two curves differ, so mixing
// them up or copying one over the other would show.
const QStringList kBothTimelines = {"timeline1: (0, 0) (1, 1)", "timeline2: (0, 0.7) (0.5, 0.2) (1, 0.9)"};

const QString kReport = QStringLiteral(
    "Patch key 'timeline1' is used twice; the second patch is now 'timeline2'. Connections and published ports that "
    "name 'timeline1' reach 'timeline2', the last patch of that key.");

// The Timeline patches of the container, each as "id: (time, value) ..." of its first curve.
QStringList timelinesOf(const TKPatch& container)
{
    QStringList lines;
    for (const TKPatchPtr& patch : container.subnodes()) {
        // Patches of other types give a null pointer here and are passed over.
        const auto timeline = std::dynamic_pointer_cast<TKPatchTimeline>(patch);
        if (!timeline)
            continue;
        QString line = patch->id() + QLatin1Char(':');
        // A Timeline patch without curves still yields its "id:" entry, so it is not mistaken for
        // a missing one. Otherwise each key frame of the first curve is appended: time 0.5 with
        // value 0.2 becomes " (0.5, 0.2)".
        if (timeline->timelinesTestStore()->timelinesCount() > 0) {
            for (const KeyFramePtr& keyFrame : timeline->timelinesTestStore()->timelineAt(0)->keyFramesArray())
                line += QStringLiteral(" (%1, %2)").arg(keyFrame->anchor()->time()).arg(keyFrame->anchor()->value());
        }
        lines << line;
    }
    return lines;
}

// The Timeline patches of the file at the path, as read by the native reader.
QStringList timelinesInFile(const QString& path)
{
    // Keeps whatever the import prints out of the test's output.
    TKPrintCapture quiet;
    TKNativeImporter importer;
    const TKCompositionPtr composition = importer.convertFile(path);
    if (!composition)
        return {QStringLiteral("(unreadable)")};
    // The saved file must hold two distinct keys. A key still used twice would be reported here,
    // as it was when the original was opened.
    EXPECT_TRUE(importer.errors().empty());
    return timelinesOf(*composition->rootPatch());
}

// Matches only the start of the text, because the rest changes with the action: "&Undo" also finds
// "&Undo Delete Patches". Null when the window is not a QMainWindow or has no such item.
QAction* duplicateKeysMenuItem(QWidget* window, const QString& textStart)
{
    auto* mainWindow = qobject_cast<QMainWindow*>(window);
    if (!mainWindow)
        return nullptr;
    for (QAction* action : mainWindow->menuBar()->findChildren<QAction*>()) {
        if (action->text().startsWith(textStart))
            return action;
    }
    return nullptr;
}

class DocumentDuplicateKeysTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        registerTestPatches();
        // Skipping returns from SetUp before the delegate is made, so TearDown has to cope with a
        // null delegate.
        if (!gpu::Device::systemDefault())
            GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("Twins.tkcomposition"));
        // The tests save over the file, so they work on a copy and make it writable.
        ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("duplicate-keys.tkcomposition")), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        // The application's delegate: its menus' commands reach the documents through it.
        delegate = std::make_unique<AppDelegate>();
    }

    void TearDown() override
    {
        // Documents may still have unsaved changes; this answer lets them close without writing
        // anything.
        presenter->saveChoice = DialogPresenter::SaveChoice::dontSave;
        if (delegate)
            delegate->documentController().closeAllDocuments();
        // Objects given to deleteLater() are destroyed now, while the delegate still exists. Only
        // after that is the delegate itself released.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        endTurns();
        delegate.reset();
        endTurns();
    }

    // Opens the copy; its import errors window lists the report.
    Document* open()
    {
        Document* document = delegate->documentController().openDocument(path);
        EXPECT_TRUE(document);
        if (!document)
            return nullptr;
        // The second patch already has its new key as soon as the document is open, before the
        // report appears.
        EXPECT_EQ(timelinesOf(*document->composition()->rootPatch()), kBothTimelines);
        // The errors window comes up only after further turns of the event loop, so it has to be
        // waited for.
        EXPECT_TRUE(processUntil([&] { return !document->importErrorsWindow.isNull(); })) << "no import errors window";
        if (document->importErrorsWindow) {
            const auto* view = document->importErrorsWindow->findChild<ImportErrorView*>();
            EXPECT_TRUE(view);
            if (view) {
                EXPECT_EQ(view->errors(), (ImportErrorDictionary{{QStringLiteral("Import Error"), {kReport}}}));
            }
        }
        return document;
    }

    QTemporaryDir dir;
    QString path;
    // Declared before the delegate and therefore destroyed after it, so it is there for any dialog
    // the delegate raises.
    ScopedRecordingPresenter presenter;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(DocumentDuplicateKeysTest, DeleteTheFirstUndoAndSaveKeepBothTimelines)
{
    Document* document = open();
    ASSERT_TRUE(document);
    const std::shared_ptr<EditorController> controller = document->editorController();
    ASSERT_TRUE(controller);
    const TKPatchPtr root = document->composition()->rootPatch();
    QAction* undo = duplicateKeysMenuItem(document->editorWindow(), QStringLiteral("&Undo"));
    QAction* redo = duplicateKeysMenuItem(document->editorWindow(), QStringLiteral("&Redo"));
    ASSERT_TRUE(undo && redo);

    // The first patch is picked by the key both had in the file. Only one patch may answer to it
    // now, or the wrong curve would be deleted.
    controller->undoable_selectPatchExclusively(root->subnodeForId(QStringLiteral("timeline1")));
    endTurns();
    controller->deleteSelection();
    endTurns();
    // back() is the line of timeline2, which must keep its own curve.
    EXPECT_EQ(timelinesOf(*root), QStringList{kBothTimelines.back()});
    ASSERT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("&Undo Delete Patches"));

    // The second round undoes a deletion that was itself redone, so the patch has to survive more
    // than one trip. Each round ends with the patch deleted, hence the extra undo before saving.
    for (int round = 0; round < 2; ++round) {
        undo->trigger();
        endTurns();
        EXPECT_EQ(timelinesOf(*root), kBothTimelines);
        ASSERT_EQ(controller->selectedPatches().size(), 1u);
        // The patch comes back selected and under its old key, not under another fresh one.
        EXPECT_EQ((*controller->selectedPatches().begin())->id(), QStringLiteral("timeline1"));
        ASSERT_TRUE(redo->isEnabled());
        EXPECT_EQ(redo->text(), QStringLiteral("&Redo Delete Patches"));
        redo->trigger();
        endTurns();
        EXPECT_EQ(timelinesOf(*root), QStringList{kBothTimelines.back()});
    }
    undo->trigger();
    endTurns();

    ASSERT_TRUE(delegate->documentController().saveDocument(document));
    EXPECT_EQ(timelinesInFile(path), kBothTimelines);
}

// The same with the pointer and the keyboard, as a person does it.
class DocumentDuplicateKeysOnScreenTest : public DocumentDuplicateKeysTest {
protected:
    // The application must exist before its platform can be asked for. Both conditions are checked
    // before the base SetUp, so nothing is opened when the test is skipped.
    void SetUp() override
    {
        ensureApplication();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a display (runs under Xvfb)";
        if (!input.isValid())
            GTEST_SKIP() << "no X test extension";
        DocumentDuplicateKeysTest::SetUp();
    }

    tktest::FakeInput input;
};

TEST_F(DocumentDuplicateKeysOnScreenTest, ClickDeleteUndoAndSaveKeepBothTimelines)
{
    Document* document = open();
    ASSERT_TRUE(document);
    QWidget* editor = document->editorWindow();
    // Input goes to whatever is on the screen, so the window must really be exposed before
    // anything is clicked.
    ASSERT_TRUE(processUntil([&] { return editor->isVisible() && editor->windowHandle()->isExposed(); }));
    editor->activateWindow();
    editor->raise();
    tktest::FakeInput::settle();
    const TKPatchPtr root = document->composition()->rootPatch();
    const TKPatchPtr upper = root->subnodeForId(QStringLiteral("timeline1"));
    ASSERT_TRUE(upper);
    // Confirms that the patch called upper is the higher one, as y grows downwards.
    ASSERT_LT(upper->position().y(), root->subnodeForId(QStringLiteral("timeline2"))->position().y());

    // A click on the upper node's body.
    GraphView* canvas = document->editorWindowContent()->graphEditorView()->graphView();
    const QGraphicsItem* node = canvas->itemForPatch(upper.get());
    ASSERT_TRUE(node);
    const QRectF bounds = node->sceneBoundingRect();
    // Centred across the node and half a padding above its lower edge: with a bottom of 100 and a
    // padding of 8, y would be 96.
    const QPointF inNode(bounds.center().x(), bounds.bottom() - PatchNodeGeometry::padding / 2);
    // Scrolling changes where a scene point lies on the screen, so this must come before the
    // mapping below.
    canvas->ensureVisible(bounds);
    tktest::FakeInput::settle();
    // From scene to viewport to screen coordinates, since the pointer is moved on the screen and
    // knows nothing of the window.
    const QPoint at = canvas->viewport()->mapToGlobal(canvas->mapFromScene(inNode));
    input.pointAt(at.x(), at.y());
    tktest::FakeInput::settle(std::chrono::milliseconds(100));
    input.buttonDown();
    tktest::FakeInput::settle(std::chrono::milliseconds(60));
    input.buttonUp();
    // The click travels through the display server and arrives later, so the result is waited for
    // rather than checked at once. The key presses below are treated the same way.
    ASSERT_TRUE(processUntil([&] { return document->editorController()->selectedPatches().size() == 1; })) << "nothing selected";
    ASSERT_EQ(*document->editorController()->selectedPatches().begin(), upper);

    input.press(QStringLiteral("Delete"));
    ASSERT_TRUE(processUntil([&] { return !root->subnodeForId(QStringLiteral("timeline1")); })) << "Delete deleted nothing";
    EXPECT_EQ(timelinesOf(*root), QStringList{kBothTimelines.back()});

    input.press(QStringLiteral("Control_L+z"));
    // Compares whole curves, so a patch that came back without its key frames would not end the
    // wait.
    ASSERT_TRUE(processUntil([&] { return timelinesOf(*root) == kBothTimelines; })) << "Undo brought nothing back";
    EXPECT_TRUE(document->undoManager()->canRedo());
    EXPECT_EQ(document->undoManager()->redoActionName(), QStringLiteral("Delete Patches"));

    input.press(QStringLiteral("Control_L+s"));
    // The document turning unedited marks the end of the save; only then is the file worth
    // reading.
    ASSERT_TRUE(processUntil([&] { return !document->isDocumentEdited(); })) << "Ctrl+S saved nothing";
    EXPECT_EQ(timelinesInFile(path), kBothTimelines);
}

} // namespace
