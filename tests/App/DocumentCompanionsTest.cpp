/*
 * Checks the objects around a Document: the shared window manager that finds and closes patch
 * inspectors, the wrapper that signals a changed file path, and the auxiliary windows that take
 * their titles from the document. Inspectors become known to a document through
 * addWindowController(), and the window manager looks for them there. The controllers are locals
 * of the tests, so they are removed from their documents before they are destroyed.
 * ensureApplication() has to come first, because a QWidget cannot be made without an application.
 */
#include "Document/Document.h"
#include "Document/DocumentWrapper.h"
#include "Document/PatchInspectorWindowController.h"
#include "Document/WindowManager.h"

#include "TKAppTestSupport.h"

#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace tkapptest;

TEST(DocumentCompanions, WindowManagerFindsThePatchInspectorsInOrder)
{
    ensureApplication();
    Document document;
    EXPECT_TRUE(WindowManager::shared().patchInspectorWindowControllers(&document).empty());
    auto patch = std::make_shared<TKPatchTestContainer>();
    PatchInspectorWindowController first(new QWidget, QStringLiteral("Inspector A"), patch);
    // Not an inspector, and registered between the two that are. It must be left out without
    // disturbing their order.
    QObject other;
    // An inspector without a patch still counts as one.
    PatchInspectorWindowController second(new QWidget, QStringLiteral("Inspector B"), nullptr);
    document.addWindowController(&first);
    document.addWindowController(&other);
    document.addWindowController(&second);
    const auto found = WindowManager::shared().patchInspectorWindowControllers(&document);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], &first);
    EXPECT_EQ(found[1], &second);
    // Their own titles, whatever the document is called.
    EXPECT_EQ(first.windowTitleForDocumentDisplayName(QStringLiteral("Doc")), QStringLiteral("Inspector A"));
    EXPECT_EQ(first.window()->windowTitle(), QStringLiteral("Inspector A"));
    EXPECT_EQ(first.representedObject(), patch);
    // A null document gives an empty result.
    EXPECT_TRUE(WindowManager::shared().patchInspectorWindowControllers(nullptr).empty());
    document.removeWindowController(&first);
    document.removeWindowController(&second);
    document.removeWindowController(&other);
}

// Deleting a patch closes the first inspector window showing it, in whichever document it is.
TEST(DocumentCompanions, WindowManagerClosesThePatchsInspector)
{
    ensureApplication();
    Document first, second;
    auto patch = std::make_shared<TKPatchTestContainer>();
    auto other = std::make_shared<TKPatchTestContainer>();
    PatchInspectorWindowController otherInspector(new QWidget, QStringLiteral("Other"), other);
    PatchInspectorWindowController inspector(new QWidget, QStringLiteral("Patch"), patch);
    // A second inspector of the same patch, registered after the first. Only the earlier one may
    // close.
    PatchInspectorWindowController again(new QWidget, QStringLiteral("Patch again"), patch);
    first.addWindowController(&otherInspector);
    second.addWindowController(&inspector);
    second.addWindowController(&again);
    // Shown first, because a window that was never shown would pass the check for being closed.
    for (QWidget* window : {otherInspector.window(), inspector.window(), again.window()})
        window->show();

    // The first document shows only another patch, so the search has to go on to the second one to
    // succeed.
    EXPECT_TRUE(WindowManager::shared().closePatchInspector({&first, &second}, *patch));
    EXPECT_FALSE(inspector.window()->isVisible());
    EXPECT_TRUE(again.window()->isVisible());
    EXPECT_TRUE(otherInspector.window()->isVisible());
    auto unshown = std::make_shared<TKPatchTestContainer>();
    // The result tells whether a window was closed. It is false for a patch that no inspector
    // shows, and below for an empty list of documents, even though one window still shows that
    // patch.
    EXPECT_FALSE(WindowManager::shared().closePatchInspector({&first, &second}, *unshown));
    EXPECT_FALSE(WindowManager::shared().closePatchInspector({}, *patch));
    first.removeWindowController(&otherInspector);
    second.removeWindowController(&inspector);
    second.removeWindowController(&again);
}

TEST(DocumentCompanions, WrapperAnnouncesEveryNewFile)
{
    ensureApplication();
    Document document;
    DocumentWrapper wrapper(&document);
    int changes = 0;
    // Connected after the wrapper is made, yet in time for its first announcement, which waits for
    // the event loop.
    QObject::connect(&wrapper, &DocumentWrapper::objectWillChange, [&] { ++changes; });
    // The first announcement comes at once (on the next turn of the event loop).
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    document.setFilePath(QStringLiteral("/tmp/a.tkcomposition"));
    document.setFilePath(QStringLiteral("/tmp/a.tkcomposition"));
    document.setFilePath(QStringLiteral("/tmp/b.tkcomposition"));
    // One from the start, one for a, none for setting a again and one for b make 3. The event loop
    // does not run in between, so a new path is announced at once.
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(wrapper.document(), &document);
}

TEST(DocumentCompanions, TitlesAndClosingOfTheAuxiliaryWindows)
{
    ensureApplication();
    Document document;
    document.setFilePath(QStringLiteral("/tmp/Sketch.tkcomposition"));
    QWidget attributes, statistics, uiEditor, importErrors;
    document.fileAttributesWindow = &attributes;
    document.statisticsWindow = &statistics;
    document.teskLiveUIEditorWindow = &uiEditor;
    document.importErrorsWindow = &importErrors;
    // The windows were attached after the path was set, so their titles need this call. The name
    // in them is the file's, without folder or extension.
    document.updateWindowTitles();
    EXPECT_EQ(attributes.windowTitle(), QStringLiteral("Sketch - Attributes"));
    EXPECT_EQ(statistics.windowTitle(), QStringLiteral("Sketch - Performance Monitor"));
    EXPECT_EQ(uiEditor.windowTitle(), QStringLiteral("Sketch - teskLive User Interface"));
    EXPECT_EQ(importErrors.windowTitle(), QStringLiteral("Sketch - Import Errors"));
    // A new name retitles them.
    document.setFilePath(QStringLiteral("/tmp/Other.tkcomposition"));
    // This time the new path alone is enough, without a call to updateWindowTitles().
    EXPECT_EQ(statistics.windowTitle(), QStringLiteral("Other - Performance Monitor"));

    PatchInspectorWindowController inspector(new QWidget, QStringLiteral("Inspector"), nullptr);
    document.addWindowController(&inspector);
    // All are made visible, so that the checks after close() tell closed windows from those left
    // open.
    for (QWidget* window : {&attributes, &statistics, &uiEditor, &importErrors, inspector.window()})
        window->show();
    document.close();
    EXPECT_TRUE(document.isClosed());
    // All but the attributes window close with the document.
    EXPECT_TRUE(attributes.isVisible());
    EXPECT_FALSE(statistics.isVisible());
    EXPECT_FALSE(uiEditor.isVisible());
    EXPECT_FALSE(importErrors.isVisible());
    EXPECT_FALSE(inspector.window()->isVisible());
    document.removeWindowController(&inspector);
}

} // namespace
