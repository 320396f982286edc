#pragma once

class Document;
class EditorWindowController;
class QMainWindow;
class QWidget;

// Gives a document window the application's menus: File (New, New Image Filter, Open…, Import
// Quartz Composition…, Close, Save, Save As…, Settings…, Check for Updates…, Quit), Edit (Undo,
// Redo, Cut, Copy, Paste, Delete, Duplicate, Select All), View (zoom, the patch library sidebar,
// full screen), Render (Play/Pause, Step, Debug and the render modes) and Window (the document's
// windows). The editor commands are the editor window controller's actions, shared by both
// document windows and validated before a menu shows; the others go to the application
// delegate, the document controller and the document. Without them (tests, a document without
// windows) they do nothing.
void installMainMenu(QMainWindow* window, Document* document, EditorWindowController* editorWindowController);

// Gives a document's auxiliary window (made by openInWindow, such as a patch's editor window) the
// application's File menu, whose Close closes that window, so that Save and Close work while it
// has the focus. No Undo or Redo: the edits made there register no undo, and the document's last
// step (adding the patch, say) is not theirs to take back. Nothing without a document.
void installAuxiliaryWindowMenu(QWidget* window, Document* document);
