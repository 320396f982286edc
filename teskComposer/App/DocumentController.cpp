/*
 * Keeps the list of open documents and takes each one from creation to deletion. New, opened and
 * restored documents are filled first, then added to the list and announced, and given windows
 * last; a document that fails to load is deleted before anyone hears of it. Saving falls back to
 * the panel when a document has no file of its own to write, and closing goes through saving when
 * there are unsaved changes, so a cancelled panel or failed write also stops the close. Questions
 * and failures go through DialogPresenter, with the document's window as parent where there is
 * one.
 */
#include "DocumentController.h"

#include "App/AppDelegate.h"
#include "App/DialogPresenter.h"
#include "App/DocumentWindowSet.h"
#include "Document/AutosaveFile.h"
#include "Document/Document.h"
#include "TKLog.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

DocumentController::DocumentController(QObject* parent) : QObject(parent) {}

// Closes and deletes the documents without asking about unsaved changes and without emitting
// documentRemoved, so closeAllDocuments() has to run first if the user is to be asked. Documents
// already removed but still waiting for deleteLater are children of this object, and QObject's
// destructor deletes them.
DocumentController::~DocumentController()
{
    const std::vector<Document*> documents = m_documents;
    for (Document* document : documents) {
        document->close();
        delete document;
    }
}

Document* DocumentController::documentForPath(const QString& path) const
{
    // Untitled documents have an empty path too; without this test and the one in the loop, an
    // empty path could be taken for a match with one of them.
    if (path.isEmpty())
        return nullptr;
    const QString wanted = Document::canonicalPath(path);
    for (Document* document : m_documents) {
        if (!document->filePath().isEmpty() && Document::canonicalPath(document->filePath()) == wanted)
            return document;
    }
    return nullptr;
}

QString DocumentController::nextUntitledName()
{
    // The count only goes up, so a number is not reused after its document closes: the first call
    // gives “Untitled”, the second “Untitled 2”, even if the first document is gone by then.
    // Restored documents without a file draw from the same count.
    ++m_untitledCount;
    return m_untitledCount == 1 ? QStringLiteral("Untitled") : QStringLiteral("Untitled %1").arg(m_untitledCount);
}

void DocumentController::addDocument(Document* document)
{
    document->setParent(this);
    m_documents.push_back(document);
    // Lets the document ask for its own closing, for instance from a window, and still pass
    // through the question about unsaved changes.
    connect(document, &Document::closeRequested, this, [this, document] { closeDocument(document); });
    // Emitted before openWindows runs, so a receiver finds the document in documents() but cannot
    // count on its windows yet.
    Q_EMIT documentAdded(document);
}

void DocumentController::removeDocument(Document* document)
{
    // The document leaves the list before the signal, so receivers see the list without it while
    // the pointer is still valid. Deletion is deferred because the close may have started in the
    // document's own closeRequested signal, and the document must outlive that call.
    std::erase(m_documents, document);
    Q_EMIT documentRemoved(document);
    document->deleteLater();
}

void DocumentController::openWindows(Document* document)
{
    // The window set connects to the document's signals in its constructor, so it already follows
    // the edited state and notices when the windows are made.
    document->setWindows(std::make_unique<DocumentWindowSet>(*document));
    document->makeWindowControllers();
}

QWidget* DocumentController::windowFor(Document* document) const
{
    if (!document)
        return nullptr;
    // The editor window is the document's main window once it exists.
    return document->editorWindow() ? document->editorWindow() : document->renderingWindow();
}

Document* DocumentController::newDocument()
{
    auto* document = new Document();
    // The import command's file: translated into the new document, or reported and nothing opens.
    const AppDelegate* app = AppDelegate::shared();
    if (app && app->importFromURL()) {
        const QUrl url = *app->importFromURL();
        QString reason;
        if (!document->importQuartzComposition(url, &reason)) {
            // A plain delete is enough here: the document is not in the list yet and nothing has
            // been told about it.
            delete document;
            DialogPresenter::shared().showError(
                nullptr, QStringLiteral("The composition “%1” could not be imported.").arg(QFileInfo(url.toLocalFile()).fileName()), reason);
            return nullptr;
        }
    }
    // Taken after the import has succeeded, so a failed one uses up no number, and before
    // addDocument, so receivers of documentAdded can already read the name.
    document->setUntitledName(nextUntitledName());
    addDocument(document);
    openWindows(document);
    return document;
}

Document* DocumentController::openDocument(const QString& path, QString* errorMessage)
{
    // Opening the same file twice would give two documents writing to one path, so the open one is
    // shown instead. The editor is shown last and so ends up in front of the viewer.
    if (Document* open = documentForPath(path)) {
        open->showViewerWindow();
        open->showEditorWindow();
        return open;
    }
    auto* document = new Document();
    QString reason;
    if (!document->readFromFile(path, &reason)) {
        delete document;
        // A caller that passes errorMessage takes over the reporting and no dialog appears;
        // otherwise the reason is shown here. Either way the result is null.
        if (errorMessage)
            *errorMessage = reason;
        else
            DialogPresenter::shared().showError(nullptr,
                                                QStringLiteral("The document “%1” could not be opened.").arg(QFileInfo(path).fileName()),
                                                reason);
        return nullptr;
    }
    addDocument(document);
    openWindows(document);
    return document;
}

void DocumentController::openDocumentsWithPanel(QWidget* parent)
{
    // No errorMessage is passed, so each unreadable file is reported by itself and the remaining
    // ones are still opened.
    for (const QString& path : DialogPresenter::shared().chooseFilesToOpen(parent))
        openDocument(path);
}

bool DocumentController::saveDocument(Document* document)
{
    if (!document)
        return false;
    // True of untitled documents and also of imported ones, which have a path but must not be
    // written back to the file they came from.
    if (!document->savesToItsFile())
        return saveDocumentAs(document);
    QString reason;
    if (document->saveToPath(document->filePath(), Document::SaveOperation::save, &reason)) {
        // Values left out do not make the save a failure: the user is told, and the result stays
        // true, so a close that asked for this save goes on.
        reportValuesLeftOut(document);
        return true;
    }
    DialogPresenter::shared().showError(windowFor(document),
                                        QStringLiteral("The document “%1” could not be saved.").arg(document->displayName()), reason);
    return false;
}

void DocumentController::reportValuesLeftOut(Document* document)
{
    const QStringList& leftOut = document->valuesLeftOut();
    if (leftOut.isEmpty())
        return;
    DialogPresenter::shared().showError(
        windowFor(document), QStringLiteral("Some values of “%1” were not saved.").arg(document->displayName()),
        QStringLiteral("A composition file cannot hold these values; their inputs take their default values when the "
                       "document is opened again: %1.")
            .arg(leftOut.join(QStringLiteral(", "))));
}

bool DocumentController::saveDocumentAs(Document* document)
{
    if (!document)
        return false;
    // An untitled document is suggested a file in the home folder, an imported one a composition
    // file beside the file it came from.
    const QString nativeName = document->displayName() + QLatin1Char('.') + Document::nativeFileExtension;
    // Three cases in turn. Without a path, “Untitled 2” is proposed in the home folder with the
    // native extension. A document that saves to its file is offered that same path. Otherwise the
    // folder is kept and the name replaced: a document shown as “Wave” that came from /a/b/old.x
    // is offered /a/b/Wave with the native extension.
    const QString suggested = document->filePath().isEmpty() ? QDir::home().filePath(nativeName)
                              : document->savesToItsFile() ? document->filePath()
                                                           : QFileInfo(document->filePath()).dir().filePath(nativeName);
    const std::optional<QString> path = DialogPresenter::shared().chooseSavePath(windowFor(document), suggested);
    // A cancelled panel gives the same false as a failed write but shows no error, since the user
    // chose it.
    if (!path)
        return false;
    QString reason;
    if (document->saveToPath(*path, Document::SaveOperation::saveAs, &reason)) {
        reportValuesLeftOut(document);
        return true;
    }
    DialogPresenter::shared().showError(windowFor(document),
                                        QStringLiteral("The document “%1” could not be saved as “%2”.")
                                            .arg(document->displayName(), QFileInfo(*path).fileName()),
                                        reason);
    return false;
}

bool DocumentController::closeDocument(Document* document)
{
    // The list is searched by pointer value, without touching the document, so a repeated request
    // for one that has already been removed ends here instead of closing it twice.
    if (!document || std::find(m_documents.begin(), m_documents.end(), document) == m_documents.end())
        return false;
    if (document->isDocumentEdited()) {
        switch (DialogPresenter::shared().askToSaveChanges(windowFor(document), document->displayName())) {
        case DialogPresenter::SaveChoice::cancel:
            return false;
        case DialogPresenter::SaveChoice::save:
            // Covers a failed write and a cancelled save panel alike: in both the changes exist
            // nowhere else, so the document stays open.
            if (!saveDocument(document))
                return false;
            break;
        case DialogPresenter::SaveChoice::dontSave:
            break;
        }
    }
    document->close();
    removeDocument(document);
    return true;
}

bool DocumentController::closeAllDocuments()
{
    // A copy, because closeDocument erases from m_documents while this loop runs. Documents closed
    // before a refusal stay closed: with three open and a cancel at the second, the first is gone
    // and the other two remain.
    const std::vector<Document*> documents = m_documents;
    for (Document* document : documents) {
        if (!closeDocument(document))
            return false;
    }
    return true;
}

void DocumentController::restoreAutosavedDocuments()
{
    for (const AutosaveFile::Left& left : AutosaveFile::leftByEarlierRuns()) {
        if (!left.originalPath.isEmpty()) {
            // Open already (its changes live in this run), or changed since: the file is newer.
            if (documentForPath(left.originalPath))
                continue;
            const QFileInfo original(left.originalPath);
            // Strictly later, so equal times still lead to the question. With changes saved at
            // 10:00 and the file modified at 10:05, the file wins and the changes are set aside. A
            // file that no longer exists cannot be newer, and its changes are offered.
            if (original.exists() && original.lastModified() > left.savedAt) {
                const QString keptAt = AutosaveFile::setAside(left);
                TKLogVerbose(QStringLiteral("The autosaved changes to “%1” are older than the file; they are kept at “%2”.")
                              .arg(left.displayName, keptAt));
                continue;
            }
        }
        // A refusal deletes the autosaved file for good, unlike the other ways out of this loop,
        // which keep it.
        if (!DialogPresenter::shared().askToRestoreAutosavedChanges(nullptr, left.displayName)) {
            AutosaveFile::discard(left);
            continue;
        }
        auto* document = new Document();
        QString reason;
        if (!document->readFromFile(left.compositionPath, &reason)) {
            delete document;
            // Offered once: kept where the next start does not offer it again.
            const QString keptAt = AutosaveFile::setAside(left);
            DialogPresenter::shared().showError(nullptr, QStringLiteral("The changes to “%1” could not be restored.").arg(left.displayName),
                                                reason + QStringLiteral(" The autosaved file is kept at “%1”.").arg(keptAt));
            continue;
        }
        // The content was read from the autosaved file, so the path is now set to the original, or
        // cleared if there was none. Otherwise a later save would be aimed at the autosaved copy.
        if (left.originalPath.isEmpty()) {
            document->setFilePath(QString());
            document->setUntitledName(nextUntitledName());
        } else {
            document->setFilePath(left.originalPath);
        }
        // The autosaved file is handed to the document instead of being discarded, and before the
        // document is announced, so receivers of documentAdded meet it fully restored.
        document->adoptAutosave(left.compositionPath);
        addDocument(document);
        openWindows(document);
    }
}
