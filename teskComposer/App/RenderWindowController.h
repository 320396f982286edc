#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class Document;
class QAction;
class QMainWindow;
class QToolBar;

// The controller of a document's viewer window: its title (" - Viewer" after the document's
// name), its one-item toolbar that brings the editor window back and hides itself in full screen,
// and what closing the window does. Main thread.
class RenderWindowController : public QObject {
    Q_OBJECT

public:
    static inline const QString toolbarIdentifier = QStringLiteral("RenderToolbar");
    static inline const QString showEditorWindowItemIdentifier = QStringLiteral("Application.documentWindow.toolbar.showEditorWindow");

    // Takes the window, which lives as long as the controller (closing only hides it).
    explicit RenderWindowController(QMainWindow* window);
    ~RenderWindowController() override;

    QMainWindow* window() const { return m_window; }
    QToolBar* toolbar() const { return m_toolbar; }
    QAction* showEditorWindowAction() const { return m_showEditorWindowAction; }

    Document* document() const { return m_document.data(); }
    void setDocument(Document* document);
    // While true (the document has no editor window), closing the window asks the document to
    // close; else it only hides the window.
    void setClosesDocument(bool closesDocument) { m_closesDocument = closesDocument; }
    bool closesDocument() const { return m_closesDocument; }

    QString windowTitleForDocumentDisplayName(const QString& displayName) const;

    // Shows the window in front.
    void showWindow();
    // Hides the window (the document decides when it goes).
    void close();
    // Validates the toolbar item: it needs a document with an editor window.
    void validateToolbarItems();

public Q_SLOTS:
    // Asks the document to show its editor window; nothing without a document.
    void showEditorWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpToolbar();

    QMainWindow* m_window = nullptr;
    QToolBar* m_toolbar = nullptr;
    QAction* m_showEditorWindowAction = nullptr;
    QPointer<Document> m_document;
    bool m_closesDocument = true;
    bool m_closing = false;
};
