#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class Document;
class QWidget;

// The application's documents: makes untitled documents (numbered "Untitled", "Untitled 2", ...),
// opens composition files (a file already open, under whatever name, brings its document to the
// front; one that cannot be read is reported and opens nothing), saves them through the panels, asks before a
// document with unsaved changes closes, and restores changes autosaved by a run that did not end
// normally. Owns its documents. Main thread.
class DocumentController : public QObject {
    Q_OBJECT

public:
    explicit DocumentController(QObject* parent = nullptr);
    ~DocumentController() override;

    const std::vector<Document*>& documents() const { return m_documents; }
    Document* documentForPath(const QString& path) const;

    // A new untitled document with its windows. While the application's import command runs
    // (AppDelegate::importFromURL()), the document holds that file translated; a file that cannot
    // be read is reported and none opens.
    Document* newDocument();
    // The document of the file, with its windows; none (after reporting why, unless errorMessage
    // takes the reason) when the file cannot be read.
    Document* openDocument(const QString& path, QString* errorMessage = nullptr);
    // Opens the files chosen in the open panel.
    void openDocumentsWithPanel(QWidget* parent);

    // Saves to the document's file, or through the save panel while it is untitled. A failure is
    // reported, and so are the input values the file could not hold. True when the document was
    // saved.
    bool saveDocument(Document* document);
    bool saveDocumentAs(Document* document);

    // Closes the document; one with unsaved changes first asks whether to save them. False when
    // the user cancelled or the save failed (the document stays open).
    bool closeDocument(Document* document);
    // Closes every document in turn; false as soon as one stays open.
    bool closeAllDocuments();

    // Offers each set of changes autosaved by an earlier run that is no longer running, unless
    // its file changed since (then it is kept aside): restored changes open as an edited
    // document (of its file, if it had one), discarded ones are deleted, and ones that cannot be
    // read are reported once and kept aside (AutosaveFile::unrestoredDirectory()).
    void restoreAutosavedDocuments();

Q_SIGNALS:
    void documentAdded(Document* document);
    void documentRemoved(Document* document);

private:
    void addDocument(Document* document);
    void removeDocument(Document* document);
    QString nextUntitledName();
    // Gives the document its windows and makes them.
    void openWindows(Document* document);
    QWidget* windowFor(Document* document) const;
    // Tells the user which input values a save left out.
    void reportValuesLeftOut(Document* document);

    std::vector<Document*> m_documents;
    int m_untitledCount = 0;
};
