/*
 * Fills menu bars: a full one for a main window, and a File menu alone for auxiliary windows.
 * Items call the application delegate, the document controller or the document, or are the editor
 * window controller's own actions placed in a menu. The slots hold the document weakly and look up
 * the delegate when triggered, so an item whose target is gone does nothing. Texts and enabling
 * that depend on state are refreshed as a menu opens, except Undo and Redo, which follow their
 * manager's signal.
 */
#include "MainMenu.h"

#include "App/AppDelegate.h"
#include "App/DocumentController.h"
#include "App/EditorWindowController.h"
#include "Document/Document.h"
#include "Editor/EditorController.h"
#include "Editor/UndoManager.h"

#include <QAction>
#include <QKeySequence>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace {

using Command = EditorWindowCommands::Command;

DocumentController* controller()
{
    AppDelegate* delegate = AppDelegate::shared();
    return delegate ? &delegate->documentController() : nullptr;
}

AppDelegate* delegate()
{
    return AppDelegate::shared();
}

// An action with every key binding of the platform for the key (a QKeySequence made from a
// standard key holds only the first: Ctrl+F4 but not Ctrl+W for Close).
template <typename Slot>
QAction* addStandardAction(QMenu* menu, const QString& title, QKeySequence::StandardKey key, Slot slot)
{
    QAction* action = menu->addAction(title, std::move(slot));
    action->setShortcuts(key);
    return action;
}

// The File menu; `closeWindowOnly` makes Close close the window it is in rather than the document.
void addFileMenu(QMenuBar* bar, QWidget* window, const QPointer<Document>& document, bool closeWindowOnly = false)
{
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    addStandardAction(file, QStringLiteral("&New"), QKeySequence::New, [] {
        if (AppDelegate* app = delegate())
            app->newDocument();
    });
    file->addAction(QStringLiteral("New Image Filter"), [] {
        if (AppDelegate* app = delegate())
            app->newImageFilterDocument();
    });
    // The raw window pointer lasts as long as the item, which belongs to a menu in that window's
    // own bar.
    addStandardAction(file, QStringLiteral("&Open…"), QKeySequence::Open, [window] {
        if (DocumentController* c = controller())
            c->openDocumentsWithPanel(window);
    });
    file->addAction(QStringLiteral("Import Quartz Composition…"), [] {
        if (AppDelegate* app = delegate())
            app->importQuartzComposition();
    });
    file->addSeparator();
    if (closeWindowOnly) {
        addStandardAction(file, QStringLiteral("&Close"), QKeySequence::Close, [window] { window->close(); });
    } else {
        // The pointer is tested at the click, because the document may have been deleted since the
        // menu was made.
        addStandardAction(file, QStringLiteral("&Close"), QKeySequence::Close, [document] {
            if (DocumentController* c = controller(); c && document)
                c->closeDocument(document.data());
        });
    }
    addStandardAction(file, QStringLiteral("&Save"), QKeySequence::Save, [document] {
        if (DocumentController* c = controller(); c && document)
            c->saveDocument(document.data());
    });
    addStandardAction(file, QStringLiteral("Save &As…"), QKeySequence::SaveAs, [document] {
        if (DocumentController* c = controller(); c && document)
            c->saveDocumentAs(document.data());
    });
    file->addSeparator();
    QAction* settings = addStandardAction(file, QStringLiteral("Se&ttings…"), QKeySequence::Preferences, [] {
        if (AppDelegate* app = delegate())
            app->showPreferencesWindow();
    });
    // On macOS the role moves the item to the application menu, whatever its title says.
    settings->setMenuRole(QAction::PreferencesRole);
    file->addAction(QStringLiteral("Check for &Updates…"), [] {
        if (AppDelegate* app = delegate())
            app->checkForUpdates();
    });
    file->addSeparator();
    QAction* quit = addStandardAction(file, QStringLiteral("&Quit"), QKeySequence::Quit, [] {
        if (AppDelegate* app = delegate())
            app->terminate();
    });
    quit->setMenuRole(QAction::QuitRole);
}

void addEditMenu(QMenuBar* bar, const QPointer<Document>& document, EditorWindowController* editor)
{
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    // Requires a document with an undo manager: updateUndoItems() runs below without a null test.
    const QPointer<UndoManager> undoManager(document->undoManager());
    QAction* undo = addStandardAction(edit, QString(), QKeySequence::Undo, [undoManager] {
        if (undoManager)
            undoManager->undo();
    });
    QAction* redo = addStandardAction(edit, QString(), QKeySequence::Redo, [undoManager] {
        if (undoManager)
            undoManager->redo();
    });
    // Titles and enabling follow the undo manager ("Undo Move Selection").
    const auto updateUndoItems = [undoManager, undo, redo] {
        // The ampersand makes the first letter the mnemonic: "Undo Move Selection" becomes "&Undo
        // Move Selection".
        undo->setText(QLatin1Char('&') + undoManager->undoMenuItemTitle());
        undo->setEnabled(undoManager->canUndo());
        redo->setText(QLatin1Char('&') + undoManager->redoMenuItemTitle());
        redo->setEnabled(undoManager->canRedo());
    };
    // The slot runs only when the manager itself emits, so the manager exists then; with undo as
    // context, the connection ends when that item is deleted.
    QObject::connect(undoManager.data(), &UndoManager::stepsChanged, undo, updateUndoItems);
    updateUndoItems();
    if (!editor)
        return;
    edit->addSeparator();
    // These are the same QAction objects the controller holds, not copies, so a change it makes to
    // their text, check mark or enabling shows here too. The menu does not own them.
    edit->addAction(editor->action(Command::cut));
    edit->addAction(editor->action(Command::copy));
    edit->addAction(editor->action(Command::paste));
    edit->addAction(editor->action(Command::deleteSelection));
    // Made here rather than taken from the controller's actions. The editor controller is looked
    // up at each use, and the shared pointer keeps it alive during the call.
    edit->addAction(QStringLiteral("&Duplicate"), QKeySequence(Qt::CTRL | Qt::Key_D), [document] {
        if (!document)
            return;
        if (const std::shared_ptr<EditorController> controller = document->editorController())
            controller->duplicateSelection();
    });
    edit->addAction(editor->action(Command::selectAll));
}

void addViewMenu(QMenuBar* bar, QMainWindow* window, EditorWindowController* editor)
{
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    if (editor) {
        view->addAction(editor->action(Command::zoomIn));
        view->addAction(editor->action(Command::zoomOut));
        view->addAction(editor->action(Command::zoomActualSize));
        view->addSeparator();
        // Read once, so the toggle must be set on the controller before the menus are installed to
        // appear here.
        if (QAction* sidebar = editor->sidebarToggleAction())
            view->addAction(sidebar);
    }
    QAction* fullScreen = view->addAction(QStringLiteral("Enter &Full Screen"), QKeySequence::FullScreen, [window] {
        // Flips the full-screen bit alone and keeps the others: a maximized window goes to
        // maximized plus full screen and back to maximized.
        window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
    });
    // Full screen can also be left through the window system, so the title is taken from the
    // window each time the menu opens.
    QObject::connect(view, &QMenu::aboutToShow, fullScreen, [window, fullScreen] {
        fullScreen->setText(window->isFullScreen() ? QStringLiteral("Exit &Full Screen") : QStringLiteral("Enter &Full Screen"));
    });
}

void addRenderMenu(QMenuBar* bar, EditorWindowController* editor)
{
    if (!editor)
        return;
    QMenu* render = bar->addMenu(QStringLiteral("&Render"));
    render->addAction(editor->action(Command::togglePausePlay));
    render->addAction(editor->action(Command::stepCommand));
    render->addAction(editor->action(Command::toggleDebugMode));
    render->addSeparator();
    render->addAction(editor->action(Command::toggleMeshDrawingMode));
    render->addAction(editor->action(Command::toggleAntialiasedMode));
    render->addAction(editor->action(Command::toggleFPSDisplay));
}

void addWindowMenu(QMenuBar* bar, const QPointer<Document>& document, EditorWindowController* editor)
{
    QMenu* windows = bar->addMenu(QStringLiteral("&Window"));
    // Adds an item that calls a Document method given as a member pointer. The slot copies the
    // weak pointer and the method; the references captured by the helper are used only while the
    // menu is being built.
    const auto addDocumentCommand = [&](const QString& title, const QKeySequence& shortcut, void (Document::*command)()) {
        return windows->addAction(title, shortcut, [document, command] {
            if (document)
                (document.data()->*command)();
        });
    };
    addDocumentCommand(QStringLiteral("&Editor"), QKeySequence(Qt::CTRL | Qt::Key_1), &Document::showEditorWindow);
    if (editor)
        windows->addAction(editor->action(Command::showViewerWindow));
    windows->addSeparator();
    addDocumentCommand(QStringLiteral("Document &Attributes"), {}, &Document::showFileAttributes);
    addDocumentCommand(QStringLiteral("&Performance Monitor"), {}, &Document::showStatisticsWindow);
    addDocumentCommand(QStringLiteral("teskLive &UI Editor"), {}, &Document::showteskLiveUIEditorWindow);
    QAction* importErrors = addDocumentCommand(QStringLiteral("&Import Errors"), {}, &Document::showImportErrorsWindow);
    // Checked on opening, because an importer may appear or go after the menu is made; a deleted
    // document disables the item as well.
    QObject::connect(windows, &QMenu::aboutToShow, importErrors,
                     [document, importErrors] { importErrors->setEnabled(document && document->importErrorsImporter()); });
}

} // namespace

void installAuxiliaryWindowMenu(QWidget* window, Document* document)
{
    // The bar is hung on the window's layout, so the layout must be set before this call; a window
    // without one gets no menu.
    QLayout* layout = window ? window->layout() : nullptr;
    if (!layout || !document)
        return;
    auto* bar = new QMenuBar(window);
    const QPointer<Document> weakDocument(document);
    addFileMenu(bar, window, weakDocument, true);
    layout->setMenuBar(bar);
}

void installMainMenu(QMainWindow* window, Document* document, EditorWindowController* editorWindowController)
{
    // menuBar() creates the bar at first use and returns the same one later, so a second call for
    // one window would append the menus again.
    QMenuBar* bar = window->menuBar();
    const QPointer<Document> weakDocument(document);
    addFileMenu(bar, window, weakDocument);
    addEditMenu(bar, weakDocument, editorWindowController);
    addViewMenu(bar, window, editorWindowController);
    addRenderMenu(bar, editorWindowController);
    addWindowMenu(bar, weakDocument, editorWindowController);
    if (!editorWindowController)
        return;
    // The editor commands are enabled and checked from the controller's state as each menu shows.
    const QPointer<EditorWindowController> editor(editorWindowController);
    // Runs last, when the menus are already on the bar. aboutToShow comes before a menu is drawn,
    // so its items are up to date when first seen.
    for (QAction* menuAction : bar->actions()) {
        if (QMenu* menu = menuAction->menu()) {
            QObject::connect(menu, &QMenu::aboutToShow, editorWindowController, [editor] {
                if (editor)
                    editor->validateActions();
            });
        }
    }
}
