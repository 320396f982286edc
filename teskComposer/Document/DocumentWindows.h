#pragma once

#include <QString>

class EditorWindowContent;
class EditorWindowController;
class QWidget;
class RenderWindowController;
class TKView;

// What a document asks of the application for its windows. The application makes the viewer and
// editor windows with their controllers, menus and frames, and the content of the auxiliary
// windows; the document decides when (its window set-up, its commands, its closing) and keeps its
// state. The document owns its windows object and calls it on the main thread; it reaches the
// window controllers only through the pointers handed out here.
class DocumentWindows {
public:
    enum class Auxiliary { attributes, statistics, importErrors, uiEditor };

    virtual ~DocumentWindows() = default;

    // The viewer window with a new composition view, placed and shown; until the editor window
    // exists, closing it closes the document. The view lives as long as the window.
    virtual TKView* makeViewerWindow() = 0;
    // The editor window over the document's editor controller, placed and shown in front; from
    // then on closing the viewer only hides it.
    virtual void makeEditorWindow() = 0;
    // Makes the auxiliary window's content (the document checked what it needs) and opens it in
    // a window of its own, in front. The document holds the window weakly and titles it.
    virtual QWidget* openAuxiliaryWindow(Auxiliary window) = 0;
    virtual void bringToFront(QWidget* window) = 0;

    virtual QWidget* viewerWindow() const = 0;
    virtual QWidget* editorWindow() const = 0;
    virtual RenderWindowController* renderWindowController() const = 0;
    virtual EditorWindowController* editorWindowController() const = 0;
    virtual EditorWindowContent* editorWindowContent() const = 0;
    virtual void showViewerWindow() = 0;
    virtual void showEditorWindow() = 0;
    // Retitles the viewer and editor windows after the document's display name.
    virtual void updateTitles(const QString& displayName) = 0;

    // A window's frame as the composition file keeps it, and back; a text that names no frame
    // on any screen changes nothing.
    virtual QString savedFrame(const QWidget* window) const = 0;
    virtual void restoreFrame(QWidget* window, const QString& frame) = 0;

    // Closes the viewer and editor windows (the document is closing).
    virtual void closeWindows() = 0;
};
