// A curve deleted with a real click on its "-" in the patch's window, in an open document (runs
// under Xvfb; skips without a display or a GPU device): Undo in the Edit menu of the document's
// editor window brings back the curve, its key frames and the connection of its output; Redo
// deletes it again.

#include "TKTimelineEditorTestSupport.h"
#include "TKFakeInput.h"

#include "App/AppDelegate.h"
#include "App/DocumentController.h"
#include "Document/Document.h"
#include "Document/PatchInspectorWindowController.h"
#include "Document/WindowManager.h"
#include "GPU/Device.h"
#include "Patches/Numeric/TKPatchRoundValue.h"
#include "TKConnection.h"
#include "TKPort.h"
#include "TimelineEditor/PopoverToWindowButton.h"
#include "TimelineEditor/TimelineListCell.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

using namespace tktimelinetest;

namespace {

// The document "Curves": a Timeline patch with two curves of three key frames, its second output
// feeding a Round Value patch, open in the application with its windows.
class TimelineCurveDeletionOnScreenTest : public testing::Test {
protected:
    // Writes the document to a file and opens that file through the application, so the test works
    // on a patch that was read in, as a user's would be. The conditions for running come first, so
    // a machine without them skips before anything is built.
    void SetUp() override
    {
        tkapptest::resetSettings();
        // GTEST_SKIP returns from SetUp. GoogleTest then leaves out the test body but still calls
        // TearDown.
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a display (runs under Xvfb)";
        if (!input.isValid())
            GTEST_SKIP() << "no X test extension";
        if (!gpu::Device::systemDefault())
            GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Curves.tkcomposition"));
        TKComposerCore::shared(); // the port classes
        {
            // The inner block lets go of the composition and its writer before the file is opened,
            // so the opened document is not mixed up with the one that was written.
            const auto composition = TKComposition::make();
            const auto timeline = std::make_shared<TKPatchTimeline>();
            const TimelinesPtr store = timeline->timelinesTestStore();
            // Clears the curves a new patch may bring along, so that the two added below are the
            // only ones. The first is deleted each time until none is left.
            while (store->timelinesCount() > 0)
                store->deleteTimeline(store->timelineAt(0));
            // At times 0, 0.5 and 1, curve 0 has the values 0, 0.5 and 1, and curve 1 has 1, 1.5
            // and 2.
            for (int curve = 0; curve < 2; ++curve) {
                store->addTimelineWithAnchor(0, curve);
                store->addAnchorToTimeline(store->timelineAt(curve), 0.5, curve + 0.5);
                store->addAnchorToTimeline(store->timelineAt(curve), 1, curve + 1);
            }
            // A colour and a name of its own let the test tell a restored curve from one that was
            // merely created again.
            store->timelineAt(1)->setColor(TKColor(1.0, 0.5, 0.0, 1.0));
            store->timelineAt(1)->setOutputPortDisplayName(QStringLiteral("Second"));
            // The ports have to exist before the connection below looks them up by key.
            timeline->generatePorts();
            timeline->setPosition(QPointF(200, 150));
            ASSERT_TRUE(composition->rootPatch()->addSubnode(timeline));
            const TKPatchPtr round = TKPatchRoundValue::staticPatchClass().create();
            round->generatePorts();
            round->setPosition(QPointF(450, 150));
            ASSERT_TRUE(composition->rootPatch()->addSubnode(round));
            // Output 2 belongs to the curve the test will delete, so the deletion has a connection
            // to take along and undo has one to bring back.
            ASSERT_TRUE(composition->rootPatch()->connect(timeline->outputPortsByKey().at(QStringLiteral("Output 2")),
                                                          round->inputPortsByKey().at(TKPatchRoundValue::ValueInputPortKey)));
            Document writer;
            writer.setComposition(composition);
            QString reason;
            ASSERT_TRUE(writer.saveToPath(path, Document::SaveOperation::saveTo, &reason)) << reason.toStdString();
        }
        tkapptest::endTurns();
        delegate = std::make_unique<AppDelegate>();
        document = delegate->documentController().openDocument(path);
        ASSERT_NE(document, nullptr);
        // The Timeline patch was added first, so it is subnode 0. For a patch of another class the
        // cast gives null and the next line stops the set-up.
        patch = std::dynamic_pointer_cast<TKPatchTimeline>(document->composition()->rootPatch()->subnodes().at(0));
        ASSERT_TRUE(patch);
        QWidget* editor = document->editorWindow();
        // isVisible() is asked first because a widget may have no native window handle before it
        // is shown. The window has to be exposed before real clicks can reach it.
        ASSERT_TRUE(tkapptest::processUntil([&] { return editor->isVisible() && editor->windowHandle()->isExposed(); }));
        tktest::FakeInput::settle();
        // The document has to be unedited after opening, or finding it edited after the click
        // would prove nothing.
        ASSERT_FALSE(document->isDocumentEdited());
    }

    void TearDown() override
    {
        // The answer to the question about saving is set before the documents are closed, since
        // the test leaves its document edited.
        presenter->saveChoice = DialogPresenter::SaveChoice::dontSave;
        // TearDown also runs when SetUp skipped or failed before the delegate was made.
        if (delegate)
            delegate->documentController().closeAllDocuments();
        // Objects given up with deleteLater() are destroyed here, while the delegate still lives;
        // processing events alone can leave them waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        tkapptest::endTurns();
        delegate.reset();
        tkapptest::endTurns();
    }

    // "<name> <key frames>" per curve, and the outputs that feed something.
    QString curves() const
    {
        QStringList texts;
        for (const TimelinePtr& curve : patch->timelinesTestStore()->timelinesArray())
            texts << curve->outputPortDisplayName() + QLatin1Char(' ') + QString::number(curve->keyFramesArray().size());
        return texts.join(QStringLiteral(", "));
    }
    QStringList connectedOutputs() const
    {
        QStringList keys;
        for (const TKConnectionPtr& connection : document->composition()->rootPatch()->connections()) {
            // Connections that start at other patches are passed over, so the list speaks for this
            // patch's outputs alone.
            if (connection->sourcePort()->owner() == patch)
                keys << connection->sourcePort()->key();
        }
        return keys;
    }

    // Opens the Edit menu of the document's editor window and clicks the item with that text;
    // false when the item is not there or not enabled.
    bool chooseFromEditMenu(const QString& text)
    {
        auto* window = qobject_cast<QMainWindow*>(document->editorWindow());
        QMenuBar* bar = window ? window->menuBar() : nullptr;
        if (!bar)
            return false;
        QAction* editTitle = nullptr;
        // Texts are compared with the ampersand that marks the shortcut letter, because
        // QAction::text() returns it. Callers pass their item's text in the same way.
        for (QAction* action : bar->actions()) {
            if (action->text() == QStringLiteral("&Edit"))
                editTitle = action;
        }
        QMenu* menu = editTitle ? editTitle->menu() : nullptr;
        if (!menu)
            return false;
        // The pointer works in screen coordinates, so the title is mapped from the menu bar and,
        // further down, the item from the menu.
        const QPoint title = bar->mapToGlobal(bar->actionGeometry(editTitle).center());
        input.click(title.x(), title.y());
        // The items can be clicked only once the menu is on the screen.
        if (!tkapptest::processUntil([&] { return menu->isVisible(); }))
            return false;
        tktest::FakeInput::settle();
        for (QAction* action : menu->actions()) {
            if (action->text() != text)
                continue;
            // Leaves the loop instead of going on, so a disabled item ends in the same failure
            // message and closed menu as a missing one.
            if (!action->isEnabled())
                break;
            const QPoint item = menu->mapToGlobal(menu->actionGeometry(action).center());
            // The function returns once the click is sent, and the caller waits for its effect.
            input.click(item.x(), item.y());
            return true;
        }
        ADD_FAILURE() << "no enabled item " << text.toStdString();
        // An open popup menu grabs the pointer and would take the clicks that follow.
        menu->close();
        return false;
    }

    // Declared first and so destroyed last: the folder with the file outlasts the delegate and the
    // document opened from it.
    QTemporaryDir dir;
    tkapptest::ScopedRecordingPresenter presenter;
    tktest::FakeInput input;
    std::unique_ptr<AppDelegate> delegate;
    Document* document = nullptr;
    std::shared_ptr<TKPatchTimeline> patch;
};

} // namespace

TEST_F(TimelineCurveDeletionOnScreenTest, ClickOnMinusThenUndoAndRedoInTheEditorWindow)
{
    ASSERT_EQ(curves(), QStringLiteral("Timeline 1 3, Second 3"));
    ASSERT_EQ(connectedOutputs(), QStringList{QStringLiteral("Output 2")});
    // The test never shows this editor. It is there for its button, which opens the patch's own
    // window.
    std::unique_ptr<QWidget> popoverEditor(PatchDefinitionRegistry::definitionFor(patch.get())->patchInspectorView(patch, nullptr));
    auto* opener = qobject_cast<TKPatchTimelineInspectorView*>(popoverEditor.get());
    ASSERT_NE(opener, nullptr);
    opener->windowButton()->openOrRaise();
    tkapptest::endTurns();
    const std::vector<PatchInspectorWindowController*> controllers = WindowManager::shared().patchInspectorWindowControllers(document);
    ASSERT_EQ(controllers.size(), 1u);
    QWidget* window = controllers.front()->window();
    ASSERT_TRUE(tkapptest::processUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
    // The window is moved and left to settle before positions are read from it, since the click
    // goes to wherever the button really is on the screen.
    window->move(40, 40);
    tktest::FakeInput::settle();
    auto* editor = window->findChild<TKPatchTimelineInspectorView*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->cellCount(), 2);

    QPushButton* minus = editor->cell(1)->removeButton();
    const QPoint at = minus->mapToGlobal(minus->rect().center());
    input.click(at.x(), at.y());
    // The click arrives through the display server, so its effect has to be waited for and cannot
    // be read right away.
    ASSERT_TRUE(tkapptest::processUntil([&] { return patch->timelinesTestStore()->timelinesCount() == 1; })) << "the click deleted it";
    tktest::FakeInput::settle();
    EXPECT_EQ(curves(), QStringLiteral("Timeline 1 3"));
    EXPECT_TRUE(connectedOutputs().isEmpty());
    EXPECT_EQ(editor->cellCount(), 1);
    EXPECT_TRUE(document->isDocumentEdited());
    ASSERT_TRUE(document->undoManager()->canUndo());

    // Undo and redo from the Edit menu of the document's editor window, with the pointer.
    QWidget* documentWindow = document->editorWindow();
    // The patch's window may cover the menu bar, and a real click hits whatever lies on top, so
    // the document's window is raised and activated first.
    documentWindow->raise();
    documentWindow->activateWindow();
    ASSERT_TRUE(tkapptest::processUntil([&] { return documentWindow->isActiveWindow(); }));
    // The item's text names the step it will undo, so finding it also shows that the deletion is
    // the next one in line.
    ASSERT_TRUE(chooseFromEditMenu(QStringLiteral("&Undo Delete Timeline")));
    ASSERT_TRUE(tkapptest::processUntil([&] { return patch->timelinesTestStore()->timelinesCount() == 2; })) << "undo brought it back";
    tktest::FakeInput::settle();
    EXPECT_EQ(curves(), QStringLiteral("Timeline 1 3, Second 3"));
    // The summary of names and counts says nothing about colour, so the curve's own colour is
    // checked separately.
    EXPECT_EQ(patch->timelinesTestStore()->timelineAt(1)->color(), TKColor(1.0, 0.5, 0.0, 1.0));
    EXPECT_EQ(connectedOutputs(), QStringList{QStringLiteral("Output 2")});
    EXPECT_EQ(editor->cellCount(), 2) << "the patch's window shows it again";

    // The document's window has stayed in front since the undo, so it need not be raised again.
    ASSERT_TRUE(chooseFromEditMenu(QStringLiteral("&Redo Delete Timeline")));
    ASSERT_TRUE(tkapptest::processUntil([&] { return patch->timelinesTestStore()->timelinesCount() == 1; })) << "redo deleted it again";
    EXPECT_TRUE(connectedOutputs().isEmpty());
}
