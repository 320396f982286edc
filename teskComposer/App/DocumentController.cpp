#include "DocumentController.h"

#include "App/DialogPresenter.h"
#include "Document/Document.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <algorithm>

DocumentController::DocumentController(QObject* parent) : QObject(parent) {}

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
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (Document* document : m_documents) {
        if (!document->filePath().isEmpty() && document->filePath() == absolute)
            return document;
    }
    return nullptr;
}

QString DocumentController::nextUntitledName()
{
    ++m_untitledCount;
    return m_untitledCount == 1 ? QStringLiteral("Untitled") : QStringLiteral("Untitled %1").arg(m_untitledCount);
}

void DocumentController::addDocument(Document* document)
{
    document->setParent(this);
    m_documents.push_back(document);
    connect(document, &Document::closeRequested, this, [this, document] { closeDocument(document); });
    Q_EMIT documentAdded(document);
}

void DocumentController::removeDocument(Document* document)
{
    std::erase(m_documents, document);
    Q_EMIT documentRemoved(document);
    document->deleteLater();
}

QWidget* DocumentController::windowFor(Document* document) const
{
    return document ? document->renderingWindow() : nullptr;
}

Document* DocumentController::newDocument()
{
    auto* document = new Document();
    document->setUntitledName(nextUntitledName());
    addDocument(document);
    document->makeWindowControllers();
    return document;
}

Document* DocumentController::openDocument(const QString& path, QString* errorMessage)
{
    if (Document* open = documentForPath(path)) {
        open->showViewerWindow();
        open->showEditorWindow();
        return open;
    }
    auto* document = new Document();
    QString reason;
    if (!document->readFromFile(path, &reason)) {
        delete document;
        if (errorMessage)
            *errorMessage = reason;
        else
            DialogPresenter::shared().showError(nullptr,
                                                QStringLiteral("The document “%1” could not be opened.").arg(QFileInfo(path).fileName()),
                                                reason);
        return nullptr;
    }
    addDocument(document);
    document->makeWindowControllers();
    return document;
}

void DocumentController::openDocumentsWithPanel(QWidget* parent)
{
    for (const QString& path : DialogPresenter::shared().chooseFilesToOpen(parent))
        openDocument(path);
}

bool DocumentController::saveDocument(Document* document)
{
    if (!document)
        return false;
    if (!document->savesToItsFile())
        return saveDocumentAs(document);
    QString reason;
    if (document->saveToPath(document->filePath(), Document::SaveOperation::save, &reason))
        return true;
    DialogPresenter::shared().showError(windowFor(document),
                                        QStringLiteral("The document “%1” could not be saved.").arg(document->displayName()), reason);
    return false;
}

bool DocumentController::saveDocumentAs(Document* document)
{
    if (!document)
        return false;
    // An untitled document is suggested a file in the home folder, an imported one a composition
    // file beside the file it came from.
    const QString nativeName = document->displayName() + QLatin1Char('.') + Document::nativeFileExtension;
    const QString suggested = document->filePath().isEmpty() ? QDir::home().filePath(nativeName)
                              : document->savesToItsFile() ? document->filePath()
                                                           : QFileInfo(document->filePath()).dir().filePath(nativeName);
    const std::optional<QString> path = DialogPresenter::shared().chooseSavePath(windowFor(document), suggested);
    if (!path)
        return false;
    QString reason;
    if (document->saveToPath(*path, Document::SaveOperation::saveAs, &reason))
        return true;
    DialogPresenter::shared().showError(windowFor(document),
                                        QStringLiteral("The document “%1” could not be saved as “%2”.")
                                            .arg(document->displayName(), QFileInfo(*path).fileName()),
                                        reason);
    return false;
}

bool DocumentController::closeDocument(Document* document)
{
    if (!document || std::find(m_documents.begin(), m_documents.end(), document) == m_documents.end())
        return false;
    if (document->isDocumentEdited() && Document::autosavesInPlace && document->savesToItsFile()) {
        // The changes go into the document's file, as autosaving does; when that fails the user
        // hears why and chooses as for an untitled document.
        QString reason;
        if (!document->autosave(&reason))
            DialogPresenter::shared().showError(windowFor(document),
                                                QStringLiteral("The document “%1” could not be saved.").arg(document->displayName()),
                                                reason);
    }
    if (document->isDocumentEdited()) {
        switch (DialogPresenter::shared().askToSaveChanges(windowFor(document), document->displayName())) {
        case DialogPresenter::SaveChoice::cancel:
            return false;
        case DialogPresenter::SaveChoice::save:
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
    const std::vector<Document*> documents = m_documents;
    for (Document* document : documents) {
        if (!closeDocument(document))
            return false;
    }
    return true;
}

void DocumentController::restoreAutosavedDocuments()
{
    const QDir directory(Document::autosaveDirectory());
    const QStringList descriptions = directory.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& descriptionName : descriptions) {
        const QString base = QFileInfo(descriptionName).completeBaseName();
        const QString autosavePath = directory.filePath(base + QLatin1Char('.') + Document::nativeFileExtension);
        // A lock held by a running process marks an autosave still in use.
        QLockFile lock(directory.filePath(base + QStringLiteral(".lock")));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        lock.unlock();

        QFile descriptionFile(directory.filePath(descriptionName));
        QJsonObject description;
        if (descriptionFile.open(QIODevice::ReadOnly))
            description = QJsonDocument::fromJson(descriptionFile.readAll()).object();
        descriptionFile.close();
        const QString originalPath = description.value(QStringLiteral("originalPath")).toString();
        const QString name = description.value(QStringLiteral("displayName")).toString(QStringLiteral("Untitled"));

        auto discard = [&] {
            QFile::remove(autosavePath);
            QFile::remove(directory.filePath(descriptionName));
        };
        if (!QFileInfo::exists(autosavePath)) {
            discard();
            continue;
        }
        if (!originalPath.isEmpty() && documentForPath(originalPath))
            continue;
        if (!DialogPresenter::shared().askToRestoreAutosavedChanges(nullptr, name)) {
            discard();
            continue;
        }
        auto* document = new Document();
        QString reason;
        if (!document->readFromFile(autosavePath, &reason)) {
            delete document;
            DialogPresenter::shared().showError(nullptr, QStringLiteral("The changes to “%1” could not be restored.").arg(name), reason);
            continue;
        }
        if (originalPath.isEmpty()) {
            document->setFilePath(QString());
            document->setUntitledName(nextUntitledName());
        } else {
            document->setFilePath(originalPath);
        }
        document->adoptAutosave(autosavePath);
        addDocument(document);
        document->makeWindowControllers();
    }
}
