#pragma once

class Document;
class QMainWindow;

// Gives a document window the application's menus: File (New, Open…, Close, Save, Save As…,
// Quit), Edit (Undo, Redo, Settings…), View (Full Screen), Window (Document Attributes,
// Performance Monitor) and Help (Check for Updates…). The commands go to the application delegate
// and the document controller; without them (tests) they do nothing.
void installMainMenu(QMainWindow* window, Document* document);
