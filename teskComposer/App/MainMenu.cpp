#include "MainMenu.h"

#include "App/AppDelegate.h"
#include "App/DocumentController.h"
#include "Document/Document.h"
#include "Editor/EditorController.h"
#include "Editor/UndoManager.h"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace {

DocumentController* controller()
{
    AppDelegate* delegate = AppDelegate::shared();
    return delegate ? &delegate->documentController() : nullptr;
}

} // namespace

void installMainMenu(QMainWindow* window, Document* document)
{
    QMenuBar* bar = window->menuBar();
    const QPointer<Document> weakDocument(document);

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QAction* newAction = file->addAction(QStringLiteral("&New"), [] {
        if (AppDelegate* delegate = AppDelegate::shared())
            delegate->newDocument();
    });
    newAction->setShortcut(QKeySequence::New);
    file->addAction(QStringLiteral("New Image Filter"), [] {
        if (AppDelegate* delegate = AppDelegate::shared())
            delegate->newImageFilterDocument();
    });
    QAction* openAction = file->addAction(QStringLiteral("&Open…"), [window] {
        if (DocumentController* c = controller())
            c->openDocumentsWithPanel(window);
    });
    openAction->setShortcut(QKeySequence::Open);
    file->addAction(QStringLiteral("Import Quartz Composition…"), [] {
        if (AppDelegate* delegate = AppDelegate::shared())
            delegate->importQuartzComposition();
    });
    file->addSeparator();
    QAction* closeAction = file->addAction(QStringLiteral("&Close"), [weakDocument] {
        if (DocumentController* c = controller(); c && weakDocument)
            c->closeDocument(weakDocument.data());
    });
    closeAction->setShortcut(QKeySequence::Close);
    QAction* saveAction = file->addAction(QStringLiteral("&Save"), [weakDocument] {
        if (DocumentController* c = controller(); c && weakDocument)
            c->saveDocument(weakDocument.data());
    });
    saveAction->setShortcut(QKeySequence::Save);
    QAction* saveAsAction = file->addAction(QStringLiteral("Save &As…"), [weakDocument] {
        if (DocumentController* c = controller(); c && weakDocument)
            c->saveDocumentAs(weakDocument.data());
    });
    saveAsAction->setShortcut(QKeySequence::SaveAs);
    file->addSeparator();
    QAction* quitAction = file->addAction(QStringLiteral("&Quit"), [] {
        if (AppDelegate* delegate = AppDelegate::shared())
            delegate->terminate();
    });
    quitAction->setShortcut(QKeySequence::Quit);
    quitAction->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    const QPointer<UndoManager> undoManager(document->undoManager());
    QAction* undo = edit->addAction(QString(), [undoManager] {
        if (undoManager)
            undoManager->undo();
    });
    undo->setShortcut(QKeySequence::Undo);
    QAction* redo = edit->addAction(QString(), [undoManager] {
        if (undoManager)
            undoManager->redo();
    });
    redo->setShortcut(QKeySequence::Redo);
    edit->addSeparator();
    // The graph commands go to the document's editor controller (none before its windows exist).
    const auto addEditorCommand = [&](const QString& title, const QKeySequence& shortcut, void (*command)(EditorController&)) {
        QAction* action = edit->addAction(title, [weakDocument, command] {
            if (!weakDocument)
                return;
            if (const std::shared_ptr<EditorController> editor = weakDocument->editorController())
                command(*editor);
        });
        action->setShortcut(shortcut);
    };
    addEditorCommand(QStringLiteral("Cu&t"), QKeySequence::Cut, [](EditorController& editor) {
        editor.copySelection();
        editor.deleteSelection();
    });
    addEditorCommand(QStringLiteral("&Copy"), QKeySequence::Copy, [](EditorController& editor) { editor.copySelection(); });
    addEditorCommand(QStringLiteral("&Paste"), QKeySequence::Paste, [](EditorController& editor) { editor.pasteFromCopyBoard(); });
    addEditorCommand(QStringLiteral("&Duplicate"), QKeySequence(Qt::CTRL | Qt::Key_D),
                     [](EditorController& editor) { editor.duplicateSelection(); });
    edit->addSeparator();
    QAction* settings = edit->addAction(QStringLiteral("Se&ttings…"), [] {
        if (AppDelegate* delegate = AppDelegate::shared())
            delegate->showPreferencesWindow();
    });
    settings->setShortcut(QKeySequence::Preferences);
    settings->setMenuRole(QAction::PreferencesRole);
    // Titles and enabling follow the undo manager ("Undo Move Selection").
    const auto updateUndoItems = [undoManager, undo, redo] {
        undo->setText(QLatin1Char('&') + undoManager->undoMenuItemTitle());
        undo->setEnabled(undoManager->canUndo());
        redo->setText(QLatin1Char('&') + undoManager->redoMenuItemTitle());
        redo->setEnabled(undoManager->canRedo());
    };
    QObject::connect(undoManager.data(), &UndoManager::stepsChanged, undo, updateUndoItems);
    updateUndoItems();

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    QAction* fullScreen = view->addAction(QStringLiteral("Enter &Full Screen"), [window] {
        window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
    });
    fullScreen->setShortcut(QKeySequence::FullScreen);

    QMenu* windowMenu = bar->addMenu(QStringLiteral("&Window"));
    windowMenu->addAction(QStringLiteral("Document &Attributes"), [weakDocument] {
        if (weakDocument)
            weakDocument->showFileAttributes();
    });
    windowMenu->addAction(QStringLiteral("&Performance Monitor"), [weakDocument] {
        if (weakDocument)
            weakDocument->showStatisticsWindow();
    });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("Check for &Updates…"), [] {
        if (AppDelegate* delegate = AppDelegate::shared())
            delegate->checkForUpdates();
    });
}
