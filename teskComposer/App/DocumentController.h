#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class Document;
class QWidget;

// The application's documents: makes untitled documents (numbered "Untitled", "Untitled 2", ...),
// opens composition files (a file already open brings its document to the front; one that
// cannot be read is reported and opens nothing), saves them through the panels, asks before a
// document with unsaved changes closes, and restores changes autosaved by a run that did not end
// normally. Owns its documents. Main thread.
class DocumentController : public QObject {
    Q_OBJECT

public:
    explicit DocumentController(QObject* parent = nullptr);
    ~DocumentController() override;

    const std::vector<Document*>& documents() const { return m_documents; }
    Document* documentForPath(const QString& path) const;

    // A new untitled document with its windows.
    Document* newDocument();
    // The document of the file, with its windows; none (after reporting why, unless errorMessage
    // takes the reason) when the file cannot be read.
    Document* openDocument(const QString& path, QString* errorMessage = nullptr);
    // Opens the files chosen in the open panel.
    void openDocumentsWithPanel(QWidget* parent);

    // Saves to the document's file, or through the save panel while it is untitled. A failure is
    // reported. True when the document was saved.
    bool saveDocument(Document* document);
    bool saveDocumentAs(Document* document);

    // Closes the document. Unsaved changes of a document with a file are first saved into it; an
    // untitled document, or one whose file could not be written (reported), first asks whether to
    // save. False when the user cancelled or the save failed (the document stays open).
    bool closeDocument(Document* document);
    // Closes every document in turn; false as soon as one stays open.
    bool closeAllDocuments();

    // Offers each set of changes autosaved by an earlier run that is no longer running: restored
    // changes open as an edited document (of its file, if it had one), discarded ones are deleted.
    void restoreAutosavedDocuments();

Q_SIGNALS:
    void documentAdded(Document* document);
    void documentRemoved(Document* document);

private:
    void addDocument(Document* document);
    void removeDocument(Document* document);
    QString nextUntitledName();
    QWidget* windowFor(Document* document) const;

    std::vector<Document*> m_documents;
    int m_untitledCount = 0;
};
