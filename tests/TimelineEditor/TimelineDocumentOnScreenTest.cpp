// A curve drag in an open document, with real pointer and keys (runs under Xvfb; skips without a
// display or a GPU device): a drag cut short by Escape in the node's popover, or by Ctrl+W in
// the patch's window, keeps what it did and leaves the document edited, so that closing it asks
// to save; the read-out goes with it.

#include "TKTimelineEditorTestSupport.h"
#include "TKFakeInput.h"

#include "App/AppDelegate.h"
#include "App/DocumentController.h"
#include "App/EditorWindowContent.h"
#include "Canvas/GraphEditorView.h"
#include "Canvas/GraphNodeItem.h"
#include "Canvas/GraphView.h"
#include "Canvas/NodeActionButton.h"
#include "Document/Document.h"
#include "Document/PatchInspectorWindowController.h"
#include "Document/WindowManager.h"
#include "GPU/Device.h"
#include "TimelineEditor/PopoverToWindowButton.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QWindow>

#include <functional>

using namespace tktimelinetest;

namespace {

// The document "Show": a Timeline patch at its root with a curve from (0, 0) to (1, 1), open in
// the application with its windows.
class TimelineDocumentOnScreenTest : public testing::Test {
protected:
    // Builds the document as a file first and then opens that file through the application, so the
    // test starts from a document that has just been read and has no edits. A skip or failed
    // assertion ends this function early and leaves the later members unset.
    void SetUp() override
    {
        tkapptest::resetSettings();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a display (runs under Xvfb)";
        if (!input.isValid())
            GTEST_SKIP() << "no X test extension";
        if (!gpu::Device::systemDefault())
            GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Show.tkcomposition"));
        {
            // The composition and its writer live in this block alone, so what the tests work on
            // is the copy read back from the file.
            const auto composition = TKComposition::make();
            const auto timeline = std::make_shared<TKPatchTimeline>();
            timeline->timelinesTestStore()->addTimelineWithAnchor(0, 0);
            // This second point becomes key frame 1 of the curve, the one dragAndCut presses on.
            timeline->timelinesTestStore()->addAnchorToTimeline(timeline->timelinesTestStore()->timelineAt(0), 1, 1);
            timeline->generatePorts();
            timeline->setPosition(QPointF(200, 150));
            ASSERT_TRUE(composition->rootPatch()->addSubnode(timeline));
            Document writer;
            writer.setComposition(composition);
            QString reason;
            ASSERT_TRUE(writer.saveToPath(path, Document::SaveOperation::saveTo, &reason)) << reason.toStdString();
        }
        tkapptest::endTurns();
        delegate = std::make_unique<AppDelegate>();
        document = delegate->documentController().openDocument(path);
        ASSERT_NE(document, nullptr);
        patch = std::dynamic_pointer_cast<TKPatchTimeline>(document->composition()->rootPatch()->subnodes().at(0));
        ASSERT_TRUE(patch);
        QWidget* editor = document->editorWindow();
        // Real pointer input needs a window that is on the screen, so the set-up waits for it to
        // be exposed and not just shown.
        ASSERT_TRUE(tkapptest::processUntil([&] { return editor->isVisible() && editor->windowHandle()->isExposed(); }));
        tktest::FakeInput::settle();
        // The tests conclude from the edited mark that the drag was kept. That holds only if the
        // document starts without the mark.
        ASSERT_FALSE(document->isDocumentEdited());
    }

    // Runs after a skipped set-up too, when there is no delegate yet.
    void TearDown() override
    {
        // Documents a failed test left open and edited are closed with the answer not to save.
        presenter->saveChoice = DialogPresenter::SaveChoice::dontSave;
        if (delegate)
            delegate->documentController().closeAllDocuments();
        // Qt does not delete deleteLater() objects in a plain processing of events outside a
        // running loop, so they are flushed here by name, while the application delegate still
        // exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        tkapptest::endTurns();
        delegate.reset();
        tkapptest::endTurns();
    }

    // Presses on the key frame at (1, 1) in the editor's canvas, drags it in steps, cuts the drag
    // short while the button is still down, then lets go: the key frame's point after the cut.
    QPointF dragAndCut(TKPatchTimelineInspectorView* editor, const std::function<void()>& cut)
    {
        CurveCanvas* canvas = editor->canvas();
        const CurveMapping mapping = canvas->mapping();
        // The mapping gives canvas coordinates and the fake pointer takes those of the screen,
        // hence the conversion. It is done once, before the drag, and the later moves are offsets
        // from it.
        const QPoint from = canvas->mapToGlobal(mapping.handleCentre(mapping.toCanvas(1, 1), kCurveAnchorRadius).toPoint());
        // The cut may destroy the canvas along with its read-out. The guarded pointer then turns
        // null, which the check after the cut accepts as gone.
        const QPointer<CurveDragReadout> readout = canvas->readout();
        input.pointAt(from.x(), from.y());
        tktest::FakeInput::settle(std::chrono::milliseconds(100));
        input.buttonDown();
        for (int step = 1; step <= 6; ++step) {
            // Six steps of 10 to the left and 8 down end 60 and 48 from the press, so the key
            // frame leaves (1, 1) in both time and value.
            input.pointAt(from.x() - 10 * step, from.y() + 8 * step);
            tktest::FakeInput::settle(std::chrono::milliseconds(60));
        }
        // Holding the key frame itself lets its point be read after the cut, when the editor may
        // be gone.
        const KeyFramePtr keyFrame = patch->timelinesTestStore()->timelineAt(0)->getKeyFrameAt(1);
        EXPECT_TRUE(readout && readout->isVisible()) << "dragging";
        EXPECT_TRUE(document->isDocumentEdited()) << "marked while dragging";
        cut();
        const QPointF cutAt(keyFrame->anchor()->time(), keyFrame->anchor()->value());
        EXPECT_TRUE(!readout || !readout->isVisible()) << "the read-out went with the drag";
        // Goes on from 60, 48 to 80, 60 with the button still down: a drag that outlived the cut
        // would follow and change the point.
        input.pointAt(from.x() - 80, from.y() + 60);
        tktest::FakeInput::settle(std::chrono::milliseconds(60));
        // The button is let go after the cut, so that it does not stay pressed for what runs next.
        input.buttonUp();
        tktest::FakeInput::settle();
        EXPECT_EQ(QPointF(keyFrame->anchor()->time(), keyFrame->anchor()->value()), cutAt) << "nothing moved after the cut";
        return cutAt;
    }

    // Closing the document: whether it asked to save.
    bool closeAsks()
    {
        // The count is compared with its value before the close, so the result is true for exactly
        // one new question, whatever was asked earlier.
        const int asked = presenter->saveQuestions;
        presenter->saveChoice = DialogPresenter::SaveChoice::dontSave;
        EXPECT_TRUE(delegate->documentController().closeDocument(document));
        document = nullptr;
        tkapptest::endTurns();
        return presenter->saveQuestions == asked + 1;
    }

    // Members are destroyed in reverse order: the delegate goes before the presenter, and the
    // folder with the saved file goes last.
    QTemporaryDir dir;
    tkapptest::ScopedRecordingPresenter presenter;
    tktest::FakeInput input;
    std::unique_ptr<AppDelegate> delegate;
    Document* document = nullptr;
    std::shared_ptr<TKPatchTimeline> patch;
};

} // namespace

TEST_F(TimelineDocumentOnScreenTest, EscapeInThePopoverMidDragThenCloseAsksToSave)
{
    GraphView* graph = document->editorWindowContent()->graphEditorView()->graphView();
    auto* node = dynamic_cast<GraphNodeItem*>(graph->itemForPatch(patch.get()));
    ASSERT_NE(node, nullptr);
    NodeActionButton* button = node->actionButton();
    ASSERT_NE(button, nullptr);
    button->setHovered(true);
    button->click();
    ASSERT_TRUE(button->isPopoverOpen());
    QWidget* popover = button->popover();
    // A widget has no window handle until its native window is created, so the handle is tested
    // before it is asked about exposure.
    ASSERT_TRUE(tkapptest::processUntil([&] { return popover->windowHandle() && popover->windowHandle()->isExposed(); }));
    tktest::FakeInput::settle();
    auto* editor = popover->findChild<TKPatchTimelineInspectorView*>();
    ASSERT_NE(editor, nullptr);

    const QPointF cutAt = dragAndCut(editor, [&] {
        input.press(QStringLiteral("Escape"));
        EXPECT_TRUE(tkapptest::processUntil([&] { return !button->isPopoverOpen(); })) << "Escape closed the popover";
    });
    // Without this check a press that missed the key frame would go unnoticed here, since a point
    // that never moved also stays the same after the cut.
    EXPECT_NE(cutAt, QPointF(1, 1)) << "the drag moved the key frame";
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(closeAsks());
}

TEST_F(TimelineDocumentOnScreenTest, ClosingTheWindowMidDragThenCloseAsksToSave)
{
    // This editor serves to open the window and is owned by the test. The drag happens in another
    // editor, found inside the window below.
    std::unique_ptr<QWidget> popoverEditor(PatchDefinitionRegistry::definitionFor(patch.get())->patchInspectorView(patch, nullptr));
    auto* opener = qobject_cast<TKPatchTimelineInspectorView*>(popoverEditor.get());
    ASSERT_NE(opener, nullptr);
    opener->windowButton()->openOrRaise();
    tkapptest::endTurns();
    const std::vector<PatchInspectorWindowController*> controllers = WindowManager::shared().patchInspectorWindowControllers(document);
    ASSERT_EQ(controllers.size(), 1u);
    QWidget* window = controllers.front()->window();
    ASSERT_TRUE(tkapptest::processUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
    // The move comes before the drag, because dragAndCut works out its screen positions from where
    // the window stands at that time.
    window->move(40, 40);
    tktest::FakeInput::settle();
    auto* editor = window->findChild<TKPatchTimelineInspectorView*>();
    ASSERT_NE(editor, nullptr);

    const QPointF cutAt = dragAndCut(editor, [&] {
        input.press(QStringLiteral("Control_L+w"));
        EXPECT_TRUE(tkapptest::processUntil([&] { return !window->isVisible(); })) << "Ctrl+W closed the window";
    });
    EXPECT_NE(cutAt, QPointF(1, 1)) << "the drag moved the key frame";
    // Ctrl+W must end with the patch's window. Were the document closed as well, closeAsks would
    // have nothing left to ask about.
    EXPECT_FALSE(document->isClosed()) << "the window closed, not the document";
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(closeAsks());
}
