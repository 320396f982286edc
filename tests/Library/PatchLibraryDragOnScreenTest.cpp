// Under Xvfb, with the pointer as a person moves it: a patch type dragged from the library onto
// the canvas of a new document arrives set up as a patch made in code is, and works at once.

#include "App/DocumentController.h"
#include "App/EditorWindowContent.h"
#include "Canvas/GraphEditorView.h"
#include "Canvas/GraphView.h"
#include "Document/Document.h"
#include "Library/PatchLibraryListView.h"
#include "Library/PatchLibraryModel.h"

#include "App/TKAppTestSupport.h"
#include "TKFakeInput.h"

#include "Patches/Render/TKPatchClear.h"
#include "Patches/Script/TKPatchLUA.h"
#include "TKComposition.h"

#include "GPU/Device.h"

#include <QGuiApplication>
#include <QListView>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tkapptest;

// Members go in reverse order of declaration, so the presenter outlives the document controller it
// answers for.
class PatchLibraryDragOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The platform is chosen when the application is created, so its name can be compared only
        // after this call.
        ensureApplication();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs a display (runs under Xvfb)";
        resetSettings();
        // A skip here leaves out the test body, but gtest still runs TearDown, which therefore has
        // to cope with no document being open.
        if (!gpu::Device::systemDefault())
            GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
        ASSERT_TRUE(input.isValid());
    }

    void TearDown() override
    {
        // Set before closing: the drop and the added patches have changed the document, and no
        // test is there to answer a question about saving.
        presenter->saveChoice = DialogPresenter::SaveChoice::dontSave;
        documents.closeAllDocuments();
        // No event loop runs after the test, so objects waiting in deleteLater are deleted here,
        // while the fixture's members still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    ScopedRecordingPresenter presenter;
    DocumentController documents;
    tktest::FakeInput input;
};

// The first patch of the class in the container.
template <typename Patch>
std::shared_ptr<Patch> firstSubpatch(const TKPatchPtr& container)
{
    // Looks at direct subnodes only, in their order; a patch nested in a deeper container is not
    // found. Classes derived from Patch match too.
    for (const TKPatchPtr& patch : container->subnodes()) {
        if (auto found = std::dynamic_pointer_cast<Patch>(patch))
            return found;
    }
    return nullptr;
}

TEST_F(PatchLibraryDragOnScreenTest, TheScriptPatchArrivesWithItsDefaultScriptAndWorks)
{
    Document* document = documents.newDocument();
    ASSERT_TRUE(document);
    QWidget* editor = document->editorWindow();
    EditorWindowContent* content = document->editorWindowContent();
    // Visibility is tested first because the window handle may not exist before the window is
    // shown. Exposure matters as the pointer acts on what the display really has on screen.
    ASSERT_TRUE(processUntil([&] { return editor->isVisible() && editor->windowHandle()->isExposed(); }));
    tktest::FakeInput::settle();

    // Found by a word of its description.
    PatchLibraryListView* library = content->sidebar();
    library->setSearchString(QStringLiteral("script"));
    endTurns();
    // Stays -1 when the search does not list the patch, which the assertion after the loop turns
    // into a readable failure.
    int row = -1;
    for (size_t i = 0; i < library->model()->items().size(); ++i) {
        if (library->model()->items()[i].patchID == TKPatchLUA::patchTypeIdentifier())
            row = static_cast<int>(i);
    }
    ASSERT_GE(row, 0) << "the search for \"script\" does not list the script patch";
    QListView* list = library->listView();
    const QRect rowRect = list->visualRect(library->model()->index(row));
    // A row scrolled out of view would still have a rectangle, but the press would land on
    // something else.
    ASSERT_TRUE(list->viewport()->rect().contains(rowRect.center()));
    // The fake pointer works in screen coordinates, so both ends of the drag are mapped from their
    // viewports.
    const QPoint from = list->viewport()->mapToGlobal(rowRect.center());
    GraphView* canvas = content->graphEditorView()->graphView();
    const QPoint to = canvas->viewport()->mapToGlobal(canvas->viewport()->rect().center());

    const TKPatchPtr root = document->composition()->rootPatch();
    // The new document must hold no script patch yet, or the one found after the drag would prove
    // nothing.
    ASSERT_FALSE(firstSubpatch<TKPatchLUA>(root));
    // With Qt's default start distance of 10 pixels, the move by 6 is not yet a drag and the move
    // by 20 is. The pointer then passes the midpoint (from x 100 to x 700, that is 400) and moves
    // twice over the canvas before the release.
    ASSERT_TRUE(tktest::FakeInput::runDragSteps({
        [&] { input.pointAt(from.x(), from.y()); },
        [&] { input.buttonDown(); },
        [&] { input.pointAt(from.x() + 6, from.y()); },
        [&] { input.pointAt(from.x() + 20, from.y()); },
        [&] { input.pointAt((from.x() + to.x()) / 2, (from.y() + to.y()) / 2); },
        [&] { input.pointAt(to.x() - 2, to.y()); },
        [&] { input.pointAt(to.x(), to.y()); },
        [&] { input.buttonUp(); },
    }, [] { return false; })) << "the drag never ended";
    std::shared_ptr<TKPatchLUA> lua;
    // The condition also assigns: once it holds, lua keeps the dropped patch for the checks below.
    ASSERT_TRUE(processUntil([&] { return (lua = firstSubpatch<TKPatchLUA>(root)) != nullptr; })) << "nothing was dropped";

    // Set up as a patch made in code: the default script, its ports, no error.
    EXPECT_EQ(lua->luaScriptString(), TKPatchLUA::defaultScript());
    EXPECT_EQ(lua->error(), QString());
    std::vector<QString> inputs;
    for (const TKPortPtr& port : lua->inputPorts())
        inputs.push_back(port->key());
    EXPECT_EQ(inputs, (std::vector<QString>{QStringLiteral("A"), QStringLiteral("B")}));
    // Fatal, because the at() call below would throw if the port were missing.
    ASSERT_TRUE(lua->outputPortsByKey().contains(QStringLiteral("Result")));

    // Played: 2 + 3 = 5, with a clear pulling the result each frame.
    {
        // A frame holds this lock while it renders, so none can see the graph half connected. The
        // block ends before the wait below, since the frames that compute the result need the
        // lock.
        std::lock_guard lock(root->graphLock());
        const auto clear = std::make_shared<TKPatchClear>();
        // The Color port connected below exists only after this call.
        clear->generatePorts();
        ASSERT_TRUE(root->addSubnode(clear));
        root->connect(lua->outputPortsByKey().at(QStringLiteral("Result")), clear->getPortForInputKey(TKPatchClear::ColorInputPortKey));
        lua->getPortForInputKey(QStringLiteral("A"))->setValue(2.0);
        lua->getPortForInputKey(QStringLiteral("B"))->setValue(3.0);
    }
    // 2, 3 and 5 are exact as doubles, so comparing with == is sound.
    EXPECT_TRUE(processUntil([&] { return lua->getValueForOutputKey(QStringLiteral("Result")).toDouble() == 5.0; }))
        << "Result is " << lua->getValueForOutputKey(QStringLiteral("Result")).toDouble();
}

} // namespace
