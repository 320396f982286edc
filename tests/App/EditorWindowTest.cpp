// The editor window of a document: its content (library and canvas), frames, titles, settings
// and groups restored, what closing it does, the main menu over its commands, the UI editor
// window, and (under Xvfb) what it shows on screen.

#include "Document/Document.h"

#include "App/AppDelegate.h"
#include "App/DocumentController.h"
#include "App/EditorWindowContent.h"
#include "App/EditorWindowController.h"
#include "App/RenderWindowController.h"
#include "App/SingleContentViewController.h"
#include "Canvas/GraphEditorView.h"
#include "Canvas/GraphView.h"
#include "Canvas/PublishedPortAndParameterGroupView.h"
#include "Document/DocumentWrapper.h"
#include "Editor/EditorController.h"
#include "Editor/ParameterGroup.h"
#include "Library/PatchDescriptionPopover.h"
#include "Library/PatchLibraryListView.h"
#include "Library/SearchView.h"
#include "TKAppTestSupport.h"

#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPropertyList.h"

#include "GPU/Device.h"

#include <QAction>
#include <QComboBox>
#include <QGraphicsItem>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

using C = TKCompositionConstants;
using Command = EditorWindowCommands::Command;
using namespace tkapptest;

// Where the fixture puts the two windows (inside the offscreen and the Xvfb screens).
const QRect editorFrame(10, 20, 560, 420);
const QRect viewerFrame(580, 30, 200, 112);

QString frameText(const QRect& frame)
{
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

// The menu of the window's menu bar with this title.
QMenu* menuTitled(QWidget* window, const QString& title)
{
    auto* mainWindow = qobject_cast<QMainWindow*>(window);
    for (QAction* action : mainWindow ? mainWindow->menuBar()->actions() : QList<QAction*>()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

class EditorWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        resetSettings();
        registerTestPatches();
        ASSERT_TRUE(dir.isValid());
        if (!gpu::Device::systemDefault())
            GTEST_SKIP() << "no GPU device: " << gpu::Device::lastError();
    }

    void TearDown() override
    {
        presenter->saveChoice = DialogPresenter::SaveChoice::dontSave;
        documents.closeAllDocuments();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The round-trip fixture with both window frames, editor settings (mesh mode on, debug mode
    // on) and its parameter group; the editor window's frame entry can be given.
    QString fixtureWithFrames(const TKValue& editorFrameEntry = TKValue(frameText(editorFrame)))
    {
        const TKDictionaryPtr top = TKComposition::decodeTopDictionary(readFixture(QStringLiteral("roundtrip.xml")));
        EXPECT_TRUE(top);
        const TKDictionaryPtr settings = top->value(C::TKDocumentSettingsKey).dictionary()->copy();
        settings->insert(C::TKEditorEditorWindowFrameKey, editorFrameEntry);
        settings->insert(C::TKEditorRenderWindowFrameKey, frameText(viewerFrame));
        settings->insert(C::TKEditorSettingsKey,
                         TKValue(TKDictionary::make({{QStringLiteral("debugMode"), true}, {QStringLiteral("meshRenderMode"), true}})));
        top->insert(C::TKDocumentSettingsKey, TKValue(settings));
        const QString path = dir.filePath(QStringLiteral("Frames.tkcomposition"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*TKPropertyList::writeXML(TKValue(top), nullptr));
        return path;
    }

    Document* openFixture()
    {
        Document* document = documents.openDocument(fixtureWithFrames());
        EXPECT_TRUE(document);
        if (document) {
            EXPECT_TRUE(processUntil([&] { return document->editorController()->isRendering(); }));
        }
        return document;
    }

    QTemporaryDir dir;
    ScopedRecordingPresenter presenter;
    DocumentController documents;
};

TEST_F(EditorWindowTest, OpensBesideTheViewerRestoredAndPlaying)
{
    Document* document = openFixture();
    ASSERT_TRUE(document);
    auto* editor = qobject_cast<QMainWindow*>(document->editorWindow());
    QWidget* viewer = document->renderingWindow();
    ASSERT_TRUE(editor && viewer);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(viewer->isVisible());

    // The library sidebar beside the canvas, both made for this document.
    EditorWindowContent* content = document->editorWindowContent();
    ASSERT_TRUE(content);
    EXPECT_EQ(editor->centralWidget(), content);
    EXPECT_EQ(content->widget(0), content->sidebar());
    EXPECT_EQ(content->widget(1), content->graphEditorView());
    EXPECT_TRUE(content->isSidebarVisible());
    EXPECT_EQ(content->sidebar()->minimumWidth(), EditorWindowContent::sidebarMinimumWidth);
    EXPECT_EQ(content->sizes().front(), EditorWindowContent::sidebarIdealWidth);
    EXPECT_FALSE(content->sidebar()->foundPatchNames().isEmpty());
    EXPECT_EQ(content->documentWrapper()->document(), document);
    EXPECT_EQ(document->editorWindowController()->editorController(), document->editorController());

    // Frames, editor settings and groups come from the file.
    EXPECT_EQ(editor->geometry(), editorFrame);
    EXPECT_EQ(viewer->geometry(), viewerFrame);
    const std::shared_ptr<EditorController> controller = document->editorController();
    EXPECT_TRUE(controller->meshRenderMode());
    EXPECT_TRUE(controller->debugMode());
    ASSERT_EQ(controller->parameterGroupsArray().size(), 1u);
    EXPECT_EQ(controller->parameterGroupsArray().front()->displayName(), QStringLiteral("Group"));
    endTurns();
    EXPECT_TRUE(document->editorWindowController()->action(Command::toggleMeshDrawingMode)->isChecked());

    // Both titles follow the display name.
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Frames[*] - Editor"));
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Frames[*] - Viewer"));
    document->setFilePath(dir.filePath(QStringLiteral("Renamed.tkcomposition")));
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Renamed[*] - Editor"));
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Renamed[*] - Viewer"));
    document->updateChangeCount();
    EXPECT_TRUE(editor->isWindowModified());

    // A save writes the editor window's frame as it is now.
    editor->setGeometry(QRect(40, 50, 500, 380));
    ASSERT_TRUE(documents.saveDocument(document));
    QFile file(document->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const TKDictionaryPtr written = TKComposition::decodeTopDictionary(file.readAll());
    ASSERT_TRUE(written);
    const QString savedFrame = written->value(C::TKDocumentSettingsKey).dictionary()->value(C::TKEditorEditorWindowFrameKey).string();
    EXPECT_TRUE(savedFrame.startsWith(QStringLiteral("40 50 500 380 "))) << savedFrame.toStdString();
}

// A frame entry that is not text is skipped; the other frame and the settings still apply.
TEST_F(EditorWindowTest, AFrameOfTheWrongKindKeepsTheLayout)
{
    Document* document = documents.openDocument(fixtureWithFrames(TKValue(int64_t(5))));
    ASSERT_TRUE(document);
    QWidget* editor = document->editorWindow();
    ASSERT_TRUE(editor);
    const QRect laidOut = editor->geometry();
    ASSERT_TRUE(processUntil([&] { return document->editorController()->isRendering(); }));
    EXPECT_EQ(editor->geometry(), laidOut);
    EXPECT_EQ(document->renderingWindow()->geometry(), viewerFrame);
    EXPECT_TRUE(document->editorController()->meshRenderMode());
}

// Each command reaches the editor controller through its action; a disabled one does nothing.
TEST_F(EditorWindowTest, TheCommandsActOnTheEditorController)
{
    Document* document = openFixture();
    ASSERT_TRUE(document);
    EditorWindowController* window = document->editorWindowController();
    const std::shared_ptr<EditorController> controller = document->editorController();

    const struct {
        Command command;
        double before;
        double after;
    } zooms[] = {
        {Command::zoomIn, 1.0, 2.0},          {Command::zoomIn, 2.0, 2.0},          {Command::zoomIn, 1.5, 3.0},
        {Command::zoomOut, 1.0, 0.5},         {Command::zoomOut, 0.0625, 0.0625},   {Command::zoomOut, 0.125, 0.0625},
        {Command::zoomActualSize, 0.25, 1.0}, {Command::zoomActualSize, 3.0, 1.0},
    };
    for (const auto& zoom : zooms) {
        controller->setZoomFactor(zoom.before);
        window->validateActions();
        window->action(zoom.command)->trigger();
        EXPECT_EQ(controller->zoomFactor(), zoom.after) << static_cast<int>(zoom.command) << " from " << zoom.before;
    }

    // The toggles flip their flags; the render modes' check marks follow.
    const struct {
        Command command;
        bool (EditorController::*flag)() const;
        bool checkMark;
    } toggles[] = {
        {Command::toggleDebugMode, &EditorController::debugMode, false},
        {Command::toggleMeshDrawingMode, &EditorController::meshRenderMode, true},
        {Command::toggleAntialiasedMode, &EditorController::antiAliasedRenderMode, true},
        {Command::toggleFPSDisplay, &EditorController::fpsDisplayMode, true},
    };
    for (const auto& toggle : toggles) {
        QAction* action = window->action(toggle.command);
        for (int round = 0; round < 2; ++round) {
            const bool was = (controller.get()->*toggle.flag)();
            action->trigger();
            EXPECT_EQ((controller.get()->*toggle.flag)(), !was) << action->text().toStdString();
            EXPECT_EQ(action->isCheckable(), toggle.checkMark) << action->text().toStdString();
            if (toggle.checkMark) {
                EXPECT_EQ(action->isChecked(), !was) << action->text().toStdString();
            }
        }
    }

    // Select All selects every patch; Delete takes them away.
    const TKPatchPtr root = document->composition()->rootPatch();
    const size_t patches = root->subnodes().size();
    ASSERT_GT(patches, 0u);
    window->action(Command::selectAll)->trigger();
    endTurns();
    EXPECT_EQ(controller->selectedPatches().size(), patches);
    window->action(Command::deleteSelection)->trigger();
    endTurns();
    EXPECT_TRUE(root->subnodes().empty());
}

TEST_F(EditorWindowTest, ClosingTheViewerHidesItClosingTheEditorClosesTheDocument)
{
    Document* document = openFixture();
    ASSERT_TRUE(document);
    const QPointer<QWidget> editor = document->editorWindow();
    const QPointer<QWidget> viewer = document->renderingWindow();
    EXPECT_TRUE(document->renderingWindowController()->showEditorWindowAction()->isEnabled());

    viewer->close();
    endTurns();
    EXPECT_FALSE(viewer->isVisible());
    ASSERT_EQ(documents.documents().size(), 1u);
    document->editorWindowController()->action(Command::showViewerWindow)->trigger();
    EXPECT_TRUE(viewer->isVisible());

    document->showFileAttributes();
    document->showStatisticsWindow();
    document->showteskLiveUIEditorWindow();
    const QPointer<QWidget> attributes = document->fileAttributesWindow;
    const QPointer<QWidget> statistics = document->statisticsWindow;
    const QPointer<QWidget> uiEditor = document->teskLiveUIEditorWindow;
    ASSERT_TRUE(attributes && statistics && uiEditor);

    // With unsaved changes the document asks first; cancelled, everything stays.
    document->updateChangeCount();
    presenter->saveChoice = DialogPresenter::SaveChoice::cancel;
    editor->close();
    endTurns();
    EXPECT_EQ(presenter->saveQuestions, 1);
    ASSERT_EQ(documents.documents().size(), 1u);
    EXPECT_TRUE(editor->isVisible());

    // The windows as the document's close leaves them (the document, deleted on a later turn,
    // takes them with it).
    QList<bool> shownWhenClosed;
    QObject::connect(document, &Document::closed, document, [&] {
        for (const QPointer<QWidget>& window : {editor, viewer, statistics, uiEditor, attributes})
            shownWhenClosed << (window && window->isVisible());
    });
    presenter->saveChoice = DialogPresenter::SaveChoice::dontSave;
    editor->close();
    ASSERT_TRUE(processUntil([&] { return documents.documents().empty(); }));
    EXPECT_EQ(presenter->saveQuestions, 2);
    // Editor, viewer, statistics and UI editor closed; the attributes window stays.
    EXPECT_EQ(shownWhenClosed, QList<bool>({false, false, false, false, true}));
}

TEST_F(EditorWindowTest, TheUIEditorWindowIsMadeOnce)
{
    Document* document = documents.newDocument();
    ASSERT_TRUE(document);
    document->showteskLiveUIEditorWindow();
    const QPointer<QWidget> window = document->teskLiveUIEditorWindow;
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled - teskLive User Interface"));
    const auto* view = window->findChild<PublishedPortAndParameterGroupView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->size(), QSize(400, 500));
    EXPECT_TRUE(window->findChild<SingleContentViewController*>());

    // The language the user picks is the controller's.
    ASSERT_GE(view->languagePicker()->count(), 2);
    view->languagePicker()->setCurrentIndex(1);
    Q_EMIT view->languagePicker()->activated(1);
    EXPECT_EQ(document->editorController()->selectedLocalization(), 1);

    // Asked again, closed or not, while the window lives: the same window, in front.
    window->close();
    document->showteskLiveUIEditorWindow();
    EXPECT_EQ(document->teskLiveUIEditorWindow.data(), window.data());
    EXPECT_TRUE(window->isVisible());

    // Without an editor controller nothing opens.
    Document windowless;
    windowless.showteskLiveUIEditorWindow();
    EXPECT_TRUE(windowless.teskLiveUIEditorWindow.isNull());
}

TEST_F(EditorWindowTest, TheMenusCarryTheEditorCommandsValidatedAsTheyShow)
{
    Document* document = documents.newDocument();
    ASSERT_TRUE(document);
    EditorWindowController* editorWindow = document->editorWindowController();
    const std::shared_ptr<EditorController> controller = document->editorController();
    endTurns();

    // Both document windows carry the same actions.
    const std::pair<const char*, std::vector<Command>> menus[] = {
        {"&Edit", {Command::cut, Command::copy, Command::paste, Command::deleteSelection, Command::selectAll}},
        {"&View", {Command::zoomIn, Command::zoomOut, Command::zoomActualSize}},
        {"&Render",
         {Command::togglePausePlay, Command::stepCommand, Command::toggleDebugMode, Command::toggleMeshDrawingMode,
          Command::toggleAntialiasedMode, Command::toggleFPSDisplay}},
        {"&Window", {Command::showViewerWindow}},
    };
    for (QWidget* window : {document->editorWindow(), document->renderingWindow()}) {
        for (const auto& [title, commands] : menus) {
            QMenu* menu = menuTitled(window, QString::fromUtf8(title));
            ASSERT_TRUE(menu) << title;
            for (const Command command : commands)
                EXPECT_TRUE(menu->actions().contains(editorWindow->action(command))) << title << static_cast<int>(command);
        }
    }
    QMenu* view = menuTitled(document->editorWindow(), QStringLiteral("&View"));
    EXPECT_TRUE(view->actions().contains(document->editorWindowContent()->toggleSidebarAction()));

    // A change shows in a menu that opens before the controller's announcement is handled.
    controller->setZoomFactor(2.0);
    Q_EMIT view->aboutToShow();
    EXPECT_FALSE(editorWindow->action(Command::zoomIn)->isEnabled());
    // And, announced, without a menu.
    controller->setZoomFactor(1.0);
    endTurns();
    EXPECT_TRUE(editorWindow->action(Command::zoomIn)->isEnabled());
    controller->setFpsDisplayMode(true);
    endTurns();
    EXPECT_TRUE(editorWindow->action(Command::toggleFPSDisplay)->isChecked());

    // Play/pause reads what it would do; the step item works only while paused.
    ASSERT_TRUE(processUntil([&] { return controller->isRendering(); }));
    editorWindow->validateActions();
    QAction* playPause = editorWindow->action(Command::togglePausePlay);
    EXPECT_EQ(playPause->text(), QStringLiteral("Pause"));
    EXPECT_FALSE(editorWindow->stepToolbarAction()->isEnabled());
    playPause->trigger();
    EXPECT_FALSE(controller->isRendering());
    EXPECT_EQ(playPause->text(), QStringLiteral("Play"));
    EXPECT_EQ(playPause->toolTip(), QStringLiteral("Continue execution of composition"));
    EXPECT_TRUE(editorWindow->stepToolbarAction()->isEnabled());
    playPause->trigger();
    EXPECT_TRUE(controller->isRendering());
    EXPECT_EQ(playPause->text(), QStringLiteral("Pause"));

    // Every shortcut of the window is Ctrl-based or a plain editing key, and no two clash.
    QList<QKeySequence> shortcuts;
    for (QMenu* menu : document->editorWindow()->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->shortcut().isEmpty() || action->shortcut() == QKeySequence(QKeySequence::Delete) ||
                action->shortcut() == QKeySequence(QKeySequence::FullScreen))
                continue;
            EXPECT_TRUE(action->shortcut()[0].keyboardModifiers() & Qt::ControlModifier) << action->text().toStdString();
            EXPECT_FALSE(shortcuts.contains(action->shortcut())) << action->text().toStdString();
            shortcuts << action->shortcut();
        }
    }
}

// The File menu's application commands reach the application's delegate.
TEST_F(EditorWindowTest, TheFileMenuReachesTheApplicationCommands)
{
    AppDelegate delegate;
    DocumentController& controller = delegate.documentController();
    Document* document = controller.newDocument();
    ASSERT_TRUE(document);
    QMenu* file = menuTitled(document->editorWindow(), QStringLiteral("&File"));
    ASSERT_TRUE(file);
    const auto item = [file](const char* title) {
        for (QAction* action : file->actions()) {
            if (action->text() == QString::fromUtf8(title))
                return action;
        }
        ADD_FAILURE() << "no item " << title;
        static QAction none;
        return &none;
    };

    // A cancelled import chooser opens nothing.
    presenter->fileToOpen = std::nullopt;
    item("Import Quartz Composition…")->trigger();
    EXPECT_EQ(presenter->fileChooserTitles, QStringList{QStringLiteral("Choose a QuartzComposer Composition")});
    EXPECT_EQ(controller.documents().size(), 1u);
    // The image-filter template opens a document of its own.
    item("New Image Filter")->trigger();
    ASSERT_EQ(controller.documents().size(), 2u);
    EXPECT_EQ(controller.documents().back()->composition()->compositionType(), TKComposition::CompositionType::imageFilter);
    // The settings window.
    item("Se&ttings…")->trigger();
    EXPECT_TRUE(delegate.preferencesWindow());

    presenter->saveChoice = DialogPresenter::SaveChoice::dontSave;
    EXPECT_TRUE(controller.closeAllDocuments());
}

TEST_F(EditorWindowTest, TheSidebarToggleHidesAndShowsTheLibrary)
{
    Document* document = documents.newDocument();
    ASSERT_TRUE(document);
    EditorWindowContent* content = document->editorWindowContent();
    QAction* toggle = content->toggleSidebarAction();
    EXPECT_EQ(toggle->text(), QStringLiteral("Patch Library"));
    // The toolbar's first item.
    EXPECT_EQ(document->editorWindowController()->toolbar()->actions().value(0), toggle);
    toggle->trigger();
    EXPECT_FALSE(content->isSidebarVisible());
    EXPECT_FALSE(toggle->isChecked());
    content->toggleSidebar();
    EXPECT_TRUE(content->isSidebarVisible());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_GE(content->sizes().front(), EditorWindowContent::sidebarMinimumWidth);
}

// Ctrl+A selects every patch from the canvas; in a focused text field it stays the field's.
TEST_F(EditorWindowTest, AFocusedTextFieldKeepsItsEditingKeys)
{
    Document* document = openFixture();
    ASSERT_TRUE(document);
    QWidget* editor = document->editorWindow();
    QApplication::setActiveWindow(editor);
    ASSERT_TRUE(processUntil([&] { return QApplication::activeWindow() == editor; }));
    const std::shared_ptr<EditorController> controller = document->editorController();
    ASSERT_TRUE(controller->selectedPatches().empty());

    QLineEdit* field = document->editorWindowContent()->sidebar()->searchView()->textField();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("spl"));
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    endTurns();
    EXPECT_TRUE(controller->selectedPatches().empty());
    EXPECT_EQ(field->selectedText(), QStringLiteral("spl"));
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(document->composition()->rootPatch()->subnodes().empty());

    GraphView* canvas = document->editorWindowContent()->graphEditorView()->graphView();
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_A, Qt::ControlModifier);
    endTurns();
    EXPECT_FALSE(controller->selectedPatches().empty());
}

// Under Xvfb: the editor window on screen shows the library's rows and the canvas's nodes.
TEST_F(EditorWindowTest, OnScreenShowsTheLibraryAndTheNodes)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs a display (runs under Xvfb)";
    Document* document = openFixture();
    ASSERT_TRUE(document);
    QWidget* editor = document->editorWindow();
    EditorWindowContent* content = document->editorWindowContent();
    GraphView* canvas = content->graphEditorView()->graphView();
    const TKPatchPtr patch = document->composition()->rootPatch()->subnodeForId(QStringLiteral("first"));
    ASSERT_TRUE(patch);
    // The canvas opens at the graph's origin: the node is moved where a small window shows it.
    patch->setPosition(QPointF(130, 120));
    QGraphicsItem* node = canvas->itemForPatch(patch.get());
    ASSERT_TRUE(node);
    ASSERT_TRUE(processUntil([&] { return editor->isVisible() && editor->windowHandle()->isExposed(); }));
    // The fixture's read reports a missing patch type, so its import errors window opened over
    // the screen the editor is grabbed from.
    if (document->importErrorsWindow)
        document->importErrorsWindow->close();
    editor->raise();
    endTurns(20);

    QScreen* screen = editor->screen();
    const QImage shot = screen->grabWindow(editor->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    const qreal ratio = shot.devicePixelRatio();
    const auto pixelAt = [&](QWidget* widget, const QPoint& point) {
        const QPoint inWindow = widget->mapTo(editor, point);
        return shot.pixelColor(QPoint(qRound(inWindow.x() * ratio), qRound(inWindow.y() * ratio)));
    };

    // The node's middle shows its fill, not the canvas background around it.
    const QRect nodeRect = canvas->mapFromScene(node->sceneBoundingRect()).boundingRect();
    ASSERT_TRUE(canvas->viewport()->rect().contains(nodeRect.center())) << "node outside the canvas";
    const QColor background = pixelAt(canvas->viewport(), nodeRect.topLeft() - QPoint(6, 6));
    const QColor fill = pixelAt(canvas->viewport(), QPoint(nodeRect.center().x(), nodeRect.bottom() - 3));
    EXPECT_NE(fill, background) << fill.name().toStdString();

    // The library's first row holds its text: its pixels are not all one colour.
    QListView* list = content->sidebar()->listView();
    ASSERT_TRUE(list->isVisible());
    const QRect row = list->visualRect(list->model()->index(0, 0));
    ASSERT_FALSE(row.isEmpty());
    QSet<QRgb> colours;
    for (int x = row.left(); x < row.right(); x += 2)
        colours.insert(pixelAt(list->viewport(), QPoint(x, row.center().y())).rgb());
    EXPECT_GT(colours.size(), 2);
}

} // namespace
