#pragma once

#include <QSplitter>

#include <memory>

class Document;
class DocumentWrapper;
class EditorController;
class GraphEditorView;
class PatchLibraryListView;
class QAction;
class TKPreferences;

// The editor window's content: the patch library sidebar beside the graph editor. The sidebar is
// at least 190 wide and 250 at first; the "Patch Library" toggle hides and shows it. The
// document's wrapper is the handle on the document the views below share. Main thread.
class EditorWindowContent : public QSplitter {
    Q_OBJECT

public:
    static constexpr int sidebarMinimumWidth = 190;
    static constexpr int sidebarIdealWidth = 250;
    static constexpr qreal libraryCellHeight = 28.0;

    // The preferences must outlive the view.
    EditorWindowContent(std::shared_ptr<EditorController> controller, TKPreferences& preferences, Document* document,
                        QWidget* parent = nullptr);

    PatchLibraryListView* sidebar() const { return m_sidebar; }
    GraphEditorView* graphEditorView() const { return m_graphEditorView; }
    DocumentWrapper* documentWrapper() const { return m_documentWrapper; }
    // The checkable "Patch Library" toggle, for the toolbar and the View menu.
    QAction* toggleSidebarAction() const { return m_toggleSidebarAction; }

    bool isSidebarVisible() const;
    void setSidebarVisible(bool visible);
    void toggleSidebar() { setSidebarVisible(!isSidebarVisible()); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    PatchLibraryListView* m_sidebar = nullptr;
    GraphEditorView* m_graphEditorView = nullptr;
    DocumentWrapper* m_documentWrapper = nullptr;
    QAction* m_toggleSidebarAction = nullptr;
    bool m_sized = false;
};
