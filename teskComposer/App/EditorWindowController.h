#pragma once

#include "App/EditorWindowCommands.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class Document;
class EditorController;
class QAction;
class QMainWindow;
class QMenu;
class QToolBar;

// The controller of a document's editor window: its title (" - Editor" after the document's
// name), its commands as actions that act on the document's editor controller, and its toolbar,
// whose visible items the user picks from its context menu (stored under "EditorToolbar"). The
// actions' enabling and check marks come from EditorWindowCommands::validate(), applied at each
// change the editor controller announces. Closing the window asks the document to close; the
// document's close closes it. Main thread.
class EditorWindowController : public QObject {
    Q_OBJECT

public:
    using Command = EditorWindowCommands::Command;

    // Takes the window, which lives as long as the controller.
    explicit EditorWindowController(QMainWindow* window);
    ~EditorWindowController() override;

    QMainWindow* window() const { return m_window; }
    QToolBar* toolbar() const { return m_toolbar; }
    QAction* action(Command command) const { return m_actions.value(command); }
    // The toolbar's step item (the menu's step action stays enabled while playing).
    QAction* stepToolbarAction() const { return m_stepToolbarAction; }

    const std::shared_ptr<EditorController>& editorController() const { return m_editorController; }
    void setEditorController(std::shared_ptr<EditorController> controller);
    Document* document() const;
    void setDocument(Document* document);

    QString windowTitleForDocumentDisplayName(const QString& displayName) const;

    // The sidebar toggle of the window's content ("Patch Library"), shown in the toolbar.
    QAction* sidebarToggleAction() const { return m_sidebarToggleAction.data(); }
    void setSidebarToggleAction(QAction* action);

    // Shows the window in front.
    void showWindow();
    // Closes the window without asking the document (the document is closing).
    void close();

    // Runs the command on the editor controller (nothing while it is disabled or absent).
    void perform(Command command);
    // Applies the enabling rule to every action and refreshes the play/pause and debug items.
    void validateActions();

    // The toolbar items shown, in order (flexible spaces included); the layout is stored.
    QStringList visibleToolbarItems() const;
    void setToolbarItemVisible(const QString& identifier, bool visible);
    // The toolbar's context menu: a checkable item per allowed item (flexible space aside), its
    // identifier as data, checked while it is shown; toggling it shows or hides the item.
    void fillToolbarMenu(QMenu* menu);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeActions();
    void setUpToolbar();
    void rebuildToolbar();
    void saveToolbarLayout() const;

    QMainWindow* m_window = nullptr;
    QToolBar* m_toolbar = nullptr;
    QHash<Command, QAction*> m_actions;
    QAction* m_stepToolbarAction = nullptr;
    std::shared_ptr<EditorController> m_editorController;
    QPointer<Document> m_document;
    QMetaObject::Connection m_controllerConnection;
    QMetaObject::Connection m_statusConnection;
    QStringList m_toolbarItems;
    QPointer<QAction> m_sidebarToggleAction;
    bool m_closing = false;
    bool m_validationPending = false;
    QString m_playPauseSymbol;
    QString m_debugSymbol;
};
