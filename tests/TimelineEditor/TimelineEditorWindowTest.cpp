// The editor over a patch of an open document: the button that moves it into a window (one
// window per patch, titled after the document and the patch's path, hidden buttons, the title
// following a rename), edits reaching the other copy and marking the document, and a composition
// edited here reading back the same.

#include "TKTimelineEditorTestSupport.h"
#include "TKDocumentRoundTrip.h"

#include "App/AppDelegate.h"
#include "App/DocumentController.h"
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
#include <QGraphicsOpacityEffect>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace tktimelinetest;

namespace {

// The timeline of the document "Show", inside the macro "Intro" at its root.
class TimelineEditorWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        tkapptest::resetSettings();
        if (!gpu::Device::systemDefault())
            GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Show.tkcomposition"));
        {
            const auto composition = TKComposition::make();
            const auto macro = std::make_shared<TKPatchMacro>();
            macro->setDisplayName(QStringLiteral("Intro"));
            const auto timeline = std::make_shared<TKPatchTimeline>();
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
        popups.emplace_back(view);
        view->resize(1100, 700);
        view->show();
        view->activateWindow();
        tkapptest::endTurns();
        return view;
    }

    std::vector<PatchInspectorWindowController*> controllers() const
    {
        return WindowManager::shared().patchInspectorWindowControllers(document);
    }

    TKPatchTimelineInspectorView* windowEditor() const
    {
        const auto found = controllers();
        return found.empty() || !found.front()->window() ? nullptr : found.front()->window()->findChild<TKPatchTimelineInspectorView*>();
    }

    QTemporaryDir dir;
    tkapptest::ScopedRecordingPresenter presenter;
    std::unique_ptr<AppDelegate> delegate;
    Document* document = nullptr;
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
    EXPECT_EQ(copy->store(), popover->store());
    // Both copies of the button are hidden and disabled now.
    for (PopoverToWindowButton* shown : {button, copy->windowButton()}) {
        EXPECT_FALSE(shown->isEnabled());
        EXPECT_EQ(static_cast<QGraphicsOpacityEffect*>(shown->graphicsEffect())->opacity(), 0.0);
    }
    // A second press brings the same window forward and opens none.
    popover->activateWindow();
    ASSERT_TRUE(tkapptest::processUntil([&] { return QApplication::activeWindow() == popover; }));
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
    ASSERT_TRUE(popup->isVisible());
    QTest::mouseClick(editor->windowButton(), Qt::LeftButton);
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
    ASSERT_FALSE(document->isDocumentEdited());
    copy->setZoom(2.0f, 2.0f);
    tkapptest::endTurns();
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(popover->xZoomSlider()->value(), 20);
    QTest::mouseClick(copy->addButton(), Qt::LeftButton);
    ASSERT_TRUE(tkapptest::processUntil([&] { return popover->cellCount() == 2; }));
    EXPECT_TRUE(tkapptest::processUntil([&] { return document->isDocumentEdited(); }));
    EXPECT_TRUE(patch->outputPortsByKey().count(QStringLiteral("Output 2")));
}

TEST_F(TimelineEditorWindowTest, TheWindowTakesTheApplicationsShortcuts)
{
    TKPatchTimelineInspectorView* popover = openPopover();
    popover->windowButton()->openOrRaise();
    tkapptest::endTurns();
    ASSERT_EQ(controllers().size(), 1u);
    QWidget* window = controllers().front()->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(tkapptest::processUntil([&] { return QApplication::activeWindow() == window; }));
    TKPatchTimelineInspectorView* copy = windowEditor();
    ASSERT_NE(copy, nullptr);

    // Undo and redo of the document.
    UndoManager* undo = document->undoManager();
    int undone = 0;
    undo->registerUndoWithTarget(document, [&] { ++undone; });
    undo->closeEventGroup();
    ASSERT_TRUE(undo->canUndo());
    QTest::keyClick(copy, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undone, 1);

    // Save: an edit made in the window is written.
    QTest::mouseClick(copy->addButton(), Qt::LeftButton);
    ASSERT_TRUE(tkapptest::processUntil([&] { return document->isDocumentEdited(); }));
    QTest::keyClick(copy, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(tkapptest::processUntil([&] { return !document->isDocumentEdited(); }));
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

// Three timelines made in the editor, one recoloured from the palette, one hidden, one renamed,
// and the external time base: the file reads back the same.
TEST_F(TimelineEditorFixture, AnEditedCompositionReadsBackTheSame)
{
    TKPatchTimelineInspectorView* view = makeEditor();
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(view->addButton(), Qt::LeftButton);
    tkapptest::endTurns();
    ASSERT_EQ(view->cellCount(), 3);
    TimelineLabelView* first = view->cell(0)->labelView();
    first->togglePalette();
    QTest::mouseClick(first->palette(), Qt::LeftButton, Qt::NoModifier, first->palette()->circleCentre(5));
    view->cell(1)->labelView()->visibleBox()->click();
    TimelineLabelView* third = view->cell(2)->labelView();
    third->beginEditing();
    QTest::keyClick(third->nameField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(third->nameField(), QStringLiteral("Glow"));
    QTest::keyClick(third->nameField(), Qt::Key_Return);
    view->setTimeBase(1);
    tkapptest::endTurns();

    QTemporaryDir dir;
    Document reread;
    ASSERT_NO_FATAL_FAILURE(saveAndReadBack(composition, dir.filePath(QStringLiteral("Edited.tkcomposition")), reread));
    const auto back = std::dynamic_pointer_cast<TKPatchTimeline>(reread.composition()->rootPatch()->subnodes().at(0));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->timeBase(), 1);
    EXPECT_TRUE(back->inputPortsByKey().count(TKPatchTimeline::PatchTimeInputPortKey));
    const TimelinesPtr curves = back->timelinesTestStore();
    ASSERT_EQ(curves->timelinesCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TimelinePtr saved = store->timelineAt(i);
        const TimelinePtr read = curves->timelineAt(i);
        EXPECT_EQ(read->outputPortDisplayName(), saved->outputPortDisplayName());
        EXPECT_EQ(read->visible(), saved->visible());
        EXPECT_EQ(TimelinePalette::curveColor(read->color()), TimelinePalette::curveColor(saved->color()));
        ASSERT_EQ(read->keyFramesArray().size(), 1u);
        EXPECT_DOUBLE_EQ(read->keyFramesArray()[0]->anchor()->time(), saved->keyFramesArray()[0]->anchor()->time());
        EXPECT_DOUBLE_EQ(read->keyFramesArray()[0]->anchor()->value(), saved->keyFramesArray()[0]->anchor()->value());
    }
    EXPECT_EQ(TimelinePalette::curveColor(curves->timelineAt(0)->color()), QColor(Qt::magenta));
    EXPECT_FALSE(curves->timelineAt(1)->visible());
    EXPECT_EQ(curves->timelineAt(2)->outputPortDisplayName(), QStringLiteral("Glow"));
    EXPECT_EQ(back->outputPortsByKey().size(), 3u);
}
