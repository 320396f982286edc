#pragma once

#include "App/WindowFrames.h"
#include "Document/DocumentWindows.h"

#include <QMetaObject>
#include <QPointer>

#include <array>

#include <memory>

class Document;
class QMainWindow;

// The application's windows of one document: the viewer window (a composition view) with its
// RenderWindowController, the editor window (patch library and canvas) with its
// EditorWindowController, both with the main menu, placed by the document window layout; and the
// content of the auxiliary windows. Shows the document's unsaved changes and its autosave notice
// in the windows. Made by the document controller and owned by the document. Main thread.
class DocumentWindowSet : public DocumentWindows {
public:
    explicit DocumentWindowSet(Document& document);
    ~DocumentWindowSet() override;

    TKView* makeViewerWindow() override;
    void makeEditorWindow() override;
    QWidget* openAuxiliaryWindow(Auxiliary window) override;
    void bringToFront(QWidget* window) override;

    QWidget* viewerWindow() const override;
    QWidget* editorWindow() const override;
    RenderWindowController* renderWindowController() const override { return m_renderWindowController.get(); }
    EditorWindowController* editorWindowController() const override;
    EditorWindowContent* editorWindowContent() const override;
    void showViewerWindow() override;
    void showEditorWindow() override;
    void updateTitles(const QString& displayName) override;

    QString savedFrame(const QWidget* window) const override;
    void restoreFrame(QWidget* window, const QString& frame) override;

    void closeWindows() override;

    // How long the notice's Allow stays disabled after the notice appears or changes (a request
    // arriving just before a click must not take the click), in milliseconds; tests set it.
    static constexpr int kDefaultFileAccessAllowDelay = 1000;
    static void setFileAccessAllowDelay(int milliseconds);
    static int fileAccessAllowDelay();

private:
    void setEdited(bool edited);
    void showAutosaveNotice(const QString& notice);
    // "This composition wants to read <path>" with Allow, in the viewer's status bar. Allow grants
    // that path (through the document) once it is enabled, fileAccessAllowDelay() after the notice
    // appeared.
    void showFileAccessRequest(const QString& path);

    Document& m_document;
    DocumentWindowLayout m_layout;
    std::unique_ptr<RenderWindowController> m_renderWindowController;
    QPointer<QMainWindow> m_editorWindow;
    QPointer<EditorWindowController> m_editorWindowController;
    QPointer<EditorWindowContent> m_editorWindowContent;
    QPointer<QWidget> m_fileAccessNotice;
    // The document's edited state, autosave notice and file access request, shown in the windows.
    std::array<QMetaObject::Connection, 3> m_connections;
};
