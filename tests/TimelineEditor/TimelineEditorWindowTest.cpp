// The editor over a patch of an open document: the button that moves it into a window (one
// window per patch, titled after the document and the patch's path, hidden buttons, the title
// following a rename), edits reaching the other copy and marking the document, and a composition
// edited here reading back the same.

#include "TKTimelineEditorTestSupport.h"
#include "TKDocumentRoundTrip.h"

#include "App/AppDelegate.h"
#include "App/DocumentController.h"
#include "App/EditorWindowController.h"
#include "Document/Document.h"
#include "Document/PatchInspectorWindowController.h"
#include "Document/WindowManager.h"
#include "Editor/EditorController.h"
#include "Editor/UndoManager.h"
#include "GPU/Device.h"
#include "Patches/Render/TKPatchMacro.h"
#include "TKPortNumber.h"
#include "TimelineEditor/PopoverToWindowButton.h"
#include "TimelineEditor/TimelineColorSelectionBar.h"
#include "TimelineEditor/TimelineLabelView.h"
#include "TimelineEditor/TimelineListCell.h"
#include "TimelineEditor/TimelinePalette.h"

#include <QApplication>
#include <QPointer>
#include <QGraphicsOpacityEffect>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using namespace tktimelinetest;

namespace {

// The timeline of the document "Show", inside the macro "Intro" at its root.
class TimelineEditorWindowTest : public testing::Test {
protected:
    // Builds and saves the composition with a throwaway Document, then opens the file through the
    // delegate, so the tests work on a patch read from disk and not on the one built here. The
    // timeline is found again as the first subnode of the root's first subnode.
    void SetUp() override
    {
        tkapptest::resetSettings();
        // The skip returns from SetUp with delegate still null. GoogleTest runs TearDown all the
        // same, which is why TearDown tests the pointer before using it.
        if (!gpu::Device::systemDefault())
            GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Show.tkcomposition"));
        {
            // The inner scope destroys the built patches and the writer before the file is opened,
            // so the opened document holds the one live copy of the composition.
            const auto composition = TKComposition::make();
            const auto macro = std::make_shared<TKPatchMacro>();
            macro->setDisplayName(QStringLiteral("Intro"));
            const auto timeline = std::make_shared<TKPatchTimeline>();
            // One timeline with a single key frame at time 0 and value 0. Later counts build on
            // this: one press of "+" makes two timelines, and a dragged key frame is recognised by
            // a value other than 0.
            timeline->timelinesTestStore()->addTimelineWithAnchor(0, 0);
            timeline->generatePorts();
            ASSERT_TRUE(macro->addSubnode(timeline));
            ASSERT_TRUE(composition->rootPatch()->addSubnode(macro));
            Document writer;
            writer.setComposition(composition);
            QString reason;
            ASSERT_TRUE(writer.saveToPath(path, Document::SaveOperation::saveTo, &reason)) << reason.toStdString();
        }
        tkapptest::endTurns();
        delegate = std::make_unique<AppDelegate>();
        document = delegate->documentController().openDocument(path);
        ASSERT_NE(document, nullptr);
        ASSERT_EQ(document->displayName(), QStringLiteral("Show"));
        const TKPatchPtr macro = document->composition()->rootPatch()->subnodes().at(0);
        patch = std::dynamic_pointer_cast<TKPatchTimeline>(macro->subnodes().at(0));
        ASSERT_TRUE(patch);
        tkapptest::endTurns();
    }

    // The order matters: the editors go first, while the document they show is still open, then
    // the documents close, and the delegate that owns the document controller goes last. The turns
    // between let queued work run while its targets still exist.
    void TearDown() override
    {
        popups.clear();
        if (delegate)
            delegate->documentController().closeAllDocuments();
        tkapptest::endTurns();
        delegate.reset();
        tkapptest::endTurns();
    }

    // An editor of the patch as the node's popover shows it, in a window of its own.
    TKPatchTimelineInspectorView* openPopover()
    {
        auto* view = qobject_cast<TKPatchTimelineInspectorView*>(PatchDefinitionRegistry::definitionFor(patch.get())->patchInspectorView(patch, nullptr));
        // The view is made without a parent, so the fixture has to own it. It lives until TearDown
        // clears the list.
        popups.emplace_back(view);
        view->resize(1100, 700);
        view->show();
        // Makes the popover the active window, so that a test can later tell whether another
        // window was brought in front of it.
        view->activateWindow();
        tkapptest::endTurns();
        return view;
    }

    // Returns the list as it stands at the call. Tests ask again after each step, since opening,
    // closing or deleting a patch changes it.
    std::vector<PatchInspectorWindowController*> controllers() const
    {
        return WindowManager::shared().patchInspectorWindowControllers(document);
    }

    // Whether the patch is in the document's graph now.
    bool inGraph(const TKPatchPtr& candidate) const
    {
        // Climbs from the candidate to the root and requires each owner to list the level below
        // it. With the macro deleted, the timeline is still listed by "Intro", but the root no
        // longer lists "Intro", so the second step answers false. A null candidate skips the loop
        // and is outside the graph.
        const TKPatchPtr root = document->composition()->rootPatch();
        for (TKPatchPtr level = candidate; level; level = level->owner()) {
            // Compared before the owner is looked up, so the climb ends in success at the root
            // without requiring anything to contain the root.
            if (level == root)
                return true;
            // A patch taken out may still name its former owner.
            const TKPatchPtr owner = level->owner();
            if (!owner || std::find(owner->subnodes().begin(), owner->subnodes().end(), level) == owner->subnodes().end())
                return false;
        }
        return false;
    }

    // Opens the patch's window with the button of an editor made for it, as its node's popover
    // does; the controller of the window.
    PatchInspectorWindowController* openWindowFor(const TKPatchPtr& shown)
    {
        // The editor is destroyed when this function returns, so the window it opened has to live
        // on without it. Callers go on to use that window.
        std::unique_ptr<QWidget> editor(PatchDefinitionRegistry::definitionFor(shown.get())->patchInspectorView(shown, nullptr));
        auto* view = qobject_cast<TKPatchTimelineInspectorView*>(editor.get());
        EXPECT_NE(view, nullptr);
        // The ASSERT macros work only in functions returning void, so the failed expectation is
        // followed by an explicit return.
        if (!view)
            return nullptr;
        // Called directly because this editor is never shown, so there is no button on screen to
        // click.
        view->windowButton()->openOrRaise();
        tkapptest::endTurns();
        for (PatchInspectorWindowController* controller : controllers()) {
            // Matched by patch and not by position, since the window of another patch can be open
            // at the same time, as when a second timeline is added beside the first.
            if (controller->representedObject() == shown)
                return controller;
        }
        return nullptr;
    }

    // Every window left open shows a patch of the graph, and no patch shows in two.
    void expectWindowsOnlyForPatchesInTheGraph() const
    {
        // The pointers serve only as identities for counting and are not dereferenced.
        std::vector<const TKPatch*> shown;
        for (PatchInspectorWindowController* controller : controllers()) {
            // A controller whose window is closed can stay listed until its deferred deletion
            // runs, so only visible windows count as left open.
            if (!controller->window() || !controller->window()->isVisible())
                continue;
            const TKPatchPtr represented = controller->representedObject();
            EXPECT_TRUE(represented && inGraph(represented)) << "a window open on a patch outside the graph";
            // Counted before the patch is pushed: the first window of a patch finds 0 earlier
            // entries, a second one would find 1 and fail.
            EXPECT_EQ(std::count(shown.begin(), shown.end(), represented.get()), 0) << "two windows for one patch";
            shown.push_back(represented.get());
        }
    }

    EditorController& editor() const { return *document->editorController(); }

    // Looks only at the first controller, so it suits tests with one window open. It gives null
    // when there is no controller or the controller has no window, and callers assert on that.
    TKPatchTimelineInspectorView* windowEditor() const
    {
        const auto found = controllers();
        return found.empty() || !found.front()->window() ? nullptr : found.front()->window()->findChild<TKPatchTimelineInspectorView*>();
    }

    QTemporaryDir dir;
    tkapptest::ScopedRecordingPresenter presenter;
    std::unique_ptr<AppDelegate> delegate;
    // Does not own the document. Closing all documents leaves it stale, so a test that closes and
    // reopens has to assign it again, together with patch.
    Document* document = nullptr;
    // Shared ownership keeps a patch alive after it is deleted from the graph. Comparing it with
    // the patch that undo brings back is therefore sound, as its address cannot be reused
    // meanwhile.
    std::shared_ptr<TKPatchTimeline> patch;
    std::vector<std::unique_ptr<QWidget>> popups;
};

} // namespace

TEST_F(TimelineEditorWindowTest, OneWindowPerPatchTitledAfterItsPath)
{
    TKPatchTimelineInspectorView* popover = openPopover();
    EXPECT_EQ(popover->document(), document);
    PopoverToWindowButton* button = popover->windowButton();
    EXPECT_TRUE(button->isEnabled());
    // The parts are the document's display name, the macro's name and the patch's own name. The
    // timeline was given no display name in SetUp, so "Timeline" stands for it.
    EXPECT_EQ(button->windowTitle(), QStringLiteral("Show/Intro/Timeline"));
    QTest::mouseClick(button, Qt::LeftButton);
    tkapptest::endTurns();
    ASSERT_EQ(controllers().size(), 1u);
    PatchInspectorWindowController* controller = controllers().front();
    EXPECT_EQ(controller->representedObject(), patch);
    EXPECT_EQ(controller->customTitle(), QStringLiteral("Show/Intro/Timeline"));
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Show/Intro/Timeline"));
    TKPatchTimelineInspectorView* copy = windowEditor();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->patch(), patch);
    // Both editors work on the same store object, not on copies of it, which is how an edit in one
    // can appear in the other.
    EXPECT_EQ(copy->store(), popover->store());
    // Both copies of the button are hidden and disabled now.
    for (PopoverToWindowButton* shown : {button, copy->windowButton()}) {
        EXPECT_FALSE(shown->isEnabled());
        // The button is hidden by an opacity of 0, not by hiding the widget, so a visibility check
        // would not show the difference.
        EXPECT_EQ(static_cast<QGraphicsOpacityEffect*>(shown->graphicsEffect())->opacity(), 0.0);
    }
    // A second press brings the same window forward and opens none.
    popover->activateWindow();
    // The popover must be in front first. Otherwise the later wait for the window to become active
    // could succeed without anything having raised it.
    ASSERT_TRUE(tkapptest::processUntil([&] { return QApplication::activeWindow() == popover; }));
    // A mouse click would do nothing here, because Qt does not deliver mouse presses to a disabled
    // button.
    button->openOrRaise();
    EXPECT_EQ(controllers().size(), 1u);
    EXPECT_TRUE(tkapptest::processUntil([&] { return QApplication::activeWindow() == controller->window(); }));
    // So does opening the popover again.
    popover->activateWindow();
    tkapptest::endTurns();
    ASSERT_TRUE(tkapptest::processUntil([&] { return QApplication::activeWindow() == popover; }));
    auto* popup = new QWidget(nullptr, Qt::Popup);
    popups.emplace_back(popup);
    auto* layout = new QVBoxLayout(popup);
    // The editor is a child of the popup, so it is deleted with it and its top-level window is the
    // popup that has to close.
    layout->addWidget(PatchDefinitionRegistry::definitionFor(patch.get())->patchInspectorView(patch, popup));
    popup->show();
    EXPECT_TRUE(tkapptest::processUntil([&] { return QApplication::activeWindow() == controller->window(); }));
    EXPECT_TRUE(tkapptest::processUntil([&] { return !popup->isVisible(); })) << "the popover gives way to the window";
    EXPECT_EQ(controllers().size(), 1u);
}

TEST_F(TimelineEditorWindowTest, APopoverGivesWayToTheWindowItOpens)
{
    auto* popup = new QWidget(nullptr, Qt::Popup);
    popups.emplace_back(popup);
    auto* layout = new QVBoxLayout(popup);
    auto* editor = qobject_cast<TKPatchTimelineInspectorView*>(PatchDefinitionRegistry::definitionFor(patch.get())->patchInspectorView(patch, popup));
    ASSERT_NE(editor, nullptr);
    layout->addWidget(editor);
    popup->show();
    tkapptest::endTurns();
    // With no window open for the patch, the popover stays up. This is the counterpart of the case
    // where a window already exists, and it keeps the later wait for a hidden popup from passing
    // too early.
    ASSERT_TRUE(popup->isVisible());
    QTest::mouseClick(editor->windowButton(), Qt::LeftButton);
    // Checked with no turn of the event loop in between: the controller is registered by the time
    // the click returns, while the popup's closing and the activation may take longer.
    ASSERT_EQ(controllers().size(), 1u);
    EXPECT_TRUE(tkapptest::processUntil([&] { return !popup->isVisible(); }));
    EXPECT_TRUE(tkapptest::processUntil([&] { return QApplication::activeWindow() == controllers().front()->window(); }));
}

TEST_F(TimelineEditorWindowTest, TheTitleFollowsARenameOneTurnLater)
{
    TKPatchTimelineInspectorView* popover = openPopover();
    popover->windowButton()->openOrRaise();
    tkapptest::endTurns();
    ASSERT_EQ(controllers().size(), 1u);
    PatchInspectorWindowController* controller = controllers().front();
    // As the graph editor renames a node.
    patch->setDisplayName(QStringLiteral("Ending"));
    // The signal announces a change, so a listener that read the names at once could in general
    // see old ones. The title is expected to be rebuilt on the next turn: still "Intro/Timeline"
    // right after the signal, "Intro/Ending" once the turn ends.
    Q_EMIT document->editorController()->objectWillChange();
    EXPECT_EQ(controller->customTitle(), QStringLiteral("Show/Intro/Timeline"));
    tkapptest::endTurns();
    EXPECT_EQ(controller->customTitle(), QStringLiteral("Show/Intro/Ending"));
    EXPECT_EQ(controller->window()->windowTitle(), QStringLiteral("Show/Intro/Ending"));
}

TEST_F(TimelineEditorWindowTest, EditsReachTheOtherCopyAndMarkTheDocument)
{
    TKPatchTimelineInspectorView* popover = openPopover();
    popover->windowButton()->openOrRaise();
    tkapptest::endTurns();
    TKPatchTimelineInspectorView* copy = windowEditor();
    ASSERT_NE(copy, nullptr);
    // Opening the window must not count as an edit. Without this check the later waits could pass
    // on a mark that was already there.
    ASSERT_FALSE(document->isDocumentEdited());
    // Zoom changes the view that both copies share, not the document's content. The popover's
    // slider follows, reading 20 for a zoom of 2.0, and the document stays unmarked.
    copy->setZoom(2.0, 2.0);
    tkapptest::endTurns();
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(popover->xZoomSlider()->value(), 20);
    QTest::mouseClick(copy->addButton(), Qt::LeftButton);
    // One timeline from SetUp plus the one added in the window makes two cells in the popover.
    ASSERT_TRUE(tkapptest::processUntil([&] { return popover->cellCount() == 2; }));
    EXPECT_TRUE(tkapptest::processUntil([&] { return document->isDocumentEdited(); }));
    EXPECT_TRUE(patch->outputPortsByKey().count(QStringLiteral("Output 2")));
}

// The window saves and closes as the document's own do; it offers no Undo: its edits register
// none, and the document's last step (adding the patch, say) is not the window's to take back.
TEST_F(TimelineEditorWindowTest, TheWindowSavesAndClosesButDoesNotUndo)
{
    TKPatchTimelineInspectorView* popover = openPopover();
    popover->windowButton()->openOrRaise();
    tkapptest::endTurns();
    ASSERT_EQ(controllers().size(), 1u);
    QWidget* window = controllers().front()->window();
    ASSERT_NE(window, nullptr);
    // Key shortcuts act in the active window, so the keys sent below mean nothing until this
    // window has become active.
    ASSERT_TRUE(tkapptest::processUntil([&] { return QApplication::activeWindow() == window; }));
    TKPatchTimelineInspectorView* copy = windowEditor();
    ASSERT_NE(copy, nullptr);

    // Ctrl+Z and Ctrl+Shift+Z there leave the document's steps alone.
    UndoManager* undo = document->undoManager();
    int undone = 0;
    // The step only counts its own undoing. If Ctrl+Z reached the document, undone would become 1
    // and the step would leave the undo stack, so both are checked afterwards.
    undo->registerUndoWithTarget(document, [&] { ++undone; });
    // Closes the open group, so the step stands as finished before the keys are sent.
    undo->closeEventGroup();
    ASSERT_TRUE(undo->canUndo());
    QTest::keyClick(copy, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(copy, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    tkapptest::endTurns();
    EXPECT_EQ(undone, 0);
    EXPECT_TRUE(undo->canUndo());
    // The key presses show that nothing happens, and this shows why: no action in the window
    // carries the platform's undo or redo keys, not even one that is disabled at the moment.
    for (const QAction* action : window->findChildren<QAction*>()) {
        EXPECT_FALSE(action->shortcuts().contains(QKeySequence(QKeySequence::Undo))) << action->text().toStdString();
        EXPECT_FALSE(action->shortcuts().contains(QKeySequence(QKeySequence::Redo))) << action->text().toStdString();
    }

    // Save: an edit made in the window is written.
    QTest::mouseClick(copy->addButton(), Qt::LeftButton);
    // Confirms there is something to save. Without it, the wait for an unmarked document after
    // Ctrl+S could succeed with no save at all.
    ASSERT_TRUE(tkapptest::processUntil([&] { return document->isDocumentEdited(); }));
    QTest::keyClick(copy, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(tkapptest::processUntil([&] { return !document->isDocumentEdited(); }));
    // A second Document reads the file itself, so the count of two timelines proves what is on
    // disk and not what the open document holds in memory.
    Document reread;
    QString reason;
    ASSERT_TRUE(reread.readFromFile(dir.filePath(QStringLiteral("Show.tkcomposition")), &reason)) << reason.toStdString();
    const TKPatchPtr macro = reread.composition()->rootPatch()->subnodes().at(0);
    const auto saved = std::dynamic_pointer_cast<TKPatchTimeline>(macro->subnodes().at(0));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->timelinesTestStore()->timelinesCount(), 2);

    // Close closes the window, not the document.
    QTest::keyClick(copy, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(tkapptest::processUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(document->isClosed());
}

// A patch's window closes and goes whichever way the patch leaves the graph, and one patch has
// one window at most: the patch deleted or cut, the macro that holds it deleted, its addition
// undone, its deletion redone (the patch undo brought back is a new one, with a window of its
// own).
TEST_F(TimelineEditorWindowTest, AWindowGoesWithItsPatchByEveryRoad)
{
    const QString path = dir.filePath(QStringLiteral("Show.tkcomposition"));
    // Each road starts from the document as saved, with the timeline's window open; it returns the
    // patch that left the graph.
    using Road = std::function<TKPatchPtr()>;
    // The selection belongs to the patch being edited, so the target's owner is entered before the
    // target is selected. For the timeline that is "Intro", for the macro it is the root.
    const auto selectInItsMacro = [this](const TKPatchPtr& target) {
        editor().enterPatch(target->owner());
        editor().undoable_selectPatchExclusively(target);
        tkapptest::endTurns();
    };
    // The window of the patch that is to leave, watched.
    QPointer<QWidget> leaving;
    // The lambdas read patch when they are called and not when the list is built, so each road
    // acts on the patch of the document reopened for it.
    const std::vector<std::pair<const char*, Road>> roads = {
        {"deleted", [&] {
             selectInItsMacro(patch);
             editor().deleteSelection();
             return patch;
         }},
        {"cut", [&] {
             selectInItsMacro(patch);
             // Goes through the editor window's own cut action, so the command's path is covered
             // as well as the deletion.
             document->editorWindowController()->action(EditorWindowCommands::Command::cut)->trigger();
             return patch;
         }},
        {"its macro deleted", [&] {
             // The macro is what gets deleted, but the timeline inside it is returned, because the
             // watched window belongs to the timeline.
             selectInItsMacro(patch->owner());
             editor().deleteSelection();
             return patch;
         }},
        {"its addition undone", [&] {
             const auto added = std::make_shared<TKPatchTimeline>();
             TKNativeImporter importer;
             added->setUp(TKDictionary::make(), importer);
             editor().addPatch(added, QPointF(300, 200));
             tkapptest::endTurns();
             EXPECT_TRUE(inGraph(added));
             PatchInspectorWindowController* window = openWindowFor(added);
             EXPECT_NE(window, nullptr);
             // Two windows are open now, and the added patch is the one about to leave, so the
             // watch moves to its window. The first patch stays in the graph and may keep its own.
             leaving = window ? window->window() : nullptr;
             document->undoManager()->undo();
             return TKPatchPtr(added);
         }},
        {"its deletion redone", [&] {
             selectInItsMacro(patch);
             editor().deleteSelection();
             tkapptest::endTurns();
             EXPECT_FALSE(leaving && leaving->isVisible()) << "the deletion closed the window";
             document->undoManager()->undo();
             tkapptest::endTurns();
             const TKPatchPtr back = document->composition()->rootPatch()->subnodes().at(0)->subnodes().at(0);
             EXPECT_TRUE(back != patch && inGraph(back)) << "undo brings a new patch from the record";
             EXPECT_FALSE(inGraph(patch));
             PatchInspectorWindowController* window = openWindowFor(back);
             EXPECT_NE(window, nullptr);
             leaving = window ? window->window() : nullptr;
             EXPECT_EQ(controllers().size(), 1u) << "one window: the old one went with the old patch";
             document->undoManager()->redo();
             // The redo removes the patch that undo created, not the one first opened, so this is
             // the one whose window and controller must be gone.
             return back;
         }},
    };
    for (const auto& [name, road] : roads) {
        SCOPED_TRACE(name);
        // Nothing in the loop saves, so reopening gives each road the same file that SetUp wrote,
        // whatever the road before it did.
        ASSERT_TRUE(delegate->documentController().closeAllDocuments());
        tkapptest::endTurns();
        document = delegate->documentController().openDocument(path);
        ASSERT_NE(document, nullptr);
        patch = std::dynamic_pointer_cast<TKPatchTimeline>(document->composition()->rootPatch()->subnodes().at(0)->subnodes().at(0));
        ASSERT_TRUE(patch);
        PatchInspectorWindowController* first = openWindowFor(patch);
        ASSERT_NE(first, nullptr);
        leaving = first->window();
        ASSERT_TRUE(leaving && leaving->isVisible());

        // Holding the patch keeps it alive through the checks, so comparing it with each
        // controller's patch cannot match a different object at a reused address.
        const TKPatchPtr left = road();
        tkapptest::endTurns();
        // The controllers given up are deleted on the event loop's next turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(inGraph(left));
        EXPECT_TRUE(!leaving || !leaving->isVisible()) << "the window of the patch closed";
        for (PatchInspectorWindowController* controller : controllers())
            EXPECT_NE(controller->representedObject(), left) << "the controller went with its patch";
        expectWindowsOnlyForPatchesInTheGraph();
        // Steps out of the macro that a road may have entered, before the next round closes the
        // document.
        editor().popPatch();
    }
}

// After a deletion and its undo the patch in the graph is a new one: its window edits it, and
// what the window shows is what is saved.
TEST_F(TimelineEditorWindowTest, TheWindowOfAPatchBroughtBackEditsWhatIsSaved)
{
    editor().enterPatch(patch->owner());
    editor().undoable_selectPatchExclusively(patch);
    tkapptest::endTurns();
    editor().deleteSelection();
    tkapptest::endTurns();
    document->undoManager()->undo();
    tkapptest::endTurns();
    const auto back = std::dynamic_pointer_cast<TKPatchTimeline>(document->composition()->rootPatch()->subnodes().at(0)->subnodes().at(0));
    ASSERT_TRUE(back && back != patch);
    ASSERT_NE(openWindowFor(back), nullptr);
    TKPatchTimelineInspectorView* shown = windowEditor();
    ASSERT_NE(shown, nullptr);
    // Ties the window to the patch now in the graph. A window still on the deleted patch's store
    // would accept the edits below, and they would be missing from the file.
    ASSERT_EQ(shown->store(), back->timelinesTestStore());
    // The window's "+" (a second timeline) and a drag of its key frame on the canvas.
    QTest::mouseClick(shown->addButton(), Qt::LeftButton);
    tkapptest::endTurns();
    CurveCanvas* canvas = shown->canvas();
    // The added timeline goes after the existing one, so index 0 is still the timeline from SetUp
    // with its key frame at time 0 and value 0.
    const KeyFramePtr keyFrame = shown->store()->timelineAt(0)->getKeyFrameAt(0);
    ASSERT_TRUE(keyFrame);
    const CurveMapping mapping = canvas->mapping();
    // The press has to land on the drawn handle, so the key frame's time and value are mapped to
    // canvas points and then to the centre of a handle of the anchor's radius.
    const QPointF from = mapping.handleCentre(mapping.toCanvas(keyFrame->anchor()->time(), keyFrame->anchor()->value()), kCurveAnchorRadius);
    QTest::mousePress(canvas, Qt::LeftButton, {}, from.toPoint());
    QTest::mouseMove(canvas, (from + QPointF(30, -40)).toPoint());
    // Both moves are measured from the starting point, so the drag ends 60 right and 80 up in all.
    // Canvas y grows downwards, hence the negative offset for a higher value.
    QTest::mouseMove(canvas, (from + QPointF(60, -80)).toPoint());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, (from + QPointF(60, -80)).toPoint());
    tkapptest::endTurns();
    // The value began at 0, so any other value proves that the drag took hold. Without this,
    // comparing file and screen could pass on an unmoved key frame.
    ASSERT_NE(keyFrame->anchor()->value(), 0.0) << "the drag moved the key frame";
    EXPECT_TRUE(document->isDocumentEdited());
    QTest::keyClick(shown, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(tkapptest::processUntil([&] { return !document->isDocumentEdited(); }));

    Document reread;
    QString reason;
    ASSERT_TRUE(reread.readFromFile(dir.filePath(QStringLiteral("Show.tkcomposition")), &reason)) << reason.toStdString();
    const auto saved = std::dynamic_pointer_cast<TKPatchTimeline>(reread.composition()->rootPatch()->subnodes().at(0)->subnodes().at(0));
    ASSERT_TRUE(saved);
    const TimelinesPtr file = saved->timelinesTestStore();
    ASSERT_EQ(file->timelinesCount(), shown->store()->timelinesCount());
    for (int64_t t = 0; t < file->timelinesCount(); ++t) {
        const auto& written = file->timelineAt(t)->keyFramesArray();
        const auto& onScreen = shown->store()->timelineAt(t)->keyFramesArray();
        ASSERT_EQ(written.size(), onScreen.size());
        for (size_t k = 0; k < written.size(); ++k) {
            // Compared exactly, with no tolerance: the times and values, including those a drag
            // produced, must come back from the file as the same doubles.
            EXPECT_EQ(written[k]->anchor()->time(), onScreen[k]->anchor()->time());
            EXPECT_EQ(written[k]->anchor()->value(), onScreen[k]->anchor()->value());
        }
    }
    EXPECT_EQ(controllers().size(), 1u) << "one window for the patch";
}

// Three timelines made in the editor, one recoloured from the palette, one hidden, one renamed,
// and the external time base: the file reads back the same.
TEST_F(TimelineEditorFixture, AnEditedCompositionReadsBackTheSame)
{
    TKPatchTimelineInspectorView* view = makeEditor();
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(view->addButton(), Qt::LeftButton);
    tkapptest::endTurns();
    // This editor starts without timelines, unlike the document of the window tests, so three
    // presses give three cells.
    ASSERT_EQ(view->cellCount(), 3);
    TimelineLabelView* first = view->cell(0)->labelView();
    first->togglePalette();
    // Circle 5 is magenta, which is the colour the first timeline is expected to have after
    // reading back.
    QTest::mouseClick(first->palette(), Qt::LeftButton, Qt::NoModifier, first->palette()->circleCentre(5));
    view->cell(1)->labelView()->visibleBox()->click();
    TimelineLabelView* third = view->cell(2)->labelView();
    third->beginEditing();
    // Selecting the whole name first makes the typed text replace it instead of adding to it.
    // Return then ends the editing and commits the name.
    QTest::keyClick(third->nameField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(third->nameField(), QStringLiteral("Glow"));
    QTest::keyClick(third->nameField(), Qt::Key_Return);
    view->setTimeBase(1);
    tkapptest::endTurns();

    QTemporaryDir dir;
    Document reread;
    // A fatal assertion inside the helper only returns from the helper, so this wrapper is needed
    // to stop the test before it uses a document that was not read.
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, dir.filePath(QStringLiteral("Edited.tkcomposition")), reread));
    const auto back = std::dynamic_pointer_cast<TKPatchTimeline>(reread.composition()->rootPatch()->subnodes().at(0));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->timeBase(), 1);
    // Time base 1 takes the time from outside, so the patch read back must also have the input
    // port for it.
    EXPECT_TRUE(back->inputPortsByKey().count(TKPatchTimeline::PatchTimeInputPortKey));
    const TimelinesPtr curves = back->timelinesTestStore();
    ASSERT_EQ(curves->timelinesCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TimelinePtr saved = store->timelineAt(i);
        const TimelinePtr read = curves->timelineAt(i);
        EXPECT_EQ(read->outputPortDisplayName(), saved->outputPortDisplayName());
        EXPECT_EQ(read->visible(), saved->visible());
        // Compared as the 8-bit colours that are drawn, so a difference in the stored components
        // too small to change the colour does not fail.
        EXPECT_EQ(TimelinePalette::curveColor(read->color()), TimelinePalette::curveColor(saved->color()));
        ASSERT_EQ(read->keyFramesArray().size(), 1u);
        EXPECT_DOUBLE_EQ(read->keyFramesArray()[0]->anchor()->time(), saved->keyFramesArray()[0]->anchor()->time());
        EXPECT_DOUBLE_EQ(read->keyFramesArray()[0]->anchor()->value(), saved->keyFramesArray()[0]->anchor()->value());
    }
    // The loop only compares the file with the store and would pass if an edit had never taken
    // effect. These checks name the expected results: magenta, hidden and "Glow".
    EXPECT_EQ(TimelinePalette::curveColor(curves->timelineAt(0)->color()), QColor(Qt::magenta));
    EXPECT_FALSE(curves->timelineAt(1)->visible());
    EXPECT_EQ(curves->timelineAt(2)->outputPortDisplayName(), QStringLiteral("Glow"));
    // Three ports, although the second timeline is hidden: visibility affects the editor's view
    // and takes no output away.
    EXPECT_EQ(back->outputPortsByKey().size(), 3u);
}
