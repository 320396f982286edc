#pragma once

class Document;
class QMainWindow;

// Gives a document window the application's menus: File (New, Open…, Close, Save, Save As…,
// Quit), Edit (Undo, Redo) and View (Full Screen). The commands go to the application delegate
// and the document controller; without them (tests) they do nothing.
void installMainMenu(QMainWindow* window, Document* document);
