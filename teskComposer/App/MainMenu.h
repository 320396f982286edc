#pragma once

class Document;
class QMainWindow;

// Gives a document window the application's menus: File (New, Open…, Close, Save, Save As…,
// Quit), Edit (Undo, Redo, Cut, Copy, Paste, Duplicate, Settings…), View (Full Screen), Window
// (Document Attributes, Performance Monitor) and Help (Check for Updates…). The commands go to the
// application delegate, the document controller and the document's editor controller; without
// them (tests, a document without windows) they do nothing.
void installMainMenu(QMainWindow* window, Document* document);
