/*
 * Keeps autosaves on disk as groups of files that share a base name, and uses a lock file to tell
 * those in use from those left behind. A new autosave takes its lock before its path is handed
 * out. A later run lists the unlocked ones, then adopts, discards or sets each aside. The
 * description file is optional when reading, so a composition without one is still found.
 */
#include "AutosaveFile.h"

#include "Document/Document.h"
#include "Files/AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>

namespace {

const QString kOriginalPathKey = QStringLiteral("originalPath");
const QString kDisplayNameKey = QStringLiteral("displayName");
const QString kDescriptionExtension = QStringLiteral("json");
const QString kLockExtension = QStringLiteral("lock");

// Answers null both when another holder has the lock and when the lock file cannot be made.
// Destroying the returned lock releases it, so the caller must keep it for as long as it needs the
// claim.
std::unique_ptr<QLockFile> lockFor(const QString& lockPath)
{
    auto lock = std::make_unique<QLockFile>(lockPath);
    // A lock whose process is gone is stale at once: that run ended.
    lock->setStaleLockTime(0);
    // A timeout of 0 tries once and does not wait, so a held lock cannot block the main thread.
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

} // namespace

AutosaveFile::AutosaveFile(QString compositionPath, std::unique_ptr<QLockFile> lock)
    : m_compositionPath(std::move(compositionPath)), m_lock(std::move(lock))
{
}

// Defined here because the header only declares QLockFile, and unique_ptr needs the full type to
// delete it. Destruction releases the lock but leaves the files, so the autosave then counts as
// left behind.
AutosaveFile::~AutosaveFile() = default;

QString AutosaveFile::directory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("Autosave"));
}

QString AutosaveFile::unrestoredDirectory()
{
    return QDir(directory()).filePath(QStringLiteral("Unrestored"));
}

QString AutosaveFile::siblingPath(const QString& compositionPath, const QString& extension)
{
    const QFileInfo info(compositionPath);
    // completeBaseName drops only the last extension: "a.b.tkcomposition" with "json" gives
    // "a.b.json".
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.') + extension;
}

std::unique_ptr<AutosaveFile> AutosaveFile::create(QString* errorMessage)
{
    auto fail = [errorMessage](const QString& reason) -> std::unique_ptr<AutosaveFile> {
        if (errorMessage)
            *errorMessage = reason;
        return nullptr;
    };
    const QDir folder(directory());
    // mkpath also succeeds when the folder already exists.
    if (!folder.mkpath(QStringLiteral(".")))
        return fail(QStringLiteral("The autosave folder “%1” could not be made.").arg(folder.path()));
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<QLockFile> lock = lockFor(folder.filePath(name + QLatin1Char('.') + kLockExtension));
    if (!lock)
        return fail(QStringLiteral("The autosave folder “%1” cannot be written.").arg(folder.path()));
    // The constructor is private, so make_unique cannot call it.
    return std::unique_ptr<AutosaveFile>(
        new AutosaveFile(folder.filePath(name + QLatin1Char('.') + Document::nativeFileExtension), std::move(lock)));
}

// Needs only the composition's path, as the lock's path is derived from it. The result is not
// null, but its lock may be.
std::unique_ptr<AutosaveFile> AutosaveFile::adopt(const QString& compositionPath)
{
    // Without the lock (a folder turned read-only) the autosave is still this document's.
    return std::unique_ptr<AutosaveFile>(new AutosaveFile(compositionPath, lockFor(siblingPath(compositionPath, kLockExtension))));
}

std::vector<AutosaveFile::Left> AutosaveFile::leftByEarlierRuns()
{
    std::vector<Left> left;
    const QDir folder(directory());
    // Subfolders are not searched, so autosaves that were set aside are not offered again.
    for (const QFileInfo& composition : folder.entryInfoList({QStringLiteral("*.") + Document::nativeFileExtension}, QDir::Files)) {
        const QString lockPath = siblingPath(composition.filePath(), kLockExtension);
        // The lock is a temporary that ends with this test, so the list is a snapshot that claims
        // nothing. Autosaves owned by this run are skipped too, since their locks are held.
        if (!lockFor(lockPath)) // held by a running process (released again at once otherwise)
            continue;
        QJsonObject description;
        QFile file(siblingPath(composition.filePath(), kDescriptionExtension));
        if (file.open(QIODevice::ReadOnly))
            description = QJsonDocument::fromJson(file.readAll()).object();
        // A missing or unreadable description gives an empty object, hence an empty original path
        // and the name "Untitled".
        left.push_back({composition.filePath(), description.value(kOriginalPathKey).toString(),
                        description.value(kDisplayNameKey).toString(QStringLiteral("Untitled")), composition.lastModified()});
    }
    std::sort(left.begin(), left.end(), [](const Left& a, const Left& b) { return a.savedAt < b.savedAt; });
    return left;
}

void AutosaveFile::discard(const Left& left)
{
    QFile::remove(left.compositionPath);
    QFile::remove(siblingPath(left.compositionPath, kDescriptionExtension));
}

QString AutosaveFile::setAside(const Left& left)
{
    const QDir aside(unrestoredDirectory());
    aside.mkpath(QStringLiteral("."));
    const QString target = aside.filePath(QFileInfo(left.compositionPath).fileName());
    const QString description = siblingPath(left.compositionPath, kDescriptionExtension);
    QFile::rename(description, siblingPath(target, kDescriptionExtension));
    // QFile::rename does not overwrite an existing file; on failure the composition stays put and
    // its old path is the answer.
    if (!QFile::rename(left.compositionPath, target))
        return left.compositionPath;
    return target;
}

// An untitled document's empty path is written as an empty string, which reads back the same as a
// missing entry. errorMessage is set only on failure.
bool AutosaveFile::writeDescription(const QString& originalPath, const QString& displayName, QString* errorMessage) const
{
    const QByteArray json = QJsonDocument(QJsonObject{{kOriginalPathKey, originalPath}, {kDisplayNameKey, displayName}}).toJson();
    const files::WriteResult written = files::writeAtomically(siblingPath(m_compositionPath, kDescriptionExtension), json);
    if (!written && errorMessage)
        *errorMessage = written.error;
    return bool(written);
}

// The lock goes last, so no other run can find the composition unlocked while it is being deleted.
void AutosaveFile::remove()
{
    QFile::remove(m_compositionPath);
    QFile::remove(siblingPath(m_compositionPath, kDescriptionExtension));
    m_lock.reset(); // removes the lock file
}
